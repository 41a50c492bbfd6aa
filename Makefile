# Two commands do everything on a fresh Debian 12 machine: `make run` and `make test`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# The build folder of `make build` and `make test` compiles the program's libraries at -Og (the
# tests' own sources too, cmake/WrenloTests.cmake): they compile in about half the CPU time of
# -O2, and the tests run about as fast on them. `make run` builds the program in a folder of its
# own, at the Release optimisation (-O2), as `make bench`.
LIBRARY_OPT ?= -Og
RUN_BUILD_DIR ?= build-run

.PHONY: setup configure build run test bench bench-smoke cost test-cost clean

setup:
	@bash scripts/setup

# The test build compiles and links every benchmark too (at LIBRARY_OPT, as the tests), so that a
# change that breaks one fails `make test`; running them stays `make bench`'s and `bench-smoke`'s.
$(BUILD_DIR)/build.ninja: CMakeLists.txt Makefile
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DWRENLO_LIBRARY_OPT=$(LIBRARY_OPT) -DWRENLO_BENCH=ON $(CMAKE_FLAGS) >/dev/null
	@touch $@

$(RUN_BUILD_DIR)/build.ninja: CMakeLists.txt Makefile
	@cmake -S . -B $(RUN_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DWRENLO_LIBRARY_OPT= $(CMAKE_FLAGS) >/dev/null
	@touch $@

# A folder configured before, at another LIBRARY_OPT or without the benchmarks, takes the level
# asked for now and the benchmarks.
configure: setup $(BUILD_DIR)/build.ninja
	@{ grep -qxF 'WRENLO_LIBRARY_OPT:STRING=$(LIBRARY_OPT)' $(BUILD_DIR)/CMakeCache.txt && \
	   grep -qxF 'WRENLO_BENCH:BOOL=ON' $(BUILD_DIR)/CMakeCache.txt; } || \
		cmake -S . -B $(BUILD_DIR) -DWRENLO_LIBRARY_OPT=$(LIBRARY_OPT) -DWRENLO_BENCH=ON >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: setup $(RUN_BUILD_DIR)/build.ninja
	@cmake --build $(RUN_BUILD_DIR) -j $(JOBS) --target wrenlo
	@$(RUN_BUILD_DIR)/bin/wrenlo

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600 -LE bench_smoke

bench: setup
	@cmake -S . -B $(BUILD_DIR)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DWRENLO_BENCH=ON -DWRENLO_TESTS=OFF >/dev/null
	@cmake --build $(BUILD_DIR)-bench -j $(JOBS) --target benchmarks
	@for b in $(BUILD_DIR)-bench/bin/bench_*; do [ -x "$$b" ] && "$$b"; done; true

# Every benchmark once, each family at its smallest size: a quick check that none is broken.
bench-smoke: setup
	@cmake -S . -B $(BUILD_DIR)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DWRENLO_BENCH=ON -DWRENLO_TESTS=OFF >/dev/null
	@cmake --build $(BUILD_DIR)-bench -j $(JOBS) --target benchmarks
	@cd $(BUILD_DIR)-bench && ctest -j $(JOBS) -L bench_smoke --output-on-failure

# The most expensive steps of the last build and its total compile time, then what the last
# test run cost (CPU per label, slowest tests).
cost:
	@bash scripts/build-cost $(BUILD_DIR)
	@bash scripts/test-cost $(BUILD_DIR) || true

test-cost:
	@bash scripts/test-cost $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(BUILD_DIR)-bench $(RUN_BUILD_DIR)
