"""Function names as a C++ reader writes them, from the demangled names
callgrind writes in its records.

callgrind names every function as the demangler spells it: libstdc++'s
inline namespace (std::__cxx11::), every default template argument
(std::allocator<T>, std::char_traits<char>), the iterator class behind
std::vector<T>::iterator, the return type of every function template and
the template arguments that the parameter list shows anyway. A name here
keeps what tells the function from its neighbours and drops the rest:

  void quick_sort<__gnu_cxx::__normal_iterator<int*, std::vector<int,
  std::allocator<int> > >, std::less<int> >(...)  reads
  quick_sort(std::vector<int>::iterator, std::vector<int>::iterator, std::less<int>)

The compiler's copies of one function (a clone "[clone .isra.0]", a part
"msort.part.0") and callgrind's levels of one recursion ("'2") are the same
source function: base_name gives the name they share, so that their costs
add up under it.
"""
import re
from typing import List

# callgrind's recursion level ("'2") and the compiler's clones and parts.
_LEVEL = re.compile(r"'\d+$")
_CLONE = re.compile(r"(?: \[clone [^\]]*\])+$")
# The symbol version glibc's functions carry ("clock_gettime@@GLIBC_2.17").
_VERSION = re.compile(r"@@?[A-Za-z_]+[\d.]*$")
_PART = re.compile(r"(?<=\w)(?:\.(?:part|constprop|isra|cold|lto_priv)\.\d+)+$")

# Operator names hold brackets that are not brackets of the name: they are
# set aside while the name is taken apart.
_OPERATOR = re.compile(r"operator(?: (?:new|delete)(?:\[\])?|\(\)|\[\]|<<=|>>=|<=>|<<|>>|<=|>=|->\*|->|<|>)")
_OPEN, _CLOSE = "<({[", ">)}]"

# Class templates whose trailing default arguments a reader leaves out.
_DEFAULTED = {"std::vector", "std::list", "std::deque", "std::forward_list", "std::set",
              "std::multiset", "std::map", "std::multimap", "std::basic_string",
              "std::unordered_set", "std::unordered_map"}
_ORDERED = {"std::set", "std::multiset", "std::map", "std::multimap"}
_STRINGS = {"char": "std::string", "wchar_t": "std::wstring", "char16_t": "std::u16string",
            "char32_t": "std::u32string"}
# libstdc++'s wrappers of a sort's comparison: the comparator itself, or,
# without one, operator< (std::less<>).
_WRAPPERS = ("__gnu_cxx::__ops::_Iter_comp_iter", "__gnu_cxx::__ops::_Val_comp_iter",
             "__gnu_cxx::__ops::_Iter_comp_val")
_LESS_WRAPPERS = ("__gnu_cxx::__ops::_Iter_less_iter", "__gnu_cxx::__ops::_Val_less_iter",
                  "__gnu_cxx::__ops::_Iter_less_val")


def base_name(raw: str) -> str:
    """The name of the source function a callgrind name stands for: without
    the recursion level and the compiler's clone suffixes."""
    name = _LEVEL.sub("", raw.strip())
    name = _CLONE.sub("", name)
    return _PART.sub("", _VERSION.sub("", name))


def short_name(raw: str) -> str:
    """The name as a C++ reader writes it (see the module's text)."""
    name = base_name(raw)
    operators: List[str] = []

    def keep(m):
        operators.append(m.group(0))
        return f"\x00{len(operators) - 1}\x00"

    name = name.replace("(anonymous namespace)", "\x01")
    name = _OPERATOR.sub(keep, name)
    name = name.replace("std::__cxx11::", "std::")
    name = _rewrite(name)
    for wrapper in _LESS_WRAPPERS:
        name = name.replace(wrapper, "std::less<>")
    name = _drop_return_type(name)
    name = _drop_repeated_arguments(name)
    name = _const_first(name)
    name = name.replace("\x01", "(anonymous namespace)")
    return re.sub("\x00(\\d+)\x00", lambda m: operators[int(m.group(1))], name)


def _match(text: str, start: int) -> int:
    """The index of the bracket that closes the one at start."""
    depth = 0
    for i in range(start, len(text)):
        c = text[i]
        if c in _OPEN:
            depth += 1
        elif c in _CLOSE:
            depth -= 1
            if depth == 0:
                return i
    return len(text) - 1


def _split(text: str) -> List[str]:
    """The arguments of a bracket's text, split at its own commas."""
    parts, depth, start = [], 0, 0
    for i, c in enumerate(text):
        if c in _OPEN:
            depth += 1
        elif c in _CLOSE:
            depth -= 1
        elif c == "," and depth == 0:
            parts.append(text[start:i].strip())
            start = i + 1
    parts.append(text[start:].strip())
    return parts


def _rewrite(text: str) -> str:
    """Every template argument list rewritten, innermost first, by _template."""
    out: List[str] = []
    i = 0
    while i < len(text):
        c = text[i]
        if c == "<" and out and re.search(r"[\w>]$", out[-1] if out[-1] else ""):
            end = _match(text, i)
            args = [_rewrite(a) for a in _split(text[i + 1:end])]
            head = "".join(out)
            m = re.search(r"((?:[A-Za-z_]\w*::)*[A-Za-z_]\w*)$", head)
            name = m.group(1) if m else ""
            out = [head[:len(head) - len(name)], _template(name, args)]
            i = end + 1
            continue
        out.append(c)
        i += 1
    return "".join(out)


def _join(name: str, args: List[str]) -> str:
    inner = ", ".join(args)
    return f"{name}<{inner}>"


def _template(name: str, args: List[str]) -> str:
    """One template-id as a reader writes it, its arguments already so."""
    if name in _WRAPPERS and len(args) == 1:
        return args[0]
    if name == "__gnu_cxx::__normal_iterator" and len(args) == 2:
        pointer, container = args
        if pointer.endswith("*") and container.startswith(("std::vector<", "std::string")):
            const = pointer[:-1].strip().endswith(" const") or pointer.startswith("const ")
            return f"{container}::{'const_iterator' if const else 'iterator'}"
    if name in _DEFAULTED and args:
        first = args[0]
        kept = list(args)
        while len(kept) > 1 and (kept[-1].startswith("std::allocator<")
                                 or kept[-1] == f"std::char_traits<{first}>"
                                 or (name in _ORDERED and len(kept) == 2
                                     and kept[-1] == f"std::less<{first}>")):
            kept.pop()
        if name == "std::basic_string" and len(kept) == 1 and first in _STRINGS:
            return _STRINGS[first]
        return _join(name, kept)
    return _join(name, args)


def _top_level(text: str):
    """(index, character) of the characters outside every bracket."""
    depth = 0
    for i, c in enumerate(text):
        if c in _OPEN:
            if depth == 0:
                yield i, c
            depth += 1
        elif c in _CLOSE:
            depth -= 1
        elif depth == 0:
            yield i, c


def _drop_return_type(name: str) -> str:
    """A function template's name without the return type the demangler
    puts before it."""
    first_paren = next((i for i, c in _top_level(name) if c == "("), None)
    if first_paren is None:
        return name
    spaces = [i for i, c in _top_level(name)
              if c == " " and i < first_paren and name[i + 1:i + 2] != "<"]
    if not spaces:
        return name
    return name[spaces[-1] + 1:]


def _drop_repeated_arguments(name: str) -> str:
    """A function template's own argument list left out where every one of
    its arguments shows in the parameter list that follows it."""
    out, i = [], 0
    while i < len(name):
        if name[i] == "<" and i > 0 and re.match(r"\w", name[i - 1]):
            end = _match(name, i)
            if end + 1 < len(name) and name[end + 1] == "(":
                close = _match(name, end + 1)
                params = name[end + 2:close]
                args = _split(name[i + 1:end])
                if all(a and a in params for a in args):
                    i = end + 1
                    continue
            out.append(name[i:end + 1])
            i = end + 1
            continue
        out.append(name[i])
        i += 1
    return "".join(out)


def _const_first(name: str) -> str:
    """"T const&" and "T const*" as "const T&" and "const T*"."""
    return re.sub(r"((?:[A-Za-z_][\w:]*)(?:<[^<>()]*>)?) const(?=[*&])", r"const \1", name)
