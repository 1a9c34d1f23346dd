#!/usr/bin/env python3
"""Checks that debug information leaves a program's code as it is: the
.text section of the program as built (with -g) holds the same bytes as
that of the same sources built with -g0, and the first does carry the
debug information (a .debug_line section) that the second lacks.

  debug_info_code.py --objcopy OBJCOPY --readelf READELF WITH WITHOUT

Exit status 0 when they match, 1 with where they first differ.
"""
import argparse
import os
import subprocess
import sys
import tempfile


def text_of(objcopy: str, path: str, tmp: str) -> bytes:
    out = os.path.join(tmp, os.path.basename(path) + ".text")
    subprocess.run([objcopy, "-O", "binary", "--only-section=.text", path, out], check=True)
    with open(out, "rb") as f:
        return f.read()


def has_lines(readelf: str, path: str) -> bool:
    out = subprocess.run([readelf, "-S", "-W", path], check=True, capture_output=True,
                         text=True).stdout
    return ".debug_line " in out


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--objcopy", required=True)
    parser.add_argument("--readelf", required=True)
    parser.add_argument("with_debug")
    parser.add_argument("without_debug")
    args = parser.parse_args()
    problems = []
    if not has_lines(args.readelf, args.with_debug):
        problems.append(f"{args.with_debug} has no .debug_line section: built without -g")
    if has_lines(args.readelf, args.without_debug):
        problems.append(f"{args.without_debug} has a .debug_line section: -g0 did not reach it")
    with tempfile.TemporaryDirectory() as tmp:
        a = text_of(args.objcopy, args.with_debug, tmp)
        b = text_of(args.objcopy, args.without_debug, tmp)
    if not a:
        problems.append(f"{args.with_debug}: no .text")
    elif a != b:
        at = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
        problems.append(f".text differs: {len(a)} bytes with -g, {len(b)} without, "
                        f"first at byte {at}")
    for line in problems:
        print(line)
    if not problems:
        print(f".text identical with and without -g ({len(a)} bytes)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
