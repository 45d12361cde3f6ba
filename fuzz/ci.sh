#!/usr/bin/env bash
# CI's fuzz run: builds the libFuzzer targets with clang in build-fuzz and
# runs each for 60 seconds, two at a time, starting from its seed corpus and
# its regression files. Fails when any target finds a crash, leak, timeout or
# out-of-memory condition; the finding is left in build-fuzz/ci/<target>/.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT=$PWD
BUILD=$ROOT/build-fuzz
SECONDS_PER_TARGET=${MOX_FUZZ_SECONDS:-60}
PARALLEL=${MOX_FUZZ_PARALLEL:-2}

CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ \
    -DMOX_BUILD_FUZZ=ON -DMOX_BUILD_TESTS=OFF -DMOX_BUILD_TOOLS=OFF \
    -DMOX_BUILD_EXAMPLES=OFF -DMOX_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc 2>/dev/null || echo 2)"

mapfile -t targets < <(find "$BUILD/fuzz" -maxdepth 1 -type f -name 'fuzz_*' -perm -u+x \
    -printf '%f\n' | sort)
if [ ${#targets[@]} -eq 0 ]; then
    echo "fuzz/ci.sh: no fuzz targets were built" >&2
    exit 1
fi

run_target() {
    local t=$1 dir=$BUILD/ci/$1
    rm -rf "$dir"
    mkdir -p "$dir/corpus"
    local inputs=("$dir/corpus" "$ROOT/fuzz/corpus/$t")
    [ -d "$ROOT/fuzz/regressions/$t" ] && inputs+=("$ROOT/fuzz/regressions/$t")
    local options=()
    [ -f "$ROOT/fuzz/dict/$t.dict" ] && options+=(-dict="$ROOT/fuzz/dict/$t.dict")
    if "$BUILD/fuzz/$t" -max_total_time="$SECONDS_PER_TARGET" -rss_limit_mb=2048 -timeout=10 \
        -print_final_stats=1 -artifact_prefix="$dir/" "${options[@]}" "${inputs[@]}" \
        >"$dir/log.txt" 2>&1; then
        echo "fuzz $t: ok, $(grep -E '^#[0-9]+.*(DONE|pulse)' "$dir/log.txt" | tail -1)"
    else
        echo "fuzz $t: FAILED, see $dir/log.txt"
        grep -E 'ERROR|SUMMARY|harness' "$dir/log.txt" | head -5
        return 1
    fi
}

failed=0
running=0
for t in "${targets[@]}"; do
    run_target "$t" &
    running=$((running + 1))
    if [ $running -ge "$PARALLEL" ]; then
        wait -n || failed=1
        running=$((running - 1))
    fi
done
while [ $running -gt 0 ]; do
    wait -n || failed=1
    running=$((running - 1))
done

if [ $failed -ne 0 ]; then
    echo "fuzz/ci.sh: a fuzz target failed" >&2
    exit 1
fi
echo "fuzz/ci.sh: ${#targets[@]} targets, ${SECONDS_PER_TARGET}s each, no findings"
