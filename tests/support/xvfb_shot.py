"""Starts a program on the X server of xvfb-run, grabs the screen once the program has drawn
something, writes it as PNG and closes the program with TERM.

Usage (inside xvfb-run started with "-fbdir <dir>"):
  xvfb_shot.py <fbdir> <png> <program> [arguments...]
Exit: the program's exit code after TERM; 3 when the screen stayed blank for 30 s.
With VORN_SHOT_TITLES set to a file name, the window tree (xwininfo -root -tree: every window's
title) is written there once the shot is taken.
"""
import os
import signal
import struct
import subprocess
import sys
import time
import zlib


def read_xwd(path):
    """The screen of Xvfb's frame-buffer file (XWD, ZPixmap, 32 bits a pixel) as RGB rows."""
    data = open(path, "rb").read()
    fields = struct.unpack(">25I", data[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    ncolors = fields[19]
    if bits_per_pixel != 32:
        raise SystemExit("unexpected depth %d" % bits_per_pixel)
    start = header_size + ncolors * 12
    rows = []
    for y in range(height):
        line = data[start + y * bytes_per_line: start + y * bytes_per_line + width * 4]
        if byte_order == 0:  # least significant byte first: B G R x
            rgb = bytearray()
            for x in range(0, len(line), 4):
                rgb += bytes((line[x + 2], line[x + 1], line[x]))
        else:
            rgb = bytearray()
            for x in range(0, len(line), 4):
                rgb += bytes((line[x + 1], line[x + 2], line[x + 3]))
        rows.append(bytes(rgb))
    return width, height, rows


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    raw = b"".join(b"\x00" + row for row in rows)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def main():
    fbdir, png, program = sys.argv[1], sys.argv[2], sys.argv[3:]
    proc = subprocess.Popen(program)
    screen = os.path.join(fbdir, "Xvfb_screen0")
    deadline = time.time() + 30
    shot = None
    while time.time() < deadline and proc.poll() is None:
        time.sleep(0.3)
        width, height, rows = read_xwd(screen)
        if len(set(rows)) > 20:  # many different lines: a window with content
            time.sleep(0.5)  # let it finish painting
            shot = read_xwd(screen)
            break
    if shot:
        write_png(png, *shot)
        titles = os.environ.get("VORN_SHOT_TITLES")
        if titles:
            with open(titles, "w") as out:
                subprocess.run(["xwininfo", "-root", "-tree"], stdout=out, stderr=subprocess.STDOUT, check=False)
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
    code = proc.wait(timeout=30)
    sys.exit(code if shot else 3)


if __name__ == "__main__":
    main()
