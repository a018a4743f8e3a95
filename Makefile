# Front door: `make test` on a fresh Debian machine installs what is missing, builds and tests;
# `make run` opens the window with a simulated module behind it.
BUILD_DIR := $(if $(SANITIZE),build-sanitize,build)
CMAKE_FLAGS := $(if $(SANITIZE),-DSANITIZE=ON,)
JOBS := $(shell nproc)

.PHONY: all deps configure build test run bench install format clean

all: build

deps:
	@tools/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@LSAN_OPTIONS=suppressions=$(CURDIR)/tools/lsan-suppressions.txt \
		ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# Builds only the window and the simulated module, silently unless the build fails, so that the
# terminal shows nothing but the demo's own lines and the module's exchanges.
run: configure
	@log=$$(mktemp); \
	if cmake --build $(BUILD_DIR) -j $(JOBS) --target QuenloClientTcpLm335 quenlo-module-sim \
		>"$$log" 2>&1; then rm -f "$$log"; else cat "$$log"; rm -f "$$log"; exit 1; fi
	@tools/run-demo.sh $(BUILD_DIR)

bench: build
	@$(BUILD_DIR)/bench/link_bench
	@$(BUILD_DIR)/bench/cli_bench
	@$(BUILD_DIR)/bench/plot_bench

install: build
	@cmake --install $(BUILD_DIR)

format:
	@git ls-files '*.h' '*.cpp' | xargs clang-format -i

clean:
	@rm -rf build build-sanitize
