# The two commands: `make run` and `make test`.
PRESET ?= $(if $(CI),ci,dev)
BUILD_DIR := build/$(PRESET)
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run test build-asan test-asan bench clean format install uninstall

all: build

deps:
	@bash scripts/install-deps

configure: deps
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@$(BUILD_DIR)/src/install_link_handler "$$(pwd)/$(BUILD_DIR)/src/talvoruna"
	@$(BUILD_DIR)/src/talvoruna

# The release program for this user: ~/.local/bin, its one desktop entry
# (launcher and link handler) in ~/.local/share/applications, its icons in
# the hicolor theme, its metainfo in ~/.local/share/metainfo.
install: deps
	@cmake --preset release >/dev/null
	@cmake --build build/release -j $(JOBS) --target talvoruna install_link_handler talvoruna_icons
	@cmake --install build/release --prefix "$$HOME/.local"

# Takes all of that away again, with what the program wrote outside its data
# (the start at sign-in, the link default, the cache). PURGE=1 also removes
# the settings, the data and the sign-in in the keyring, after listing them.
uninstall:
	@bash scripts/uninstall $(if $(filter 1,$(PURGE)),--purge) "$$HOME/.local"

test: build
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) --timeout 900

# The same C++ tests built with AddressSanitizer and UBSan. The pages' own
# tests (Vitest, the Playwright checks against Vite's server, the type
# checks of the page contract) run no C++ and run once, in `make test`.
build-asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build build/asan -j $(JOBS)

test-asan: build-asan
	@ctest --preset asan -j $(JOBS) --timeout 900 -E '^(frontend_.*|PageContract\..*)$$'

bench: build
	@cmake --build $(BUILD_DIR) --target bench_all -j $(JOBS)
	@for b in $(BUILD_DIR)/bench/*_bench; do echo "== $$b"; $$b --benchmark_min_time=0.2 || exit 1; done

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	@rm -rf build
