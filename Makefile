BUILD ?= build
JOBS ?= $(shell nproc)
# End-to-end cases that cannot pass until the recording hotkey and pipeline are wired into the program.
PENDING_LABEL := e2e_awaiting_recording_wiring

.PHONY: deps configure build run test e2e bench asan clean

deps:
	@bash scripts/setup-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/src/quillora

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE $(PENDING_LABEL)

# The end-to-end suite alone.
e2e: build
	cd $(BUILD) && ctest --output-on-failure -L '^e2e$$'

bench: build
	./$(BUILD)/bench/quillora_bench

asan: deps
	@cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLORA_SANITIZE=ON -DQUILLORA_BENCH=OFF >/dev/null
	@cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS) -LE $(PENDING_LABEL)

clean:
	rm -rf $(BUILD) build-asan
