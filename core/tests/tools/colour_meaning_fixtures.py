#!/usr/bin/env python3
"""Copies of real photos in forms that carry their colour meaning differently.

Usage: colour_meaning_fixtures.py OUT PHOTOS

PHOTOS is the shared real photos folder; OUT must already hold "srgb-linear.icc". Writes into
OUT, from a 256 x 256 crop of Bush-dog.jpg: 16-bit PNGs (no colour chunk, gAMA 1/2.2, sRGB,
iCCP with the real Adobe RGB (1998) profile of BonTonARTSTORplusIPTC.jpg), their 16-bit TIFF
twins (without and with that profile), the 8-bit PNG twin and an 8-bit PNG tagged with
"srgb-linear.icc"; and, from Bush-dog.jpg itself with its image data untouched (exiftool): no
profile, an EXIF "Uncalibrated" colour space with the interoperability index "R03", the Adobe
RGB profile, and each real sRGB profile of the shared photos.
"""
import os
import struct
import subprocess
import sys
import zlib

import numpy as np
from PIL import Image

OUT, PHOTOS = sys.argv[1], sys.argv[2]
DOG = os.path.join(PHOTOS, "Bush-dog.jpg")


def out(name):
    return os.path.join(OUT, name)


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def write_png(name, pixels, extra=b""):
    """RGB pixels (uint8 or uint16) as a PNG with `extra` chunks before the image data."""
    h, w, _ = pixels.shape
    depth = 16 if pixels.dtype == np.uint16 else 8
    rows = pixels.astype(">u2").tobytes() if depth == 16 else pixels.tobytes()
    stride = w * 3 * depth // 8
    raw = b"".join(b"\0" + rows[y * stride:(y + 1) * stride] for y in range(h))
    with open(out(name), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, 2, 0, 0, 0)))
        f.write(extra)
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def iccp(profile):
    return chunk(b"iCCP", b"profile\0\0" + zlib.compress(profile))


def write_tiff16(name, pixels, profile=None):
    """16-bit RGB pixels as an uncompressed little-endian TIFF, the profile in tag 34675."""
    h, w, _ = pixels.shape
    data = pixels.astype("<u2").tobytes()
    entries = [(256, 4, 1, w), (257, 4, 1, h), (258, 3, 3, None), (259, 3, 1, 1),
               (262, 3, 1, 2), (273, 4, 1, None), (277, 3, 1, 3), (278, 4, 1, h),
               (279, 4, 1, len(data)), (284, 3, 1, 1)]
    if profile is not None:
        entries.append((34675, 7, len(profile), None))
    ifd_size = 2 + 12 * len(entries) + 4
    bits_at = 8 + ifd_size
    profile_at = bits_at + 6
    data_at = profile_at + (len(profile) if profile is not None else 0)
    data_at += data_at & 1
    ifd = struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        if tag == 258:
            value = bits_at
        elif tag == 273:
            value = data_at
        elif tag == 34675:
            value = profile_at
        if kind == 3 and count == 1:
            ifd += struct.pack("<HHIHH", tag, kind, count, value, 0)
        else:
            ifd += struct.pack("<HHII", tag, kind, count, value)
    ifd += struct.pack("<I", 0)
    body = b"II*\0" + struct.pack("<I", 8) + ifd + struct.pack("<HHH", 16, 16, 16)
    if profile is not None:
        body += profile
    body += b"\0" * (data_at - len(body))
    with open(out(name), "wb") as f:
        f.write(body + data)


def exiftool(name, *args):
    subprocess.run(["exiftool", "-q", "-q", "-m", *args, "-o", out(name), DOG], check=True)


def profile_of(photo):
    return Image.open(os.path.join(PHOTOS, photo)).info["icc_profile"]


dog = np.asarray(Image.open(DOG).convert("RGB"))[71:71 + 256, 72:72 + 256]
wide = dog.astype(np.uint16) * 257
adobe = profile_of("BonTonARTSTORplusIPTC.jpg")
with open(out("adobe.icc"), "wb") as f:
    f.write(adobe)
with open(out("srgb-linear.icc"), "rb") as f:
    linear = f.read()

write_png("png16-plain.png", wide)
write_png("png16-gama.png", wide, chunk(b"gAMA", struct.pack(">I", 45455)))
write_png("png16-srgb.png", wide, chunk(b"sRGB", b"\0"))
write_png("png16-adobe.png", wide, iccp(adobe))
write_tiff16("tif16-plain.tif", wide)
write_tiff16("tif16-adobe.tif", wide, adobe)
write_png("png8-plain.png", dog)
write_png("png8-srgb-linear.png", dog, iccp(linear))

exiftool("jpeg-plain.jpg", "-icc_profile=")
exiftool("jpeg-r03.jpg", "-icc_profile=", "-ExifIFD:ColorSpace#=65535",
         "-InteropIFD:InteropIndex=R03")
exiftool("jpeg-adobe.jpg", "-icc_profile<=" + out("adobe.icc"))
for photo in ("broken/broken1.jpg", "orientation/f1t.jpg"):
    name = "srgb-" + os.path.basename(photo).replace(".jpg", ".icc")
    with open(out(name), "wb") as f:
        f.write(profile_of(photo))
    exiftool("jpeg-" + name.replace(".icc", ".jpg"), "-icc_profile<=" + out(name))
print("ok")
