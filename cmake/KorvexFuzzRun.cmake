# One brief fuzz run (cmake -P): FUZZER over a fresh scratch corpus and the
# checked-in SEEDS, with a fixed seed and RUNS inputs, and the dictionary
# DICT when it is not empty, and the extra libFuzzer OPTIONS (separated by
# blanks). A crash, leak,
# sanitizer report or time-out makes libFuzzer exit non-zero, which fails the
# test; what it found lies in SCRATCH/findings.
foreach(var FUZZER SEEDS SCRATCH RUNS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "KorvexFuzzRun: ${var} is not set")
  endif()
endforeach()

set(dict_option "")
if(DICT)
  set(dict_option "-dict=${DICT}")
endif()

separate_arguments(extra_options UNIX_COMMAND "${OPTIONS}")

file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}/corpus" "${SCRATCH}/findings")
execute_process(
  COMMAND "${FUZZER}" "${SCRATCH}/corpus" "${SEEDS}"
          -seed=1 -runs=${RUNS} -max_total_time=60 -timeout=10
          "-artifact_prefix=${SCRATCH}/findings/" -print_final_stats=1 ${dict_option} ${extra_options}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${result}); findings in ${SCRATCH}/findings")
endif()
