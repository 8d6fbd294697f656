# titlefx: `make demo` renders a title; `make test` runs every test. Both install what they need.
NPROC := $(shell nproc 2>/dev/null || echo 2)
CTEST := ctest --no-tests=error -j $(NPROC)

.PHONY: all deps build test test-native test-asan test-ppc demo bench fuzz install clean

all: build

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(NPROC)

test: deps test-native test-asan test-ppc

test-native: build
	$(CTEST) --preset default

test-asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(NPROC)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  $(CTEST) --preset asan

test-ppc: deps
	cmake --preset ppc >/dev/null
	cmake --build --preset ppc -j $(NPROC)
	$(CTEST) --preset ppc

demo: build
	@mkdir -p out
	./build/default/bin/titlefx render --style 6 \
	  --pair "titlefx" "titles for video" --pair "Second pair" "one after the other" \
	  --over-black -o out/demo.mp4
	./build/default/bin/titlefx thumbnail --style 6 \
	  --pair "titlefx" "titles for video" --pair "Second pair" "one after the other" \
	  --over-black -o out/demo.png
	@echo "wrote out/demo.mp4 and out/demo.png"

bench: build
	./build/default/bin/titlefx_bench

clean:
	rm -rf build out
