#!/usr/bin/python3
"""numpy reference for the saliency map and percentiles used by the analysis tests.

usage: saliency_oracle.py saliency IN.f32 WIDTH HEIGHT OUT.f32
       saliency_oracle.py percentiles IN.f32 P1 [P2 ...]   -> prints a JSON list
IN.f32 and OUT.f32 are raw little-endian float32 maps, row-major.
"""
import json
import math
import sys

import numpy as np


def mirror(i, n):
    if n == 1:
        return np.zeros_like(i)
    p = 2 * n - 2
    i = np.mod(i, p)
    return np.where(i >= n, p - i, i)


def resize_area_1d(line_in, out):
    n = len(line_in)
    q = n / out
    res = np.zeros(out)
    for j in range(out):
        a, b = j * q, (j + 1) * q
        lo = max(0, math.floor(a))
        hi = max(min(math.ceil(b), n), lo + 1)
        s = w = 0.0
        for l in range(lo, hi):
            o = min(b, l + 1) - max(a, l)
            if o > 0:
                s += line_in[l] * o
                w += o
        res[j] = s / w if w else 0.0
    return res


def resize_area(m, nw, nh):
    m = np.array([resize_area_1d(row, nw) for row in m])
    return np.array([resize_area_1d(col, nh) for col in m.T]).T


def resize_linear_1d(line_in, out):
    n = len(line_in)
    i = np.arange(out)
    s = np.clip((i + 0.5) * (n / out) - 0.5, 0, n - 1)
    i0 = np.floor(s).astype(int)
    i1 = np.minimum(i0 + 1, n - 1)
    t = s - i0
    return line_in[i1] * t + line_in[i0] * (1 - t)


def resize_linear(m, nw, nh):
    m = np.array([resize_linear_1d(row, nw) for row in m])
    return np.array([resize_linear_1d(col, nh) for col in m.T]).T


def box_mean3_mirrored(m):
    h, w = m.shape
    ys = mirror(np.arange(-1, h + 1), h)
    xs = mirror(np.arange(-1, w + 1), w)
    ext = m[np.ix_(ys, xs)]
    out = np.zeros_like(m)
    for dy in range(3):
        for dx in range(3):
            out += ext[dy:dy + h, dx:dx + w]
    return out / 9.0


def gaussian(m, sigma):
    n = int(math.floor(8 * sigma + 1 + 0.5)) | 1
    r = n // 2
    d = np.arange(-r, r + 1)
    k = np.exp(-(d * d) / (2 * sigma * sigma))
    k = k / k.sum()
    h, w = m.shape
    ext = m[:, mirror(np.arange(-r, w + r), w)]
    tmp = sum(k[i] * ext[:, i:i + w] for i in range(n))
    ext = tmp[mirror(np.arange(-r, h + r), h), :]
    return sum(k[i] * ext[i:i + h, :] for i in range(n))


def saliency(m):
    h, w = m.shape
    small = resize_area(m, 64, 64)
    spec = np.fft.fft2(small)
    log_amp = np.log(np.abs(spec) + 1e-8)
    phase = np.angle(spec)
    residual = log_amp - box_mean3_mirrored(log_amp)
    back = np.fft.ifft2(np.exp(residual) * np.exp(1j * phase))
    energy = np.abs(back) ** 2
    out = resize_linear(gaussian(energy, 3.2), w, h)
    lo, hi = np.nanmin(out), np.nanmax(out)
    if hi - lo > 1e-8:
        return (out - lo) / (hi - lo)
    return np.zeros_like(out)


if __name__ == "__main__":
    if len(sys.argv) >= 6 and sys.argv[1] == "saliency":
        w, h = int(sys.argv[3]), int(sys.argv[4])
        m = np.fromfile(sys.argv[2], dtype="<f4").astype(np.float64).reshape(h, w)
        saliency(m).astype("<f4").tofile(sys.argv[5])
    elif len(sys.argv) >= 4 and sys.argv[1] == "percentiles":
        v = np.fromfile(sys.argv[2], dtype="<f4").astype(np.float64)
        print(json.dumps([float(np.percentile(v, float(p))) for p in sys.argv[3:]]))
    else:
        sys.exit(__doc__)
