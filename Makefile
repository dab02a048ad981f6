# Two entry points for a fresh Debian 12 machine:
#   make test   installs what is missing, builds, runs every test (and the sanitizer run)
#   make run    installs what is missing, builds, starts the program
#   make deb    builds the Debian package $(BUILD)/zenvoral_<version>_<arch>.deb and runs lintian on it
#   make test-deb  installs that package on this machine, uses it, and removes it (root or sudo)
SHELL := /bin/bash
BUILD ?= build
BUILD_SAN ?= build-sanitize
BUILD_FUZZ ?= build-fuzz
BUILD_THREAD ?= build-thread
BUILD_PORTABLE ?= build-portable
# Seconds per fuzz target: `make fuzz` for a longer search, `make fuzz-smoke` (CI) briefly.
FUZZ_TIME ?= 600
FUZZ_SMOKE_TIME ?= 50
FUZZ_TARGETS := fuzz_records fuzz_numbers fuzz_settings fuzz_pass fuzz_planning_options fuzz_cell_file fuzz_cell_description \
                fuzz_reflection_files
JOBS ?= $(shell nproc)
PACKAGES := g++ cmake ninja-build make libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev \
            qt6-base-dev libqt6opengl6-dev qt6-tools-dev qt6-svg-dev libqt6svg6 qt6-qpa-plugins fonts-liberation2 \
            xvfb xauth x11-apps x11-utils xdotool netpbm gemmi-dev tao-pegtl-dev clang libclang-rt-14-dev \
            python3-dev pybind11-dev python3-numpy python3-pytest python3-gemmi libxrl-dev libstb-dev \
            dpkg-dev file gzip man-db appstream lintian clang-tidy clang-format
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
# Warnings are errors in CI's builds (CI=true) and never in a user's, whose newer
# compiler may warn of something new. Given at every configure, so that a build folder
# configured once by CI and once by hand follows the run at hand. The fuzz build keeps
# warnings as warnings: its clang reads -Wconversion more widely (sign conversions too).
CONFIGURE := -DZEN_WERROR=$(if $(filter true,$(CI)),ON,OFF)
CONFIGURE_FUZZ := -DZEN_WERROR=OFF
# The core's sources, for clang-tidy (the desktop program, the picture routine and the
# command are left to the compiler's warnings). formats/cif_cell.cpp is left out: clang 14
# cannot compile gemmi's CIF document header against GCC 12's standard library.
TIDY_SOURCES := $(CURDIR)/(state|editing|geometry|generator|cell|formats|restriction|run|planning)/(?!cif_cell\.cpp)[^/]+\.cpp$$

.PHONY: deps build test test-sanitize test-thread test-portable tidy format-check fuzz fuzz-smoke run bench bench-gui deb \
        test-deb clean

deps:
	@missing=""; for p in $(PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get update -q && \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $$missing; \
	fi

build: deps
	cmake --preset release -B $(BUILD) $(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(JOBS)

# Every test under ASan and UBSan: the test programs and what they start (zen_tests), no
# more (no benchmarks, no Python module, which the sanitize preset leaves out anyway).
test-sanitize: deps
	cmake --preset sanitize -B $(BUILD_SAN) $(CONFIGURE)
	cmake --build $(BUILD_SAN) -j $(JOBS) --target zen_tests
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan_suppressions.txt \
	  ctest --test-dir $(BUILD_SAN) --output-on-failure --no-tests=error -j $(JOBS)

# The passes that work on two threads (restriction, absorption correction) and the planning maps shared among threads (with
# their cancel flag), under ThreadSanitizer: their tests only, and none of them starts the batch command, which is not
# built here (tests/CMakeLists.txt).
test-thread: deps
	cmake --preset thread -B $(BUILD_THREAD) $(CONFIGURE)
	cmake --build $(BUILD_THREAD) -j $(JOBS) --target test_block_pass test_fast_paths test_planning test_absorption
	TSAN_OPTIONS=halt_on_error=1 ctest --test-dir $(BUILD_THREAD) --output-on-failure --no-tests=error -j $(JOBS) -R '^(BlockPass|WholeFiles|PlanningMap|PlanningRequest)\.|^Correct\.Threads'

# The portable paths that stand in for the SSE2 ones (line splitting, column
# classification), compiled on this machine and run through the tests of the readers
# and the block pass, so that they cannot rot unseen.
test-portable: deps
	cmake --preset portable -B $(BUILD_PORTABLE) $(CONFIGURE)
	cmake --build $(BUILD_PORTABLE) -j $(JOBS) --target test_block_pass test_fast_paths test_records
	ctest --test-dir $(BUILD_PORTABLE) --output-on-failure --no-tests=error -j $(JOBS) \
	  -R '^(BlockPass|ReadingFromColumns|WholeFiles|DynamicFtColumns|FormattingInPlace|AccessInCosineSpace|GeneratorBand|Records|Convert)\.'

# clang-tidy's checks (.clang-tidy) on the core's sources, with the release build's
# compile commands; any report fails. The compiler's warnings are GCC's to judge
# (clang's -Wconversion says more), so CI's -Werror is taken back here.
tidy: deps
	cmake --preset release -B $(BUILD) $(CONFIGURE)
	run-clang-tidy -p $(BUILD) -j $(JOBS) -quiet -extra-arg=-Wno-error '$(TIDY_SOURCES)'

# Whether the tracked C++ sources are as clang-format (.clang-format) writes them.
format-check: deps
	git ls-files -z '*.cpp' '*.hpp' | xargs -0 clang-format --dry-run --Werror

# libFuzzer targets of the core (clang, ASan, UBSan), each run for FUZZ_TIME seconds
# from the seed corpus in fuzz/corpus/<target>; what they find new is kept in
# $(BUILD_FUZZ)/corpus/<target>, a failing input in $(BUILD_FUZZ)/findings.
fuzz: deps
	cmake --preset fuzz -B $(BUILD_FUZZ) $(CONFIGURE_FUZZ)
	cmake --build $(BUILD_FUZZ) -j $(JOBS) --target $(FUZZ_TARGETS)
	mkdir -p $(BUILD_FUZZ)/findings
	set -e; for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(BUILD_FUZZ)/corpus/$$t; \
	  echo "== $$t, $(FUZZ_TIME) s"; \
	  if ! $(BUILD_FUZZ)/fuzz/$$t -max_total_time=$(FUZZ_TIME) -max_len=4096 -rss_limit_mb=2048 -timeout=20 \
	      -print_final_stats=1 -artifact_prefix=$(BUILD_FUZZ)/findings/$$t- \
	      $(BUILD_FUZZ)/corpus/$$t fuzz/corpus/$$t > $(BUILD_FUZZ)/$$t.log 2>&1; then \
	    tail -40 $(BUILD_FUZZ)/$$t.log; exit 1; \
	  fi; \
	  grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' $(BUILD_FUZZ)/$$t.log; \
	done

fuzz-smoke:
	$(MAKE) fuzz FUZZ_TIME=$(FUZZ_SMOKE_TIME)

# The Debian package (CPack), then lintian on it: an error fails, warnings are shown.
deb: build
	rm -f $(BUILD)/zenvoral_*.deb
	cd $(BUILD) && cpack -G DEB
	lintian --fail-on error $(BUILD)/zenvoral_*.deb

# The package installed with apt-get, used (against the build tree's command, on a
# fixture and, when ../shared/data is there, a real file) and purged.
test-deb: deb
	packaging/test_deb.sh $(BUILD) $(CURDIR)/../shared/data

# The desktop program, in the current folder (its settings file zenvoral.dat lives there).
run: build
	$(BUILD)/dialog/zenvoral

bench: build
	$(BUILD)/bench/bench_editing
	$(BUILD)/bench/bench_pass
	$(BUILD)/bench/bench_generator

# The dialog's status line on a virtual X server, once as the desktop program runs
# (pixels sent over the socket) and once with Qt's MIT-SHM transfer. Qt takes any
# value of QT_XCB_NO_MITSHM, even 0 or empty, as "off", so the second run unsets it.
bench-gui: build
	QT_XCB_NO_MITSHM=1 xvfb-run -a -s "-screen 0 1280x1024x24" $(BUILD)/bench/bench_status_line
	env -u QT_XCB_NO_MITSHM xvfb-run -a -s "-screen 0 1280x1024x24" $(BUILD)/bench/bench_status_line

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_FUZZ) $(BUILD_THREAD) $(BUILD_PORTABLE)
