#!/usr/bin/env python3
"""Packs the sample themes under examples/themes, or with --skins the sample
skins under examples/skins (the release archive's samples), as .vtheme
packages.

    tools/sandbox/pack_themes.py [--skins] OUTDIR [NAME...]

Both package formats are made: a ZIP with theme.json at the package root, a
gzip-compressed tar with everything inside one top-level directory (the two
layouts a package may have), and a ZIP with a top-level directory. Entries are
only directories and regular files, in sorted order with a fixed time stamp,
so the same sources always give the same bytes.
"""

import gzip
import io
import os
import sys
import tarfile
import zipfile

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
THEMES = os.path.join(REPO, "examples", "themes")
SKINS = os.path.join(REPO, "examples", "skins")
STAMP = (2024, 1, 1, 0, 0, 0)
STAMP_EPOCH = 1704067200

# theme or skin -> (format, inside a top-level directory); each set holds
# all three layouts.
FORMATS = {
    "aurora": ("zip", False),
    "paper": ("tar.gz", True),
    "sakura": ("zip", True),
    "dark": ("zip", False),
    "large-text": ("tar.gz", True),
    "compact": ("zip", True),
}


def source_dir(name):
    """The directory of the sample theme or skin name."""
    for parent in (THEMES, SKINS):
        if os.path.isfile(os.path.join(parent, name, "theme.json")):
            return os.path.join(parent, name)
    raise FileNotFoundError("no sample theme or skin named %r" % name)


def walk(src):
    """(relative path, is directory) for every entry below src, sorted."""
    out = []
    for dirpath, dirnames, filenames in os.walk(src):
        dirnames.sort()
        rel_dir = os.path.relpath(dirpath, src)
        if rel_dir != ".":
            out.append((rel_dir.replace(os.sep, "/"), True))
        for name in sorted(filenames):
            rel = os.path.normpath(os.path.join(rel_dir, name)).replace(os.sep, "/")
            out.append((rel, False))
    return sorted(out)


def pack_zip(src, dst, prefix):
    with zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as z:
        for rel, is_dir in walk(src):
            name = prefix + rel + ("/" if is_dir else "")
            info = zipfile.ZipInfo(name, STAMP)
            info.create_system = 3  # Unix, so the mode below is read
            if is_dir:
                info.external_attr = (0o40755 << 16) | 0x10
                z.writestr(info, b"")
            else:
                info.external_attr = 0o100644 << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                with open(os.path.join(src, rel), "rb") as f:
                    z.writestr(info, f.read())


def pack_tar_gz(src, dst, prefix):
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.PAX_FORMAT) as t:
        entries = ([(prefix.rstrip("/"), True)] if prefix else []) + \
                  [(prefix + rel, is_dir) for rel, is_dir in walk(src)]
        for name, is_dir in entries:
            info = tarfile.TarInfo(name)
            info.mtime = STAMP_EPOCH
            info.uname = info.gname = "root"
            if is_dir:
                info.type, info.mode = tarfile.DIRTYPE, 0o755
                t.addfile(info)
            else:
                path = os.path.join(src, name[len(prefix):])
                info.mode, info.size = 0o644, os.path.getsize(path)
                with open(path, "rb") as f:
                    t.addfile(info, f)
    with open(dst, "wb") as out, gzip.GzipFile(fileobj=out, mode="wb", mtime=STAMP_EPOCH) as gz:
        gz.write(raw.getvalue())


def pack(name, outdir):
    """Packs one sample theme or skin; returns the package path."""
    fmt, nested = FORMATS.get(name, ("zip", False))
    src = source_dir(name)
    dst = os.path.join(outdir, name + ".vtheme")
    prefix = name + "/" if nested else ""
    (pack_zip if fmt == "zip" else pack_tar_gz)(src, dst, prefix)
    return dst


def main(argv):
    args = argv[1:]
    parent = THEMES
    if args[:1] == ["--skins"]:
        parent = SKINS
        args = args[1:]
    if not args or args[0].startswith("-"):
        sys.stderr.write(__doc__)
        return 2
    outdir = args[0]
    os.makedirs(outdir, exist_ok=True)
    names = args[1:] or sorted(n for n in os.listdir(parent)
                               if os.path.isfile(os.path.join(parent, n, "theme.json")))
    for name in names:
        print(pack(name, outdir))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
