# The three kinds of target of the project: a module per folder (with the
# concern subfolders it lists), a test binary per folder of a module that
# keeps its tests apart, and a benchmark per bench/*_bench.cpp.

# Warnings are errors under both compilers: clang builds the test and fuzz
# trees, g++ the release and TSan trees.
set(KORVEX_WARNINGS -Wall -Wextra -Werror)
set_property(GLOBAL PROPERTY KORVEX_ENGINE_MODULES "")
# Test code (the *_test.cpp files and the module's test helpers) is compiled
# without optimisation: it is most of what the test tree compiles, and
# optimising it costs more than it saves in code that mostly calls into the
# library. The sanitizers are the same for both. It carries no line tables
# either: an address report still names the test code's functions (from the
# symbol table) and the lines of the libraries, where the code under test
# is; an undefined-behaviour report and a GoogleTest failure carry their own
# file and line. Writing the line tables of the test code's unoptimised,
# instrumented units was about a seventh of their compile (paired, the same
# units with and without: 128 against 110 CPU-s).
set(KORVEX_TEST_CODE_OPTIONS -O0 -g0)

# korvex_module(<name> [ENGINE] [SUBDIRS <concern folders...>]
#                [CONCERNS <concern folders...>]
#                [DEPENDS <modules...>] [LIBS <libraries...>]
#                [TEST_LIBS <libraries only the tests link...>])
#
# One static library from the module's folder and the concern subfolders that
# SUBDIRS and CONCERNS list (never a recursive glob). A SUBDIRS folder has
# test binaries of its own; a CONCERNS folder only sorts the root's files for
# their readers, and its tests build into the root's binaries, as though they
# lay in the root (a sanitized test binary and its one large unit cost more
# than a folder of a few tests is worth). In each of those folders:
#   *_test.cpp           tests: one GoogleTest binary per folder (the root's
#                        for a CONCERNS folder), and a second one for
#                        *_threads_test.cpp, whose cases are also labelled
#                        "threads";
#   *_testsupport.cpp    test helpers, linked into the module's tests and into
#                        those of the modules that depend on it, never into
#                        the library; code under a testing/ folder is test
#                        support too, a library of its own (the fuzz tree
#                        builds no GoogleTest, so what a fuzz target links
#                        lives there as plain code);
#   *_fuzz.cpp, fuzz/    fuzz targets, built in their own tree;
#   testdata/            fixtures;
#   any other *.cpp      a source of the library.
# No main() outside tools/, bench/, app/ and the test and fuzz files: a second
# process in a test is test support run in a forked child (ChildProcess).
# Includes name the whole path from the repository root.
# ENGINE adds the module to the engine library rezezo.
function(korvex_module name)
  cmake_parse_arguments(ARG "ENGINE" "" "SUBDIRS;CONCERNS;DEPENDS;LIBS;TEST_LIBS" ${ARGN})
  set(sources "")
  set(support "")
  set(test_groups "")
  set(${name}_tests "")
  set(${name}_threads "")
  foreach(sub IN ITEMS "." ${ARG_CONCERNS} ${ARG_SUBDIRS})
    if(sub STREQUAL ".")
      set(folder "${CMAKE_CURRENT_SOURCE_DIR}")
    else()
      set(folder "${CMAKE_CURRENT_SOURCE_DIR}/${sub}")
      if(NOT IS_DIRECTORY "${folder}")
        message(FATAL_ERROR "korvex_module(${name}): no folder ${sub}")
      endif()
    endif()
    if(sub STREQUAL "." OR sub IN_LIST ARG_CONCERNS)
      set(group "${name}")
    else()
      string(REPLACE "/" "_" flat "${sub}")
      set(group "${name}_${flat}")
      set(${group}_tests "")
      set(${group}_threads "")
    endif()
    file(GLOB folder_sources CONFIGURE_DEPENDS "${folder}/*.cpp")
    foreach(file IN LISTS folder_sources)
      if(file MATCHES "_threads_test\\.cpp$")
        list(APPEND ${group}_threads "${file}")
      elseif(file MATCHES "_test\\.cpp$")
        list(APPEND ${group}_tests "${file}")
      elseif(file MATCHES "_testsupport\\.cpp$")
        list(APPEND support "${file}")
      elseif(NOT file MATCHES "_fuzz\\.cpp$")
        list(APPEND sources "${file}")
      endif()
    endforeach()
    if(NOT group IN_LIST test_groups)
      list(APPEND test_groups ${group})
    endif()
  endforeach()

  add_library(${name} STATIC ${sources})
  korvex_unity_library(${name})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}")
  target_compile_options(${name} PRIVATE ${KORVEX_WARNINGS} ${KORVEX_UNITY_LIBRARY_OPTIONS}
                         ${KORVEX_MODULE_COVERAGE_OPTIONS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} ${ARG_LIBS} Threads::Threads)
  if(ARG_ENGINE)
    set_property(GLOBAL APPEND PROPERTY KORVEX_ENGINE_MODULES ${name})
  endif()
  if(CMAKE_CURRENT_SOURCE_DIR MATCHES "^${CMAKE_SOURCE_DIR}/engine/")
    korvex_precompile_engine_library_headers(${name})
  endif()
  # The fuzz tree builds a module only when a fuzz target links it.
  if(KORVEX_FUZZ)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()

  if(NOT KORVEX_BUILD_TESTS)
    return()
  endif()
  set(engine "")
  if(ARG_ENGINE)
    set(engine ENGINE)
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
    target_compile_options(${name}_testsupport PRIVATE ${KORVEX_WARNINGS} ${KORVEX_TEST_CODE_OPTIONS})
    target_link_libraries(${name}_testsupport PUBLIC ${name} ${dep_support} GTest::gtest GTest::gmock)
    # The helpers compile in batches, and a test binary that uses one helper
    # of a batch links the whole batch, with what its neighbours call. So the
    # module's own test libraries (static: they cost a binary nothing it does
    # not use) follow the helpers into the tests of the modules above. An
    # outside library (shared: loaded by every process that links it) does
    # not; a helper that needs one, an oracle that checks our code against
    # such a library, is named *_oracle_testsupport.cpp and compiles alone,
    # so only the binaries that call it link it.
    # Decided once the whole tree is read: a module may define its test
    # libraries after itself. A deferred call reads its arguments when it
    # runs, so they are spelled out here.
    set(own_test_libraries "")
    foreach(lib IN LISTS ARG_TEST_LIBS)
      string(APPEND own_test_libraries " [[${lib}]]")
    endforeach()
    cmake_language(EVAL CODE
      "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL korvex_link_own_test_libraries [[${name}_testsupport]]${own_test_libraries})")
    foreach(file IN LISTS support)
      if(file MATCHES "_oracle_testsupport\\.cpp$")
        set_source_files_properties("${file}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
    korvex_precompile_test_headers(${name}_testsupport ${engine})
    korvex_unity_test_support(${name}_testsupport)
  else()
    add_library(${name}_testsupport INTERFACE)
    target_link_libraries(${name}_testsupport INTERFACE ${name} ${dep_support})
  endif()
  foreach(group IN LISTS test_groups)
    if(${group}_tests)
      korvex_test(${group}_tests ${engine} SOURCES ${${group}_tests}
                  LIBS ${name}_testsupport ${ARG_TEST_LIBS} LABELS ${name})
    endif()
    if(${group}_threads)
      korvex_test(${group}_threads_tests ${engine} SOURCES ${${group}_threads}
                  LIBS ${name}_testsupport ${ARG_TEST_LIBS} LABELS ${name} threads)
    endif()
  endforeach()
endfunction()

# A module's library compiles in batches of sources too: nearly every file
# of the engine includes the cursor's or the session's headers, and parsing
# them once per batch instead of once per file is most of what the batches
# save. File-local names (anonymous namespaces, using-directives) are
# therefore shared by the files of a batch and must not clash across the
# module; what two files need alike lives once in a header. g++ takes a class
# of a source file for one of a header inside a batch, so its warning about
# header classes with file-local members is off for the libraries.
# Batches of 16: a batch of 8 spent about as long on the shared headers as on
# its own code. A module whose batches of 16 would hold most of its code in
# one unit (the expression engine, the sales screen) sets 8 again, so that its
# units still build side by side.
set(KORVEX_UNITY_LIBRARY_OPTIONS "")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(KORVEX_UNITY_LIBRARY_OPTIONS -Wno-subobject-linkage)
endif()
function(korvex_unity_library target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
endfunction()

# The test files of a folder compile as one unit (in batches of up to 32
# files). Each unit parses the headers again and emits again every inline
# function and template instance it uses, the test framework's and the
# engine's, and at -O0 under the sanitizers that code generation, not the
# parsing, is most of a unit's cost: one unit per folder costs about a
# quarter less than batches of eight. The cap bounds a unit's memory and the
# build's tail as folders grow. File-local helpers of test files must
# therefore have names that no other test file of the folder uses.
function(korvex_unity_test_code target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 32)
endfunction()

function(korvex_link_own_test_libraries target)
  foreach(lib IN LISTS ARGN)
    if(TARGET ${lib})
      get_target_property(imported ${lib} IMPORTED)
      get_target_property(type ${lib} TYPE)
      if(NOT imported AND type STREQUAL "STATIC_LIBRARY")
        target_link_libraries(${target} PUBLIC ${lib})
      endif()
    endif()
  endforeach()
endfunction()

# A test that starts a built program or loads a built library needs that file
# when it runs, not when it compiles. add_dependencies would hold every source
# of the test binary until the program is linked, and the application's
# program is among the last things built: its tests' one large unit then
# compiled alone at the end of the build. The file is a dependency of the
# test binary's link instead, so building the test still builds the program.
# korvex_test_needs_built(<test target> <program or library target>...)
function(korvex_test_needs_built test)
  foreach(target IN LISTS ARGN)
    set_property(TARGET ${test} APPEND PROPERTY LINK_DEPENDS "$<TARGET_FILE:${target}>")
  endforeach()
endfunction()

# A module's test helpers compile in batches of up to 16 files: like the
# tests, they are test code whose cost is mostly the inline functions and
# template instances each unit emits again.
function(korvex_unity_test_support target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
endfunction()

# The test framework's headers, compiled once and reused by every test
# binary (the flags of the tree are the same for all of them). The engine's
# tests and helpers get a second image that holds the engine's widest
# headers too, the session's and the cursor's with what they include: a unit
# that includes them no longer parses them, and a unit that does not pays
# only for loading the larger image, which costs less.
# korvex_precompile_test_headers(<target> [ENGINE])
function(korvex_precompile_test_headers target)
  cmake_parse_arguments(ARG "ENGINE" "" "" ${ARGN})
  # Qt compiles its users with -fPIC, which these images are not built with:
  # the Qt-using modules name their own images (korvex_precompile_qt_headers).
  korvex_links_qt(${target} qt)
  if(qt)
    return()
  endif()
  set(headers <gtest/gtest.h> <gmock/gmock.h>)
  set(property KORVEX_TEST_PCH_TARGET)
  if(ARG_ENGINE)
    list(APPEND headers <engine/core/values/field_types.h> <engine/core/error_codes.h>
         <engine/core/engine_error.h> <engine/core/data_engine.h> <engine/core/data_session.h>
         <engine/cursor/data_cursor.h>)
    set(property KORVEX_ENGINE_TEST_PCH_TARGET)
  endif()
  get_property(first GLOBAL PROPERTY ${property})
  if(first)
    target_precompile_headers(${target} REUSE_FROM ${first})
  else()
    target_precompile_headers(${target} PRIVATE ${headers})
    set_property(GLOBAL PROPERTY ${property} ${target})
  endif()
endfunction()

# In the test tree the engine's libraries, its plain test code (testing/
# folders) and the fuzz targets parse the standard library's and the engine
# core's widest headers once, from an image made for the first engine module
# and reused by the others: their flags are the same. It takes about a fifth
# off their compile. The release tree compiles without it, so a file that
# leans on a header it does not include still fails to build there.
function(korvex_precompile_engine_library_headers target)
  if(NOT KORVEX_BUILD_TESTS OR KORVEX_FUZZ OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  get_property(first GLOBAL PROPERTY KORVEX_ENGINE_LIBRARY_PCH_TARGET)
  if(first)
    target_precompile_headers(${target} REUSE_FROM ${first})
  else()
    target_precompile_headers(${target} PRIVATE
      <algorithm> <array> <functional> <map> <memory> <optional> <set> <span> <string>
      <string_view> <unordered_map> <vector>
      <engine/core/error_codes.h> <engine/core/engine_error.h> <engine/core/data_engine.h>)
    set_property(GLOBAL PROPERTY KORVEX_ENGINE_LIBRARY_PCH_TARGET ${target})
  endif()
endfunction()

# korvex_links_qt(<target> <result variable>): whether the target links Qt,
# directly or through the libraries it links.
function(korvex_links_qt target result)
  set(pending ${target})
  set(seen "")
  while(pending)
    list(POP_FRONT pending item)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(item IN_LIST seen OR NOT TARGET ${item})
      continue()
    endif()
    list(APPEND seen ${item})
    if(item MATCHES "^Qt6::")
      set(${result} TRUE PARENT_SCOPE)
      return()
    endif()
    get_target_property(imported ${item} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(type ${item} TYPE)
    set(properties INTERFACE_LINK_LIBRARIES)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      list(APPEND properties LINK_LIBRARIES)
    endif()
    foreach(property IN LISTS properties)
      get_target_property(links ${item} ${property})
      if(links)
        list(APPEND pending ${links})
      endif()
    endforeach()
  endwhile()
  set(${result} FALSE PARENT_SCOPE)
endfunction()

# korvex_precompile_qt_headers(<targets...> HEADERS <headers...>)
# korvex_precompile_qt_headers(<targets...> REUSE_FROM <target>)
#
# An image of Qt's and our widest headers for Qt-using code of the test tree,
# made for the first target and reused by the others, or taken from a target
# that already has one. Qt's usage requirements give nearly every such target
# definitions and include folders of its own, and clang takes an image made
# under other definitions without a word, so an image serves only targets
# whose compile lines are the same: a module's library and the one above it,
# a module's tests and their helpers. A target of one unit whose line no
# other shares gets none: the image would cost it more than the parse it
# saves; nor do two units that parse little beside it (the serial port's
# and the windows' tests with their helpers, the sales library with the
# program's entry cost as much with an image as without). The release tree
# builds without, so a missing include still fails there.
function(korvex_precompile_qt_headers)
  cmake_parse_arguments(ARG "" "REUSE_FROM" "HEADERS" ${ARGN})
  if(NOT KORVEX_BUILD_TESTS OR KORVEX_FUZZ OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  set(users ${ARG_UNPARSED_ARGUMENTS})
  if(NOT ARG_REUSE_FROM)
    list(POP_FRONT users ARG_REUSE_FROM)
    target_precompile_headers(${ARG_REUSE_FROM} PRIVATE ${ARG_HEADERS})
  endif()
  foreach(user IN LISTS users)
    target_precompile_headers(${user} REUSE_FROM ${ARG_REUSE_FROM})
  endforeach()
endfunction()

# The property of a CTest entry that keeps a core busy: it takes one of the
# cores that tools/run-tests offers (the entries of the test binaries get it
# in KorvexTestEntries.cmake).
set(KORVEX_BUSY_TEST RESOURCE_GROUPS cores:1)
set(KORVEX_TEST_COSTS_FILE "${CMAKE_CURRENT_LIST_DIR}/KorvexTestCosts.cmake")
set(KORVEX_TEST_ENTRIES_FILE "${CMAKE_CURRENT_LIST_DIR}/KorvexTestEntries.cmake")
# GoogleTest's XML report of every CTest entry, one folder per binary.
set(KORVEX_TEST_RESULTS_DIR "${CMAKE_BINARY_DIR}/test-results")

# korvex_test(<name> [ENGINE] SOURCES <files...> [LIBS <libraries...>] [LABELS <labels...>])
#
# A GoogleTest binary whose cases CTest runs in a few entries, each with a
# time limit, so that a hang fails the run instead of stalling it (see
# KorvexTestEntries.cmake).
function(korvex_test name)
  cmake_parse_arguments(ARG "ENGINE" "" "SOURCES;LIBS;LABELS" ${ARGN})
  set(engine "")
  if(ARG_ENGINE)
    set(engine ENGINE)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${KORVEX_WARNINGS} ${KORVEX_TEST_CODE_OPTIONS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  korvex_precompile_test_headers(${name} ${engine})
  korvex_unity_test_code(${name})
  # A deferred call reads its arguments when it runs: the name is spelled out.
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL korvex_link_optimised_code_first [[${name}]])")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  # CTest starts the binary many times, and a sanitized position-independent
  # binary spends most of a short case's time at start-up applying a million
  # relative relocations. Linked at a fixed address it has none. Binaries
  # whose code Qt makes -fPIC stay position-independent: Qt's libraries bind
  # their own functions directly, and a canonical address in the executable
  # would break its signal comparisons.
  target_link_options(${name} PRIVATE $<$<NOT:$<IN_LIST:-fPIC,$<TARGET_PROPERTY:COMPILE_OPTIONS>>>:-no-pie>)
  # The entries are made from the binary's own list of cases as soon as it
  # is linked, so that the build runs the listings side by side instead of
  # CTest one after another before its first entry starts. CTest's read of
  # the tree makes them again only when the binary, the cost table or the
  # entries' rules have changed since.
  set(environment "QT_QPA_PLATFORM=offscreen;KORVEX_ARTIFACTS=${CMAKE_BINARY_DIR}/artifacts")
  set(entries "${CMAKE_CURRENT_BINARY_DIR}/${name}_entries.cmake")
  set(include "${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake")
  set(refresh "${CMAKE_CURRENT_BINARY_DIR}/${name}_refresh.cmake")
  string(CONCAT refresh_content
    "include(\"${KORVEX_TEST_ENTRIES_FILE}\")\n"
    "korvex_add_test_entries(${name} \"$<TARGET_FILE:${name}>\" \"${entries}\"\n"
    "  \"${KORVEX_TEST_RESULTS_DIR}\" [==[${ARG_LABELS}]==] [==[${environment}]==])\n")
  file(GENERATE OUTPUT "${refresh}" CONTENT "${refresh_content}")
  add_custom_command(TARGET ${name} POST_BUILD COMMAND "${CMAKE_COMMAND}" -P "${refresh}" VERBATIM)
  string(CONCAT content
    "if(EXISTS \"$<TARGET_FILE:${name}>\")\n"
    "  set(korvex_stale FALSE)\n"
    "  foreach(korvex_source \"$<TARGET_FILE:${name}>\" \"${KORVEX_TEST_COSTS_FILE}\"\n"
    "          \"${KORVEX_TEST_ENTRIES_FILE}\" \"${refresh}\" \"\${CMAKE_CURRENT_LIST_FILE}\")\n"
    "    if(NOT EXISTS \"${entries}\" OR NOT \"${entries}\" IS_NEWER_THAN \"\${korvex_source}\")\n"
    "      set(korvex_stale TRUE)\n"
    "    endif()\n"
    "  endforeach()\n"
    "  if(korvex_stale)\n"
    "    include(\"${refresh}\")\n"
    "  endif()\n"
    "  include(\"${entries}\")\n"
    "else()\n"
    "  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\n"
    "endif()\n")
  file(GENERATE OUTPUT "${include}" CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include}")
endfunction()

# An inline function or template instance that the test code and a library
# both use is emitted by both, and the linker keeps the copy it reads first:
# the test binary's own unit, compiled at -O0, or a -O0 helper's. Every call
# the library makes to such a function then ran unoptimised code (an
# accessor of a field descriptor, std::array's and std::string's members, a
# deque's iterator...): a tenth and more of an engine test's time. So the
# optimised libraries a test binary links are read whole before its own
# units, and their copies are the ones kept. lld only; it links the tests.
function(korvex_link_optimised_code_first test)
  if(NOT KORVEX_HAS_LLD)
    return()
  endif()
  set(pending ${test})
  set(seen "")
  set(optimised "")
  while(pending)
    list(POP_FRONT pending item)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(item IN_LIST seen OR NOT TARGET ${item})
      continue()
    endif()
    list(APPEND seen ${item})
    get_target_property(imported ${item} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(type ${item} TYPE)
    set(properties INTERFACE_LINK_LIBRARIES)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      list(APPEND properties LINK_LIBRARIES)
    endif()
    if(type STREQUAL "STATIC_LIBRARY")
      get_target_property(options ${item} COMPILE_OPTIONS)
      if(NOT "-O0" IN_LIST options)
        list(APPEND optimised "$<TARGET_FILE:${item}>")
      endif()
    endif()
    foreach(property IN LISTS properties)
      get_target_property(links ${item} ${property})
      if(links)
        list(APPEND pending ${links})
      endif()
    endforeach()
  endwhile()
  if(optimised)
    target_link_options(${test} PRIVATE "LINKER:--whole-archive" ${optimised} "LINKER:--no-whole-archive")
  endif()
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
