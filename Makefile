BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build run test e2e bench asan clean

deps:
	@bash scripts/setup-deps.sh

# Line tables (-g1) are enough for the stack traces of a failing test or a sanitizer report, and full debug
# information made every compile about a third slower.
DEBUG_INFO ?= -g1

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		"-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 $(DEBUG_INFO) -DNDEBUG" >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/src/quillora

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The end-to-end suite alone.
e2e: build
	cd $(BUILD) && ctest --output-on-failure -L '^e2e$$'

bench: build
	./$(BUILD)/bench/quillora_bench

asan: deps
	@cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=$(DEBUG_INFO)" \
		-DQUILLORA_SANITIZE=ON -DQUILLORA_BENCH=OFF >/dev/null
	@cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) build-asan
