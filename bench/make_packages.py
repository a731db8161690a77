#!/usr/bin/env python3
"""Writes one theme tree as both package formats, the same bytes each time:
a ZIP (deflated) and a tar.gz, each just under the 64 MiB upload cap with the
default figures. The tree has the shape of a real theme: a manifest, an entry
page and FILES files under www/static/ in 40 folders, about four fifths of the bytes
text (styles, scripts; deflate takes them to about a third) and a fifth
incompressible (images, fonts), file sizes spread from 1 KiB to 512 KiB.

    make_packages.py OUT_PREFIX [FILES] [UNPACKED_MIB]

writes OUT_PREFIX.zip and OUT_PREFIX.tar.gz and prints their sizes."""
import gzip
import io
import random
import sys
import tarfile
import zipfile

prefix = sys.argv[1]
files = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
unpacked = (int(sys.argv[3]) if len(sys.argv) > 3 else 127) << 20

rng = random.Random(24)
alphabet = 'abcdefghijklmnopqrstuvwxyz{};:.#()=-'
words = [''.join(rng.choice(alphabet) for _ in range(rng.randint(2, 10))) for _ in range(1000)]
corpus = ' '.join(rng.choices(words, k=1_600_000)).encode()  # about 10 MiB of "source"

# Sizes: log-uniform between 1 KiB and 512 KiB, scaled to the unpacked total.
raw = [2 ** rng.uniform(10, 19) for _ in range(files)]
scale = (unpacked - 64 * 1024) / sum(raw)
sizes = [max(1, int(s * scale)) for s in raw]

FIXED_TIME = (2024, 1, 1, 0, 0, 0)
FIXED_MTIME = 1704067200


def entries():
    yield 'theme/', None
    yield 'theme/theme.json', b'{"name":"bench","version":"1.0.0"}\n'
    yield 'theme/www/', None
    yield 'theme/www/index.html', b'<!doctype html><title>bench</title>\n'
    yield 'theme/www/static/', None
    for i, n in enumerate(sizes):
        folder = 'theme/www/static/part%02d/' % (i % 40)
        if i < 40:
            yield folder, None
        if rng.random() < 0.22:
            yield folder + 'media%04d.bin' % i, rng.randbytes(n)
        else:
            at = rng.randrange(0, len(corpus) - n)
            yield folder + 'code%04d.js' % i, corpus[at:at + n]


with open(prefix + '.zip', 'wb') as zf, open(prefix + '.tar.gz', 'wb') as gf:
    z = zipfile.ZipFile(zf, 'w', compression=zipfile.ZIP_DEFLATED, compresslevel=6)
    gz = gzip.GzipFile(filename='', fileobj=gf, mode='wb', compresslevel=6, mtime=0)
    t = tarfile.open(fileobj=gz, mode='w', format=tarfile.GNU_FORMAT)
    for name, data in entries():
        zi = zipfile.ZipInfo(name, FIXED_TIME)
        ti = tarfile.TarInfo(name.rstrip('/'))
        ti.mtime, ti.uname, ti.gname = FIXED_MTIME, 'root', 'root'
        if data is None:
            zi.external_attr = (0o40755 << 16) | 0x10
            z.writestr(zi, b'')
            ti.type, ti.mode = tarfile.DIRTYPE, 0o755
            t.addfile(ti)
        else:
            zi.external_attr = 0o100644 << 16
            zi.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(zi, data)
            ti.size, ti.mode = len(data), 0o644
            t.addfile(ti, io.BytesIO(data))
    z.close()
    t.close()
    gz.close()

for suffix in ('.zip', '.tar.gz'):
    with open(prefix + suffix, 'rb') as f:
        f.seek(0, 2)
        print(prefix + suffix, f.tell())
