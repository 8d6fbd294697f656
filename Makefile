# titlefx: `make demo` renders a title; `make test` runs every test. Both install what they need.
NPROC := $(shell nproc 2>/dev/null || echo 2)
CTEST := ctest --no-tests=error -j $(NPROC)

.PHONY: all deps build test test-native test-asan test-ppc test-fuzz test-fuzz-subtitles test-tsan demo bench fuzz \
        fuzz-build fuzz-coverage install package clean

all: build

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(NPROC)

test: deps test-native test-asan test-ppc test-fuzz test-fuzz-subtitles test-tsan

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

# Frames drawn on many threads at once, under ThreadSanitizer: only the test and what it runs
# (the bundle, the titlefx command). tests/reliability/tsan.supp sets aside what uninstrumented
# libraries share through atomics.
test-tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(NPROC) --target titlefx_reliability_concurrency_test
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/reliability/tsan.supp \
	  build/tsan/bin/titlefx_reliability_concurrency_test

# The fuzzers (fuzz/): clang, libFuzzer, ASan and UBSan. `make fuzz` runs the bundle's for
# FUZZ_SECONDS (FUZZ_JOBS processes) from the committed corpus; what it learns collects in
# build/fuzz/corpus and what it breaks in build/fuzz/artifacts (save a fixed crash in fuzz/corpus/).
# `make fuzz FUZZ_TARGET=studio` fuzzes the reference host's settings instead, and
# `make fuzz FUZZ_TARGET=media` the command's whole-clip render over clip bytes (corpus
# fuzz/corpus-media, seeds from fuzz/make_media_seeds.sh; what it learns collects in
# build/fuzz/corpus-media). A long run in the background, several processes, until a count of
# executions (e.g. a million):
#   nohup make fuzz FUZZ_TARGET=media FUZZ_JOBS=8 FUZZ_SECONDS=36000 FUZZ_RUNS=1000000 \
#     FUZZ_EXTRA="-ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1" >fuzz.log 2>&1 &
# (FUZZ_JOBS above 1 is libFuzzer's -fork mode; with FUZZ_EXTRA as above it goes on past a
# fault, whose input lands in build/fuzz/artifacts). To fold what a run learnt into the
# committed corpus:
#   build/fuzz/bin/titlefx_fuzz_media -merge=1 fuzz/corpus-media build/fuzz/corpus-media
# `make test` replays fuzz/corpus and fuzz/corpus-media and runs each target's fuzzer for
# FUZZ_TEST_SECONDS.
FUZZ_SECONDS ?= 600
FUZZ_TEST_SECONDS ?= 60
FUZZ_JOBS ?= 1
FUZZ_RUNS ?= -1
FUZZ_EXTRA ?=
FUZZ_TARGET ?= bundle
FUZZ_BIN := build/fuzz/bin/titlefx_fuzz_bundle
FUZZ_MEDIA_BIN := build/fuzz/bin/titlefx_fuzz_media
FUZZ_ENV := ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  LSAN_OPTIONS=suppressions=$(CURDIR)/fuzz/lsan.supp:print_suppressions=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
FUZZ_FLAGS := -timeout=25 -rss_limit_mb=4096 -print_final_stats=1
# The corpora each target learns into and starts from.
FUZZ_CORPORA_bundle := build/fuzz/corpus fuzz/corpus
FUZZ_CORPORA_studio := build/fuzz/corpus-studio
FUZZ_CORPORA_media := build/fuzz/corpus-media fuzz/corpus-media

fuzz-build: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(NPROC) --target titlefx_fuzz_bundle titlefx_fuzz_seeds titlefx_fuzz_media \
	  $(if $(filter studio,$(FUZZ_TARGET)),titlefx_fuzz_studio)

fuzz: fuzz-build
	@mkdir -p build/fuzz/corpus build/fuzz/corpus-studio build/fuzz/corpus-media build/fuzz/artifacts
	$(FUZZ_ENV) build/fuzz/bin/titlefx_fuzz_$(FUZZ_TARGET) $(FUZZ_FLAGS) -max_total_time=$(FUZZ_SECONDS) \
	  -runs=$(FUZZ_RUNS) $(if $(filter-out 1,$(FUZZ_JOBS)),-fork=$(FUZZ_JOBS)) $(FUZZ_EXTRA) \
	  -artifact_prefix=build/fuzz/artifacts/ $(FUZZ_CORPORA_$(FUZZ_TARGET))

test-fuzz: fuzz-build
	$(FUZZ_ENV) $(FUZZ_BIN) $(FUZZ_FLAGS) fuzz/corpus/* >build/fuzz/replay.log 2>&1 \
	  || { tail -50 build/fuzz/replay.log; exit 1; }
	@echo "fuzz corpus replayed: $$(ls fuzz/corpus | wc -l) inputs"
	$(FUZZ_ENV) $(FUZZ_MEDIA_BIN) $(FUZZ_FLAGS) fuzz/corpus-media/* >build/fuzz/replay-media.log 2>&1 \
	  || { tail -50 build/fuzz/replay-media.log; exit 1; }
	@echo "media fuzz corpus replayed: $$(ls fuzz/corpus-media | wc -l) inputs"
	@rm -rf build/fuzz/test-corpus build/fuzz/test-corpus-media
	@mkdir -p build/fuzz/test-corpus build/fuzz/test-corpus-media build/fuzz/artifacts
	$(FUZZ_ENV) $(FUZZ_BIN) $(FUZZ_FLAGS) -max_total_time=$(FUZZ_TEST_SECONDS) \
	  -artifact_prefix=build/fuzz/artifacts/ build/fuzz/test-corpus fuzz/corpus \
	  >build/fuzz/run.log 2>&1 || { tail -80 build/fuzz/run.log; exit 1; }
	@grep -E '^#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units' build/fuzz/run.log || true
	$(FUZZ_ENV) $(FUZZ_MEDIA_BIN) $(FUZZ_FLAGS) -max_total_time=$(FUZZ_TEST_SECONDS) \
	  -artifact_prefix=build/fuzz/artifacts/ build/fuzz/test-corpus-media fuzz/corpus-media \
	  >build/fuzz/run-media.log 2>&1 || { tail -80 build/fuzz/run-media.log; exit 1; }
	@grep -E '^#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units' build/fuzz/run-media.log || true

# Line coverage of studio/media over the media fuzzer's committed corpus, by clang's source-based
# coverage (llvm-profdata, llvm-cov): the fuzzer built again with coverage mapping in build/cov,
# the corpus replayed once, the report per file of studio/media.
COV_FLAGS := -fprofile-instr-generate -fcoverage-mapping
fuzz-coverage: deps
	cmake -S . -B build/cov -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  "-DCMAKE_CXX_FLAGS=-O1 $(COV_FLAGS)" "-DCMAKE_C_FLAGS=$(COV_FLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate -DCMAKE_SHARED_LINKER_FLAGS=-fprofile-instr-generate \
	  -DTITLEFX_FUZZ=ON >/dev/null
	cmake --build build/cov -j $(NPROC) --target titlefx_fuzz_media
	@rm -rf build/cov/prof && mkdir -p build/cov/prof
	LLVM_PROFILE_FILE=$(CURDIR)/build/cov/prof/media-%p.profraw ASAN_OPTIONS=detect_leaks=0 \
	  build/cov/bin/titlefx_fuzz_media -runs=0 -timeout=25 -rss_limit_mb=4096 fuzz/corpus-media \
	  >build/cov/replay.log 2>&1 || { tail -30 build/cov/replay.log; exit 1; }
	llvm-profdata merge -sparse build/cov/prof/*.profraw -o build/cov/media.profdata
	llvm-cov report build/cov/bin/titlefx_fuzz_media -instr-profile=build/cov/media.profdata studio/media/*.cpp

# The subtitle reader's fuzzer: its corpus replayed, then FUZZ_SUBTITLES_SECONDS of fuzzing.
FUZZ_SUBTITLES_SECONDS ?= 15
test-fuzz-subtitles: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(NPROC) --target titlefx_fuzz_subtitles
	$(FUZZ_ENV) build/fuzz/bin/titlefx_fuzz_subtitles $(FUZZ_FLAGS) fuzz/corpus-subtitles/* \
	  >build/fuzz/replay-subtitles.log 2>&1 || { tail -50 build/fuzz/replay-subtitles.log; exit 1; }
	@rm -rf build/fuzz/test-corpus-subtitles && mkdir -p build/fuzz/test-corpus-subtitles build/fuzz/artifacts
	$(FUZZ_ENV) build/fuzz/bin/titlefx_fuzz_subtitles $(FUZZ_FLAGS) -max_total_time=$(FUZZ_SUBTITLES_SECONDS) \
	  -artifact_prefix=build/fuzz/artifacts/ build/fuzz/test-corpus-subtitles fuzz/corpus-subtitles \
	  >build/fuzz/run-subtitles.log 2>&1 || { tail -80 build/fuzz/run-subtitles.log; exit 1; }
	@grep -E 'stat::number_of_executed_units' build/fuzz/run-subtitles.log || true

demo: build
	@mkdir -p out
	./build/default/bin/titlefx render --style 6 \
	  --pair "titlefx" "titles for video" --pair "Second pair" "one after the other" \
	  --over-black -o out/demo.mp4
	./build/default/bin/titlefx thumbnail --style 6 --frame 75 \
	  --pair "titlefx" "titles for video" --pair "Second pair" "one after the other" \
	  --over-black -o out/demo.png
	ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30:duration=8 \
	  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=8 \
	  -c:v libx264 -pix_fmt yuv420p -c:a aac out/demo-clip.mp4
	./build/default/bin/titlefx render --input out/demo-clip.mp4 --at 1.5 \
	  --title "titlefx" --subtitle "over a clip, with its sound" -o out/demo-over-video.mp4
	@echo "wrote out/demo.mp4, out/demo.png and out/demo-over-video.mp4"

# The command, the bundle, the drawing layer and the frei0r plug-ins under PREFIX (see
# cmake/install.cmake). FFmpeg and MLT look in /usr/local/lib/frei0r-1; under another prefix, set
# FREI0R_PATH=PREFIX/lib/frei0r-1.
PREFIX ?= /usr/local
install: build
	cmake --install build/default --prefix $(PREFIX)
	@echo "installed under $(PREFIX); frei0r plug-ins in $(PREFIX)/lib/frei0r-1"

# The Debian package, titlefx_VERSION_amd64.deb here, from the default build (CPack's DEB
# generator; see cmake/package.cmake): `sudo apt install ./titlefx_VERSION_amd64.deb`.
package: build
	rm -rf build/default/package
	cpack --config build/default/CPackConfig.cmake -B build/default/package
	cp build/default/package/titlefx_*_*.deb .
	@ls titlefx_*_*.deb

# Google Benchmark programs: the drawing layer beside memcpy/memset, and one title frame through
# the real host. bench/compare_drawtext.sh sets titlefx beside FFmpeg's drawtext on a whole job.
bench: build
	./build/default/bin/titlefx_draw_bench
	./build/default/bin/titlefx_host_bench
	./build/default/bin/titlefx_canvas_bench
	./build/default/bin/titlefx_text_bench

clean:
	rm -rf build out
