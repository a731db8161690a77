#!/usr/bin/env python3
"""Writes a ZIP theme package of about the given size in MiB: many small
text files (pages, styles, scripts) and a few large incompressible ones
(images, fonts), the shape of a real theme."""
import os
import random
import sys
import zipfile

out, mib = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 64
rng = random.Random(1)
words = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz{};:.#') for _ in range(rng.randint(2, 9)))
         for _ in range(2000)]
with zipfile.ZipFile(out, 'w', compression=zipfile.ZIP_DEFLATED) as z:
    z.writestr('theme/theme.json', '{"name":"bench"}')
    z.writestr('theme/www/index.html', '<html></html>')
    for i in range(6000):
        n = rng.randint(200, 12000)
        text = ' '.join(rng.choice(words) for _ in range(n // 5))
        z.writestr(f'theme/www/static/part{i // 500}/file{i}.js', text)
    z.fp.flush()
    # Room for the central directory (about 80 bytes an entry) at the end.
    left = mib * 1024 * 1024 - z.fp.tell() - 6006 * 100
    for i in range(4):
        z.writestr(f'theme/www/static/media/blob{i}.bin', rng.randbytes(left // 4))
print(out, os.path.getsize(out))
