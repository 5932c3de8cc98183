# Thin wrapper over CMake. Every target first installs missing Debian packages
# (scripts/install-deps).
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
SANITIZE ?=
CXX_COMPILER ?=
TEST_LABEL ?=
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DOMBREX_SANITIZE=$(SANITIZE) \
	$(if $(CXX_COMPILER),-DCMAKE_CXX_COMPILER=$(CXX_COMPILER),) $(CMAKE_FLAGS)

# What the demo runs: the library and the tools, without the test suite.
DEMO_TARGETS = ombrex ombrex-collector ombrex-replay

.PHONY: all deps configure build test demo package windows-test windows-dist bench docs format format-check clean

all: build

deps:
	@./scripts/install-deps

configure: deps
	@$(CONFIGURE) >/dev/null

build: configure
	@cmake --build $(BUILD) -j$(JOBS)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS) --timeout 300 \
		$(if $(TEST_LABEL),-L $(TEST_LABEL),)

# The build's output goes to a log, shown whole when the build fails, so that the demo prints
# only its own lines.
demo: configure
	@echo "demo: building the library and the tools (output in $(BUILD)/demo-build.log)"
	@cmake --build $(BUILD) -j$(JOBS) --target $(DEMO_TARGETS) >$(BUILD)/demo-build.log 2>&1 || \
		{ cat $(BUILD)/demo-build.log; echo "demo: the build failed (above)" >&2; exit 1; }
	@./scripts/demo $(BUILD)

# The three .deb packages and their -dbgsym ones in $(BUILD)/packages, checked by lintian. The
# tree is configured for /usr, Debian's layout, with Debian's hardening flags; only the library,
# the tools and their manual pages are built for them (scripts/package).
package: deps
	@./scripts/package $(BUILD) $(JOBS) -DOMBREX_SANITIZE=$(SANITIZE) \
		$(if $(CXX_COMPILER),-DCMAKE_CXX_COMPILER=$(CXX_COMPILER),) $(CMAKE_FLAGS)

# The 32-bit Windows build (MinGW-w64) and its tests under Wine; see README.md.
windows-test: deps
	@JOBS=$(JOBS) ./scripts/windows-test

# The Windows folder to ship and its zip archives in build-windows/ (see README.md).
windows-dist: deps
	@JOBS=$(JOBS) ./scripts/windows-dist

bench: deps
	@cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DOMBREX_BUILD_BENCH=ON >/dev/null
	@cmake --build build-bench -j$(JOBS) --target ombrex_bench
	@./bench/run build-bench

# The reference of the public headers, in $(BUILD)/docs/html; a Doxygen warning fails it.
docs: deps
	@./scripts/docs $(BUILD)/docs

SOURCES = $(shell find Foundation Records PreviewTracking ReportManager CInterface platform tools \
	tests bench examples include -name '*.h' -o -name '*.cpp' -o -name '*.c')

format:
	@clang-format -i $(SOURCES)

format-check:
	@clang-format --dry-run --Werror $(SOURCES) && echo "format: $(words $(SOURCES)) files clean"

clean:
	@rm -rf build build-*
