#!/usr/bin/env bash
# Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/ with
# the real tools: GNU tar, bsdtar, the compressors, Info-ZIP zip, Python's
# zipfile, 7zz, binutils ar and Qt's rcc. The seeds are kept small (a few
# hundred bytes to a few KiB) so that they can be committed and replayed
# quickly. Run it again after changing it; it replaces the corpora.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
OUT=$PWD/corpus
RCC=${RCC:-/usr/lib/qt6/libexec/rcc}
# The library's own writer, through its command-line tool (any build of it).
if [ -z "${MOXARC:-}" ]; then
    for candidate in $(ls -t "$PWD"/../build*/tools/moxarc/moxarc 2>/dev/null); do
        # A build with every writable format.
        help=$("$candidate" --help 2>&1 || true)
        if grep -q 'tar.zst' <<<"$help" && grep -q 'zip' <<<"$help" && grep -q '7z' <<<"$help"; then
            MOXARC=$candidate
            break
        fi
    done
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for tool in tar bsdtar gzip bzip2 xz lzma zstd zip 7zz ar python3 "$RCC"; do
    command -v "$tool" >/dev/null || { echo "make_corpus.sh: $tool is missing" >&2; exit 1; }
done

# A small tree with the features the readers care about.
src=$work/src
mkdir -p "$src/dir/sub" "$src/empty"
printf 'hello\n' >"$src/hello.txt"
printf 'second file\n' >"$src/dir/two.txt"
head -c 300 /dev/zero | tr '\0' 'z' >"$src/dir/sub/zeros.txt"
printf '#!/bin/sh\necho hi\n' >"$src/dir/run.sh"
chmod 755 "$src/dir/run.sh"
ln -s hello.txt "$src/link"
ln -s ../hello.txt "$src/dir/uplink"
long=$(printf 'n%.0s' $(seq 1 120))
printf 'long\n' >"$src/$long"
: >"$src/emptyfile"
touch -d '2001-02-03 04:05:06' "$src/hello.txt"

rm -rf "$OUT"
mkdir -p "$OUT"
seed() { mkdir -p "$OUT/$1"; cp "$2" "$OUT/$1/$3"; }

# tar: the formats GNU tar and bsdtar write.
cd "$src"
tar --format=ustar -b1 -cf "$work/ustar.tar" hello.txt dir link empty emptyfile
tar --format=v7 -b1 -cf "$work/v7.tar" hello.txt dir/two.txt
tar --format=gnu -b1 -cf "$work/gnu.tar" hello.txt "$long" link empty
tar --format=pax -b1 -cf "$work/pax.tar" hello.txt "$long" dir/uplink dir/run.sh
tar --format=oldgnu -b1 -cf "$work/oldgnu.tar" "$long" link
bsdtar --format=pax -b 1 -cf "$work/bsdpax.tar" hello.txt "$long" dir/uplink
bsdtar --format=ustar -b 1 -cf "$work/bsdustar.tar" hello.txt dir
head -c 2000 /dev/urandom >"$work/sparse.bin"
truncate -s 40000 "$work/sparse.bin"
(cd "$work" && tar --format=gnu -b1 -S -cf "$work/sparse.tar" sparse.bin)
# The pax sparse forms, and old GNU extension blocks (more than 4 runs).
for v in 0.0 0.1 1.0; do
    (cd "$work" && tar --format=pax --sparse-version=$v -b1 -S -cf "$work/sparse-$v.tar" sparse.bin)
done
truncate -s 40960 "$work/fragments.bin"
for i in 0 2 4 6 8; do
    printf 'run %d' "$i" | dd of="$work/fragments.bin" bs=4096 seek="$i" conv=notrunc status=none
done
(cd "$work" && tar --format=gnu -b1 -S -cf "$work/sparse-extended.tar" fragments.bin)
# Hard links across directories.
mkdir -p "$work/links/a" "$work/links/b"
printf 'shared\n' >"$work/links/a/file"
ln "$work/links/a/file" "$work/links/b/hard"
(cd "$work/links" && tar --format=gnu -b1 -cf "$work/hardlinks.tar" a b)
# Names in 8-bit charsets (KOI8-R, CP1251) next to UTF-8 ones, and long
# names before a pax header without a path.
python3 - "$work/eightbit.tar" "$work/longpax.tar" <<'PY'
import io, sys, tarfile
with tarfile.open(sys.argv[1], "w", format=tarfile.GNU_FORMAT, encoding="utf-8",
                  errors="surrogateescape") as tf:
    for raw in [b"\xd0\xd2\xc9.txt", b"\xf0\xf2\xe9.txt", b"\xef\xf0\xe8.txt", b"caf\xc3\xa9"]:
        ti = tarfile.TarInfo(raw.decode("utf-8", "surrogateescape"))
        ti.size = len(raw)
        tf.addfile(ti, io.BytesIO(raw))
def block(name, kind, size, link=b""):
    ti = tarfile.TarInfo(name.decode())
    ti.type, ti.size, ti.linkname, ti.mtime = kind, size, link.decode(), 1600000000
    return ti.tobuf(format=tarfile.USTAR_FORMAT)
def padded(data):
    return data + b"\0" * (-len(data) % 512)
long_name = b"d/" + b"n" * 120 + b".txt"
long_link = b"../" + b"t" * 120
record = b"30 mtime=1700000000.123456789\n"
with open(sys.argv[2], "wb") as out:
    out.write(block(b"././@LongLink", b"K", len(long_link) + 1) + padded(long_link + b"\0"))
    out.write(block(b"././@LongLink", b"L", len(long_name) + 1) + padded(long_name + b"\0"))
    out.write(block(b"PaxHeaders/x", b"x", len(record)) + padded(record))
    out.write(block(long_name[:99], tarfile.SYMTYPE, 0, long_link[:99]))
    out.write(b"\0" * 1024)
PY
cd "$work"
# Link names on members of every kind, links to links and to nothing.
python3 - "$work/linknames.tar" <<'PY'
import sys, tarfile
def member(name, kind, link="", data=b"", fmt=tarfile.USTAR_FORMAT, pax=None):
    ti = tarfile.TarInfo(name)
    ti.type, ti.linkname, ti.size, ti.mode = kind, link, len(data), 0o644
    ti.pax_headers = pax or {}
    return ti.tobuf(format=fmt) + data + b"\0" * (-len(data) % 512)
with open(sys.argv[1], "wb") as out:
    out.write(member("reg", tarfile.REGTYPE, "/etc/passwd", b"hello"))
    out.write(member("dir", tarfile.DIRTYPE, "/etc"))
    out.write(member("sym", tarfile.SYMTYPE, "reg"))
    out.write(member("hard-to-sym", tarfile.LNKTYPE, "sym"))
    out.write(member("hard-to-nothing", tarfile.LNKTYPE, "/etc/shadow"))
    out.write(member("paxreg", tarfile.REGTYPE, data=b"abc", fmt=tarfile.PAX_FORMAT,
                     pax={"linkpath": "/etc/shadow"}))
PY
for t in ustar v7 gnu pax oldgnu bsdpax bsdustar sparse sparse-0.0 sparse-0.1 sparse-1.0 \
    sparse-extended hardlinks eightbit longpax linknames; do
    seed fuzz_tar "$work/$t.tar" "$t.tar"
done
for t in ustar pax; do
    gzip -9n <"$work/$t.tar" >"$work/$t.tar.gz"; seed fuzz_tar_gz "$work/$t.tar.gz" "$t.tar.gz"
    bzip2 -9 <"$work/$t.tar" >"$work/$t.tar.bz2"; seed fuzz_tar_bz2 "$work/$t.tar.bz2" "$t.tar.bz2"
    xz -6 <"$work/$t.tar" >"$work/$t.tar.xz"; seed fuzz_tar_xz "$work/$t.tar.xz" "$t.tar.xz"
    lzma <"$work/$t.tar" >"$work/$t.tar.lzma"; seed fuzz_tar_xz "$work/$t.tar.lzma" "$t.tar.lzma"
    zstd -q -19 <"$work/$t.tar" >"$work/$t.tar.zst"; seed fuzz_tar_zst "$work/$t.tar.zst" "$t.tar.zst"
done

# Single compressed streams, also concatenated ones and tiny ones.
printf 'The quick brown fox jumps over the lazy dog.\n%.0s' 1 2 3 4 5 6 7 8 >"$work/text"
: >"$work/nothing"
for f in text nothing; do
    gzip -9 -c "$work/$f" >"$work/$f.gz"; seed fuzz_gzip "$work/$f.gz" "$f.gz"
    bzip2 -c "$work/$f" >"$work/$f.bz2"; seed fuzz_bzip2 "$work/$f.bz2" "$f.bz2"
    xz -c "$work/$f" >"$work/$f.xz"; seed fuzz_xz "$work/$f.xz" "$f.xz"
    lzma -c "$work/$f" >"$work/$f.lzma"; seed fuzz_xz "$work/$f.lzma" "$f.lzma"
    zstd -q -c "$work/$f" >"$work/$f.zst"; seed fuzz_zstd "$work/$f.zst" "$f.zst"
done
cat "$work/text.gz" "$work/text.gz" >"$work/two.gz"; seed fuzz_gzip "$work/two.gz" two.gz
cat "$work/text.bz2" "$work/text.bz2" >"$work/two.bz2"; seed fuzz_bzip2 "$work/two.bz2" two.bz2
cat "$work/text.xz" "$work/text.xz" >"$work/two.xz"; seed fuzz_xz "$work/two.xz" two.xz
cat "$work/text.zst" "$work/text.zst" >"$work/two.zst"; seed fuzz_zstd "$work/two.zst" two.zst
xz --check=sha256 -c "$work/text" >"$work/sha.xz"; seed fuzz_xz "$work/sha.xz" sha256.xz
zstd -q --no-check -c "$work/text" >"$work/nocheck.zst"; seed fuzz_zstd "$work/nocheck.zst" nocheck.zst
# Bytes after the last stream: xz stream padding between and after streams,
# and garbage after the others, which the device ignores with a warning.
{ cat "$work/text.xz"; head -c 8 /dev/zero; cat "$work/text.xz"; head -c 4 /dev/zero; } \
    >"$work/padded.xz"; seed fuzz_xz "$work/padded.xz" padded.xz
for z in gz bz2 xz zst; do
    { cat "$work/text.$z"; printf 'trailing garbage\n'; } >"$work/trailing.$z"
done
seed fuzz_gzip "$work/trailing.gz" trailing.gz
seed fuzz_bzip2 "$work/trailing.bz2" trailing.bz2
seed fuzz_xz "$work/trailing.xz" trailing.xz
seed fuzz_zstd "$work/trailing.zst" trailing.zst
# A compressed tar blocked for tape: zeros after the compressed data.
{ cat "$work/ustar.tar.gz"; head -c 10240 /dev/zero; } >"$work/tape.tar.gz"
seed fuzz_tar_gz "$work/tape.tar.gz" tape.tar.gz

# ZIP: Info-ZIP stored, deflated, with links and extra fields; Python's
# zipfile with a forced ZIP64 record; a self-extractor stub in front.
cd "$src"
zip -q -X -0 "$work/stored.zip" hello.txt dir/two.txt
zip -q -9 -y "$work/deflated.zip" hello.txt dir/sub/zeros.txt link dir/run.sh
zip -q -r -y "$work/tree.zip" dir empty "$long"
cd "$work"
python3 - "$work" <<'PY'
import sys, zipfile
w = sys.argv[1]
with zipfile.ZipFile(w + "/zip64.zip", "w", zipfile.ZIP_DEFLATED, allowZip64=True) as z:
    with z.open("big.txt", "w", force_zip64=True) as f:
        f.write(b"zip64 " * 20)
    z.writestr("dir/", b"")
    z.writestr("note.txt", b"stored note", compress_type=zipfile.ZIP_STORED)
with zipfile.ZipFile(w + "/comment.zip", "w") as z:
    z.comment = b"archive comment"
    z.writestr("a.txt", b"a")
PY
printf 'MZ stub in front of the archive\n' | cat - "$work/stored.zip" >"$work/sfx.zip"
for z in stored deflated tree zip64 comment sfx; do seed fuzz_zip "$work/$z.zip" "$z.zip"; done
# Layouts that only the central directory describes, names beyond UTF-8,
# and an archive with an encrypted member beside a plain one.
python3 - "$work" <<'PY'
import io, struct, sys, zipfile, zlib
w = sys.argv[1]

def plain(members, method=zipfile.ZIP_DEFLATED):
    b = io.BytesIO()
    with zipfile.ZipFile(b, "w", method) as z:
        for name, data in members:
            z.writestr(name, data)
    return b.getvalue()

def layout(data):
    """(local header offsets, central start, end record offset)"""
    end = data.rindex(b"PK\x05\x06")
    size, offset = struct.unpack("<II", data[end + 12:end + 20])
    return offset, size, end

two = [("a.txt", b"first member\n" * 3), ("dir/b.txt", b"second member\n" * 4)]
base = plain(two)
# other data in front, offsets left as they were (no zip -A)
open(w + "/prefix.zip", "wb").write(b"#!/bin/sh\n# stub of 89 bytes".ljust(89, b"x") + base)

# padding between the members and behind the last one; offsets fixed up
def rebuild(members, gap, tail, descriptor=None, zero_local=False, method=8):
    out = b""
    central = b""
    for name, data in members:
        comp = zlib.compressobj(9, zlib.DEFLATED, -15)
        stored = comp.compress(data) + comp.flush() if method == 8 else data
        crc = zlib.crc32(data)
        flags = 0x08 if descriptor is not None else 0
        lc, ls, lcrc = (0, 0, 0) if (descriptor is not None or zero_local) else (len(stored), len(data), crc)
        off = len(out)
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, method, 0x6000, 0x5021,
                           lcrc, lc, ls, len(name), 0) + name.encode() + stored
        if descriptor == "signed":
            out += struct.pack("<IIII", 0x08074B50, crc, len(stored), len(data))
        elif descriptor == "unsigned":
            out += struct.pack("<III", crc, len(stored), len(data))
        out += gap
        central += struct.pack("<IBBHHHHHIIIHHHHHII", 0x02014B50, 20, 3, 20, flags, method,
                               0x6000, 0x5021, crc, len(stored), len(data), len(name), 0, 0, 0, 0,
                               0x81A40000, off) + name.encode()
    out += tail
    start = len(out)
    out += central
    return out, start, len(central)

def end(count, size, offset):
    return struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, size, offset, 0)

body, start, size = rebuild(two, b"\0" * 16, b"padding behind the last member")
open(w + "/padded.zip", "wb").write(body + end(2, size, start))
inner = plain([("inner.txt", b"inside the second archive")])
body, start, size = rebuild(two, b"", inner)
open(w + "/appended.zip", "wb").write(body + end(2, size, start))
body, start, size = rebuild(two, b"", b"", descriptor="unsigned")
open(w + "/unsigned-descriptor.zip", "wb").write(body + end(2, size, start))
body, start, size = rebuild(two, b"", b"", descriptor="signed", method=0)
open(w + "/stored-descriptor.zip", "wb").write(body + end(2, size, start))
body, start, size = rebuild(two, b"", b"", zero_local=True)
open(w + "/zero-local-sizes.zip", "wb").write(body + end(2, size, start))
# the ZIP64 end record holds the truth, the classic one all ones
body, start, size = rebuild(two, b"", b"")
z64 = len(body)
rec = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, 2, 2, size, start)
loc = struct.pack("<IIQI", 0x07064B50, 0, z64, 1)
open(w + "/zip64-end.zip", "wb").write(body + rec + loc +
    struct.pack("<IHHHHIIH", 0x06054B50, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0))

# names: a Unicode Path record, code page 437 bytes, an MS-DOS directory
def crafted(entries):
    out, central = b"", b""
    for raw, extra, host, attr, data in entries:
        off = len(out)
        crc = zlib.crc32(data)
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0x6000, 0x5021, crc, len(data),
                           len(data), len(raw), 0) + raw + data
        central += struct.pack("<IBBHHHHHIIIHHHHHII", 0x02014B50, 20, host, 20, 0, 0, 0x6000,
                               0x5021, crc, len(data), len(data), len(raw), len(extra), 0, 0, 0,
                               attr, off) + raw + extra
    return out + central + end(len(entries), len(central), len(out))

uname = "ünïcode.txt".encode()
up = struct.pack("<HHBI", 0x7075, 5 + len(uname), 1, zlib.crc32(b"unicode.txt")) + uname
open(w + "/names.zip", "wb").write(crafted([
    (b"unicode.txt", up, 3, 0x81A40000, b"unicode path"),
    (b"caf\x82.txt", b"", 0, 0x20, b"code page 437"),
    (b"DOSDIR", b"", 0, 0x10, b""),
]))
PY
(cd "$src" && zip -q -P secret -0 "$work/mixed.zip" hello.txt && zip -q "$work/mixed.zip" dir/two.txt)
for z in prefix padded appended unsigned-descriptor stored-descriptor zero-local-sizes zip64-end \
    names mixed; do
    seed fuzz_zip "$work/$z.zip" "$z.zip"
done

# ZIP members of the other methods the reader decodes: 7-Zip's bzip2, xz and
# LZMA (with and without an end marker), and zstd, which 7-Zip may not write:
# the zstd tool's frame in records that Python lays out by hand.
cd "$src"
7zz a -bd -bso0 -tzip -mm=BZip2 "$work/bzip2.zip" hello.txt dir/sub/zeros.txt >/dev/null
7zz a -bd -bso0 -tzip -mm=XZ "$work/xz.zip" hello.txt dir/sub/zeros.txt >/dev/null
7zz a -bd -bso0 -tzip -mm=LZMA "$work/lzma.zip" hello.txt dir/sub/zeros.txt >/dev/null
7zz a -bd -bso0 -tzip -mm=LZMA -meos- "$work/lzmanoeos.zip" hello.txt dir/sub/zeros.txt >/dev/null
zstd -q -c dir/sub/zeros.txt >"$work/zeros.zst"
python3 - "$work/zstd.zip" dir/sub/zeros.txt "$work/zeros.zst" <<'PY'
import struct, sys, zlib
out, name, frame = sys.argv[1], sys.argv[2].encode(), open(sys.argv[3], "rb").read()
data = open(sys.argv[2], "rb").read()
crc, method = zlib.crc32(data), 93
local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 63, 0, method, 0, 0x5021, crc, len(frame),
                    len(data), len(name), 0) + name + frame
central = struct.pack("<IBBHHHHHIIIHHHHHII", 0x02014B50, 63, 3, 63, 0, method, 0, 0x5021, crc,
                      len(frame), len(data), len(name), 0, 0, 0, 0, 0x81A40000, 0) + name
end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), len(local), 0)
open(out, "wb").write(local + central + end)
PY
cd "$work"
for z in bzip2 xz lzma lzmanoeos zstd; do seed fuzz_zip "$work/$z.zip" "$z.zip"; done

# 7z: the coders and filters the reader decodes.
cd "$src"
7zz a -bd -bso0 "$work/lzma2.7z" hello.txt dir link emptyfile empty >/dev/null
7zz a -bd -bso0 -m0=lzma "$work/lzma.7z" hello.txt dir/two.txt >/dev/null
7zz a -bd -bso0 -m0=bzip2 "$work/bzip2.7z" hello.txt >/dev/null
7zz a -bd -bso0 -m0=deflate "$work/deflate.7z" hello.txt >/dev/null
7zz a -bd -bso0 -m0=copy "$work/copy.7z" hello.txt dir/two.txt >/dev/null
7zz a -bd -bso0 -mf=BCJ -m0=lzma "$work/bcj.7z" dir/run.sh >/dev/null
7zz a -bd -bso0 -mf=BCJ2 "$work/bcj2.7z" dir/run.sh >/dev/null
7zz a -bd -bso0 -m0=delta:4 -m1=lzma2 "$work/delta.7z" dir/sub/zeros.txt >/dev/null
7zz a -bd -bso0 -mhc=off "$work/plainheader.7z" hello.txt >/dev/null
# Plain headers are where mutations reach the parser (the harness fixes the
# start header's CRCs; an encoded header is checked inside its stream).
7zz a -bd -bso0 -mhc=off "$work/plaintree.7z" hello.txt dir link emptyfile empty >/dev/null
7zz a -bd -bso0 -mhc=off -mf=BCJ2 "$work/plainbcj2.7z" dir/run.sh >/dev/null
7zz a -bd -bso0 -mhc=off -m0=bzip2 -ms=off "$work/plainbzip2.7z" hello.txt dir/two.txt >/dev/null
7zz a -bd -bso0 -mhc=off -m0=delta:4 -m1=lzma "$work/plaindelta.7z" dir/sub/zeros.txt >/dev/null
7zz a -bd -bso0 -ms=off "$work/nonsolid.7z" hello.txt dir/two.txt >/dev/null
# Headers 7-Zip reads that its writer does not make: archive properties,
# and a directory record after the file inside it (times, attributes).
python3 - "$work" <<'PY'
import struct, sys, zlib
files = bytes.fromhex(
    "05 02 0E 01 C0 0F 01 80 11 0D 00 64 00 2F 00 78 00 00 00 64 00 00 00 14 12 01 00"
    "00 80 3E D5 DE B1 9D 01 00 00 B3 28 C3 2A CB 01"
    "15 0A 01 00 20 80 A4 81 10 80 C0 41 00 00")
def archive(header):
    fields = struct.pack("<QQI", 0, len(header), zlib.crc32(header))
    return b"7z\xbc\xaf\x27\x1c\x00\x04" + struct.pack("<I", zlib.crc32(fields)) + fields + header
for name, header in (("dirafterfile", b"\x01" + files),
                     ("archiveprops", bytes.fromhex("01 02 20 03 AA BB CC 21 00 00") + files)):
    open(sys.argv[1] + "/" + name + ".7z", "wb").write(archive(header))
PY
cd "$work"
for z in lzma2 lzma bzip2 deflate copy bcj bcj2 delta plainheader nonsolid plaintree plainbcj2 \
    plainbzip2 plaindelta dirafterfile archiveprops; do
    seed fuzz_7z "$work/$z.7z" "$z.7z"
done

# ar: GNU long names, a symbol table, odd sizes.
cd "$work"
printf 'odd' >a.o
printf 'member with a long name\n' >a_member_with_a_very_long_file_name.o
printf 'x' >short_name_for_gnu.txt
ar rc "$work/plain.a" a.o short_name_for_gnu.txt
ar rc "$work/long.a" a.o a_member_with_a_very_long_file_name.o
printf 'int f(void){return 1;}\n' >f.c
if command -v cc >/dev/null && cc -c f.c -o f.o 2>/dev/null; then
    ar rcs "$work/symbols.a" f.o a.o
    seed fuzz_ar "$work/symbols.a" symbols.a
fi
printf '!<arch>\n' >"$work/empty.a"
for a in plain long empty; do seed fuzz_ar "$work/$a.a" "$a.a"; done
# No Debian tool writes these, so Python writes their layout: a GNU archive
# with a 64-bit symbol table (ar's choice past 4 GiB), and a BSD one with
# "#1/NN" names in front of the data and a "__.SYMDEF SORTED" table.
python3 - "$work/sym64.a" "$work/bsd.a" <<'PY'
import struct, sys
def header(name, size):
    return b"%-16s%-12s%-6s%-6s%-8s%-10s`\n" % (name, b"0", b"0", b"0", b"100644", b"%d" % size)
def member(name, data):
    return header(name, len(data)) + data + b"\n" * (len(data) % 2)
def bsd(name, data, align=8):
    name += b"\0" * (-len(name) % align)
    return member(b"#1/%d" % len(name), name + data)
longnames = b"a_member_with_a_long_name.o/\n"
members = [(b"//", longnames), (b"/0", b"member with a long name\n"), (b"odd.o/", b"odd")]
symbols = [(b"first", 1), (b"second", 2)]
table_size = 8 + 8 * len(symbols) + sum(len(s) + 1 for s, _ in symbols)
offsets, at = [], 8 + 60 + table_size + table_size % 2
for name, data in members:
    offsets.append(at)
    at += 60 + len(data) + len(data) % 2
table = struct.pack(">Q", len(symbols)) + b"".join(struct.pack(">Q", offsets[i]) for _, i in symbols)
table += b"".join(s + b"\0" for s, _ in symbols)
with open(sys.argv[1], "wb") as out:
    out.write(b"!<arch>\n" + member(b"/SYM64/", table) + b"".join(member(*m) for m in members))
ranlib = struct.pack("<IIII", 8, 4, 0x44, 8) + b"_first\0\0"
with open(sys.argv[2], "wb") as out:
    out.write(b"!<arch>\n" + bsd(b"__.SYMDEF SORTED", ranlib) + bsd(b"first.o", b"odd") +
              bsd(b"a member with blanks.txt", b"hello\n", 1) + member(b"short.txt", b"abc"))
PY
bsdtar -tf "$work/sym64.a" >/dev/null && bsdtar -tf "$work/bsd.a" >/dev/null
for a in sym64 bsd; do seed fuzz_ar "$work/$a.a" "$a.a"; done

# Qt resource files: nested folders, compressed and uncompressed entries.
mkdir -p "$work/res/sub"
printf 'resource one\n' >"$work/res/one.txt"
head -c 400 /dev/zero | tr '\0' 'r' >"$work/res/sub/many.txt"
cat >"$work/res/res.qrc" <<'QRC'
<RCC>
  <qresource prefix="/">
    <file>one.txt</file>
    <file>sub/many.txt</file>
  </qresource>
  <qresource prefix="/other/place">
    <file alias="alias.txt">one.txt</file>
  </qresource>
</RCC>
QRC
(cd "$work/res" && "$RCC" --binary res.qrc -o "$work/tree.rcc" &&
    "$RCC" --binary --no-compress res.qrc -o "$work/plain.rcc" &&
    "$RCC" --binary --format-version 1 res.qrc -o "$work/v1.rcc" &&
    "$RCC" --binary --format-version 2 res.qrc -o "$work/v2.rcc" &&
    "$RCC" --binary --compress-algo zstd res.qrc -o "$work/zstd.rcc" 2>/dev/null || true)
for r in tree plain v1 v2 zstd; do
    [ -s "$work/$r.rcc" ] && seed fuzz_rcc "$work/$r.rcc" "$r.rcc"
done

# Archives written by the library itself.
if [ -n "$MOXARC" ] && [ -x "$MOXARC" ]; then
    cd "$src"
    for f in tar tar.gz tar.bz2 tar.xz tar.zst zip 7z; do
        "$MOXARC" create "$work/lib.$f" hello.txt dir link empty "$long" >/dev/null
    done
    seed fuzz_tar "$work/lib.tar" lib.tar
    seed fuzz_tar_gz "$work/lib.tar.gz" lib.tar.gz
    seed fuzz_tar_bz2 "$work/lib.tar.bz2" lib.tar.bz2
    seed fuzz_tar_xz "$work/lib.tar.xz" lib.tar.xz
    seed fuzz_tar_zst "$work/lib.tar.zst" lib.tar.zst
    seed fuzz_zip "$work/lib.zip" lib.zip
    seed fuzz_7z "$work/lib.7z" lib.7z
    cd "$work"
else
    echo "make_corpus.sh: moxarc not built; no library-written seeds" >&2
fi

# The appending targets start from the plain archives.
for f in fuzz_tar fuzz_zip fuzz_7z; do
    mkdir -p "$OUT/${f}_append"
    cp "$OUT/$f"/* "$OUT/${f}_append/"
done

# Opening by content: a few seeds of every format, the ones whose first or
# last bytes tell them apart (V7 tar has only its checksum, a self-extractor
# its end record).
mkdir -p "$OUT/fuzz_open"
for f in fuzz_tar/v7.tar fuzz_tar/ustar.tar fuzz_tar/gnu.tar fuzz_tar_gz/ustar.tar.gz \
    fuzz_tar_bz2/ustar.tar.bz2 fuzz_tar_xz/ustar.tar.xz fuzz_tar_zst/ustar.tar.zst \
    fuzz_zip/stored.zip fuzz_zip/sfx.zip fuzz_zip/comment.zip fuzz_7z/plainheader.7z \
    fuzz_ar/plain.a fuzz_ar/empty.a fuzz_rcc/plain.rcc fuzz_rcc/v1.rcc; do
    cp "$OUT/$f" "$OUT/fuzz_open/${f#*/}"
done

du -sh "$OUT"
find "$OUT" -type f | wc -l
