"""The English name of every case, for what a person reads: tables, charts,
report.md, report.html and the terminal. The CSV files keep the programs'
own labels (and the ASCII case_key), and the page shows the label on hover.
"""
from typing import Dict

# program -> printed label without its padding -> English name. Names are
# short enough for a chart's legend and name what differs between the rows
# of a program, in the words a C++ user would use.
ENGLISH: Dict[str, Dict[str, str]] = {
    "seqbench1": {
        "bubble sort": "bubble sort",
        "selection sort": "selection sort",
        "insert sort": "insertion sort",
        "insert sort(tarv)": "early-exit insertion sort",
        "comb sort": "comb sort",
        "comb sort11": "comb sort 11",
        "quick sort": "quick sort",
        "quick+insert sort": "quick + insertion sort",
        "quick+insert(tarv)": "quick + early-exit insertion",
        "std::sort": "std::sort",
        "qsort": "qsort",
    },
    "seqbench2": {
        "std::sort(arg2)": "std::sort",
        "std::sort(arg3)": "std::sort with less",
        "quick sort(arg2)": "quick_sort",
        "quick sort(arg3)": "quick_sort with less",
        "quick sort:bidi(arg2)": "bidi_quick_sort",
        "quick sort:bidi(arg3)": "bidi_quick_sort with less",
    },
    "seqbench3": {
        "vectorを quick sort": "vector quick sort",
        "list  を quick sort": "list quick sort",
        "std::list.sort": "list::sort",
        "list要素へのポインタのvectorをsort": "sort pointers to list",
    },
    "seqbench4": {
        "vector要素へのポインタのvectorのみをsort": "sort pointers only",
        "vectorを sort": "sort values",
        "ポインタでソートして、その結果でvector再構築": "sort pointers, rebuild",
        "shared_ptrのvectorを sort": "sort shared_ptr",
        "intrusive_ptrのvectorを sort": "sort intrusive_ptr",
        "intrusive_ptrのvectorを生ポインタソートで再構築": "intrusive_ptr rebuild",
    },
}


def english(program: str, case: str) -> str:
    """The English name of a case given by its label (padding or not); a
    label this tool does not know is shown as it is."""
    return ENGLISH.get(program, {}).get(case.rstrip(" "), case.rstrip(" "))
