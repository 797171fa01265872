#!/bin/sh
# Installs the suite into a temporary prefix, runs each installed program once,
# builds a small program against the installed library through pkg-config and
# through find_package and runs it, then uninstalls and checks that the prefix
# is empty again: once with the static library (tree BUILD, default build/),
# once with the shared one (tree BUILD-shared). Usage: sh tools/install-check.sh [BUILD]
set -eu
BUILD=${1:-build}
JOBS=${JOBS:-2}
sample=tests/data/dec/vpx_24x20.webp
expect=24x20
work=$(mktemp -d)
prefix=""
trap 'rm -rf "$work" ${prefix:+"$prefix"}' EXIT
fail() { echo "install-check: $*" >&2; exit 1; }

# check_tree BUILD LIBRARY_KIND [CMAKE_FLAGS]
check_tree() {
  build=$1 kind=$2 flags=${3:-}
  prefix=$(mktemp -d)
  out="$work/$kind"
  mkdir -p "$out"
  make --no-print-directory install BUILD="$build" PREFIX="$prefix" JOBS="$JOBS" \
    CMAKE_FLAGS="$flags" >"$out/install.log" 2>&1 ||
    { cat "$out/install.log"; fail "$kind: make install failed"; }
  bin="$prefix/bin"
  for prog in vorenc vordec tessel densa; do
    [ -x "$bin/$prog" ] || fail "$kind: $prog was not installed into $bin"
  done
  for page in man/*.1; do
    [ -f "$page" ] || continue
    [ -f "$prefix/share/man/man1/${page#man/}" ] || fail "$kind: ${page#man/} was not installed"
  done
  pc=$(find "$prefix" -name vorcodec.pc)
  [ -n "$pc" ] || fail "$kind: vorcodec.pc was not installed"
  libdir=$(dirname "$(dirname "$pc")")
  if [ "$kind" = shared ]; then
    lib=$(find "$libdir" -name 'libvorcodec.so.*.*' -type f)
    [ -n "$lib" ] || fail "shared: no versioned libvorcodec.so was installed"
    soname=$(readelf -d "$lib" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
    [ "$soname" = libvorcodec.so.1 ] || fail "shared: SONAME is '$soname', expected libvorcodec.so.1"
    [ -L "$libdir/$soname" ] && [ -L "$libdir/libvorcodec.so" ] ||
      fail "shared: the $soname and libvorcodec.so links are missing"
  fi

  "$bin/vorenc" -quiet -lossless samples/basn6a08.png -o "$out/sample.webp" || fail "$kind: vorenc failed"
  "$bin/vordec" -quiet "$out/sample.webp" -o "$out/sample.png" || fail "$kind: vordec failed"
  "$bin/tessel" samples/animated_loop.gif '#0' -o "$out/first.gif" || fail "$kind: tessel failed"
  cp samples/basn2c08.png "$out/densa.png"
  "$bin/densa" -quiet "$out/densa.png" || fail "$kind: densa failed"
  echo "$kind: the installed vorenc, vordec, tessel and densa ran"

  pcpath=$(dirname "$pc")
  # shellcheck disable=SC2046
  g++ -std=c++20 -Wall -Wextra tools/install-check/consumer.cc -o "$out/consumer-pc" \
    $(PKG_CONFIG_PATH="$pcpath" pkg-config --cflags --libs vorcodec) ||
    fail "$kind: building against the library through pkg-config failed"
  got=$(LD_LIBRARY_PATH="$libdir" "$out/consumer-pc" "$sample") ||
    fail "$kind: the pkg-config build could not decode $sample"
  [ "$got" = "$expect" ] || fail "$kind: the pkg-config build printed '$got', expected '$expect'"
  echo "$kind: pkg-config build decodes $sample as $got"

  cmake -S tools/install-check -B "$out/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    >"$out/cmake.log" 2>&1 || { cat "$out/cmake.log"; fail "$kind: find_package(vorcodec) failed"; }
  cmake --build "$out/cmake" >"$out/cmake.log" 2>&1 ||
    { cat "$out/cmake.log"; fail "$kind: building against vorcodec::vorcodec failed"; }
  got=$("$out/cmake/consumer" "$sample") || fail "$kind: the find_package build could not decode $sample"
  [ "$got" = "$expect" ] || fail "$kind: the find_package build printed '$got', expected '$expect'"
  echo "$kind: find_package build decodes $sample as $got"

  make --no-print-directory uninstall BUILD="$build" >"$out/uninstall.log" 2>&1 ||
    { cat "$out/uninstall.log"; fail "$kind: make uninstall failed"; }
  left=$(find "$prefix" -mindepth 1)
  [ -z "$left" ] || fail "$kind: make uninstall left behind: $left"
  rmdir "$prefix"
  prefix=""
  echo "$kind: make uninstall left the prefix empty"
}

check_tree "$BUILD" static
check_tree "$BUILD-shared" shared -DBUILD_SHARED_LIBS=ON
echo "install-check: passed"
