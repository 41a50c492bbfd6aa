#!/usr/bin/python3
"""Writes source crops and Pillow's bicubic resizes of them, the oracle of the crop resize.

usage: pil_resize_oracle.py OUT_DIR
  prints [{"sw", "sh", "tw", "th", "source": path, "expected": path}, ...]; each file holds packed
  RGB bytes (source: sw x sh, expected: tw x th from Image.resize((tw, th), Image.BICUBIC)).
"""
import json
import os
import sys

import numpy as np
from PIL import Image

CASES = [
    (37, 23, 224, 224),
    (640, 480, 224, 224),
    (300, 17, 224, 224),
    (5, 400, 224, 224),
    (1, 1, 224, 224),
    (224, 224, 224, 224),
    (500, 333, 256, 256),
    (4, 4, 2, 2),
]


def main(out):
    rng = np.random.default_rng(5)
    listing = []
    for i, (sw, sh, tw, th) in enumerate(CASES):
        # Smooth gradients plus noise and hard edges: exercises both overshoot clipping and
        # ordinary interpolation.
        yy, xx = np.mgrid[0:sh, 0:sw]
        base = np.stack([(xx * 255 // max(sw - 1, 1)), (yy * 255 // max(sh - 1, 1)),
                         ((xx + yy) % 64) * 4], axis=-1)
        noise = rng.integers(-60, 60, size=(sh, sw, 3))
        edges = ((xx // 7 + yy // 5) % 2)[..., None] * 120
        pixels = np.clip(base + noise + edges, 0, 255).astype(np.uint8)
        src = os.path.join(out, f"crop{i}.rgb")
        exp = os.path.join(out, f"crop{i}.{tw}x{th}.rgb")
        with open(src, "wb") as f:
            f.write(pixels.tobytes())
        resized = Image.fromarray(pixels, "RGB").resize((tw, th), Image.BICUBIC)
        with open(exp, "wb") as f:
            f.write(resized.tobytes())
        listing.append({"sw": sw, "sh": sh, "tw": tw, "th": th, "source": src, "expected": exp})
    print(json.dumps(listing))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
