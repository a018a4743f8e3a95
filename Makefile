# Front door: `make test` on a fresh Debian machine installs what is missing, builds and tests;
# `make run` opens the window with a simulated module behind it.
#
# Build variants, each in its own folder: the default one (warnings are errors), SANITIZE=1
# (AddressSanitizer and UndefinedBehaviorSanitizer), TSAN=1 (ThreadSanitizer, the tests that run
# threads or the simulator process only).
ifdef TSAN
BUILD_DIR := build-tsan
CMAKE_FLAGS := -DTSAN=ON
BUILD_TARGETS := --target link_tests workflow_tests hostile_tests module_sim_process_tests link_e2e_tests \
                 cli_tests engine_tests exporter_process_tests
else ifdef SANITIZE
BUILD_DIR := build-sanitize
CMAKE_FLAGS := -DSANITIZE=ON
else
BUILD_DIR := build
CMAKE_FLAGS := -DWARNINGS_AS_ERRORS=ON
endif
JOBS := $(shell nproc)
# The builds run make underneath; their folder changes are noise in CI's log.
MAKEFLAGS += --no-print-directory

FUZZ_SECONDS ?= 30
FUZZ_TARGETS := integer_text_fuzz dotted_address_fuzz line_reader_fuzz request_gatherer_fuzz \
                sim_options_fuzz
SOAK_SCALE ?= 1

.PHONY: all deps configure build test run bench fuzz soak install format clean

all: build

deps:
	@tools/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) $(BUILD_TARGETS)

# Tests of executables a variant does not build are left out (CTest names them *_NOT_BUILT).
test: build
	@LSAN_OPTIONS=suppressions=$(CURDIR)/tools/lsan-suppressions.txt \
		ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) -E '_NOT_BUILT$$'

# Builds only the window and the simulated module, silently unless the build fails, so that the
# terminal shows nothing but the demo's own lines and the module's exchanges.
run: configure
	@log=$$(mktemp); \
	if cmake --build $(BUILD_DIR) -j $(JOBS) --target QuenloClientTcpLm335 quenlo-module-sim \
		>"$$log" 2>&1; then rm -f "$$log"; else cat "$$log"; rm -f "$$log"; exit 1; fi
	@tools/run-demo.sh $(BUILD_DIR)

# Every benchmark compares a measure with its baseline in the same run; the table at the end lists
# each ratio against its goal.
BENCH_PROGRAMS := link_bench ui_bench cli_bench sim_bench plot_bench startup_bench exporter_bench
bench: build
	@mkdir -p $(BUILD_DIR)/bench/reports
	@for program in $(BENCH_PROGRAMS); do \
		$(BUILD_DIR)/bench/$$program --benchmark_out=$(BUILD_DIR)/bench/reports/$$program.json \
			--benchmark_out_format=json || exit 1; \
	done
	@$(BUILD_DIR)/bench/bench_table $(addprefix $(BUILD_DIR)/bench/reports/,$(addsuffix .json,$(BENCH_PROGRAMS)))

fuzz: deps
	@cmake -S . -B build-fuzz -DFUZZ=ON -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target $(FUZZ_TARGETS)
	@fuzz/run-fuzz.sh build-fuzz $(FUZZ_SECONDS) $(FUZZ_TARGETS)

soak: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target soak quenlo-module-sim
	@$(BUILD_DIR)/tests/soak/soak --scale $(SOAK_SCALE)

install: build
	@cmake --install $(BUILD_DIR)

format:
	@git ls-files '*.h' '*.cpp' | xargs clang-format -i

clean:
	@rm -rf build build-sanitize build-tsan build-fuzz
