#!/usr/bin/env bash
# Runs one example program against the real tools on the other side.
#
#   run_examples.sh NAME PROGRAM
#
# Every peer tool is required: a missing one fails the test.
set -euo pipefail

name=$1
program=$2
work=$(mktemp -d)
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"

fail() {
    echo "FAIL ($name): $*" >&2
    exit 1
}

need() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || fail "$tool is not installed (./make.sh installs it)"
    done
}

# A small tree: text files, a nested directory, a file of 300 KB of mixed
# bytes, a name longer than 100 characters and a symbolic link.
make_tree() {
    local root=$1
    mkdir -p "$root/sub/deeper"
    printf 'alpha\n' >"$root/a.txt"
    printf 'beta\nbeta\n' >"$root/sub/b.txt"
    python3 - "$root" <<'PY'
import random, sys
rng = random.Random(16)
words = [b"archive ", b"stream ", b"entry ", b"block\n"]
data = b"".join(rng.choice(words) if rng.random() < 0.7 else bytes([rng.randrange(256)])
                for _ in range(60000))
open(sys.argv[1] + "/sub/deeper/mixed.bin", "wb").write(data)
open(sys.argv[1] + "/sub/" + "n" * 120 + ".txt", "wb").write(b"long name\n")
PY
    ln -s a.txt "$root/link"
}

case_list_archive() {
    need tar zip 7zz ar
    make_tree src
    (cd src && tar -czf ../t.tar.gz a.txt sub link)
    (cd src && zip -qry ../t.zip a.txt sub link)
    (cd src && 7zz a -bd -snl ../t.7z a.txt sub link >/dev/null)
    (cd src && ar rc ../t.a a.txt sub/b.txt)
    # The content chooses the format, whatever the name says.
    cp t.7z disguised.zip
    cp t.tar.gz disguised
    for archive in t.tar.gz t.zip t.7z disguised.zip disguised; do
        "$program" "$archive" >list.txt || fail "cannot list $archive"
        for path in a.txt sub sub/b.txt sub/deeper/mixed.bin "sub/$(printf 'n%.0s' {1..120}).txt"; do
            grep -q " $path\$" list.txt || fail "$archive: $path not listed"
        done
        grep -q " link -> a.txt\$" list.txt || fail "$archive: the link is not listed"
        grep -Eq '^[0-7]{6} +6 a\.txt$' list.txt || fail "$archive: wrong size or mode for a.txt"
        grep -Eq ' +300000 sub/deeper/mixed.bin$' list.txt ||
            [ "$(stat -c %s src/sub/deeper/mixed.bin)" != 300000 ] ||
            fail "$archive: wrong size for mixed.bin"
    done
    "$program" t.a >list.txt || fail "cannot list t.a"
    grep -q ' a.txt$' list.txt && grep -q ' b.txt$' list.txt || fail "t.a: members not listed"
    if [ -n "${MOX_RCC:-}" ]; then
        printf '<RCC><qresource prefix="/"><file>a.txt</file><file>sub/b.txt</file></qresource></RCC>\n' \
            >src/res.qrc
        (cd src && "$MOX_RCC" --binary res.qrc -o ../t.rcc)
        "$program" t.rcc >list.txt || fail "cannot list t.rcc"
        grep -q ' sub/b.txt$' list.txt || fail "t.rcc: sub/b.txt not listed"
    fi
    printf 'not an archive at all\n' >junk.zip
    if "$program" junk.zip >/dev/null 2>err.txt; then fail "junk.zip listed"; fi
    [ -s err.txt ] || fail "no message for junk.zip"
}

case_extract_safely() {
    need tar zip python3 diff
    make_tree src
    (cd src && tar -cJf ../t.tar.xz a.txt sub link)
    (cd src && zip -qry ../t.zip a.txt sub link)
    for archive in t.tar.xz t.zip; do
        "$program" "$archive" "out-$archive" || fail "cannot extract $archive"
        diff -r --no-dereference src "out-$archive" || fail "$archive extracted differently"
    done
    if "$program" t.zip out-t.zip 2>/dev/null; then fail "extracted into a non-empty folder"; fi

    # Hostile names and a link that points out of the folder, with a file
    # to be written through it.
    mkdir outside
    python3 - "$work/outside" <<'PY'
import io, sys, tarfile, zipfile
outside = sys.argv[1]
def add(tar, name, data=b"x\n", link=None):
    info = tarfile.TarInfo(name)
    if link is None:
        info.size = len(data)
        tar.addfile(info, io.BytesIO(data))
    else:
        info.type, info.linkname = tarfile.SYMTYPE, link
        tar.addfile(info)
with tarfile.open("hostile.tar.gz", "w:gz", format=tarfile.GNU_FORMAT) as tar:
    add(tar, "../escape.txt")
    add(tar, "dir/../../escape2.txt")
    add(tar, outside + "/absolute.txt")
    add(tar, "link", link=outside)
    add(tar, "link/through.txt")
    add(tar, "fine.txt", b"fine\n")
with zipfile.ZipFile("hostile.zip", "w") as z:
    z.writestr("../zipescape.txt", b"x\n")
    z.writestr(outside + "/zipabsolute.txt", b"x\n")
    z.writestr("fine.txt", b"fine\n")
PY
    for archive in hostile.tar.gz hostile.zip; do
        mkdir -p "box-$archive"
        "$program" "$archive" "box-$archive/out" 2>/dev/null || true
        [ -z "$(ls -A outside)" ] || fail "$archive wrote into $work/outside: $(ls -A outside)"
        [ "$(ls -A "box-$archive")" = out ] || fail "$archive wrote beside its folder"
        ! ls ./*escape* >/dev/null 2>&1 || fail "$archive wrote into the working folder"
        [ "$(cat "box-$archive/out/fine.txt")" = fine ] || fail "$archive: fine.txt missing"
    done
}

case_write_zip() {
    need unzip python3 diff
    make_tree folder
    "$program" w.zip "$work/folder" || fail "write_zip failed"
    unzip -tq w.zip >/dev/null || fail "unzip -t rejects the archive"
    unzip -Z1 w.zip | sort >names.txt
    for path in docs/hello.txt data/lines.txt empty/ docs/readme folder/a.txt \
        folder/sub/deeper/mixed.bin folder/link; do
        grep -qx "$path" names.txt || fail "$path missing from the archive"
    done
    mkdir x && (cd x && unzip -q ../w.zip)
    [ "$(cat x/docs/hello.txt)" = "Hello from memory" ] || fail "hello.txt differs"
    python3 -c 'import sys; sys.stdout.write("0123456789abcdef\n" * 1000)' | cmp - x/data/lines.txt ||
        fail "lines.txt differs"
    [ "$(readlink x/docs/readme)" = hello.txt ] || fail "docs/readme is not a link to hello.txt"
    diff -r --no-dereference folder x/folder || fail "the folder came back different"
    [ -d x/empty ] || fail "the empty directory is missing"
    # A failed run leaves the earlier archive as it was.
    cp w.zip before.zip
    if "$program" w.zip "$work/no-such-folder" 2>/dev/null; then fail "a missing folder was accepted"; fi
    cmp w.zip before.zip || fail "a failed run changed the archive"
}

case_compress_file() {
    need gzip bzip2 xz zstd cmp
    make_tree src
    cp src/sub/deeper/mixed.bin plain
    : >empty
    for suffix in gz bz2 xz zst; do
        case $suffix in
            gz) tool=gzip ;; bz2) tool=bzip2 ;; xz) tool=xz ;; zst) tool=zstd ;;
        esac
        for input in empty plain; do
            "$program" "$input" "ours.$suffix" || fail "cannot compress to .$suffix"
            $tool -dc "ours.$suffix" | cmp - "$input" || fail "$tool reads our .$suffix differently"
            $tool -c "$input" >"theirs.$suffix"
            "$program" "theirs.$suffix" back || fail "cannot decompress $tool's .$suffix"
            cmp back "$input" || fail "$tool's .$suffix decompressed differently"
        done
        # A truncated stream is an error, not a short success.
        head -c 2000 "theirs.$suffix" >"cut.$suffix"
        if "$program" "cut.$suffix" back 2>/dev/null; then fail "truncated .$suffix accepted"; fi
    done
}

case_read_tar_member() {
    need tar xz cmp
    make_tree src
    (cd src && tar -cJf ../t.tar.xz a.txt sub link)
    for path in a.txt sub/deeper/mixed.bin "sub/$(printf 'n%.0s' {1..120}).txt"; do
        "$program" t.tar.xz "$path" | cmp - "src/$path" || fail "$path read differently"
    done
    if "$program" t.tar.xz sub/missing.txt >/dev/null 2>&1; then fail "a missing member was found"; fi
    if "$program" t.tar.xz sub >/dev/null 2>&1; then fail "a directory was read as a file"; fi
}

case_progress_bar() {
    need tar xz zip diff cmp
    make_tree src
    head -c 4194304 /dev/urandom >src/big.bin
    (cd src && tar -cJf ../t.tar.xz big.bin a.txt sub link)
    (cd src && zip -qry ../t.zip big.bin a.txt sub link)
    for archive in t.tar.xz t.zip; do
        "$program" "$archive" "out-$archive" 2>bar.txt || fail "cannot extract $archive"
        diff -r --no-dereference src "out-$archive" || fail "$archive extracted differently"
        tr '\r' '\n' <bar.txt | grep -q '^Opening .* 100%' || fail "$archive: no opening to 100%"
        tr '\r' '\n' <bar.txt | grep -q '^Extracting .* 100%' ||
            fail "$archive: no extraction to 100%"

        # Cancelled half-way: exit status 3, and no file cut short is left.
        status=0
        "$program" "$archive" "cut-$archive" --cancel-at 50 2>bar.txt || status=$?
        [ "$status" = 3 ] || fail "$archive: cancelled with status $status"
        grep -q 'cancelled' bar.txt || fail "$archive: the cancel is not said"
        [ ! -e "cut-$archive/big.bin" ] || fail "$archive: a partial big.bin is left"
        (cd "cut-$archive" && find . -type f) | while read -r file; do
            cmp -s "src/$file" "cut-$archive/$file" || fail "$archive: $file is not whole"
        done
    done
}

"case_$name"
echo "PASS ($name)"
