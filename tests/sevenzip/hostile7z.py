#!/usr/bin/env python3
"""Writes crafted 7z archives for the reader's hostile-input checks.

    hostile7z.py KIND OUT [SCALE]

Kinds (SCALE sets the count the header claims or holds):
  streams-order    kUnpackInfo, kSubStreamsInfo, then a second kUnpackInfo
                   with fewer folders (134 bytes)
  streams-more     the same with a second kUnpackInfo of more folders
  numstreams-twice kNumUnpackStream given twice in one substreams block
  file-count       an LZMA2 header of SCALE bytes of padding that claims
                   eight files per byte
  folders          SCALE Copy folders of nothing, no files
  substreams       one folder split into SCALE substreams, no files
  empty-entries    SCALE empty entries (every tenth a directory) in an
                   LZMA2 header, named d000000/f0000001 and so on, with
                   times and attributes
  empty-flat       SCALE empty files f0000000... in the root, names only

The header of every archive is checked by its CRCs as a reader would.
"""
import lzma
import struct
import sys
import zlib

K_END, K_HEADER, K_MAIN, K_FILES, K_PACK, K_UNPACK, K_SUB = 0, 1, 4, 5, 6, 7, 8
K_SIZE, K_CRC, K_FOLDER, K_UNPACK_SIZE, K_NUM_STREAMS = 9, 10, 11, 12, 13
K_EMPTY_STREAM, K_EMPTY_FILE, K_NAME, K_MTIME, K_ATTRIB = 14, 15, 17, 20, 21
K_ENCODED, K_DUMMY = 23, 25


def number(v):
    """The header's variable-length number."""
    for extra in range(9):
        if extra == 8 or v < (1 << (7 * (extra + 1))):
            break
    if extra == 8:
        return b"\xff" + struct.pack("<Q", v)
    mask = (0xFF00 >> extra) & 0xFF
    high = v >> (8 * extra)
    return bytes([mask | high]) + v.to_bytes(8, "little")[:extra]


def start_header(offset, header):
    fields = struct.pack("<QQI", offset, len(header), zlib.crc32(header))
    return b"7z\xbc\xaf\x27\x1c\x00\x04" + struct.pack("<I", zlib.crc32(fields)) + fields


def plain(header, packed=b""):
    return start_header(len(packed), header) + packed + header


def encoded(header, packed=b""):
    """The header LZMA2-compressed behind the packed data, as writers do."""
    dict_byte = 22  # 8 MiB
    comp = lzma.compress(header, format=lzma.FORMAT_RAW,
                         filters=[{"id": lzma.FILTER_LZMA2, "dict_size": 1 << 23}])
    small = (bytes([K_ENCODED, K_PACK]) + number(len(packed)) + number(1) + bytes([K_SIZE]) +
             number(len(comp)) + bytes([K_END, K_UNPACK, K_FOLDER, 1, 0, 1, 0x21, 0x21, 1,
                                        dict_byte, K_UNPACK_SIZE]) +
             number(len(header)) + bytes([K_CRC, 1]) + struct.pack("<I", zlib.crc32(header)) +
             bytes([K_END, K_END]))
    return start_header(len(packed) + len(comp), small) + packed + comp + small


def copy_folders(n):
    return bytes([K_UNPACK, K_FOLDER]) + number(n) + b"\x00" + b"\x01\x01\x00" * n


def streams_order(fewer):
    # Two Copy folders of one byte each, split 1 + 1 by the substreams, and
    # then a second folder list of one folder (or of three).
    second = 1 if fewer else 3
    streams = (bytes([K_MAIN, K_PACK, 0, 2, K_SIZE, 1, 1, K_END]) + copy_folders(2) +
               bytes([K_UNPACK_SIZE, 1, 1, K_END]) +
               bytes([K_SUB, K_NUM_STREAMS, 1, 1, K_END]) + copy_folders(second) +
               bytes([K_UNPACK_SIZE]) + b"\x01" * second + bytes([K_END, K_END]))
    names = "a".encode("utf-16-le") + b"\0\0" + "b".encode("utf-16-le") + b"\0\0"
    files = bytes([K_FILES, 2, K_NAME]) + number(1 + len(names)) + b"\x00" + names
    # Padding in the files information brings the archive to 134 bytes.
    pad = 134 - 32 - 2 - (1 + len(streams) + len(files) + 2) - 2
    files += bytes([K_DUMMY]) + number(pad) + b"\x00" * pad
    return plain(bytes([K_HEADER]) + streams + files + bytes([K_END, K_END]), b"xy")


def numstreams_twice():
    streams = (bytes([K_MAIN, K_PACK, 0, 1, K_SIZE, 2, K_END]) + copy_folders(1) +
               bytes([K_UNPACK_SIZE, 2, K_END]) +
               bytes([K_SUB, K_NUM_STREAMS, 2, K_NUM_STREAMS, 0, K_SIZE, 1, K_END, K_END]))
    names = "a".encode("utf-16-le") + b"\0\0" + "b".encode("utf-16-le") + b"\0\0"
    files = bytes([K_FILES, 2, K_NAME]) + number(1 + len(names)) + b"\x00" + names
    return plain(bytes([K_HEADER]) + streams + files + bytes([K_END, K_END]), b"xy")


def file_count(size):
    body = bytes([K_DUMMY]) + number(size) + b"\x00" * size
    header = bytes([K_HEADER, K_FILES]) + number(8 * size) + body + bytes([K_END, K_END])
    return encoded(header)


def folders(n):
    header = (bytes([K_HEADER, K_MAIN, K_PACK, 0]) + number(n) + bytes([K_SIZE]) + b"\x00" * n +
              bytes([K_END]) + copy_folders(n) + bytes([K_UNPACK_SIZE]) + b"\x00" * n +
              bytes([K_END, K_END, K_END]))
    return encoded(header)


def substreams(n):
    header = (bytes([K_HEADER, K_MAIN, K_PACK, 0, 1, K_SIZE, 0, K_END]) + copy_folders(1) +
              bytes([K_UNPACK_SIZE, 0, K_END, K_SUB, K_NUM_STREAMS]) + number(n) +
              bytes([K_SIZE]) + b"\x00" * (n - 1) + bytes([K_END, K_END, K_END]))
    return encoded(header)


def empty_flat(n):
    flags = b"\xff" * ((n + 7) // 8)
    names = bytearray()
    for i in range(n):
        names += ("f%07d" % i).encode("utf-16-le") + b"\0\0"
    header = (bytes([K_HEADER, K_FILES]) + number(n) +
              bytes([K_EMPTY_STREAM]) + number(len(flags)) + flags +
              bytes([K_EMPTY_FILE]) + number(len(flags)) + flags +
              bytes([K_NAME]) + number(1 + len(names)) + b"\x00" + names +
              bytes([K_END, K_END]))
    return encoded(bytes(header))


def empty_entries(n):
    flags = bytearray((n + 7) // 8)
    empty_file = []
    names = bytearray()
    attrib = bytearray()
    for i in range(n):
        flags[i // 8] |= 0x80 >> (i % 8)
        is_dir = i % 10 == 0
        empty_file.append(not is_dir)
        name = "d%06d" % (i // 10) if is_dir else "d%06d/f%07d" % (i // 10, i)
        names += name.encode("utf-16-le") + b"\0\0"
        mode = 0o40755 if is_dir else 0o100644
        attrib += struct.pack("<I", (0x10 if is_dir else 0x20) | 0x8000 | (mode << 16))
    ef = bytearray((n + 7) // 8)
    for i, f in enumerate(empty_file):
        if f:
            ef[i // 8] |= 0x80 >> (i % 8)
    mtime = struct.pack("<Q", 132000000000000000) * n
    header = (bytes([K_HEADER, K_FILES]) + number(n) +
              bytes([K_EMPTY_STREAM]) + number(len(flags)) + flags +
              bytes([K_EMPTY_FILE]) + number(len(ef)) + ef +
              bytes([K_NAME]) + number(1 + len(names)) + b"\x00" + names +
              bytes([K_MTIME]) + number(2 + len(mtime)) + b"\x01\x00" + mtime +
              bytes([K_ATTRIB]) + number(2 + len(attrib)) + b"\x01\x00" + attrib +
              bytes([K_END, K_END]))
    return encoded(bytes(header))


def main():
    kind, out = sys.argv[1], sys.argv[2]
    scale = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    makers = {
        "streams-order": lambda: streams_order(True),
        "streams-more": lambda: streams_order(False),
        "numstreams-twice": numstreams_twice,
        "file-count": lambda: file_count(scale or 1 << 20),
        "folders": lambda: folders(scale or 1 << 16),
        "substreams": lambda: substreams(scale or 1 << 16),
        "empty-entries": lambda: empty_entries(scale or 1000),
        "empty-flat": lambda: empty_flat(scale or 1000),
    }
    with open(out, "wb") as f:
        f.write(makers[kind]())


if __name__ == "__main__":
    main()
