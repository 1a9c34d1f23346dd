"""Whether two object files of a library need each other's symbols.

  object_circles.py NM OBJECT...

Each object's undefined symbols are looked up among the others' defined
ones (nm). Two objects that each need a symbol of the other are a circle:
neither can be understood, tested or replaced without the other. Prints
each object's needs, and each circle; exit status 1 when there is one.
"""
import os
import subprocess
import sys


def symbols(nm, path, *options):
    out = subprocess.run([nm, *options, path], capture_output=True, text=True,
                         check=True).stdout
    found = set()
    for line in out.splitlines():
        fields = line.split()
        if not fields:
            continue
        # "U name" for an undefined symbol; "ADDRESS TYPE name" for a defined one.
        if options == ("-u",):
            found.add(fields[-1])
        elif len(fields) >= 3 and fields[1] in "TDBRVWu":
            found.add(fields[2])
    return found


def main(argv):
    nm, objects = argv[1], argv[2:]
    name = {o: os.path.basename(o).split(".")[0] for o in objects}
    defined = {o: symbols(nm, o, "--defined-only", "-g") for o in objects}
    needed = {o: symbols(nm, o, "-u") for o in objects}
    needs = {o: {p for p in objects if p != o and needed[o] & defined[p]} for o in objects}
    for o in objects:
        print(f"{name[o]} needs: {', '.join(sorted(name[p] for p in needs[o])) or 'nothing'}")
    circles = sorted({tuple(sorted((name[o], name[p]))) for o in objects for p in needs[o]
                      if o in needs[p]})
    for a, b in circles:
        print(f"circle: {a} and {b} need each other")
    return 1 if circles else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
