# The commands a developer types. `make test` is all a newcomer needs: it installs what is
# missing, builds everything and runs every test.

BUILD        ?= build
E2E_DIR      ?= build-e2e
DEMO_DIR     ?= build-demo
SANITIZE_DIR ?= build-sanitize
THREAD_DIR   ?= build-thread
JOBS         ?= $(shell nproc)
CMAKE_FLAGS  ?=
FUZZ_SECONDS ?= 30
# The program inside a build folder; its file name is its CMake target.
PROGRAM      := src/program/velmora-scanner
# Where install-deps puts a Node for the pages when the system's is missing or too old; first on
# PATH for every command, so the page build and npm take it over the system's.
export VELMORA_NODE_HOME ?= $(or $(XDG_CACHE_HOME),$(HOME)/.cache)/velmora-scanner/node
export PATH := $(VELMORA_NODE_HOME)/bin:$(PATH)

.PHONY: all deps ui-deps configure build test e2e e2e-build check-sanitizers fuzz bench run demo \
        format tidy clean

all: build

deps:
	@scripts/install-deps
	@$(MAKE) --no-print-directory ui-deps

# npm packages come from the committed lock file only.
ui-deps:
	@if [ -f ui/package-lock.json ] && { [ ! -d ui/node_modules ] || [ ui/package-lock.json -nt ui/node_modules/.package-lock.json ]; }; then \
	  cd ui && npm ci --no-audit --no-fund --loglevel=error; \
	fi

# The settings are the defaults and this command's CMAKE_FLAGS: none is kept from an earlier one.
configure: deps
	@scripts/configure-build $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Every test: the build's own, then the program end to end in its test build.
test: build e2e-build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	@ctest --test-dir $(E2E_DIR) --output-on-failure -L e2e

# The test build (cmake/TestBuild.cmake): only what the end-to-end suite runs.
e2e-build: deps
	@cmake -C cmake/TestBuild.cmake -S . -B $(E2E_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(E2E_DIR) -j $(JOBS) --target e2e_programs

# The end-to-end suite alone.
e2e: e2e-build
	@ctest --test-dir $(E2E_DIR) --output-on-failure -L e2e

# The real program with the default settings (and CMAKE_FLAGS), built alone.
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target $(notdir $(PROGRAM))
	@$(BUILD)/$(PROGRAM)

# The program against the scanner simulator and the test shop (README, "Demo").
demo: deps
	@cmake -C cmake/DemoBuild.cmake -S . -B $(DEMO_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(DEMO_DIR) -j $(JOBS) --target e2e_programs
	@tests/fixtures/keyring/run-with-keyring tests/e2e/demo.py $(DEMO_DIR)/tests/e2e/settings.json

# The C++ tests again under AddressSanitizer and UndefinedBehaviorSanitizer (with the fuzz targets,
# each run for FUZZ_SECONDS), and the concurrency tests under ThreadSanitizer.
check-sanitizers: deps
	@cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DVELMORA_SANITIZE=address,undefined -DVELMORA_BUILD_SHELL=OFF -DVELMORA_BUILD_FUZZERS=ON >/dev/null
	@cmake --build $(SANITIZE_DIR) -j $(JOBS)
	@ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j $(JOBS) -LE fuzz
	@FUZZ_SECONDS=$(FUZZ_SECONDS) ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j $(JOBS) -L fuzz
	@cmake -S . -B $(THREAD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DVELMORA_SANITIZE=thread -DVELMORA_BUILD_SHELL=OFF >/dev/null
	@cmake --build $(THREAD_DIR) -j $(JOBS) --target concurrency_tests
	@ctest --test-dir $(THREAD_DIR) --output-on-failure -j $(JOBS) -L concurrency

bench: deps
	@cmake -S . -B $(BUILD)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_BENCHMARKS=ON -DVELMORA_BUILD_TESTS=OFF >/dev/null
	@cmake --build $(BUILD)-bench -j $(JOBS)
	@for b in $(BUILD)-bench/bench/*_bench; do echo "== $$b"; $$b || exit 1; done

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

# The diagnostics alone: clang-tidy counts what it found in system headers and hid, a line a file.
tidy: configure
	@bash -o pipefail -c "git ls-files 'src/*.cpp' | grep -v /tools/ | \
	  xargs -P $(JOBS) -n 4 clang-tidy -p $(BUILD) --quiet --extra-arg=-Wno-unknown-warning-option 2>&1 | \
	  { grep -v -E '^[0-9]+ warnings? generated\.$$' || true; }"

clean:
	@rm -rf $(BUILD) $(BUILD)-bench $(E2E_DIR) $(DEMO_DIR) $(SANITIZE_DIR) $(THREAD_DIR)
