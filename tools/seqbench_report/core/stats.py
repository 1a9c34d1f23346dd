"""Summary figures of repeated measurements: the median, its robust spread
and its distribution-free interval, outlier runs, the Mann-Whitney U test,
and the Student t interval of a mean."""
import functools
import math
import statistics
from typing import Dict, List, Optional, Sequence, Tuple

# MAD times this estimates the standard deviation of normally spread values.
MAD_TO_SD = 1.482602218505602


def mad(values: Sequence[float]) -> Optional[float]:
    """Median absolute deviation from the median; None without values."""
    if not values:
        return None
    m = statistics.median(values)
    return statistics.median([abs(v - m) for v in values])


def relative_error(values: Sequence[float]) -> Optional[float]:
    """err%: the median absolute deviation over the median, in percent. Half
    of the runs lie within err% of the median. None with fewer than two
    values or a median that is not positive."""
    if len(values) < 2:
        return None
    m = statistics.median(values)
    if m <= 0:
        return None
    return 100.0 * mad(values) / m


def order_rank(n: int, confidence: float = 0.95) -> Tuple[int, float]:
    """(k, level) of the order-statistic interval [x(k), x(n+1-k)] of the
    median of n values: [x(k), x(n+1-k)] holds the true median with
    probability level = 1 - 2 P(B <= k-1), B binomial(n, 1/2), and k is the
    largest for which that reaches confidence, else 1."""
    def level(k: int) -> float:
        return 1.0 - 2.0 * sum(math.comb(n, i) for i in range(k)) / 2.0 ** n

    k = 1
    while k + 1 <= (n + 1) // 2 and level(k + 1) >= confidence:
        k += 1
    return k, level(k)


def median_interval(values: Sequence[float],
                    confidence: float = 0.95) -> Optional[Tuple[float, float, float]]:
    """Distribution-free confidence interval of the median from the order
    statistics: (low, high, level). With the values sorted as x(1)..x(n),
    [x(k), x(n+1-k)] holds the true median with probability
    1 - 2 P(B <= k-1), B binomial(n, 1/2); k is the largest for which that
    reaches `confidence`. Below six values even [x(1), x(n)] cannot reach
    95%; it is then returned with the level it has (93.75% for five).
    None with fewer than two values."""
    n = len(values)
    if n < 2:
        return None
    x = sorted(values)
    k, level = order_rank(n, confidence)
    return x[k - 1], x[n - k], level


@functools.lru_cache(maxsize=None)
def u_distribution(n1: int, n2: int) -> Tuple[int, ...]:
    """How many of the C(n1 + n2, n1) splits of n1 + n2 distinct values
    give each U from 0 to n1 n2 (the pairs in which the first sample's value
    is the larger). The largest value lies in the first sample, over all n2
    of the second, or in the second, over none."""
    if n1 == 0 or n2 == 0:
        return (1,)
    first, second = u_distribution(n1 - 1, n2), u_distribution(n1, n2 - 1)
    out = [0] * (n1 * n2 + 1)
    for u, c in enumerate(first):
        out[u + n2] += c
    for u, c in enumerate(second):
        out[u] += c
    return tuple(out)


def shift_interval(a: Sequence[float], b: Sequence[float], confidence: float = 0.95
                   ) -> Optional[Tuple[float, float, float, float]]:
    """The Hodges-Lehmann estimate of the shift from a to b with its
    distribution-free interval: (estimate, low, high, level). The estimate
    is the median of the n1 n2 differences y - x (x from a, y from b); the
    interval [d(k), d(n1 n2 + 1 - k)] of the ordered differences holds the
    true shift with probability level = 1 - 2 P(U <= k - 1), U the
    Mann-Whitney count under no shift; k is the largest for which that
    reaches confidence, else 1 (the whole range, at the level it has).
    Exact up to EXACT_LIMIT values, the normal approximation above. None
    with fewer than two values on a side."""
    n1, n2 = len(a), len(b)
    if n1 < 2 or n2 < 2:
        return None
    d = sorted(y - x for x in a for y in b)
    pairs = n1 * n2
    if n1 + n2 <= EXACT_LIMIT:
        k, level = _tail_rank(u_distribution(n1, n2), math.comb(n1 + n2, n1), pairs, confidence)
    else:
        z = _normal_quantile(0.5 + confidence / 2.0)
        k = max(1, int(math.floor(pairs / 2.0 - z * math.sqrt(pairs * (n1 + n2 + 1) / 12.0))))
        level = confidence
    return statistics.median(d), d[k - 1], d[pairs - k], level


def _tail_rank(counts: Sequence[int], total: int, pairs: int, confidence: float
               ) -> Tuple[int, float]:
    """(k, level) of the interval [d(k), d(pairs + 1 - k)] of ordered
    differences or averages whose statistic has the null distribution
    counts (over total outcomes): level = 1 - 2 P(statistic <= k - 1), k
    the largest for which that reaches confidence, else 1."""
    k, below = 1, counts[0]
    while k + 1 <= (pairs + 1) // 2 and 1.0 - 2.0 * (below + counts[k]) / total >= confidence:
        below += counts[k]
        k += 1
    return k, 1.0 - 2.0 * below / total


def _normal_quantile(p: float) -> float:
    """The p quantile of the standard normal distribution, by bisection."""
    lo, hi = -10.0, 10.0
    for _ in range(200):
        mid = (lo + hi) / 2.0
        if 0.5 * math.erfc(-mid / math.sqrt(2)) < p:
            lo = mid
        else:
            hi = mid
    return (lo + hi) / 2.0


def outliers(values: Sequence[float], limit_mads: float, floor_percent: float) -> List[int]:
    """Indices of the values that lie more than limit_mads MADs and more
    than floor_percent of the median away from the median."""
    if len(values) < 3:
        return []
    m = statistics.median(values)
    spread = mad(values)
    return [i for i, v in enumerate(values)
            if abs(v - m) > limit_mads * spread and abs(v - m) > floor_percent / 100.0 * abs(m)]


def _incomplete_beta(a: float, b: float, x: float) -> float:
    """Regularised incomplete beta function I_x(a, b), by its continued
    fraction (modified Lentz)."""
    if x <= 0.0:
        return 0.0
    if x >= 1.0:
        return 1.0
    if x > (a + 1.0) / (a + b + 2.0):
        return 1.0 - _incomplete_beta(b, a, 1.0 - x)
    front = math.exp(math.lgamma(a + b) - math.lgamma(a) - math.lgamma(b)
                     + a * math.log(x) + b * math.log1p(-x)) / a
    tiny = 1e-300
    f, c, d = 1.0, 1.0, 0.0
    for i in range(400):
        m = i // 2
        if i == 0:
            num = 1.0
        elif i % 2 == 0:
            num = m * (b - m) * x / ((a + 2 * m - 1) * (a + 2 * m))
        else:
            num = -(a + m) * (a + b + m) * x / ((a + 2 * m) * (a + 2 * m + 1))
        d = 1.0 + num * d
        d = 1.0 / (d if abs(d) > tiny else tiny)
        c = 1.0 + num / c
        c = c if abs(c) > tiny else tiny
        f *= c * d
        if abs(1.0 - c * d) < 1e-15:
            break
    return front * (f - 1.0)


def student_t_quantile(p: float, df: int) -> float:
    """The p quantile (0.5 < p < 1) of Student's t with df degrees of
    freedom, by bisection on its distribution function."""
    def upper_tail(t: float) -> float:
        return 0.5 * _incomplete_beta(df / 2.0, 0.5, df / (df + t * t))

    lo, hi = 0.0, 1.0
    while upper_tail(hi) > 1.0 - p:
        hi *= 2.0
    for _ in range(200):
        mid = (lo + hi) / 2.0
        if upper_tail(mid) > 1.0 - p:
            lo = mid
        else:
            hi = mid
    return (lo + hi) / 2.0


def anova_p(samples: Sequence[Sequence[float]]) -> Optional[float]:
    """One-way analysis of variance: the p-value of the F test that the
    samples share one mean, which sets the spread of the samples' means
    against the spread of the values within them. F is the mean square
    between, sum n_i (mean_i - mean)^2 / (k - 1), over the mean square
    within, sum (x - mean_i)^2 / (N - k); p = P(F(k - 1, N - k) > F). With
    no spread within the samples p is 0 if their means differ, else 1.
    None with fewer than two samples or no value beyond one per sample."""
    samples = [list(s) for s in samples if s]
    k, n = len(samples), sum(len(s) for s in samples)
    if k < 2 or n <= k:
        return None
    grand = statistics.fmean(x for s in samples for x in s)
    means = [statistics.fmean(s) for s in samples]
    between = sum(len(s) * (m - grand) ** 2 for s, m in zip(samples, means))
    within = sum((x - m) ** 2 for s, m in zip(samples, means) for x in s)
    # Sums of squares below this share of the values' own size are rounding.
    scale = sum(x * x for s in samples for x in s) * 1e-24
    if within <= scale:
        return 0.0 if between > scale else 1.0
    d1, d2 = k - 1, n - k
    f = (between / d1) / (within / d2)
    return _incomplete_beta(d2 / 2.0, d1 / 2.0, d2 / (d2 + d1 * f))


def geometric_mean_interval(ratios: Sequence[float], confidence: float = 0.95
                            ) -> Optional[Tuple[float, float, float]]:
    """Geometric mean of positive ratios with the Student t interval of the
    mean of their logarithms: (mean, low, high); low and high are None with
    one ratio. None without ratios."""
    logs = [math.log(r) for r in ratios if r > 0]
    if not logs:
        return None
    mean = statistics.fmean(logs)
    if len(logs) < 2:
        return math.exp(mean), None, None
    half = (student_t_quantile(0.5 + confidence / 2.0, len(logs) - 1)
            * statistics.stdev(logs) / math.sqrt(len(logs)))
    return math.exp(mean), math.exp(mean - half), math.exp(mean + half)


def smallest_p(n1: int, n2: int) -> float:
    """The smallest two-sided p-value the exact U test can give n1 against
    n2 runs: every value of one side below every value of the other."""
    return min(1.0, 2.0 / math.comb(n1 + n2, n1))


def runs_for_p(alpha: float) -> int:
    """The fewest runs a side whose exact U test can reach p <= alpha."""
    n = 2
    while smallest_p(n, n) > alpha:
        n += 1
    return n


def runs_for_significance(n1: int, alpha: float = 0.05) -> int:
    """The fewest runs on the other side that let n1 runs reach p < alpha."""
    n2 = 1
    while smallest_p(n1, n2) >= alpha:
        n2 += 1
    return n2


def coefficient_of_variation(values: Sequence[float]) -> Optional[float]:
    """Sample standard deviation over mean, in percent; None when undefined."""
    if len(values) < 2:
        return None
    mean = statistics.fmean(values)
    if mean <= 0:
        return None
    return 100.0 * statistics.stdev(values) / mean


def midranks(pooled: Sequence[float]) -> List[float]:
    """1-based ranks, ties sharing the mean of their ranks."""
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
    if n1 + n2 > EXACT_LIMIT:
        return u_test_normal(a, b)
    ranks = midranks(list(a) + list(b))
    rank_sum = sum(ranks[:n1])
    return rank_sum - n1 * (n1 + 1) / 2, _exact_p(ranks, n1, rank_sum)


def u_test_normal(a: Sequence[float], b: Sequence[float]) -> Tuple[float, float]:
    """The U test by the normal approximation: z = (|U - n1 n2 / 2| - 1/2) / sd
    with the variance n1 n2 / 12 ((n + 1) - sum(t^3 - t) / (n (n - 1))) over
    the groups of t tied values; p = erfc(z / sqrt 2)."""
    n1, n2 = len(a), len(b)
    n = n1 + n2
    ranks = midranks(list(a) + list(b))
    u = sum(ranks[:n1]) - n1 * (n1 + 1) / 2
    ties: Dict[float, int] = {}
    for r in ranks:
        ties[r] = ties.get(r, 0) + 1
    tie_term = sum(t ** 3 - t for t in ties.values()) / (n * (n - 1)) if n > 1 else 0.0
    var = n1 * n2 / 12 * ((n + 1) - tie_term)
    if var <= 0:
        return u, 1.0
    z = max(0.0, abs(u - n1 * n2 / 2) - 0.5) / math.sqrt(var)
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


# Up to this many pairs the signed-rank test and its interval are exact.
SIGNED_RANK_EXACT_LIMIT = 60


def _signed_rank_ways(doubled: Sequence[int]) -> Dict[int, int]:
    """How many of the 2^n sign assignments give each doubled rank sum of
    the positive values: ways[s] over the subsets of the doubled ranks."""
    ways: Dict[int, int] = {0: 1}
    for d in doubled:
        step = dict(ways)
        for s, c in ways.items():
            step[s + d] = step.get(s + d, 0) + c
        ways = step
    return ways


@functools.lru_cache(maxsize=None)
def signed_rank_tail(n: int) -> Tuple[int, ...]:
    """Without ties: how many of the 2^n sign assignments of the ranks 1..n
    give each rank sum T+ from 0 to n(n+1)/2."""
    ways = _signed_rank_ways([2 * r for r in range(1, n + 1)])
    return tuple(ways.get(2 * t, 0) for t in range(n * (n + 1) // 2 + 1))


def signed_rank_p(differences: Sequence[float]) -> Optional[float]:
    """Two-sided Wilcoxon signed-rank test that the differences are spread
    symmetrically around 0. Zero differences are left out; tied absolute
    values share their mean rank, and the distribution is that of those
    ranks under random signs (exact up to SIGNED_RANK_EXACT_LIMIT values,
    the normal approximation above). 1 when every difference is 0; None
    without differences."""
    if not differences:
        return None
    d = [x for x in differences if x != 0]
    if not d:
        return 1.0
    ranks = midranks([abs(x) for x in d])
    doubled = [int(round(2 * r)) for r in ranks]
    observed = sum(r for r, x in zip(doubled, d) if x > 0)
    total = sum(doubled)
    centre = total / 2.0
    if len(d) > SIGNED_RANK_EXACT_LIMIT:
        var = sum(r * r for r in doubled) / 4.0
        z = max(0.0, abs(observed - centre) - 1.0) / math.sqrt(var)
        return min(1.0, math.erfc(z / math.sqrt(2)))
    ways = _signed_rank_ways(doubled)
    distance = abs(observed - centre)
    hits = sum(c for s, c in ways.items() if abs(s - centre) >= distance - 1e-9)
    return min(1.0, hits / 2.0 ** len(d))


def signed_rank_reach(n: int) -> float:
    """The smallest two-sided p-value n paired values can give: every one
    of them on the same side of 0."""
    return min(1.0, 2.0 / 2.0 ** n) if n > 0 else 1.0


def rounds_for_p(alpha: float) -> int:
    """The fewest paired values whose signed-rank test can reach p <= alpha."""
    n = 1
    while signed_rank_reach(n) > alpha:
        n += 1
    return n


def walsh_interval(values: Sequence[float], confidence: float = 0.95
                   ) -> Optional[Tuple[float, float, float, float]]:
    """The one-sample Hodges-Lehmann estimate of the centre of values (paired
    differences) with its distribution-free interval: (estimate, low, high,
    level). The estimate is the median of the n(n+1)/2 Walsh averages
    (x_i + x_j) / 2, i <= j; the interval [w(k), w(M + 1 - k)] of the
    ordered averages holds the centre with probability level = 1 -
    2 P(T+ <= k - 1), T+ the signed-rank sum of n values; k is the largest
    for which that reaches confidence, else 1 (every average, at the level
    it has: 93.75% for five values). Exact up to SIGNED_RANK_EXACT_LIMIT
    values, the normal approximation above. None with fewer than two."""
    n = len(values)
    if n < 2:
        return None
    x = list(values)
    w = sorted((x[i] + x[j]) / 2.0 for i in range(n) for j in range(i, n))
    pairs = len(w)
    if n <= SIGNED_RANK_EXACT_LIMIT:
        k, level = _tail_rank(signed_rank_tail(n), 2 ** n, pairs, confidence)
    else:
        z = _normal_quantile(0.5 + confidence / 2.0)
        k = max(1, int(math.floor(pairs / 2.0 - z * math.sqrt(n * (n + 1) * (2 * n + 1) / 24.0))))
        level = confidence
    return statistics.median(w), w[k - 1], w[pairs - k], level


def benjamini_hochberg(p_values: Sequence[Optional[float]], q: float = 0.05
                       ) -> Tuple[List[bool], int]:
    """The Benjamini-Hochberg step-up procedure at false discovery rate q
    over the tests with a p-value: which are discoveries, and how many.
    The largest rank k with p(k) <= q k / m sets the threshold; every test
    at or below p(k) is one. Tests without a p-value count in m as tests
    that found nothing, so that leaving a cell out never loosens the bound."""
    m = len(p_values)
    known = sorted((p, i) for i, p in enumerate(p_values) if p is not None)
    cut = -1
    for rank, (p, _) in enumerate(known, 1):
        if p <= q * rank / m:
            cut = rank - 1
    chosen = [False] * m
    for p, i in known[:cut + 1]:
        chosen[i] = True
    return chosen, cut + 1
