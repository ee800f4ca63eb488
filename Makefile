# Build flavours live in separate folders so switching between them never
# rebuilds the world:
#   build/          plain build; holds the application bundle (make build, make run)
#   build-asan/     AddressSanitizer + UndefinedBehaviorSanitizer, every test
#   build-tsan/     ThreadSanitizer, the concurrency tests only
#   build-release/  optimised, the benchmarks
JOBS ?= $(shell nproc)
CMAKE_FLAGS = -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
CTEST_FLAGS = --output-on-failure --timeout 300 -j $(JOBS)

.PHONY: all deps build test test-asan test-tsan bench run clean

all: build

deps:
	@deps/install.sh

build/build.ninja: | deps
	@cmake -S . -B build $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps build/build.ninja
	@cmake --build build -j $(JOBS)

build-asan/build.ninja: | deps
	@cmake -S . -B build-asan $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DONDRIX_SANITIZER=address

build-tsan/build.ninja: | deps
	@cmake -S . -B build-tsan $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DONDRIX_SANITIZER=thread

build-release/build.ninja: | deps
	@cmake -S . -B build-release $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release

test-asan: deps build-asan/build.ninja
	@cmake --build build-asan -j $(JOBS)
	@cd build-asan && ctest $(CTEST_FLAGS)

test-tsan: deps build-tsan/build.ninja
	@cmake --build build-tsan -j $(JOBS) --target ondrix_concurrency_tests
	@cd build-tsan && ctest $(CTEST_FLAGS) -L concurrency

test: test-asan test-tsan

bench: deps build-release/build.ninja
	@cmake --build build-release -j $(JOBS) --target ondrix_benchmarks
	@build-release/bench/ondrix_benchmarks

run: build
	@build/Ondrix.app/Contents/MacOS/ondrix

clean:
	rm -rf build build-asan build-tsan build-release
