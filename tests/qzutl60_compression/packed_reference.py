#!/usr/bin/env python3
"""Independent reader and writer of the packed stream, built on Python's own zlib.

  packed_reference.py read PACKED OUT    check a packed stream, write its data to OUT
  packed_reference.py write IN PACKED [LEVEL]   pack IN with raw deflate into PACKED
"""
import struct
import sys
import zlib


def read(packed_path, out_path):
    packed = open(packed_path, "rb").read()
    if len(packed) < 12 or packed[:4] != b"\x1f\x8c\x02\x00":
        sys.exit("bad header: %r" % packed[:4])
    (length,) = struct.unpack("<I", packed[4:8])
    inflater = zlib.decompressobj(wbits=-15)
    data = inflater.decompress(packed[8:])
    if not inflater.eof:
        sys.exit("deflate stream does not end")
    trailer = inflater.unused_data
    if len(trailer) != 4:
        sys.exit("trailer is %d bytes, not 4" % len(trailer))
    if len(data) != length:
        sys.exit("header says %d bytes, stream holds %d" % (length, len(data)))
    (crc,) = struct.unpack("<I", trailer)
    if crc != zlib.crc32(data):
        sys.exit("CRC-32 %08x does not match the data's %08x" % (crc, zlib.crc32(data)))
    open(out_path, "wb").write(data)


def write(in_path, packed_path, level):
    data = open(in_path, "rb").read()
    deflater = zlib.compressobj(level, zlib.DEFLATED, -15, 8, zlib.Z_DEFAULT_STRATEGY)
    body = deflater.compress(data) + deflater.flush()
    with open(packed_path, "wb") as out:
        out.write(b"\x1f\x8c\x02\x00" + struct.pack("<I", len(data)) + body)
        out.write(struct.pack("<I", zlib.crc32(data)))


if __name__ == "__main__":
    if sys.argv[1] == "read":
        read(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "write":
        write(sys.argv[2], sys.argv[3], int(sys.argv[4]) if len(sys.argv) > 4 else 6)
    else:
        sys.exit(__doc__)
