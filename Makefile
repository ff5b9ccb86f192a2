# make run   installs what is missing, builds, starts the service on 127.0.0.1:8080 with simulated amplifiers
# make test  installs what is missing, builds, runs every test
BUILD ?= build
JOBS ?= $(shell nproc)
HOST ?= 127.0.0.1
PORT ?= 8080

.PHONY: deps test-tools build run test test-asan test-tsan test-ubsan fuzz bench clean

deps:
	@scripts/install-deps.sh

# Tools the tests run beside the build (the pinned aes70 package for the OCP.1 cross-check).
test-tools: deps
	@scripts/install-test-tools.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	scripts/run-service.sh $(BUILD) $(HOST) $(PORT)

test: build test-tools
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The same suite under sanitizers, each in a build folder of its own.
test-asan: deps test-tools
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVO_SANITIZE=address -DKORVO_BENCH=OFF
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

test-tsan: deps test-tools
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVO_SANITIZE=thread -DKORVO_BENCH=OFF
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --output-on-failure -j $(JOBS)

# The programs that turn client JSON into numbers, under clang's UndefinedBehaviorSanitizer.
test-ubsan: deps
	cmake -S . -B build-ubsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DKORVO_SANITIZE=undefined -DKORVO_BENCH=OFF
	cmake --build build-ubsan -j $(JOBS) --target CommonTest SerializationTest BackendAPITest TVAdaptationLayerTest
	UBSAN_OPTIONS=print_stacktrace=1 build-ubsan/Common/CommonTest
	UBSAN_OPTIONS=print_stacktrace=1 build-ubsan/Serialization/SerializationTest
	UBSAN_OPTIONS=print_stacktrace=1 build-ubsan/BackendAPI/BackendAPITest
	UBSAN_OPTIONS=print_stacktrace=1 build-ubsan/TVAdaptationLayer/TVAdaptationLayerTest

fuzz: deps
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DKORVO_FUZZ=ON -DKORVO_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS)

clean:
	rm -rf $(BUILD) build-asan build-tsan build-ubsan build-fuzz
