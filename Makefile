# The two commands of the README: `make run` and `make test`.
NPROC := $(shell nproc)
CMAKE_FLAGS := -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
# The sanitizer and fuzz trees build at -O1, the level the sanitizers and
# libFuzzer are made for, and keep line tables only (-g1): enough for the
# sanitizers' stack traces, at a fraction of the compile and link cost.
# The test code itself builds at -O0 without them (KorvexTargets.cmake).
TEST_FLAGS := "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
# clang and lld of the clang trees run with jemalloc (tools/with-fast-malloc).
CLANG_FLAGS := -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  $(foreach l,C_COMPILER CXX_COMPILER CXX_LINKER,-DCMAKE_$(l)_LAUNCHER=$(CURDIR)/tools/with-fast-malloc)

.PHONY: deps test test-list test-cost run server bench tsan release clean fuzz soak

deps:
	tools/install-deps

# The sanitized test tree builds with clang 14: it compiles the test code in
# about half the CPU time g++ 12 takes (the release and TSan trees stay on
# g++ 12, the product's compiler).
build/test/build.ninja:
	cmake -S . -B build/test $(CMAKE_FLAGS) $(TEST_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CLANG_FLAGS) \
	  -DKORVEX_SANITIZE=address,undefined,float-cast-overflow -DKORVEX_BUILD_TESTS=ON -DKORVEX_BUILD_BENCH=OFF

# The fuzz tree: libFuzzer targets under clang for the long runs of `make
# fuzz`. The brief runs of `make test` use the same targets built in the
# test tree.
build/fuzz/build.ninja:
	cmake -S . -B build/fuzz $(CMAKE_FLAGS) $(TEST_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CLANG_FLAGS) \
	  -DKORVEX_FUZZ=ON

# One compile per core: ninja's default on two cores is three, and the third
# only shares the cores with the other two. Paired fresh builds of the test
# tree, two cores each, one job per core against three: 6 % less CPU and
# about 5 % less wall (980 against 1,038 CPU-s, then 1,169 against 1,246).
test: deps build/test/build.ninja
	cmake --build build/test -j $(NPROC)
	tools/run-tests build/test $(NPROC)

# The sorted suite.case names of every test binary of build/test.
test-list:
	@tools/test-list build/test

# The ten slowest cases of the last test run and steps of the last build.
test-cost:
	@tools/test-cost build/test

# Long runs, never part of `make test`: every target (or FUZZ_TARGET) for
# FUZZ_SECONDS each; corpus in build/fuzz/corpus, findings in build/fuzz/findings.
FUZZ_SECONDS ?= 600
FUZZ_TARGET ?=
fuzz: deps build/fuzz/build.ninja
	cmake --build build/fuzz
	tools/run-fuzz build/fuzz $(FUZZ_SECONDS) $(FUZZ_TARGET)

build/release/build.ninja:
	cmake -S . -B build/release $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release \
	  -DKORVEX_SANITIZE= -DKORVEX_BUILD_TESTS=OFF -DKORVEX_BUILD_BENCH=ON

release: deps build/release/build.ninja
	cmake --build build/release

run: release
	mkdir -p var
	cd var && ../build/release/bin/korvex

# The database server over the tables of `make run`, on loopback only.
server: release
	mkdir -p var
	cd var && exec ../build/release/bin/dbsrvr --main-address 127.0.0.1 --admin-address 127.0.0.1 --database BAZA=.

bench: release
	@set -e; for b in build/release/bench/*_bench; do echo "== $$b"; "$$b"; done

# The server's soak run, never part of `make test`: SOAK_MINUTES (30) of the
# shop's load, killed clients, server restarts and hostile connections
# against the release server program; exits non-zero on any failure.
SOAK_MINUTES ?= 30
soak: release
	SOAK_MINUTES=$(SOAK_MINUTES) build/release/bench/server_soak

build/tsan/build.ninja:
	cmake -S . -B build/tsan $(CMAKE_FLAGS) $(TEST_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DKORVEX_SANITIZE=thread -DKORVEX_BUILD_TESTS=ON -DKORVEX_BUILD_BENCH=OFF

tsan: deps build/tsan/build.ninja
	cmake --build build/tsan
	ctest --test-dir build/tsan --output-on-failure -j$(NPROC) -L threads

clean:
	rm -rf build
