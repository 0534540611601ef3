# Front door. Every target first installs missing Debian packages and sets up
# the 32-bit Windows runtime (tools/setup-win32-runtime.sh).
#   make        build the 32-bit product, the 64-bit test build and the native build
#   make test   run every test
#   make demo   render pictures through the shipped module in a stand-in host (out/*.png)
#   make package  the release for Windows users: dist/huegrade-VERSION.zip

JOBS   ?= $(shell nproc)
PYTHON := /usr/bin/python3
CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=Release
# The sanitized and fuzzing trees: -O1 and line tables only, half the compile
# time of -O2 -g, and the tests under the sanitizers run as fast.
CHECKED_FLAGS := -DCMAKE_BUILD_TYPE=RelWithDebInfo '-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG'

.PHONY: bench-chooser all deps native win32 win64 win32-hosts soak test test-windows wine64-prefix-start test-win32-start test-win64 test-static test-win32-wait test-variants test-i386 test-avx512 demo clean asan tsan fuzz bench i386 avx512 library package
.NOTPARALLEL:

all: native win32 win64

deps:
	@tools/install-deps.sh

native: deps
	@cmake -S . -B build/native $(CMAKE_FLAGS) -DHUEGRADE_DIST_DIR=$(CURDIR)/dist/linux >/dev/null
	@cmake --build build/native -j $(JOBS)

win32: deps
	@cmake -S . -B build/i686 $(CMAKE_FLAGS) -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-mingw.cmake \
		-DHUEGRADE_DIST_DIR=$(CURDIR)/dist >/dev/null
	@cmake --build build/i686 -j $(JOBS)

win64: deps
	@cmake -S . -B build/x64 $(CMAKE_FLAGS) -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-x86_64-mingw.cmake \
		-DHUEGRADE_DIST_DIR=$(CURDIR)/dist/x64 >/dev/null
	@cmake --build build/x64 -j $(JOBS)

# The 32-bit stand-in hosts and Windows test programs, built with the posix
# thread model GoogleTest needs, against the shipped dist/huegrade.ape and
# dist/huegrade.exe (which the product tree builds).
win32-hosts: win32
	@cmake -S . -B build/win32-hosts $(CMAKE_FLAGS) -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-mingw-posix.cmake \
		-DHUEGRADE_SHIPPED_DIR=$(CURDIR)/dist >/dev/null
	@cmake --build build/win32-hosts -j $(JOBS)

# The soak (tests/windows/soak.cpp): a seeded random walk through the shipped
# 32-bit module's dialog, editor and host calls for SOAK_MINUTES, every
# resource it takes counted. SOAK_SEED (default: the date) and SOAK_STEPS
# replay a failure's walk up to its step, printing the last steps.
SOAK_MINUTES ?= 10
SOAK_SEED ?= $(shell date -u +%Y%m%d)
SOAK_STEPS ?=
soak: win32-hosts
	@timeout $$(( $(SOAK_MINUTES) * 60 + 900 )) tools/wine-run.sh --win32 sh tests/windows/with-full-disk.sh \
		build/soak-full-disk sh -c '"$$WINE" "$$@"' soak build/win32-hosts/tests/windows/soak.exe \
		--minutes $(SOAK_MINUTES) --seed $(SOAK_SEED) \
		$(if $(SOAK_STEPS),--steps $(SOAK_STEPS) --trace-from $(shell echo $$(( $(SOAK_STEPS) > 20 ? $(SOAK_STEPS) - 20 : 1 ))))

# The demo host run by "$$WINE": $(1) the host, $(2) the module, $(3) the folder.
apehost = rm -rf $(3); "$$WINE" $(1) --ape $(2) --out $(3) >$(3).log 2>&1 || { cat $(3).log; exit 1; }

# The Windows tests run twice: the 64-bit build under wine64, and the shipped
# 32-bit module under 32-bit Wine on qemu; each session also renders the demo,
# and the two demos' pictures must be the same bytes. Parts that are mostly
# one process run in the background (tools/background.sh) beside the builds
# and the rest: the 64-bit prefix, the 32-bit session (its own prefix,
# display and wineserver; slow) from the moment its programs are built, the
# Python checks of the binary, the 32-bit pixel loops under qemu.
test: wine64-prefix-start native win32 win32-hosts
	@$(MAKE) --no-print-directory test-win32-start
	@$(MAKE) --no-print-directory win64
	@tools/background.sh start test-static $(MAKE) --no-print-directory test-static
	ctest --test-dir build/native --output-on-failure -j $(JOBS)
	@tools/background.sh wait wine64-prefix
	@$(MAKE) --no-print-directory test-win64
	@$(MAKE) --no-print-directory test-variants
	@tools/background.sh wait test-static
	@$(MAKE) --no-print-directory test-win32-wait

# The tests of the Windows binaries on what is built: both runtimes and the
# static checks of the 32-bit module.
test-windows: test-win32-start test-win64 test-static test-win32-wait

# A new 64-bit prefix takes Wine most of a minute, much of it waiting: made
# beside the builds.
wine64-prefix-start: deps
	@tools/background.sh start wine64-prefix tools/wine-run.sh true

test-win32-start:
	@tools/background.sh start test-win32 timeout 1620 tools/wine-run.sh --win32 bash -c \
		'ctest --test-dir build/win32-hosts --output-on-failure || exit 1; \
		$(call apehost,build/win32-hosts/tools/apehost/apehost.exe,dist/huegrade.ape,build/demo-i686)'

test-win64:
	timeout 900 tools/wine-run.sh bash -c 'ctest --test-dir build/x64 --output-on-failure || exit 1; \
		$(call apehost,build/x64/tools/apehost/apehost.exe,dist/x64/huegrade.ape,build/demo-x64)'

# The 32-bit module's binary: its conventions, imports and vector code read
# statically.
test-static:
	$(PYTHON) -m unittest discover -s tests/abi -p 'check_*.py' -v

# Both demos' pictures must be the same bytes.
test-win32-wait:
	@tools/background.sh wait test-win32
	diff -r build/demo-i686 build/demo-x64

# The native tests again in other builds: as 32-bit code under qemu (in the
# background), under the sanitizers, and the fuzzers briefly. Left out of the
# sanitized run, as the slowest there and finding nothing the native run and
# the readers' fuzzers (themselves sanitized) miss: the two tests that fit
# hundreds of gradients (20 s), and the pixel loops' exhaustive value checks
# (25 s), whose buffers the tests of every length and offset already cover.
ASAN_SKIP := RoundTrip.MapsThroughOtherFormatsAndBack|FitSearch.WithinToleranceOnRandomTables|PixelBytePairs|PixelKeyAllColours
test-variants:
	@tools/background.sh start test-i386 $(MAKE) --no-print-directory test-i386
	@tools/background.sh start test-avx512 $(MAKE) --no-print-directory test-avx512
	@$(MAKE) --no-print-directory asan
	ctest --test-dir build/asan --output-on-failure -j $(JOBS) -E '$(ASAN_SKIP)'
	@$(MAKE) --no-print-directory tsan
	ctest --test-dir build/tsan --output-on-failure -R concurrent_edits_tsan
	@$(MAKE) --no-print-directory fuzz FUZZ_SECONDS=15 READER_FUZZ_SECONDS=3 DECODER_FUZZ_SECONDS=2
	@$(MAKE) --no-print-directory package
	tests/package/check_package.sh dist/huegrade-$(VERSION).zip dist/huegrade.ape dist/huegrade.exe dist/linux/huegrade
	@tools/background.sh wait test-i386
	@tools/background.sh wait test-avx512

test-i386: i386
	ctest --test-dir build/i386 --output-on-failure -j $(JOBS)

# The AVX-512 loops as 32-bit code in Bochs with an Ice Lake processor, and
# the processor check on models and systems that must refuse them.
test-avx512: avx512
	ctest --test-dir build/avx512 --output-on-failure -j $(JOBS)

# The release package: the 32-bit module and tool, the library's maps and a
# README for Windows users. VERSION is the version resource's own.
VERSION := $(shell sed -nE 's/^\#define HG_VERSION ([0-9]+), *([0-9]+), *([0-9]+), *[0-9]+ *$$/\1.\2.\3/p' ui/resource.h)
package: win32
	@tools/package.sh dist

# DEMO_ARGS passes options to the host, e.g. DEMO_ARGS="--image photo.jpg".
# The shipped 32-bit module in a 32-bit build of the stand-in host.
demo: all win32-hosts
	@timeout 300 tools/wine-run.sh --win32 bash -c '"$$WINE" "$$@"' apehost build/win32-hosts/tools/apehost/apehost.exe \
		--ape dist/huegrade.ape --out out $(DEMO_ARGS)
	@tools/demo-picture-maps.sh dist/linux/huegrade out

# The native tests again, core included, under AddressSanitizer and UBSan,
# built by clang with libFuzzer's coverage: the fuzz targets link the same
# objects.
asan: deps
	@cmake -S . -B build/asan $(CHECKED_FLAGS) -DCMAKE_CXX_COMPILER=clang++ \
		-DHUEGRADE_SANITIZE=ON -DHUEGRADE_FUZZ=ON >/dev/null
	@cmake --build build/asan -j $(JOBS)

# The pixel loops and their tests as 32-bit Linux code, run under qemu-i386:
# the proof that the wider paths the DLL carries are exact as 32-bit code.
i386: deps
	@cmake -S tests/i386 -B build/i386 -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build build/i386 -j $(JOBS)

# The pixel loops' tests as a freestanding i686 program for Bochs, which
# emulates processors with AVX-512 VBMI (tests/avx512).
avx512: deps
	@cmake -S tests/avx512 -B build/avx512 -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build build/avx512 -j $(JOBS)

# The concurrency test, core included, under ThreadSanitizer: rendering
# while another thread edits the instance as the settings dialog does.
tsan: deps
	@cmake -S . -B build/tsan $(CHECKED_FLAGS) -DHUEGRADE_TSAN=ON >/dev/null
	@cmake --build build/tsan -j $(JOBS) --target concurrent_edits_test

# libFuzzer on the readers of outside data, each for FUZZ_SECONDS (see
# tools/fuzz.sh for where corpora and crashes go), JOBS fuzzers at a time.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= preset_blob map_file
# The huegrade tool's readers, each for READER_FUZZ_SECONDS.
READER_FUZZ_TARGETS ?= ggr_reader svg_reader cpt_reader fractint_map_reader jasc_pal_reader act_reader png_reader picture_reader map_text_reader css_reader
READER_FUZZ_SECONDS ?= $(FUZZ_SECONDS)
# The decoders alone, each for DECODER_FUZZ_SECONDS: every picture format
# through the drop's guarded decode, and the SVG reader without sampling.
DECODER_FUZZ_TARGETS ?= png_decode jpeg_decode bmp_decode gif_decode tga_decode svg_scan
DECODER_FUZZ_SECONDS ?= $(FUZZ_SECONDS)
fuzz: asan
	@{ for t in $(FUZZ_TARGETS); do echo $$t $(FUZZ_SECONDS); done; \
	   for t in $(READER_FUZZ_TARGETS); do echo $$t $(READER_FUZZ_SECONDS); done; \
	   for t in $(DECODER_FUZZ_TARGETS); do echo $$t $(DECODER_FUZZ_SECONDS); done; } | xargs -L1 -P $(JOBS) tools/fuzz.sh

# Speed (about ten minutes): the table work and every pixel loop natively
# with Google Benchmark, beside memcpy, a naive loop and OpenCV; then every
# pair through the 64-bit module under wine64, one copy of the module per
# HUEGRADE_SIMD cap in one process ("auto": the module's own choice), twice,
# the copies loaded in the opposite order the second time (a copy's place
# in the process moves its figures by several percent), best of the two.
# Figures, a report (report.md) and the plot land in build/bench; the
# report's first tables, each forced path and the own choice at 1080p and
# per pair, are printed.
BENCH_DIR := build/bench
COMMA := ,
# avx512 only where the processor has VBMI: elsewhere it would repeat avx2.
BENCH_CAPS := auto,plain,sse2,avx2-nogather,avx2$(if $(shell grep -qw avx512vbmi /proc/cpuinfo && echo y),$(COMMA)avx512)
BENCH_CAPS_REVERSED := $(shell echo $(BENCH_CAPS) | tr , '\n' | tac | paste -sd,)
BENCH_ROUNDS ?= 31
# Regenerates library/ (maps, contact sheet, README) from gmt-common's colour tables.
library: native
	tools/huegrade/make-library.sh dist/linux/huegrade

bench: native win64
	@tools/install-bench-deps.sh
	@cmake -S . -B build/native $(CMAKE_FLAGS) >/dev/null
	@cmake --build build/native -j $(JOBS) --target core_bench pixel_bench
	@mkdir -p $(BENCH_DIR)
	build/native/tests/bench/core_bench
	build/native/tests/bench/pixel_bench --benchmark_out=$(BENCH_DIR)/pixel.json --benchmark_out_format=json \
		>$(BENCH_DIR)/pixel.txt
	rm -f $(BENCH_DIR)/module*.txt
	for caps in $(BENCH_CAPS) $(BENCH_CAPS_REVERSED); do n=$$((n + 1)); \
		timeout 1800 tools/wine-run.sh bash -c '"$$WINE" build/x64/tools/apehost/apehost.exe --bench \
		--ape dist/x64/huegrade.ape --map build/x64/huegrade.map --rounds $(BENCH_ROUNDS) --caps '$$caps \
		>$(BENCH_DIR)/module$$n.txt || exit 1; done
	$(PYTHON) tools/bench-report.py $(BENCH_DIR) $(BENCH_DIR)/pixel-loops.png
	@sed -n '1,/^### Native/p' $(BENCH_DIR)/report.md | sed '$$d'

# The editor's menu opened with the chooser of maps, 50 and 250 maps, in the
# 32-bit runtime against the shipped module (figures in docs/benchmarks.md).
bench-chooser: win32-hosts
	@cmake --build build/win32-hosts -j $(JOBS) --target chooser_bench
	timeout 900 tools/wine-run.sh --win32 sh -c '"$$WINE" build/win32-hosts/tests/windows/chooser_bench.exe' | grep -E '^maps|PASSED|FAILED'

clean:
	rm -rf build dist out
