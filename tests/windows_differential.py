#!/usr/bin/env python3
"""Packs the same control files over the same tree with the POSIX baler and
with the Windows baler under wine, and requires the same exit code, standard
output, error stream and bale bytes from both.

The tree is made on the Linux side, so it holds what Win32 names cannot make:
names that end in a dot (zo. beside zo), and entries that differ only in case
(Ab.dat beside ab.dat, Dir/ beside dir/). Each list is drawn from a seeded
random generator: existing paths in random spellings, "..", missing names.

    windows_differential.py POSIX_BALER WINDOWS_BALER WINE [LISTS [SEED]]

WINEPREFIX and the rest of wine's environment come from the caller. Exits 0
when every list gives the same on both, 1 with the first differences shown.
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile

# Every file of the tree; a path ending in "/" is an empty folder.
TREE = [
    "zo.", "zo", "ZO.TXT", "a.dat.", "a.dat", "Ab.dat", "ab.dat",
    "dir./f.", "dir./F", "dir/f.", "Dir/f", "Dir/g.", "dir/x.txt",
    "deep./er./most.", "Sub/x", "sub/y.",
]
MISSING = ["zo..", "none.", "dir./none", "a.da", "deep./er/most."]


def spell(rng, path):
    """`path` with each letter in a random case, often as the list would
    give it (upper case), and now and then a detour through "..": "d/../"."""
    parts = path.split("/")
    out = []
    for k, part in enumerate(parts):
        choice = rng.random()
        if choice < 0.4:
            part = part.upper()
        elif choice < 0.7:
            part = "".join(c.upper() if rng.random() < 0.5 else c.lower() for c in part)
        if k + 1 < len(parts) and rng.random() < 0.2:
            out.append(part + "/..")  # into the folder and back out
        out.append(part)
    separator = "\\" if rng.random() < 0.3 else "/"
    return separator.join(out)


def make_tree(root):
    for path in TREE:
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write((path + "\n").encode() * (1 + len(path) % 3))


def run(program, tree, wine=None):
    command = ([wine] if wine else []) + [program, "list.txt", "../out.bal"]
    done = subprocess.run(command, cwd=tree, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    bale_path = os.path.join(os.path.dirname(tree), "out.bal")
    bale = None
    if os.path.exists(bale_path):
        with open(bale_path, "rb") as f:
            bale = f.read()
        os.remove(bale_path)
    return done.returncode, done.stdout, done.stderr, bale


def main():
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    posix, windows = (os.path.abspath(p) for p in sys.argv[1:3])
    wine = sys.argv[3]
    lists = int(sys.argv[4]) if len(sys.argv) > 4 else 100
    seed = int(sys.argv[5]) if len(sys.argv) > 5 else 31
    rng = random.Random(seed)
    work = tempfile.mkdtemp(prefix="baler-differential-")
    differing = 0
    try:
        tree = os.path.join(work, "tree")
        make_tree(tree)
        pool = [p for p in TREE if not p.endswith("/")]
        for n in range(lists):
            names = [spell(rng, rng.choice(pool)) for _ in range(rng.randint(1, 8))]
            if rng.random() < 0.15:
                names.insert(rng.randrange(len(names) + 1), spell(rng, rng.choice(MISSING)))
            with open(os.path.join(tree, "list.txt"), "w") as f:
                f.write("\n".join(names) + "\n")
            here = run(posix, tree)
            there = run(windows, tree, wine)
            if here != there:
                differing += 1
                if differing <= 3:
                    print("list %d differs: %s" % (n, " ".join(names)))
                    for what, a, b in zip(("exit code", "stdout", "stderr", "bale"), here, there):
                        if a != b:
                            print("  %s\n    POSIX:   %r\n    Windows: %r" % (what, a, b))
    finally:
        shutil.rmtree(work)
    print("%d of %d lists (seed %d) differ between the POSIX and the Windows build" % (differing, lists, seed))
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
