"""What an ELF file says of itself, read with struct: its GNU build id and
the dynamic loader it names. A file that is not ELF, or is cut short, names
neither."""
import struct
from typing import List, Optional, Tuple

_PT_INTERP, _PT_NOTE, _SHT_NOTE = 3, 4, 7
_NT_GNU_BUILD_ID = 3


def _elf_header(f) -> Optional[Tuple[str, int]]:
    """(byte order for struct, ELF class: 1 or 2) of an open file, or None
    when it is not an ELF file."""
    ident = f.read(16)
    if len(ident) < 16 or ident[:4] != b"\x7fELF" or ident[4] not in (1, 2) \
            or ident[5] not in (1, 2):
        return None
    return ("<" if ident[5] == 1 else ">"), ident[4]


def _segments(f, order: str, elf_class: int) -> List[Tuple[int, int, int, int]]:
    """(type, offset in the file, size in the file, alignment) of each program
    header of an ELF file."""
    f.seek(0)
    header = f.read(64)
    if elf_class == 2:
        phoff = struct.unpack_from(order + "Q", header, 32)[0]
        phentsize, phnum = struct.unpack_from(order + "HH", header, 54)
    else:
        phoff = struct.unpack_from(order + "I", header, 28)[0]
        phentsize, phnum = struct.unpack_from(order + "HH", header, 42)
    f.seek(phoff)
    table = f.read(phentsize * phnum)
    out = []
    for i in range(phnum):
        at = i * phentsize
        if at + phentsize > len(table):
            break
        if elf_class == 2:
            kind, _, offset, _, _, size, _, align = struct.unpack_from(order + "IIQQQQQQ",
                                                                       table, at)
        else:
            kind, offset, _, _, size, _, _, align = struct.unpack_from(order + "IIIIIIII",
                                                                       table, at)
        out.append((kind, offset, size, align))
    return out


def _sections(f, order: str, elf_class: int) -> List[Tuple[int, int, int, int]]:
    """(type, offset, size, alignment) of each section header."""
    f.seek(0)
    header = f.read(64)
    if elf_class == 2:
        shoff = struct.unpack_from(order + "Q", header, 40)[0]
        shentsize, shnum = struct.unpack_from(order + "HH", header, 58)
    else:
        shoff = struct.unpack_from(order + "I", header, 32)[0]
        shentsize, shnum = struct.unpack_from(order + "HH", header, 46)
    if not shoff or not shnum:
        return []
    f.seek(shoff)
    table = f.read(shentsize * shnum)
    out = []
    for i in range(shnum):
        at = i * shentsize
        if at + shentsize > len(table):
            break
        if elf_class == 2:
            _, kind, _, _, offset, size, _, _, align, _ = struct.unpack_from(
                order + "IIQQQQIIQQ", table, at)
        else:
            _, kind, _, _, offset, size, _, _, align, _ = struct.unpack_from(
                order + "IIIIIIIIII", table, at)
        out.append((kind, offset, size, align))
    return out


def _notes(data: bytes, order: str, align: int):
    """(name, type, descriptor) of each note in a note segment or section;
    name and descriptor are padded to the note's alignment (8 in a segment
    aligned so, 4 otherwise)."""
    step = 8 if align == 8 else 4
    at = 0
    while at + 12 <= len(data):
        namesz, descsz, kind = struct.unpack_from(order + "III", data, at)
        at += 12
        name = data[at:at + namesz].rstrip(b"\0")
        at += -(-namesz // step) * step
        desc = data[at:at + descsz]
        at += -(-descsz // step) * step
        if len(desc) < descsz:
            return
        yield name, kind, desc


def build_id(path: str) -> Optional[str]:
    """The GNU build id of an ELF file (the descriptor of its
    .note.gnu.build-id note, in hex), from its note segments or, where a file
    has none, its note sections; None for a file that is not ELF or has no
    build id. The linker computes it from the file's contents, so two files
    with one build id are one build."""
    try:
        with open(path, "rb") as f:
            kind = _elf_header(f)
            if kind is None:
                return None
            order, elf_class = kind
            try:
                places = [s for s in _segments(f, order, elf_class) if s[0] == _PT_NOTE]
                places += [s for s in _sections(f, order, elf_class) if s[0] == _SHT_NOTE]
            except struct.error:
                return None
            for _, offset, size, align in places:
                f.seek(offset)
                for name, note, desc in _notes(f.read(size), order, align):
                    if name == b"GNU" and note == _NT_GNU_BUILD_ID and desc:
                        return desc.hex()
    except OSError:
        return None
    return None


def interpreter(path: str) -> Optional[str]:
    """The dynamic loader an ELF program names (PT_INTERP), or None."""
    try:
        with open(path, "rb") as f:
            kind = _elf_header(f)
            if kind is None:
                return None
            for segment, offset, size, _ in _segments(f, *kind):
                if segment == _PT_INTERP:
                    f.seek(offset)
                    return f.read(size).rstrip(b"\0").decode("utf-8", "replace")
    except (OSError, struct.error):
        return None
    return None
