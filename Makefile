# Front door: `make test` on a fresh Debian machine installs what is missing, builds and tests;
# `make run` opens the window with a simulated module behind it.
#
# `make install` and `make package` build the programs alone, with their own dependencies only,
# in build-release/.
#
# Build variants, each in its own folder: the default one (warnings are errors), SANITIZE=1
# (AddressSanitizer and UndefinedBehaviorSanitizer), TSAN=1 (ThreadSanitizer, the tests that run
# threads or the simulator process only: target tsan_tests of tests/CMakeLists.txt).
ifdef TSAN
BUILD_DIR := build-tsan
CMAKE_FLAGS := -DTSAN=ON
BUILD_TARGETS := --target tsan_tests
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
SOAK_SCALE ?= 1

.PHONY: all deps configure build test run bench fuzz soak release-deps release install package \
	windows test-windows format clean

all: build

deps:
	@tools/install-deps.sh test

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

# The benchmark programs and the fuzz targets are listed in bench/ and fuzz/ (CMake targets
# run_benchmarks and run_fuzz_targets).
bench: build
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target run_benchmarks

fuzz: deps
	@cmake -S . -B build-fuzz -DFUZZ=ON -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(JOBS) cmake --build build-fuzz -j $(JOBS) --target run_fuzz_targets

soak: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target soak quenlo-module-sim
	@$(BUILD_DIR)/tests/soak/soak --scale $(SOAK_SCALE)

# The programs only, no tests: hardened as Debian builds its packages (dpkg-buildflags, every
# hardening option), stripped when installed. Root (sudo) is asked for the install step alone.
RELEASE_DIR := build-release
AS_ROOT := $(if $(filter 0,$(shell id -u)),,sudo)

release-deps:
	@tools/install-deps.sh build

release: release-deps
	@export DEB_BUILD_MAINT_OPTIONS=hardening=+all; \
		CXXFLAGS="$$(dpkg-buildflags --get CXXFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
		LDFLAGS="$$(dpkg-buildflags --get LDFLAGS)" \
		cmake -S . -B $(RELEASE_DIR) -DBUILD_TESTING=OFF >/dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS)

install: release
	@$(AS_ROOT) cmake --install $(RELEASE_DIR) --strip

# One Debian package per audience, in build-release/ (packaging/Packaging.cmake).
package: release
	@rm -f $(RELEASE_DIR)/*.deb
	@cd $(RELEASE_DIR) && cpack -G DEB

# The Windows programs, cross-built with MinGW-w64 into build-windows/; test-windows runs their
# tests under wine (tools/windows/wine-run.sh keeps its prefix in build-windows/wine), some of
# them driven by the Linux build's test programs and simulator.
WINDOWS_DIR := build-windows

windows: deps
	@cmake -S . -B $(WINDOWS_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
		-DWARNINGS_AS_ERRORS=ON >/dev/null
	@cmake --build $(WINDOWS_DIR) -j $(JOBS)

# A test that fails under wine is run once more before the step fails: the installer's test
# has failed now and then beside the others and passed at once when run again (it now says
# which of its commands failed); a test that fails twice fails the step.
test-windows: build windows
	@ctest --test-dir $(WINDOWS_DIR) --output-on-failure -j $(JOBS) --repeat until-pass:2

format:
	@git ls-files '*.h' '*.cpp' | xargs clang-format -i

clean:
	@rm -rf build build-sanitize build-tsan build-fuzz $(RELEASE_DIR) $(WINDOWS_DIR)
