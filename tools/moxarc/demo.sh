#!/usr/bin/env bash
# The moxarc round trip: archive a sample tree, list the archive, extract it
# into a fresh folder and compare the result with the original.
#
#   bash tools/moxarc/demo.sh path/to/moxarc [FORMAT]
set -euo pipefail

moxarc=$(realpath "${1:?usage: demo.sh path/to/moxarc [format]}")
work=$(mktemp -d "${TMPDIR:-/tmp}/moxarc-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The first format the tool can write, unless one is asked for.
format=${2:-}
if [ -z "$format" ]; then
    for candidate in tar.gz tar zip 7z; do
        if "$moxarc" --help | grep -Eq "(: |, )$candidate(,|$)"; then
            format=$candidate
            break
        fi
    done
fi
if [ -z "$format" ]; then
    echo "demo: moxarc was built without a writable format" >&2
    exit 1
fi

echo "== sample tree in $work/sample"
mkdir -p "$work/sample/docs/notes" "$work/sample/bin" "$work/sample/empty"
printf 'MoxArchive demo\n' > "$work/sample/README"
printf 'first note\n' > "$work/sample/docs/notes/one.txt"
printf 'second note\n' > "$work/sample/docs/notes/.hidden"
head -c 300000 /dev/urandom > "$work/sample/docs/random.bin"
printf '#!/bin/sh\necho hi\n' > "$work/sample/bin/hello.sh"
chmod 755 "$work/sample/bin/hello.sh"
: > "$work/sample/docs/empty.txt"
ln -s ../README "$work/sample/docs/readme-link"

archive="$work/sample.$format"
echo "== moxarc create $(basename "$archive") sample"
(cd "$work" && "$moxarc" create "$archive" sample)

echo "== moxarc list -l $(basename "$archive")"
"$moxarc" list -l "$archive"

echo "== moxarc test $(basename "$archive")"
"$moxarc" test "$archive"
if [ "$format" = zip ] && command -v unzip > /dev/null; then
    echo "== unzip -t $(basename "$archive")"
    unzip -tq "$archive"
fi

echo "== moxarc extract -v $(basename "$archive") -C extracted"
mkdir "$work/extracted"
"$moxarc" extract -v "$archive" -C "$work/extracted"

echo "== compare"
diff -r --no-dereference "$work/sample" "$work/extracted/sample"
[ -x "$work/extracted/sample/bin/hello.sh" ]
[ "$(readlink "$work/extracted/sample/docs/readme-link")" = "../README" ]
[ -d "$work/extracted/sample/empty" ]
echo "demo: the extracted tree matches the original"

# tar's habits, once: an archive from a pipe, found from its content, and
# one to a pipe.
if [ -z "${2:-}" ] && command -v tar > /dev/null &&
    "$moxarc" --help | grep -Eq "(: |, )tar.gz(,|$)"; then
    echo
    echo "== tar -czf - sample | moxarc list -"
    (cd "$work" && tar -czf - sample) | "$moxarc" list -
    echo "== moxarc create -v --exclude '*.bin' - sample | tar -tf -"
    (cd "$work" && "$moxarc" create -v --exclude '*.bin' - sample) | tar -tf - > "$work/piped.txt"
    cat "$work/piped.txt"
    ! grep -q 'random.bin' "$work/piped.txt"
    echo "== tar -cf - sample | moxarc x -v --strip-components 1 -C stripped -"
    (cd "$work" && tar -cf - sample) | "$moxarc" x -v --strip-components 1 -C "$work/stripped" -
    diff -r --no-dereference "$work/sample" "$work/stripped"
    echo "demo: pipes both ways work"
fi

# Every other writable format gets a round trip of its own: the remaining
# tar compressions, ZIP and 7z.
if [ -z "${2:-}" ]; then
    for other in tar tar.gz tar.bz2 tar.xz tar.zst zip 7z; do
        if [ "$other" != "$format" ] && "$moxarc" --help | grep -Eq "(: |, )$other(,|$)"; then
            echo
            echo "== the same with $other"
            bash "${BASH_SOURCE[0]}" "$moxarc" "$other"
        fi
    done
fi
