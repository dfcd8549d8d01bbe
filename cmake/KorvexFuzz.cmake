# The fuzz tree: libFuzzer targets built with clang (KORVEX_FUZZ=ON, its own
# build directory). It builds only the modules the targets link, without the
# test framework, the benchmarks or the application, and runs each target
# briefly under CTest (label "fuzz"); `make fuzz` runs them for long.

if(KORVEX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KORVEX_FUZZ needs clang (libFuzzer), not ${CMAKE_CXX_COMPILER_ID}")
  endif()
  # Shadow the cache for this tree only: the fuzzer brings its own sanitizers.
  set(KORVEX_BUILD_TESTS OFF)
  set(KORVEX_BUILD_BENCH OFF)
  set(KORVEX_SANITIZE "")
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
  enable_testing()
endif()

# The brief runs of `make test` use fuzz targets built in the sanitized test
# tree, over the engine libraries that its tests link, compiled once with
# the fuzzer's coverage. A second tree compiled every engine library again,
# about a third of the test tree's build; the coverage costs their compile
# and the tests' run less than a busy machine's noise shows. The fuzz tree
# stays for the long runs of `make fuzz`.
set(KORVEX_FUZZ_TARGETS_BUILT ${KORVEX_FUZZ})
if(NOT KORVEX_FUZZ AND KORVEX_BUILD_TESTS AND KORVEX_TEST_FUZZ_TARGETS
   AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND KORVEX_SANITIZE MATCHES "address")
  set(KORVEX_FUZZ_TARGETS_BUILT ON)
endif()
if(KORVEX_FUZZ_TARGETS_BUILT)
  # One line per target for the long runs: name, binary, seed directory and
  # dictionary (empty for none).
  set(KORVEX_FUZZ_TARGETS_FILE "${CMAKE_BINARY_DIR}/fuzz_targets.txt")
  file(WRITE "${KORVEX_FUZZ_TARGETS_FILE}" "")
endif()

# The modules between these two calls are what fuzz targets link: in the test
# tree their libraries (not their tests) carry the fuzzer's coverage.
macro(korvex_begin_fuzzed_modules)
  if(KORVEX_FUZZ_TARGETS_BUILT AND NOT KORVEX_FUZZ)
    set(KORVEX_MODULE_COVERAGE_OPTIONS -fsanitize=fuzzer-no-link)
  endif()
endmacro()
macro(korvex_end_fuzzed_modules)
  unset(KORVEX_MODULE_COVERAGE_OPTIONS)
endmacro()

set(KORVEX_FUZZ_RUN_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/KorvexFuzzRun.cmake")

# korvex_fuzz(<name> SOURCES <files...> LIBS <libraries...> RUNS <count>
#             [DICT <file>] [OPTIONS <libFuzzer options...>])
#
# A libFuzzer target; nothing outside the fuzz tree. Its checked-in seeds
# lie in fuzz/corpus/<name>/ beside the module's sources; DICT, a libFuzzer
# dictionary, serves the brief and the long runs alike. The brief CTest run
# replays them and then makes RUNS inputs from a fixed seed; libFuzzer writes
# what it finds new into a scratch corpus under the build tree, never into
# the seeds. OPTIONS (such as -malloc_limit_mb=256) go to the brief and the
# long runs alike.
function(korvex_fuzz name)
  if(NOT KORVEX_FUZZ_TARGETS_BUILT)
    return()
  endif()
  cmake_parse_arguments(ARG "" "RUNS;DICT" "SOURCES;LIBS;OPTIONS" ${ARGN})
  if(NOT ARG_RUNS)
    message(FATAL_ERROR "korvex_fuzz(${name}): RUNS is required")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${KORVEX_WARNINGS} -fsanitize=fuzzer-no-link)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  korvex_precompile_engine_library_headers(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")

  set(seeds "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${name}")
  if(NOT IS_DIRECTORY "${seeds}")
    message(FATAL_ERROR "korvex_fuzz(${name}): no seeds in ${seeds}")
  endif()
  set(dict "")
  if(ARG_DICT)
    set(dict "${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DICT}")
    if(NOT EXISTS "${dict}")
      message(FATAL_ERROR "korvex_fuzz(${name}): no dictionary ${dict}")
    endif()
  endif()
  string(REPLACE ";" " " options_text "${ARG_OPTIONS}")
  add_test(NAME ${name}
    COMMAND "${CMAKE_COMMAND}"
      -DFUZZER=$<TARGET_FILE:${name}>
      -DSEEDS=${seeds}
      -DSCRATCH=${CMAKE_BINARY_DIR}/brief/${name}
      -DRUNS=${ARG_RUNS}
      "-DDICT=${dict}"
      "-DOPTIONS=${options_text}"
      -P "${KORVEX_FUZZ_RUN_SCRIPT}")
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 120 ${KORVEX_BUSY_TEST})
  # "-" for an empty field: the reader splits on runs of tabs.
  set(dict_field "${dict}")
  if(NOT dict_field)
    set(dict_field "-")
  endif()
  set(options_field "${options_text}")
  if(NOT options_field)
    set(options_field "-")
  endif()
  file(APPEND "${KORVEX_FUZZ_TARGETS_FILE}"
       "${name}\t${CMAKE_BINARY_DIR}/bin/${name}\t${seeds}\t${dict_field}\t${options_field}\n")
endfunction()
