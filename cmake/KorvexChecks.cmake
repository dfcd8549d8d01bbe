# Platform facts the engine relies on, checked once at configure time.
include(CheckCXXSourceCompiles)

set(CMAKE_REQUIRED_FLAGS "-std=c++20")
check_cxx_source_compiles("
  #include <limits>
  static_assert(std::numeric_limits<long double>::digits == 64,
                \"long double must be the x87 80-bit extended type\");
  int main() { return 0; }" KORVEX_HAS_EXTENDED_LONG_DOUBLE)
unset(CMAKE_REQUIRED_FLAGS)
if(NOT KORVEX_HAS_EXTENDED_LONG_DOUBLE)
  message(FATAL_ERROR "korvex needs x86-64 with an 80-bit long double (64-bit mantissa)")
endif()

foreach(flags IN ITEMS CMAKE_CXX_FLAGS CMAKE_C_FLAGS CMAKE_CXX_FLAGS_RELEASE CMAKE_CXX_FLAGS_RELWITHDEBINFO)
  if("${${flags}}" MATCHES "fast-math|-Ofast")
    message(FATAL_ERROR "${flags} enables fast math; rounding in the engine depends on strict IEEE arithmetic")
  endif()
endforeach()
