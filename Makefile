# The two commands of the README: `make demo` and `make test`.
BUILD ?= build
KEYS := $(BUILD)/dev-keys
# Test and demo builds talk to the demo panel on this loopback port.
PANEL_PORT ?= 47443
JOBS ?= $(shell nproc)

.PHONY: deps keys configure build test unit e2e demo demo-update bench fuzz node-deps clang-check reference clean

deps:
	@tools/install-deps

keys: deps
	@tools/dev/make-keys $(KEYS)

configure: keys
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release \
	  -DQOS_WARNINGS_AS_ERRORS=ON \
	  -DQOS_PANEL_URL=https://127.0.0.1:$(PANEL_PORT)/ \
	  -DQOS_EXTRA_TRUSTED_CERT=$(abspath $(KEYS))/server.pem \
	  -DQOS_UPDATE_PUBKEY=$$(cat $(KEYS)/minisign.pub.b64) \
	  -DQOS_OPENER_PROGRAM=$(abspath tools/dev/opener) \
	  -DQOS_REFUSE_UNUSABLE=OFF >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

node-deps: deps
	@if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then \
	  npm ci --no-audit --no-fund --loglevel=error; fi

test: build node-deps
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

unit: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L unit

e2e: build
	@cd $(BUILD) && ctest --output-on-failure -L e2e

demo: build
	@tools/demo/run --build $(BUILD) --keys $(KEYS) --port $(PANEL_PORT)

# The demo as an installed 0.5.0 that updates itself to 0.5.1 and relaunches.
demo-update: build
	@tools/demo/run --build $(BUILD) --keys $(KEYS) --port $(PANEL_PORT) --update

bench: build
	@cmake --build $(BUILD) -j $(JOBS) --target bench_programs
	@bench/run --build $(BUILD) --keys $(KEYS) --port $(PANEL_PORT)

# Writes client/COMMANDS.md anew from the code's command tables.
reference: build
	@$(BUILD)/src/qos-command-reference > client/COMMANDS.md.new
	@mv client/COMMANDS.md.new client/COMMANDS.md

# Every source of the build, checked by clang as well (no code generated).
clang-check: build
	@tools/dev/clang-check --build $(BUILD) --jobs $(JOBS)

fuzz: deps
	@tools/fuzz/run

clean:
	rm -rf $(BUILD) build-fuzz
