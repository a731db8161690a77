#!/usr/bin/env python3
"""Writes the seeds of split_fuzz into fuzz/split_corpus: sixteen bytes of
choices (zeros pick large reads, one damaged byte right after the restart
point and a true gzip trailer), then a payload. The test command runs each
seed once and then fuzzes from small inputs. The seeds inflate past the
4 MiB split threshold from a few KiB, in small blocks (zlib's memLevel 1
ends a block every 128 symbols), so the restart falls far into the stream
and RestartFinder finds its half-way point."""
import os
import zlib

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "split_corpus")
os.makedirs(here, exist_ok=True)


def raw_deflate(data, level, mem_level, strategy=zlib.Z_DEFAULT_STRATEGY):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, mem_level, strategy)
    return c.compress(data) + c.flush()


def text(n):
    words = [b"theme ", b"www/static/", b"index.html ", b"{color:#fff}", b"\n", b"app.js"]
    out, i = bytearray(), 0
    while len(out) < n:
        out += words[(i * 7 + i // 5) % len(words)]
        i += 1
    return bytes(out[:n])


def runs(n):
    out, i = bytearray(), 0
    while len(out) < n:
        out += bytes([97 + i % 7]) * (2000 + i * 389 % 4000)
        i += 1
    return bytes(out[:n])


def choices(*picked):
    return bytes(picked) + bytes(16 - len(picked))


seeds = {
    # The first byte even: the payload is taken as a raw deflate stream.
    "raw-zeros-5m": choices(0) + raw_deflate(bytes(5 << 20), 9, 1),
    "raw-text-6m": choices(0) + raw_deflate(text(6 << 20), 6, 1),
    "raw-runs-5m": choices(0) + raw_deflate(runs(5 << 20), 1, 1, zlib.Z_RLE),
    # 0xff: zlib compresses the payload repeated to (next byte % 6 + 3) MiB,
    # then level, strategy, memLevel, chunk, flushes.
    "zlib-5m": choices(0xFF, 2, 6, 0, 0, 0, 0, 0) + text(3000),
    "zlib-7m-fixed-flushes": choices(0xFF, 4, 9, 4, 1, 0x10, 0, 0x9C) + text(1500),
    # Odd: the payload compressed as it is, here with sync and full flushes.
    "zlib-small-flushes": choices(1, 9, 0, 0, 0, 200, 0xE6) + text(30000),
}
for name, data in seeds.items():
    assert len(data) <= 65536, name
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)
    print(name, len(data))
