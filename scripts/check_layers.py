#!/usr/bin/env python3
"""Checks that every #include "<folder>/..." under src/ goes down the layers
of HACKING.md's picture: a folder includes only the folders below it, so no
include runs upward and the folders form no loop. Prints each include that
breaks the rule and exits 1; tests and test helpers keep the same rule."""
import pathlib
import re
import sys

# Each folder and the folders it may include, as the picture draws them.
BELOW = {
    "util": set(),
    "net": {"util"},
    "package": {"util"},
    "cfg": {"util"},
    "http": {"net", "util"},
    "theme": {"package", "util"},
    "router": {"theme", "http", "net", "cfg", "package", "util"},
    "server": {"router", "theme", "http", "net", "package", "cfg", "util"},
    "cli": {"server", "router", "theme", "http", "net", "package", "cfg", "util"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/', re.MULTILINE)


def loop_in_table():
    """A folder that reaches itself through the table, or None."""
    state = {}

    def visit(folder):
        if state.get(folder) == "open":
            return folder
        if state.get(folder) == "done":
            return None
        state[folder] = "open"
        for lower in BELOW[folder]:
            found = visit(lower)
            if found:
                return found
        state[folder] = "done"
        return None

    for folder in BELOW:
        found = visit(folder)
        if found:
            return found
    return None


def main():
    src = pathlib.Path(__file__).resolve().parent.parent / "src"
    problems = []
    looping = loop_in_table()
    if looping:
        problems.append(f"the table itself loops through {looping}/")
    for folder in sorted(p for p in src.iterdir() if p.is_dir()):
        if folder.name not in BELOW:
            problems.append(f"src/{folder.name}/ is not in scripts/check_layers.py's table")
            continue
        allowed = BELOW[folder.name] | {folder.name}
        for f in sorted(folder.glob("*")):
            if f.suffix not in (".h", ".cpp"):
                continue
            for target in INCLUDE.findall(f.read_text(encoding="utf-8")):
                if target in BELOW and target not in allowed:
                    problems.append(f"{f.relative_to(src.parent)} includes {target}/ (upward)")
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
