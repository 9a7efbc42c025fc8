#!/usr/bin/env python3
"""Independent zlib checks for the engine's CompressBuffer / UncompressBuffer.

  zlib_oracle.py compress IN OUT [IN OUT ...]     zlib stream (level 9) of each IN's bytes into OUT
  zlib_oracle.py decompress IN OUT [IN OUT ...]   bytes of each zlib stream IN into OUT; an invalid
                                                  stream writes no OUT and makes the exit status 1
  zlib_oracle.py bomb OUT MEBIBYTES       a zlib stream of that many MiB of zero bytes

Exit status 0 on success, 1 when the input is not one valid zlib stream, 2 on bad usage.
"""
import sys
import zlib


def main(argv):
    if len(argv) < 3:
        return 2
    mode = argv[1]
    pairs = argv[2:]
    if mode in ("compress", "decompress") and pairs and len(pairs) % 2 == 0:
        status = 0
        for source, target in zip(pairs[0::2], pairs[1::2]):
            with open(source, "rb") as f:
                data = f.read()
            if mode == "compress":
                out = zlib.compress(data, 9)
            else:
                d = zlib.decompressobj()
                try:
                    out = d.decompress(data) + d.flush()
                except zlib.error:
                    status = 1
                    continue
                # One whole stream and nothing after it.
                if not d.eof or d.unused_data:
                    status = 1
                    continue
            with open(target, "wb") as f:
                f.write(out)
        return status
    if mode == "bomb" and len(argv) == 4:
        c = zlib.compressobj(9)
        chunk = bytes(1 << 20)
        with open(argv[2], "wb") as f:
            for _ in range(int(argv[3])):
                f.write(c.compress(chunk))
            f.write(c.flush())
        return 0
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
