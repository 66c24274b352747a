#!/usr/bin/env bash
# Set-up, build, run and test of Orba Quillon on Debian 12.
#   ./quillon.sh run    install what is missing, build, start the browser
#   ./quillon.sh test   install what is missing, build with sanitizers, run every test
#   ./quillon.sh fuzz NAME [SECONDS]   a libFuzzer campaign on one fuzz target
#   ./quillon.sh bench  build the benchmarks in Release and run them
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(
  build-essential cmake pkg-config
  qt6-base-dev zlib1g-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev
  xvfb xauth fonts-liberation2 fonts-dejavu-core
  zip unzip python3 unrtf
)

install_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

jobs() { nproc 2>/dev/null || echo 2; }

build() { # build DIR cmake-args...
  local dir=$1; shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$(jobs)"
}

case "${1:-}" in
  run)
    install_packages
    build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLON_TESTS=OFF
    if [ -x build/release/app/quillon ]; then
      if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
        exec build/release/app/quillon
      fi
      # No display: run the browser on a virtual one and keep a picture of it.
      shot="$PWD/build/release/quillon-screenshot.png"
      xvfb-run -a -s "-screen 0 1280x900x24" build/release/app/quillon --screenshot "$shot"
      exit
    fi
    echo "Built the engine libraries in build/release; the browser itself is not part of this build yet."
    ;;
  test)
    install_packages
    build build/test -DCMAKE_BUILD_TYPE=Debug -DQUILLON_SANITIZE=ON -DQUILLON_WERROR=ON -DQUILLON_TESTS=ON
    export QT_QPA_PLATFORM=offscreen
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    ctest --test-dir build/test --output-on-failure -j "$(jobs)" "${@:2}"
    ;;
  bench)
    install_packages
    build build/bench -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O2 \
      -DQUILLON_TESTS=OFF -DQUILLON_BENCH=ON
    export QT_QPA_PLATFORM=offscreen
    for b in build/bench/bench/*_bench; do "$b" "${@:2}"; done
    ;;
  fuzz)
    name=${2:?usage: $0 fuzz NAME [SECONDS]}
    PACKAGES+=(clang libclang-rt-14-dev)
    install_packages
    build build/fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLON_FUZZ=ON -DQUILLON_TESTS=OFF
    # Work on a copy of the seeds so that the committed corpus stays small.
    corpus=build/fuzz/corpus-$name
    mkdir -p "$corpus" && cp -n "fuzz/corpus/$name"/* "$corpus"/
    dict=()
    [ -f "fuzz/$name.dict" ] && dict=(-dict="fuzz/$name.dict")
    exec "build/fuzz/fuzz/${name}_fuzzer" "${dict[@]}" -max_total_time="${3:-300}" "$corpus"
    ;;
  *)
    echo "usage: $0 run | test [ctest arguments] | bench [benchmark arguments] | fuzz NAME [SECONDS]" >&2
    exit 2
    ;;
esac
