#!/usr/bin/env python3
"""Checks that a code-offset variant's code lies exactly OFFSET bytes after
the program's: every function that both executables define moves by OFFSET,
save those the linker places ahead of the program's code (the start-up
sections), and the hot sorting loops are among those that move.

  code_offset_addresses.py --nm NM --offset N --hot NAME,... PROGRAM VARIANT

--hot names the sorting functions of which at least one must be among the
moved (compilers inline some of them).

Exit status 0 when they do, 1 with the symbols that do not.
"""
import argparse
import subprocess
import sys



def functions(nm: str, path: str):
    out = subprocess.run([nm, "--defined-only", "-C", path], check=True,
                         capture_output=True, text=True).stdout
    symbols = []
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3 and parts[1] in ("t", "T", "w", "W"):
            symbols.append((parts[1], parts[2], int(parts[0], 16)))
    # A weak symbol may be data: only those among the code count.
    code = [address for kind, _, address in symbols if kind in ("t", "T")]
    low, high = min(code), max(code)
    found = {}
    for kind, name, address in symbols:
        if low <= address <= high:
            found.setdefault(name, set()).add(address)
    # A name defined twice (local functions of two objects) says nothing.
    return {name: addresses.pop() for name, addresses in found.items() if len(addresses) == 1}


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--nm", required=True)
    parser.add_argument("--offset", type=int, required=True)
    parser.add_argument("--hot", required=True)
    parser.add_argument("program")
    parser.add_argument("variant")
    args = parser.parse_args()
    a, b = functions(args.nm, args.program), functions(args.nm, args.variant)
    common = sorted(set(a) & set(b))
    moved = [n for n in common if b[n] - a[n] == args.offset]
    stayed = [n for n in common if b[n] == a[n]]
    wrong = [f"{n}: {a[n]:#x} -> {b[n]:#x}" for n in common
             if b[n] - a[n] not in (0, args.offset)]
    hot = [n for n in moved if any(h in n for h in args.hot.split(","))]
    print(f"{len(common)} functions in both; {len(moved)} moved by {args.offset}, "
          f"{len(stayed)} stayed; hot ones moved: {', '.join(hot[:6]) or 'none'}")
    if args.offset and stayed:
        print("stayed (ahead of the program's code): " + ", ".join(stayed[:10]))
    failed = False
    if wrong:
        print("moved by something else:\n  " + "\n  ".join(wrong[:20]))
        failed = True
    if not hot:
        print("no sorting function moved by the offset")
        failed = True
    if args.offset and len(moved) < 10 * max(1, len(stayed)):
        print("fewer than ten moved functions for each that stayed")
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
