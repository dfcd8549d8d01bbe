# The CTest entries of one GoogleTest binary, made when the binary is linked
# or, when they are older than it, when CTest reads the build tree (see
# korvex_test).
#
# A sanitized process costs a few tenths of a second to start, far more than
# most cases take, so the cases of a binary run in a few processes, each
# given its cases by --gtest_filter:
#   - a case that KorvexTestCosts.cmake names gets an entry of its own, named
#     like the case and started first (COST), so that the long ones overlap
#     the rest and fixtures can name it; the named cases of a suite listed
#     in KORVEX_TEST_SUITE_ENTRIES (one that builds its table once for all
#     its cases, or a sweep whose every case fills the sanitizer's
#     quarantine) share one entry, "<suite>.*", or a few,
#     "<suite>.*/<p>-of-<n>";
#   - all other cases share entries of about KORVEX_CASES_PER_ENTRY cases,
#     "<binary>/<n>-of-<count>".
# No entry counts as more than one processor. A suite whose workers are
# processes of their own still keeps about one core busy: the three workers
# of the storage acceptance take turns at the table's write lock (114
# CPU-seconds in 119 s of wall time on two cores, children included).
# Counted as four processors it ran alone on a two-core machine for its two
# minutes and more, with a core idle. Each entry takes one of the slots that
# tools/run-tests offers (resource "cores", one more than the run's cores),
# except the entries that mostly wait (KORVEX_TEST_WAITING): they take none
# and run beside the busy ones.
# Every entry writes GoogleTest's XML into KORVEX_RESULTS_DIR, which
# tools/test-cost reads, has a time limit that fails a hang, and prints each
# case's name as it starts, so a failure or crash names its case.
# <binary>_TESTS lists the entries, for scripts that set more properties.

cmake_policy(VERSION 3.25)

set(KORVEX_CASES_PER_ENTRY 40)
set(KORVEX_TEST_COSTS_TABLE "${CMAKE_CURRENT_LIST_DIR}/KorvexTestCosts.cmake")
# Seconds before an entry counts as hung: a case of its own (or four times
# its cost, when that is more: the cost table's figures come from a busy
# machine, and a busier one has taken half as long again), and an entry of
# many cases, none of which is long.
set(KORVEX_ENTRY_TIMEOUT 300)
set(KORVEX_SHARED_ENTRY_TIMEOUT 600)
# The address sanitizer's options of every entry (an entry that sets its own
# ASAN_OPTIONS keeps them). A report shows five frames of the stack that
# allocated or freed a block instead of thirty; what is detected is the same,
# and the access that fails still shows its whole stack. Every distinct
# allocation stack takes a slot in the sanitizer's stack table, whose pages
# a forked peer or its parent then copy on first write: with five frames
# engine_core_tests, whose lock peers are forked processes, had a quarter
# fewer page faults and 15-20 % less CPU; binaries that do not fork showed
# no change. A smaller quarantine was measured too and left alone: 64 MB
# took a fifth of a whole run's page faults away but only 4-12 % of its CPU,
# inside this machine's noise, and it lets a late use of a freed block go
# unseen. tools/run-case runs a case with all thirty frames.
# The allocator keeps the pages it has freed instead of handing them back to
# the system every five seconds: a case that runs longer than that got them
# back as fresh pages, a page fault each, and the hand-back itself flushed
# every thread's TLB. The quarantine and every check stay as they are. On
# engine_cursor_btree_tests (whole runs, load 27-33) the page faults fell
# from 511-544 thousand to 436-444 thousand and the system time from 15-20 s
# to 12-14 s; the ten-thousand-record table copy alone faulted 15-19 % less.
# Binaries of short cases showed no change.
# The sanitizer does not follow calls to __tls_get_addr: under this glibc its
# record of a thread's dynamic TLS (the Qt plugins' blocks) can go stale, and
# the leak check at exit then reads an address that is no block at all and
# dies ("Tracer caught signal 11") after every case has passed. Blocks only a
# plugin's dynamic TLS points to can then be reported as leaks; none are.
set(KORVEX_TEST_ASAN_OPTIONS "malloc_context_size=5:allocator_release_to_os_interval_ms=-1:intercept_tls_get_addr=0")

# Appends to <script> an entry of named cases: started by its cost, failed
# as hung after four times its cost or KORVEX_ENTRY_TIMEOUT, whichever is
# more. Reads executable, name and results_dir of its caller.
macro(korvex_append_costed_entry script entry filter cost)
  math(EXPR korvex_timeout "4 * ${cost}")
  if(korvex_timeout LESS KORVEX_ENTRY_TIMEOUT)
    set(korvex_timeout ${KORVEX_ENTRY_TIMEOUT})
  endif()
  string(MAKE_C_IDENTIFIER "${entry}" korvex_plain)
  string(APPEND ${script} "add_test([==[${entry}]==] \"${executable}\" [==[--gtest_filter=${filter}]==]"
                          " \"--gtest_output=xml:${results_dir}/${name}/${korvex_plain}.xml\")\n"
                          "set_tests_properties([==[${entry}]==] PROPERTIES COST ${cost} TIMEOUT ${korvex_timeout})\n")
endmacro()

# korvex_add_test_entries(<binary name> <executable> <entries file> <results dir>
#                         <labels> <environment>)
function(korvex_add_test_entries name executable entries_file results_dir labels environment)
  # The list is read from GoogleTest's XML form: the plain form prints a
  # parameter's value as it is, new lines and brackets included.
  set(list_file "${entries_file}.list.xml")
  file(REMOVE "${list_file}")
  # A listing runs no case, so the leak checker's scan of the heap at its
  # exit finds nothing the entries' own exits would not: without it a
  # listing took about a third less CPU (engine_sql_tests: 0.7-0.8 s against
  # 0.5-0.6 s, 6,900 page faults against 5,100), once per test binary of
  # every build. It is set for the listing alone: CTest reads this file
  # too, and its entries must not inherit it.
  set(asan_options_were_set FALSE)
  set(listing_asan_options "detect_leaks=0")
  if(DEFINED ENV{ASAN_OPTIONS})
    set(asan_options_were_set TRUE)
    set(asan_options "$ENV{ASAN_OPTIONS}")
    set(listing_asan_options "${asan_options}:detect_leaks=0")
  endif()
  set(ENV{ASAN_OPTIONS} "${listing_asan_options}")
  execute_process(
    COMMAND "${executable}" --gtest_list_tests "--gtest_output=xml:${list_file}"
    OUTPUT_VARIABLE listing ERROR_VARIABLE listing_errors RESULT_VARIABLE result
    TIMEOUT 60)
  if(asan_options_were_set)
    set(ENV{ASAN_OPTIONS} "${asan_options}")
  else()
    unset(ENV{ASAN_OPTIONS})
  endif()
  if(NOT result EQUAL 0 OR NOT EXISTS "${list_file}")
    message(FATAL_ERROR "${executable} --gtest_list_tests failed (${result}):\n${listing}${listing_errors}")
  endif()
  file(READ "${list_file}" listing)
  # Names are C identifiers, digits and "/"; what else the XML holds (file
  # names, parameters) must not split CMake's list.
  string(REGEX REPLACE "[][;\\]" " " listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(cases "")
  set(suite "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^ *<testsuite name=\"([^\"]+)\"")
      set(suite "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^ *<testcase name=\"([^\"]+)\"")
      set(case "${suite}.${CMAKE_MATCH_1}")
      if(NOT case MATCHES "(^|[./])DISABLED_")
        list(APPEND cases "${case}")
      endif()
    endif()
  endforeach()

  include("${KORVEX_TEST_COSTS_TABLE}")
  set(script "")
  set(entries "")
  set(shared "")
  file(REMOVE_RECURSE "${results_dir}/${name}")
  set(suites "")
  foreach(case IN LISTS cases)
    korvex_test_cost("${case}" cost)
    string(REGEX REPLACE "[.].*$" "" suite "${case}")
    korvex_test_suite_parts("${suite}" suite_parts)
    if(cost AND suite_parts)
      # The suite's entries are made after this loop.
      string(MAKE_C_IDENTIFIER "${suite}" plain)
      if(NOT suite IN_LIST suites)
        list(APPEND suites "${suite}")
        set(suite_cases_${plain} "")
        set(suite_costs_${plain} "")
      endif()
      list(APPEND suite_cases_${plain} "${case}")
      list(APPEND suite_costs_${plain} ${cost})
    elseif(cost)
      korvex_append_costed_entry(script "${case}" "${case}" ${cost})
      list(APPEND entries "${case}")
    else()
      list(APPEND shared "${case}")
    endif()
  endforeach()

  # A suite's named cases, in GoogleTest's order, spread evenly over its
  # parts: "<suite>.*", or "<suite>.*/<p>-of-<parts>".
  foreach(suite IN LISTS suites)
    string(MAKE_C_IDENTIFIER "${suite}" plain)
    korvex_test_suite_parts("${suite}" parts)
    list(LENGTH suite_cases_${plain} count)
    if(parts GREATER count)
      set(parts ${count})
    endif()
    set(part 0)
    set(index 0)
    set(filter "")
    set(cost 0)
    foreach(case suite_cost IN ZIP_LISTS suite_cases_${plain} suite_costs_${plain})
      if(filter STREQUAL "")
        set(filter "${case}")
      else()
        string(APPEND filter ":${case}")
      endif()
      math(EXPR cost "${cost} + ${suite_cost}")
      math(EXPR index "${index} + 1")
      math(EXPR end "${count} * (${part} + 1) / ${parts}")
      if(index EQUAL end)
        math(EXPR part "${part} + 1")
        if(parts EQUAL 1)
          set(entry "${suite}.*")
        else()
          set(entry "${suite}.*/${part}-of-${parts}")
        endif()
        korvex_append_costed_entry(script "${entry}" "${filter}" ${cost})
        list(APPEND entries "${entry}")
        set(filter "")
        set(cost 0)
      endif()
    endforeach()
  endforeach()

  # The cases keep GoogleTest's order, so that a suite's cases mostly share
  # an entry and its set-up.
  list(LENGTH shared count)
  if(count GREATER 0)
    math(EXPR parts "(${count} + ${KORVEX_CASES_PER_ENTRY} - 1) / ${KORVEX_CASES_PER_ENTRY}")
    set(part 0)
    set(index 0)
    set(filter "")
    foreach(case IN LISTS shared)
      if(NOT filter STREQUAL "")
        string(APPEND filter ":${case}")
      else()
        set(filter "${case}")
      endif()
      math(EXPR index "${index} + 1")
      # The cases are spread evenly over the parts: part p ends after
      # count * p / parts cases.
      math(EXPR end "${count} * (${part} + 1) / ${parts}")
      if(index EQUAL end)
        math(EXPR part "${part} + 1")
        set(entry "${name}/${part}-of-${parts}")
        string(MAKE_C_IDENTIFIER "${entry}" plain)
        string(APPEND script "add_test([==[${entry}]==] \"${executable}\" [==[--gtest_filter=${filter}]==]"
                             " \"--gtest_output=xml:${results_dir}/${name}/${plain}.xml\")\n")
        string(APPEND script "set_tests_properties([==[${entry}]==] PROPERTIES TIMEOUT ${KORVEX_SHARED_ENTRY_TIMEOUT})\n")
        list(APPEND entries "${entry}")
        set(filter "")
      endif()
    endforeach()
  endif()

  # The sanitizer's options join the binary's environment unless it names
  # its own.
  if(NOT environment MATCHES "(^|;)ASAN_OPTIONS=")
    list(APPEND environment "ASAN_OPTIONS=${KORVEX_TEST_ASAN_OPTIONS}")
  endif()
  if(entries)
    string(APPEND script
      "set_tests_properties(\${${name}_TESTS} PROPERTIES\n"
      "  LABELS [==[${labels}]==] ENVIRONMENT [==[${environment}]==])\n")
  endif()
  # Every entry takes one of the run's slots (tools/run-tests offers one more
  # than it has cores) except those that mostly wait: they run beside the
  # busy ones instead of holding a slot.
  set(busy "")
  foreach(entry IN LISTS entries)
    set(waits FALSE)
    foreach(pattern IN LISTS KORVEX_TEST_WAITING)
      if(entry MATCHES "${pattern}")
        set(waits TRUE)
        break()
      endif()
    endforeach()
    if(NOT waits)
      string(APPEND busy " [==[${entry}]==]")
    endif()
  endforeach()
  if(busy)
    string(APPEND script "set_tests_properties(${busy} PROPERTIES RESOURCE_GROUPS cores:1)\n")
  endif()
  set(quoted "")
  foreach(entry IN LISTS entries)
    string(APPEND quoted " [==[${entry}]==]")
  endforeach()
  file(WRITE "${entries_file}" "set(${name}_TESTS${quoted})\n${script}")
endfunction()
