#!/usr/bin/env python3
"""Checks that a code-offset variant's code lies exactly OFFSET bytes after
that of the variant at offset 0: every function that both executables define
moves by OFFSET, save those the linker places ahead of the program's code
(the start-up sections), and the hot sorting loops are among those that
move. The padding of both begins on a page boundary.

  code_offset_addresses.py --nm NM --offset N --page P --hot NAME,... BASE VARIANT

--hot names the sorting functions of which at least one must be among the
moved (compilers inline some of them).

Exit status 0 when they do, 1 with the symbols that do not.
"""
import argparse
import subprocess
import sys



def symbols_of(nm: str, path: str):
    out = subprocess.run([nm, "--defined-only", "-C", path], check=True,
                         capture_output=True, text=True).stdout
    return out.splitlines()


def padding_starts(lines):
    """The addresses of the padding labels, seqbench_code_offset_N."""
    return [int(line.split(" ", 2)[0], 16) for line in lines
            if line.split(" ")[-1].startswith("seqbench_code_offset_")]


def functions(lines):
    symbols = []
    for line in lines:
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
    parser.add_argument("--page", type=int, required=True)
    parser.add_argument("--hot", required=True)
    parser.add_argument("base")
    parser.add_argument("variant")
    args = parser.parse_args()
    base, variant = symbols_of(args.nm, args.base), symbols_of(args.nm, args.variant)
    failed = False
    for path, lines in ((args.base, base), (args.variant, variant)):
        starts = padding_starts(lines)
        if len(starts) != 1 or starts[0] % args.page:
            print(f"{path}: the padding does not begin on a {args.page}-byte page: "
                  + (", ".join(f"{s:#x}" for s in starts) or "no padding label"))
            failed = True
    a, b = functions(base), functions(variant)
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
