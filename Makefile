# Two commands do everything on a fresh Debian 12 machine: `make run` and `make test`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: setup configure build run test bench cost test-cost clean

setup:
	@bash scripts/setup

$(BUILD_DIR)/build.ninja: CMakeLists.txt
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null

configure: setup $(BUILD_DIR)/build.ninja

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@$(BUILD_DIR)/bin/wrenlo

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

bench: setup
	@cmake -S . -B $(BUILD_DIR)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DWRENLO_BENCH=ON -DWRENLO_TESTS=OFF >/dev/null
	@cmake --build $(BUILD_DIR)-bench -j $(JOBS) --target benchmarks
	@for b in $(BUILD_DIR)-bench/bin/bench_*; do [ -x "$$b" ] && "$$b"; done; true

# The most expensive steps of the last build and its total compile time, then what the last
# test run cost (CPU per label, slowest tests).
cost:
	@bash scripts/build-cost $(BUILD_DIR)
	@bash scripts/test-cost $(BUILD_DIR) || true

test-cost:
	@bash scripts/test-cost $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(BUILD_DIR)-bench
