"""Summary figures of repeated measurements and the Mann-Whitney U test."""
import math
import statistics
from typing import Dict, List, Optional, Sequence, Tuple


def coefficient_of_variation(values: Sequence[float]) -> Optional[float]:
    """Sample standard deviation over mean, in percent; None when undefined."""
    if len(values) < 2:
        return None
    mean = statistics.fmean(values)
    if mean <= 0:
        return None
    return 100.0 * statistics.stdev(values) / mean


def _midranks(pooled: Sequence[float]) -> List[float]:
    order = sorted(range(len(pooled)), key=lambda i: pooled[i])
    ranks = [0.0] * len(pooled)
    i = 0
    while i < len(order):
        j = i
        while j + 1 < len(order) and pooled[order[j + 1]] == pooled[order[i]]:
            j += 1
        for k in range(i, j + 1):
            ranks[order[k]] = (i + j) / 2 + 1  # ranks count from 1
        i = j + 1
    return ranks


# Up to this many values in both samples together the p-value is exact.
EXACT_LIMIT = 40


def mann_whitney_u(a: Sequence[float], b: Sequence[float]) -> Tuple[float, float]:
    """Two-sided Mann-Whitney U test of samples a and b.

    Returns (U, p) with U the count of pairs (x from a, y from b) where x > y,
    ties counting one half. For small samples p is exact: the share of all
    ways to split the pooled values into groups of len(a) and len(b) whose U
    lies at least as far from its mean n1*n2/2 as the observed one; ties are
    kept as they are (the distribution is conditional on them). Larger
    samples use the normal approximation with tie and continuity correction.
    """
    n1, n2 = len(a), len(b)
    if n1 == 0 or n2 == 0:
        raise ValueError("both samples need at least one value")
    pooled = list(a) + list(b)
    ranks = _midranks(pooled)
    n = n1 + n2
    rank_sum = sum(ranks[:n1])
    u = rank_sum - n1 * (n1 + 1) / 2
    mean_u = n1 * n2 / 2
    if n <= EXACT_LIMIT:
        return u, _exact_p(ranks, n1, rank_sum)
    ties = {}
    for r in ranks:
        ties[r] = ties.get(r, 0) + 1
    tie_term = sum(t ** 3 - t for t in ties.values()) / (n * (n - 1))
    var = n1 * n2 / 12 * ((n + 1) - tie_term)
    if var <= 0:
        return u, 1.0
    z = max(0.0, abs(u - mean_u) - 0.5) / math.sqrt(var)
    return u, min(1.0, math.erfc(z / math.sqrt(2)))


def _exact_p(ranks: Sequence[float], n1: int, observed: float) -> float:
    # Doubled midranks are integers, so the distribution of the rank sum of
    # n1 values drawn from the pool can be counted by dynamic programming:
    # ways[k][s] = number of k-subsets with doubled rank sum s.
    doubled = [int(round(2 * r)) for r in ranks]
    total = sum(doubled)
    ways: List[Dict[int, int]] = [dict() for _ in range(n1 + 1)]
    ways[0][0] = 1
    for d in doubled:
        for k in range(n1, 0, -1):
            row, prev = ways[k], ways[k - 1]
            for s, c in prev.items():
                row[s + d] = row.get(s + d, 0) + c
    n = len(ranks)
    centre = n1 * total / n                      # mean of the doubled rank sum
    distance = abs(2 * observed - centre)
    hits = sum(c for s, c in ways[n1].items() if abs(s - centre) >= distance - 1e-9)
    return min(1.0, hits / math.comb(n, n1))


def significance_mark(p: Optional[float]) -> str:
    if p is None:
        return ""
    if p < 0.001:
        return "***"
    if p < 0.01:
        return "**"
    if p < 0.05:
        return "*"
    return ""
