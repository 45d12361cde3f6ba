#!/usr/bin/env bash
# Set-up, build and the project's jobs. See README.md.
#
#   ./make.sh demo    install what is missing, build, run the command-line round trip
#   ./make.sh test    install what is missing, build, run the whole suite (normal and
#                     under AddressSanitizer + UndefinedBehaviorSanitizer), check the
#                     installed package with a consumer project
#   ./make.sh build   configure and build only (build/)
#   ./make.sh docs    the API reference as HTML (build/docs/html), warnings are errors
#   ./make.sh bench   optimised build (build-bench/), every benchmark against its peers,
#                     one table and one chart (build-bench/report/); "bench quick" for a
#                     smoke run on small data
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
ROOT=$PWD
JOBS=$(nproc 2>/dev/null || echo 2)

# Everything the build, the tests and the tools of the tests need, as Debian
# packages.
PACKAGES=(
    cmake ninja-build pkg-config g++
    qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
    zlib1g-dev libbz2-dev liblzma-dev libzstd-dev libisal-dev
    shared-mime-info
    tar gzip bzip2 xz-utils zstd libarchive-tools zip unzip 7zip binutils python3
    clang libclang-rt-14-dev
    doxygen
)
# Only for ./make.sh bench: the chart of the report, and pigz as a peer of the
# parallel gzip writer.
BENCH_PACKAGES=(python3-matplotlib pigz)

ensure_packages() {
    local missing=() p
    for p in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' \
            || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "make.sh: installing ${missing[*]}"
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
            "${missing[@]}"
    else
        echo "make.sh: missing packages; run this once, then try again:" >&2
        echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
}

# configure_and_build DIR [cmake options...]
configure_and_build() {
    local dir=$1
    shift
    cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir" -j "$JOBS"
}

# run_ctest DIR [ctest options...]
run_ctest() {
    local dir=$1
    shift
    ctest --test-dir "$dir" --output-on-failure -j "$JOBS" --timeout 900 "$@"
}

build_main() {
    configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
}

# Builds with components left out, one without compression and one with a
# format that needs it, so that a component leaning on another one it does
# not name fails here. The large ZIP64 test is the full builds' business.
test_reduced_sets() {
    local components dir
    for components in "core;tar" "core;compression;zip"; do
        dir=build-${components//;/-}
        configure_and_build "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DMOX_COMPONENTS="$components"
        run_ctest "$dir" -LE large
    done
}

check_consumer() {
    local stage=$ROOT/build/stage
    rm -rf "$stage" build/consumer
    cmake --install build --prefix "$stage" >/dev/null
    cmake -S tests/consumer -B build/consumer -G Ninja -DCMAKE_PREFIX_PATH="$stage" >/dev/null
    cmake --build build/consumer
    LD_LIBRARY_PATH="$stage/lib:$stage/lib/x86_64-linux-gnu" build/consumer/consumer
    # The pkg-config file serves builds without CMake.
    PKG_CONFIG_PATH="$stage/lib/pkgconfig:$stage/lib/x86_64-linux-gnu/pkgconfig" \
        g++ -std=c++17 -fPIC tests/consumer/main.cpp -o build/consumer/consumer-pc \
        $(PKG_CONFIG_PATH="$stage/lib/pkgconfig:$stage/lib/x86_64-linux-gnu/pkgconfig" \
          pkg-config --cflags --libs moxarchive)
    LD_LIBRARY_PATH="$stage/lib:$stage/lib/x86_64-linux-gnu" build/consumer/consumer-pc
    check_components build "Core;Tar;Zip;SevenZip" "Rar"
    # A build without ZIP: asking for it must fail, and say so.
    if [ -d build-core-tar ]; then
        check_components build-core-tar "tar" "Tar;Zip"
    fi
    # The installed extras: the API reference (with doxygen) and the man page.
    if command -v doxygen >/dev/null; then
        test -f "$stage/share/doc/moxarchive/html/index.html"
    fi
    test -f "$stage/share/man/man1/moxarc.1"
    echo "consumer: ok"
}

# check_components BUILD PRESENT MISSING: the package installed from BUILD
# is found when asked for the components PRESENT, and refused with a
# message naming MISSING's first absent one when asked for MISSING.
check_components() {
    local build=$1 present=$2 missing=$3 stage out
    stage=$ROOT/$build/stage
    out=$ROOT/$build/consumer-components
    rm -rf "$stage" "$out"
    cmake --install "$build" --prefix "$stage" >/dev/null
    cmake -S tests/consumer -B "$out/present" -G Ninja -DCMAKE_PREFIX_PATH="$stage" \
        -DMOX_CONSUMER_COMPONENTS="$present" >/dev/null
    if cmake -S tests/consumer -B "$out/missing" -G Ninja -DCMAKE_PREFIX_PATH="$stage" \
        -DMOX_CONSUMER_COMPONENTS="$missing" >"$out/missing.log" 2>&1; then
        echo "consumer: asking $build for $missing did not fail" >&2
        return 1
    fi
    if ! grep -q "MoxArchive was built without the component(s) ${missing##*;}" "$out/missing.log"; then
        echo "consumer: asking $build for $missing failed without naming ${missing##*;}:" >&2
        cat "$out/missing.log" >&2
        return 1
    fi
    echo "consumer: $build offers $present and refuses $missing"
}

# The API reference from the public headers and the README; any doxygen
# warning (an undocumented member, a broken reference) fails the build.
build_docs() {
    local out=$ROOT/build/docs version
    version=$(sed -n 's/^project(MoxArchive VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
    mkdir -p "$out"
    rm -rf "$out/html"
    sed -e "s|@PROJECT_VERSION@|$version|g" -e "s|@DOCS_OUTPUT@|$out|g" \
        -e "s|@PROJECT_SOURCE_DIR@|$ROOT|g" docs/Doxyfile.in >"$out/Doxyfile"
    doxygen "$out/Doxyfile"
    # The main page (the README) links to the example programs.
    mkdir -p "$out/html/examples"
    cp examples/*.cpp "$out/html/examples/"
    echo "docs: $out/html/index.html"
}

cmd_docs() {
    ensure_packages
    build_docs
}

cmd_bench() {
    PACKAGES+=("${BENCH_PACKAGES[@]}")
    ensure_packages
    configure_and_build build-bench -DCMAKE_BUILD_TYPE=Release -DMOX_BUILD_BENCH=ON \
        -DMOX_BUILD_TESTS=OFF -DMOX_BUILD_EXAMPLES=OFF -DMOX_BUILD_TOOLS=ON
    bash bench/run_all.sh "$ROOT/build-bench" "$ROOT/build-bench/report" "${1:-}"
}

cmd_build() {
    ensure_packages
    build_main
}

cmd_test() {
    ensure_packages
    build_main
    build_docs
    run_ctest build
    test_reduced_sets
    configure_and_build build-sanitize -DCMAKE_BUILD_TYPE=Debug -DMOX_SANITIZE=ON
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        run_ctest build-sanitize
    check_consumer
    # Fuzz targets: a clang build that replays the regression files and runs
    # every target for a short while.
    if [ -f fuzz/ci.sh ]; then
        bash fuzz/ci.sh
    fi
}

cmd_demo() {
    ensure_packages
    build_main
    if [ -x build/tools/moxarc/moxarc ]; then
        bash tools/moxarc/demo.sh build/tools/moxarc/moxarc
    else
        run_ctest build
    fi
}

case "${1:-}" in
    demo) cmd_demo ;;
    test) cmd_test ;;
    build) cmd_build ;;
    docs) cmd_docs ;;
    bench) cmd_bench "${2:-}" ;;
    *)
        echo "usage: ./make.sh demo|test|build|docs|bench [quick]" >&2
        exit 2
        ;;
esac
