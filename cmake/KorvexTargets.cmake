# The three kinds of target of the project: a module per folder, a test
# binary per *_test.cpp, and a benchmark per bench/*_bench.cpp.

# Warnings are errors under g++; the clang fuzz tree only shows them.
set(KORVEX_WARNINGS -Wall -Wextra)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND KORVEX_WARNINGS -Werror)
endif()
set_property(GLOBAL PROPERTY KORVEX_ENGINE_MODULES "")

# korvex_module(<name> [ENGINE] [DEPENDS <modules...>] [LIBS <libraries...>]
#                [TEST_LIBS <libraries only the tests link...>])
#
# One static library from the folder's sources. Every *.cpp of the folder is
# a source except *_test.cpp (one test binary each), *_testsupport.cpp (the
# module's test helpers, linked to its tests and to those of the modules
# that depend on it) and *_fuzz.cpp (fuzz targets, built in their own tree).
# Tests in a file named *_threads_test.cpp are also labelled "threads".
# ENGINE adds the module to the engine library rezezo.
function(korvex_module name)
  cmake_parse_arguments(ARG "ENGINE" "" "DEPENDS;LIBS;TEST_LIBS" ${ARGN})
  file(GLOB all_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  set(sources "")
  set(tests "")
  set(support "")
  foreach(file IN LISTS all_sources)
    if(file MATCHES "_test\\.cpp$")
      list(APPEND tests "${file}")
    elseif(file MATCHES "_testsupport\\.cpp$")
      list(APPEND support "${file}")
    elseif(NOT file MATCHES "_fuzz\\.cpp$")
      list(APPEND sources "${file}")
    endif()
  endforeach()

  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}")
  target_compile_options(${name} PRIVATE ${KORVEX_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} ${ARG_LIBS} Threads::Threads)
  if(ARG_ENGINE)
    set_property(GLOBAL APPEND PROPERTY KORVEX_ENGINE_MODULES ${name})
  endif()

  if(NOT KORVEX_BUILD_TESTS)
    return()
  endif()
  # Test helpers of the modules below are visible to this module's tests,
  # through a chain of <module>_testsupport libraries.
  set(dep_support "")
  foreach(dep IN LISTS ARG_DEPENDS)
    if(TARGET ${dep}_testsupport)
      list(APPEND dep_support ${dep}_testsupport)
    endif()
  endforeach()
  if(support)
    add_library(${name}_testsupport STATIC ${support})
    target_compile_options(${name}_testsupport PRIVATE ${KORVEX_WARNINGS})
    target_link_libraries(${name}_testsupport PUBLIC ${name} ${dep_support} GTest::gtest GTest::gmock)
  else()
    add_library(${name}_testsupport INTERFACE)
    target_link_libraries(${name}_testsupport INTERFACE ${name} ${dep_support})
  endif()
  foreach(test IN LISTS tests)
    get_filename_component(stem "${test}" NAME_WE)
    set(labels ${name})
    if(stem MATCHES "_threads_test$")
      list(APPEND labels threads)
    endif()
    korvex_test(${name}_${stem} SOURCES "${test}"
                LIBS ${name}_testsupport ${ARG_TEST_LIBS} LABELS ${labels})
  endforeach()
endfunction()

# korvex_test(<name> SOURCES <files...> [LIBS <libraries...>] [LABELS <labels...>])
#
# A GoogleTest binary whose cases are discovered into CTest. Each case has a
# time limit, so that a hang fails the run instead of stalling it.
function(korvex_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${KORVEX_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
  # gtest_discover_tests splits list values of PROPERTIES into separate
  # arguments, so the labels and the environment (lists both) are set by a
  # script that CTest runs after it has read the discovered tests.
  set(environment "QT_QPA_PLATFORM=offscreen;KORVEX_ARTIFACTS=${CMAKE_BINARY_DIR}/artifacts")
  set(properties "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
  file(WRITE "${properties}"
    "if(${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES\n"
    "    LABELS \"${ARG_LABELS}\" ENVIRONMENT \"${environment}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${properties}")
endfunction()

# korvex_bench(<name> SOURCES <files...> [LIBS <libraries...>])
#
# A Google Benchmark binary; never registered with CTest.
function(korvex_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${KORVEX_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endfunction()

# The engine library: the union of the engine modules defined so far.
function(korvex_engine_library)
  get_property(modules GLOBAL PROPERTY KORVEX_ENGINE_MODULES)
  add_library(rezezo INTERFACE)
  target_link_libraries(rezezo INTERFACE ${modules})
endfunction()
