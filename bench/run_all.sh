#!/usr/bin/env bash
# Runs every benchmark against its peers and writes one report.
#
#   run_all.sh BUILD_DIR OUT_DIR [quick]
#
# BUILD_DIR is an optimised build with MOX_BUILD_BENCH=ON. OUT_DIR gets
# rows.jsonl (one row per workload, see common/benchreport.h), a log per
# benchmark, report.md (the table) and report.png (the chart). "quick" runs
# every workload on small data, to check the set-up in a minute.
#
# The sizes keep the whole run under 15 minutes on two cores: the slow
# coders (bzip2 and xz compression, 7z) get less data than the others. Each
# benchmark generates its own data from fixed seeds.
set -uo pipefail

build=$1
out=$2
quick=${3:-}
bin=$build/bench/bin
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

mkdir -p "$out"
rm -f "$out"/rows.jsonl "$out"/*.log
work=$(mktemp -d "$out/work.XXXXXX")
trap 'rm -rf "$work"' EXIT
export MOX_BENCH_REPORT=$out/rows.jsonl
export TMPDIR=$work
# The command-line tool, for the rows that race the peers through it.
[ -x "$build/tools/moxarc/moxarc" ] && export MOX_BENCH_MOXARC=$build/tools/moxarc/moxarc
failed=()

# run LOG PROGRAM ARGS...: a missing program means its component is not part
# of the build; a non-zero exit is a missed goal or a failure, noted and
# passed over so that the other benchmarks still run.
run() {
    local log=$1 program=$2
    shift 2
    if [ ! -x "$bin/$program" ]; then
        echo "== $program: not built, skipped"
        return
    fi
    echo "== $program $*"
    local start=$SECONDS
    "$bin/$program" "$@" 2>&1 | tee -a "$out/$log.log"
    local status=${PIPESTATUS[0]}
    echo "   ($((SECONDS - start)) s, exit status $status)"
    [ "$status" -eq 0 ] || failed+=("$program $*: exit status $status")
}

if [ "$quick" = quick ]; then
    run compression bench_compression 4
    run compression bench_compression 8 xzthreads
    run tar bench_tar scale
    run tar bench_tar plain 32
    run tar bench_tar compressed 16
    run zip bench_zip scale
    run zip bench_zip extract 32
    run zip bench_zip peers 32
    run write bench_write 16 2
    run 7z bench_7z all --size 8
    run 7z bench_7z threads --size 8
    run extract bench_extract 64 "$work"
else
    run compression bench_compression 256 gzip zstd
    run compression bench_compression 64 bzip2
    run compression bench_compression 16 xz
    run compression bench_compression 64 xzthreads
    run tar bench_tar scale
    run tar bench_tar plain 340
    run tar bench_tar compressed 340
    run zip bench_zip scale
    run zip bench_zip extract 512
    run zip bench_zip peers 340
    run write bench_write 340 48
    run 7z bench_7z all --size 128
    run 7z bench_7z scale --scale-gib 8
    run 7z bench_7z threads --size 96
    run extract bench_extract 2048 "$work"
fi

echo
[ -s "$out/rows.jsonl" ] || { echo "run_all.sh: no benchmark reported a row" >&2; exit 1; }
/usr/bin/python3 "$here/report.py" "$out/rows.jsonl" --markdown "$out/report.md" \
    --png "$out/report.png" \
    --title "MoxArchive benchmarks, $(date -u +%Y-%m-%d), $(nproc) cores$([ "$quick" = quick ] && echo ', quick run')"
if [ ${#failed[@]} -gt 0 ]; then
    echo
    echo "Benchmarks with a non-zero exit status (a missed goal or a failure; see the logs):"
    printf '  %s\n' "${failed[@]}"
fi
