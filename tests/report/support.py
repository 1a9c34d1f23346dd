"""Shared helpers of the seqbench-report tests: the tool's package on the
path, the captured outputs, and stand-in executables that print in the
programs' formats."""
import os
import stat
import sys
import textwrap

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
TOOLS = os.path.join(SOURCE_DIR, "tools")
TOOL = os.path.join(TOOLS, "seqbench-report")
FIXTURES = os.path.join(HERE, "fixtures")

if TOOLS not in sys.path:
    sys.path.insert(0, TOOLS)


def fixture(name: str) -> bytes:
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return f.read()


# A stand-in executable: prints what the real program prints for its
# arguments, with times that depend only on the case and the size. The
# environment can make it print fault lines (FAKE_FAULT=exe), exit with
# status 3 after its output (FAKE_FAIL=exe,exe...), misprint a label
# (FAKE_GARBLE=exe), take longer (FAKE_SCALE=factor) or sleep before it
# prints (FAKE_SLEEP=seconds). A copy in a directory offset-N takes
# FAKE_SCALE_N times as long, and FAKE_LOG names a file where every run adds
# its path, the length of SEQBENCH_LAYOUT_PAD and its arguments. With
# FAKE_TRACE it writes the CPUs it may run on into a file named by its pid in
# that directory. A measured run knows its round from the name of the raw
# output its standard output goes to (NAME-rN.out): with FAKE_SLOW_ROUNDS,
# a comma list of R or R:EXE, the runs of round R (of EXE only) take 1.5
# times as long; FAKE_JITTER=f moves every time by up to f of itself, drawn
# from the round, the executable, the preload, the case and the size (the
# same in every sweep).
_FAKE = '''#!{python} -S
import math, os, re, sys, time
if os.environ.get("FAKE_TRACE"):
    with open(os.path.join(os.environ["FAKE_TRACE"], str(os.getpid())), "w") as f:
        f.write(" ".join(map(str, sorted(os.sched_getaffinity(0)))) + "\\n")
time.sleep(float(os.environ.get("FAKE_SLEEP", "0")))
HOME = os.path.basename(os.path.dirname(os.path.abspath(__file__)))
if os.environ.get("FAKE_LOG"):
    with open(os.environ["FAKE_LOG"], "a") as log:
        log.write("%s %d %s\\n" % (os.path.abspath(__file__),
                                    len(os.environ.get("SEQBENCH_LAYOUT_PAD", "")),
                                    ",".join(sys.argv[1:])))
try:
    _m = re.search(r"-r([0-9]+)[.]out[.]", os.path.basename(os.readlink("/proc/self/fd/1")))
except OSError:
    _m = None
ROUND = int(_m.group(1)) if _m else None
ROUND_SCALE = 1.0
for item in os.environ.get("FAKE_SLOW_ROUNDS", "").split(","):
    r, _, only = item.partition(":")
    if r and ROUND == int(r) and only in ("", {exe!r}):
        ROUND_SCALE = 1.5
JITTER = float(os.environ.get("FAKE_JITTER", "0"))
LAYOUT_SCALE = float(os.environ.get("FAKE_SCALE_" + HOME[len("offset-"):], "1")
                     if HOME.startswith("offset-") else 1)
sys.path.insert(0, {tools!r})
from seqbench_report.measurement.parse import expected_entries, SIZE_WORD, COUNT_WORD, PIECE
from seqbench_report.core.programs import split_executable
EXE = {exe!r}
program, type_name = split_executable(EXE)
out = sys.stdout.buffer
if sys.argv[1:] == ["-1"]:
    out.write(b"usage> " + program.name.encode() + b" size1 count1\\n")
    sys.exit(1)


def finish():
    # A failing run prints what it measured, then fails.
    if EXE in os.environ.get("FAKE_FAIL", "").split(","):
        sys.stderr.write("not enough memory.\\n")
        sys.exit(3)
    sys.exit(0)


entries = expected_entries(program, sys.argv[1:])
cases = program.cases_for(type_name)

def jitter(k, n):
    if not JITTER or ROUND is None:
        return 1.0
    import random
    draw = random.Random("%d:%s:%s:%d:%d" % (ROUND, EXE, os.environ.get("LD_PRELOAD", ""), k, n))
    return 1.0 + JITTER * draw.uniform(-1.0, 1.0)

def us(k, n):
    return (((k + 1) * 0.01 * n * math.log2(n + 1) + 0.5) * float(os.environ.get("FAKE_SCALE", "1"))
            * LAYOUT_SCALE * ROUND_SCALE * jitter(k, n))

def label(case):
    b = case.label_bytes()
    return b.replace(b"sort", b"sorT", 1) if os.environ.get("FAKE_GARBLE") == EXE else b

if not program.table:
    e = entries[0]
    out.write(SIZE_WORD + b" %d, " % e.size + COUNT_WORD + b" %d\\n" % e.count)
    for k, c in enumerate(cases):
        v = us(k, e.size)
        out.write(label(c) + b":%13.3f" % v + "μ秒".encode("cp932") + b" (%e" % (v / 1e6)
                  + "秒".encode("cp932") + b")\\n")
    finish()
sizeof = {{"int": 4, "double": 8, "string": 32, "smpclass": 64}}[type_name]
out.write(b"\\n%s : sizeof(TYPE)=%dbytes\\n" % (program.name.encode(), sizeof))
for i, e in enumerate(entries):
    out.write(SIZE_WORD + b" %9d, " % e.size + COUNT_WORD + b" %9d\\n" % e.count)
    if os.environ.get("FAKE_FAULT") == EXE and i == 0:
        out.write(b"error 2 : > \\nerror 5\\n")
out.write(b"\\n" + b"%*s ," % (program.label_width, SIZE_WORD))
for e in entries:
    out.write(b"%9d" % e.size + PIECE + b",")
out.write(b"\\n")
if program.name == "seqbench1" and not entries[0].quadratic:
    cases = [c for c in cases if not c.quadratic]
for k, c in enumerate(cases):
    out.write(label(c) + b" ,")
    for e in entries:
        if c.quadratic and not e.quadratic:
            out.write(b"%11s," % b"---")
        else:
            out.write(b"%11.3f," % us(k, e.size))
    out.write(b"\\n")
finish()
'''


def read_text(path: str) -> str:
    with open(path, encoding="utf-8") as f:
        return f.read()


def write_fake_programs(directory: str, exes) -> None:
    for exe in exes:
        path = os.path.join(directory, exe)
        with open(path, "w", encoding="utf-8") as f:
            f.write(_FAKE.format(python=sys.executable, tools=TOOLS, exe=exe))
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
