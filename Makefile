# Front door. Every target first installs missing Debian packages.
#   make        build the 32-bit product, the 64-bit test build and the native build
#   make test   run every test
#   make demo   render pictures through the module in a stand-in host (out/*.png)

JOBS   ?= $(shell nproc)
PYTHON := /usr/bin/python3
CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=Release

.PHONY: all deps native win32 win64 test demo clean
.NOTPARALLEL:

all: native win32 win64

deps:
	@tools/install-deps.sh

native: deps
	@cmake -S . -B build/native $(CMAKE_FLAGS) >/dev/null
	@cmake --build build/native -j $(JOBS)

win32: deps
	@cmake -S . -B build/i686 $(CMAKE_FLAGS) -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-mingw.cmake \
		-DHUEGRADE_DIST_DIR=$(CURDIR)/dist >/dev/null
	@cmake --build build/i686 -j $(JOBS)

win64: deps
	@cmake -S . -B build/x64 $(CMAKE_FLAGS) -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-x86_64-mingw.cmake \
		-DHUEGRADE_DIST_DIR=$(CURDIR)/dist/x64 >/dev/null
	@cmake --build build/x64 -j $(JOBS)

test: all
	ctest --test-dir build/native --output-on-failure -j $(JOBS)
	timeout 900 tools/wine-run.sh ctest --test-dir build/x64 --output-on-failure
	$(PYTHON) -m unittest discover -s tests/abi -p 'check_*.py' -v

# DEMO_ARGS passes options to the host, e.g. DEMO_ARGS="--image photo.jpg".
demo: all
	@timeout 300 tools/wine-run.sh bash -c '"$$WINE" "$$@"' apehost build/x64/tools/apehost/apehost.exe \
		--ape dist/x64/huegrade.ape --out out $(DEMO_ARGS)

clean:
	rm -rf build dist out
