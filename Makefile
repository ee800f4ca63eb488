# Build flavours live in separate folders so switching between them never
# rebuilds the world:
#   build/          plain build; holds the application bundle (make build, make run)
#   build-asan/     AddressSanitizer + UndefinedBehaviorSanitizer, every test
#   build-tsan/     ThreadSanitizer, the concurrency tests only
#   build-release/  optimised, the benchmarks
#   build-fuzz/     clang with libFuzzer, AddressSanitizer and UBSan: the fuzz targets
JOBS ?= $(shell nproc)
CMAKE_FLAGS = -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
CTEST_FLAGS = --output-on-failure --timeout 300 -j $(JOBS)

# Each stage of `make test` notes its wall and CPU time here; `make test`
# prints the table at its end (checks/timed_stage.sh).
export ONDRIX_STAGE_TIMES ?= $(CURDIR)/build-asan/stage-times.txt
STAGE = @checks/timed_stage.sh

# Seconds each fuzz target runs in `make fuzz` (and so in `make test`); every
# target runs in turn, so the whole takes this times the number of targets.
FUZZ_SECONDS ?= 6

.PHONY: all deps build bundle test check-layers test-asan test-tsan fuzz fuzz-runs bench demo run clean

all: build

deps:
	@deps/install.sh

build/build.ninja: | deps
	@cmake -S . -B build $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps build/build.ninja
	@cmake --build build -j $(JOBS)

# Only what runs: the bundle and the tool that drives it.
bundle: deps build/build.ninja
	@cmake --build build -j $(JOBS) --target ondrix ondrix-desktopctl

# The flavour CI builds whole (program, platform, tests) fails on any warning.
build-asan/build.ninja: | deps
	$(STAGE) configure-asan cmake -S . -B build-asan $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DONDRIX_SANITIZER=address \
	  -DONDRIX_WARNINGS_AS_ERRORS=ON

build-tsan/build.ninja: | deps
	$(STAGE) configure-tsan cmake -S . -B build-tsan $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DONDRIX_SANITIZER=thread

build-fuzz/build.ninja: | deps
	$(STAGE) configure-fuzz cmake -S . -B build-fuzz $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DONDRIX_SANITIZER=fuzzer \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

build-release/build.ninja: | deps
	@cmake -S . -B build-release $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release

# Each top-level folder includes only the folders before it, nothing outside
# os/virtual/ includes it, and a feature folder only itself and what the
# features share (checks/include_layers.py).
check-layers:
	$(STAGE) layering /usr/bin/python3 -B checks/include_layers.py

# After the build, the program linked with no platform must leave only
# contract functions undefined (checks/platform_none_link.py).
test-asan: deps build-asan/build.ninja
	$(STAGE) build-asan cmake --build build-asan -j $(JOBS)
	$(STAGE) platform-none-link /usr/bin/python3 -B checks/platform_none_link.py build-asan
	$(STAGE) asan-tests sh -c 'cd build-asan && ctest $(CTEST_FLAGS)'

test-tsan: deps build-tsan/build.ninja
	$(STAGE) build-tsan cmake --build build-tsan -j $(JOBS) --target ondrix_concurrency_tests
	$(STAGE) tsan-tests sh -c 'cd build-tsan && ctest $(CTEST_FLAGS) -L concurrency'

# Each target starts from its seeds in fuzz/corpus/<name>/ and keeps what it
# finds in build-fuzz/corpus/<name>/, so later runs go on from there. The
# targets' own log lines are silenced (-close_fd_mask); libFuzzer's output and
# the sanitizers' reports still reach build-fuzz/<name>.log.
fuzz: deps build-fuzz/build.ninja
	$(STAGE) build-fuzz cmake --build build-fuzz -j $(JOBS) --target ondrix_fuzzers
	$(STAGE) fuzz-runs $(MAKE) --no-print-directory fuzz-runs

fuzz-runs:
	@for target in build-fuzz/fuzz/*_fuzz; do \
	  name=$$(basename $$target _fuzz); \
	  mkdir -p build-fuzz/corpus/$$name; \
	  echo "fuzz: $$name for $(FUZZ_SECONDS) s"; \
	  $$target -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 -close_fd_mask=3 \
	    -artifact_prefix=build-fuzz/$$name- build-fuzz/corpus/$$name fuzz/corpus/$$name \
	    > build-fuzz/$$name.log 2>&1 || { tail -n 60 build-fuzz/$$name.log; exit 1; }; \
	done; echo "fuzz: no crash"

# The stages run one after the other, each as wide as the machine; the table
# of their times ends the output, red or green.
test: deps
	@rm -f $(ONDRIX_STAGE_TIMES)
	@$(MAKE) --no-print-directory check-layers test-asan test-tsan fuzz \
	  || { checks/timed_stage.sh --summary; exit 1; }
	@checks/timed_stage.sh --summary

# Each budgeted figure is printed beside its budget (bench/budgets.txt); any
# figure past it or missing fails the target. A runner that fails still lets
# the others run and the figures be judged, and fails the target too; the
# last run's files go first, so that its figures cannot stand in for missing
# ones.
bench: deps build-release/build.ninja
	@cmake --build build-release -j $(JOBS) --target ondrix_benchmarks
	@rm -f build-release/bench/results.json build-release/bench/bundle_results.json
	@failed=; status=0; \
	build-release/bench/ondrix_benchmarks --benchmark_out=build-release/bench/results.json --benchmark_out_format=json \
	  || failed="$$failed ondrix_benchmarks"; \
	/usr/bin/python3 -B bench/bundle_resources_bench.py --build build-release --out build-release/bench/bundle_results.json \
	  || failed="$$failed bundle_resources_bench.py"; \
	/usr/bin/python3 -B bench/print_figures.py --budgets bench/budgets.txt \
	  build-release/bench/results.json build-release/bench/bundle_results.json || status=1; \
	if [ -n "$$failed" ]; then echo "bench: exited non-zero:$$failed"; exit 1; fi; \
	exit $$status

# Dictation end to end: the stand-in services, the bundle against them in a
# fresh HOME, a spoken phrase held into a virtual editor; prints the result
# and its times, and stops everything it started (tools/demo.py).
demo: bundle
	@/usr/bin/python3 -B tools/demo.py --build build

# The bundle against the local stand-ins (an environment that names real
# services wins), driven from another shell with build/ondrix-desktopctl;
# the stand-ins stop when it exits (tools/run.py).
run: bundle
	@/usr/bin/python3 -B tools/run.py --build build

clean:
	rm -rf build build-asan build-tsan build-release build-fuzz
