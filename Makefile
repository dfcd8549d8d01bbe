# The two commands of the README: `make run` and `make test`.
NPROC := $(shell nproc)
CMAKE_FLAGS := -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON

.PHONY: deps test run bench tsan release clean

deps:
	tools/install-deps

build/test/build.ninja:
	cmake -S . -B build/test $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DKORVEX_SANITIZE=address,undefined -DKORVEX_BUILD_TESTS=ON -DKORVEX_BUILD_BENCH=OFF

test: deps build/test/build.ninja
	cmake --build build/test
	ctest --test-dir build/test --output-on-failure -j$(NPROC)

build/release/build.ninja:
	cmake -S . -B build/release $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release \
	  -DKORVEX_SANITIZE= -DKORVEX_BUILD_TESTS=OFF -DKORVEX_BUILD_BENCH=ON

release: deps build/release/build.ninja
	cmake --build build/release

run: release
	mkdir -p var
	cd var && ../build/release/bin/korvex

bench: release
	@set -e; for b in build/release/bench/*; do echo "== $$b"; "$$b"; done

build/tsan/build.ninja:
	cmake -S . -B build/tsan $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DKORVEX_SANITIZE=thread -DKORVEX_BUILD_TESTS=ON -DKORVEX_BUILD_BENCH=OFF

tsan: deps build/tsan/build.ninja
	cmake --build build/tsan
	ctest --test-dir build/tsan --output-on-failure -j$(NPROC) -L threads

clean:
	rm -rf build
