#!/usr/bin/env python3
# Writes the hand-made seed inputs (seed-*) of the index and table-file fuzz targets into
# tests/fuzz/corpus-index/ and tests/fuzz/corpus-tablefiles/, where they are checked in beside the
# inputs that fuzz runs found (minimised with -set_cover_merge=1). Run again only when an input
# format changes: python3 tests/fuzz/make_seeds.py
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


def index_seeds(d):
    # A page of each mode (byte 0: 0 page, 1 header, 2 file).
    def page(kind, count, used, entries):
        return bytes([kind]) + struct.pack('<Hiih', count, 0, 0, used) + entries
    keys = [bytes([1, 0x41, 0x42, 0, 0, 0x80, 0, 0, 1]), bytes([1, 0x41, 0x43, 0, 0, 0x80, 0, 0, 2])]
    full = b'\x00\x02' + b'\x01\x41\x42\x80\x00\x00\x01' + struct.pack('<i', 10) + b'\x02\x02\x43\x80\x00\x00\x02' + struct.pack('<i', 20)
    write(d, 'seed-page-full', b'\x00' + struct.pack('<h', 9) + bytes([3, 0]) + page(3, 2, 24, full))
    plain = b''.join(k + struct.pack('<i', n) for k, n in zip(keys, (10, 20)))
    write(d, 'seed-page-none', b'\x00' + struct.pack('<h', 9) + bytes([0, 0]) + page(3, 2, 0, plain))
    hdr = bytearray(4096)
    struct.pack_into('<i', hdr, 0, 1); hdr[8] = 5; struct.pack_into('<i', hdr, 9, 3); hdr[13] = 1
    def desc(name, key, unique, comp, fields, root):
        b = bytearray(120); b[0] = len(name); b[1:1+len(name)] = name
        struct.pack_into('<h', b, 31, key); b[35] = unique; b[36] = comp; b[37] = len(fields)
        for i, f in enumerate(fields): struct.pack_into('<H', b, 54 + 2*i, f)
        struct.pack_into('<i', b, 86, root); return b
    hdr[14:134] = desc(b'', 5, 1, 0, [1], 0)
    hdr[134:254] = desc(b'ndxName', 9, 0, 3, [1], 2)
    hdr[14+31*120:14+32*120] = desc(b'Sys Deleted', 5, 1, 0, [], 0)
    hdr[14+32*120:14+33*120] = desc(b'Sys Text', 68, 1, 3, [], 0)
    write(d, 'seed-header', b'\x01' + bytes(hdr))
    leaf1 = page(2, 1, 13, b'\x00\x02' + keys[0][:3] + keys[0][5:] + struct.pack('<i', 10)).ljust(4096, b'\0')
    leaf2 = page(2, 1, 13, b'\x00\x02' + keys[1][:3] + keys[1][5:] + struct.pack('<i', 20)).ljust(4096, b'\0')
    write(d, 'seed-file', b'\x02' + bytes(hdr) + leaf1 + leaf2)


def tablefile_seeds(d):
    # A sound data file (first byte 0) and a sound BLOB file (first byte 1, block size 64).
    hdr = bytearray(127)
    struct.pack_into('<iIBiiiHHhd', hdr, 0, 1, 512, 5, 0, 4, 3, 13, 1, 0, 0.0)
    desc = bytearray(768)
    struct.pack_into('<H', desc, 0, 1); desc[2:6] = b'\x03Raw'
    desc[84:92] = bytes([9, 0, 3, 0, 3, 0, 9, 0])
    recs = b''.join(bytes([0]) + struct.pack('<ii', n, n) + bytes([1, n, n, n]) for n in (1, 2, 3))
    write(d, 'seed-data', b'\x00' + hdr + desc + recs)
    bh = bytearray(512); struct.pack_into('<iiBii', bh, 0, 1, 0, 5, 0, 4)
    def block(prev, nxt, used, total):
        b = bytearray(64); struct.pack_into('<iiHii', b, 0, prev, nxt, used, 7, total); return bytes(b)
    blocks = block(0, 2, 46, 100) + block(1, 3, 46, 0) + block(2, 0, 8, 0)
    write(d, 'seed-blob', b'\x01\x00\x00' + bh + blocks)


def remote_seeds(d):
    # Byte 0: bit 0 compressed, bits 1-3 the reader, bits 3-7 key and record sizes; then a frame.
    import zlib

    def item(b):
        return struct.pack('<i', len(b)) + b

    def frame(code, payload):
        return struct.pack('<ihi', 10 + len(payload), code, len(payload)) + payload
    texts = b''.join(item(t) for t in (b'u', b'db', b'members', b'f', b'ix', b'detail'))
    write(d, 'seed-error', bytes([0]) + frame(9729, texts))
    write(d, 'seed-error-zlib', bytes([1]) + frame(9729, zlib.compress(texts, 9)))
    state = b''.join(item(struct.pack('<i', n)) for n in (3, 7, 10, 41, 11)) + item(struct.pack('<d', 700000.5)) + \
        item(struct.pack('<i', 10)) + item(b'\x0a') + item(b'\x00') + item(b'\x00')
    write(d, 'seed-state', bytes([2]) + frame(0, state))
    header = bytearray(127); header[8] = 5; header[21] = 20; header[23] = 1
    table = item(b'\x00') + item(b'\x01') + item(bytes(header)) + item(bytes(768)) + item(bytes(64)) + item(bytes(8))
    write(d, 'seed-table', bytes([4]) + frame(0, table))
    params = item(struct.pack('<i', 2)) + item(b'a') + item(b'the') + item(b' ,') + item(b'-')
    write(d, 'seed-textindex', bytes([6]) + frame(0, params))
    cursor = item(struct.pack('<I', 44)) + item(b'result') + b''.join(item(bytes([v])) for v in (0, 1, 1, 1, 0))
    write(d, 'seed-cursor', bytes([8]) + frame(0, cursor))
    descs = item(struct.pack('<H', 2)) + item(bytes(768)) + item(bytes(768))
    write(d, 'seed-fields', bytes([10]) + frame(0, descs))
    value = item(struct.pack('<H', 0)) + item(b'\x07') + item(struct.pack('<i', 5)) + item(b'hello')
    write(d, 'seed-blobvalue', bytes([12]) + frame(0, value))
    write(d, 'seed-hostile-length', bytes([0]) + frame(9729, item(b'u')[:4] + b'\xff\xff\xff\x7f'))


index_seeds(os.path.join(here, 'corpus-index'))
remote_seeds(os.path.join(here, 'corpus-remote'))
tablefile_seeds(os.path.join(here, 'corpus-tablefiles'))
