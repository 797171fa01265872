# Quick start: `make demo` builds the suite and runs it on the bundled samples;
# `make test` builds it and runs every test; `make install` (PREFIX, DESTDIR)
# installs it and `make uninstall` removes what was installed.
PACKAGES := cmake ninja-build g++ pkg-config libpng-dev libjpeg-dev zlib1g-dev \
            libzopfli-dev libdeflate-dev \
            libgtest-dev python3 groff-base
FUZZ_PACKAGES := clang libclang-rt-dev
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all deps build demo test install uninstall fuzz-build clean

all: build

deps:
	@sh tools/check-deps.sh $(PACKAGES)

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

demo: build
	@sh tools/demo.sh $(BUILD)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Builds only what is installed (no tests).
install: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_INSTALL_PREFIX="$(abspath $(PREFIX))" $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target vorcodec vorenc vordec tessel densa
	@DESTDIR="$(DESTDIR)" sh tools/install.sh install $(BUILD)

uninstall:
	@sh tools/install.sh uninstall $(BUILD)

# clang tree with AddressSanitizer + UndefinedBehaviorSanitizer and the fuzz targets.
fuzz-build:
	@sh tools/check-deps.sh $(PACKAGES) $(FUZZ_PACKAGES)
	@CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DSANITIZE=address,undefined -DFUZZ=ON >/dev/null
	@cmake --build build-asan -j $(JOBS)

clean:
	rm -rf $(BUILD) $(BUILD)-shared build-asan
