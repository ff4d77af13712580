#!/usr/bin/env python3
"""Least-squares fit of clamp(alpha t, -1, 1) by odd powers t, t^3, ..., t^d on [-1, 1].

Normal equations with exact moments: G[i][j] = int t^(a_i + a_j) dt, b[i] = int t^a_i clamp(alpha t) dt.
Prints the C++ rows of the ACE slope tables (alpha = 1, 1.5, ..., 8; degrees 3..11)."""
from fractions import Fraction as F


def fit(alpha, d):
    pw = list(range(1, d + 1, 2))
    a = F(alpha).limit_denominator(1000)
    k = 1 / a
    G = [[F(2, p + q + 1) for q in pw] for p in pw]
    b = [2 * (a * k ** (p + 2) / (p + 2) + (1 - k ** (p + 1)) / (p + 1)) for p in pw]
    n = len(pw)
    for c in range(n):  # Gaussian elimination, exact
        for r in range(c + 1, n):
            f = G[r][c] / G[c][c]
            G[r] = [x - f * y for x, y in zip(G[r], G[c])]
            b[r] -= f * b[c]
    x = [F(0)] * n
    for r in reversed(range(n)):
        x[r] = (b[r] - sum(G[r][j] * x[j] for j in range(r + 1, n))) / G[r][r]
    return [float(v) for v in x]


def lit(v):
    s = f"{v:.8g}"
    return (s if ("." in s or "e" in s) else s + ".0") + "f"


if __name__ == "__main__":
    for d in range(3, 12, 2):
        print(f"static const float slope_coeff_{d}[15][{(d + 1) // 2}] = {{")
        for i in range(15):
            row = fit(1 + 0.5 * i, d)
            print("    {" + ", ".join(lit(v) for v in row) + "},")
        print("};")
