#!/usr/bin/python3
"""Draws the self-check reference photo and writes it as reference_photo.jpg (quality 88, 4:2:0),
the file core/CMakeLists.txt embeds."""
import numpy as np
from PIL import Image, ImageDraw, ImageFilter
rng = np.random.default_rng(11)
W = H = 640
y = np.arange(H)[:, None, None].astype(np.float32)
x = np.zeros((1, W, 1), np.float32)
horizon = 230
sky = np.concatenate([150 + x + 40*(y/horizon), 185 + x + 30*(y/horizon), 225 + x + 10*(y/horizon)], -1)
t = (y - horizon) / (H - horizon)
grass = np.concatenate([150 - 40*t + x, 140 - 20*t + x, 70 - 20*t + x], -1)
img = np.where(y < horizon, sky, grass)
noise = rng.normal(0, 6, (H//4, W//4, 3)).repeat(4, 0).repeat(4, 1)
img[horizon:] += noise[horizon:]
im = Image.fromarray(np.clip(img, 0, 255).astype(np.uint8))
d = ImageDraw.Draw(im)
for cx in (60, 420, 560):
    d.ellipse([cx-40, horizon-35, cx+40, horizon+5], fill=(70, 95, 50))
def antelope(cx, cy, s):
    body = (150, 105, 60)
    d.ellipse([cx-40*s, cy-15*s, cx+40*s, cy+15*s], fill=body)
    d.polygon([(cx+28*s, cy-8*s), (cx+42*s, cy-40*s), (cx+50*s, cy-38*s), (cx+40*s, cy-2*s)], fill=body)
    d.ellipse([cx+40*s, cy-50*s, cx+58*s, cy-36*s], fill=(140, 98, 55))
    d.line([(cx+48*s, cy-48*s), (cx+44*s, cy-66*s)], fill=(40, 30, 20), width=max(1, int(2*s)))
    for lx in (-30, -20, 22, 32):
        d.line([(cx+lx*s, cy+10*s), (cx+lx*s, cy+45*s)], fill=(120, 85, 50), width=max(1, int(4*s)))
    d.ellipse([cx-36*s, cy-2*s, cx+30*s, cy+14*s], fill=(235, 225, 205))
for cx, cy, s in [(330, 420, 2.0), (170, 330, 1.1), (480, 300, 0.8), (560, 270, 0.5), (250, 270, 0.45)]:
    antelope(cx, cy, s)
d.rectangle([0, 0, 70, H], fill=(35, 35, 38))
d.rectangle([0, 0, W, 40], fill=(35, 35, 38))
d.line([(70, 40), (70, H)], fill=(90, 90, 95), width=6)
im = im.filter(ImageFilter.GaussianBlur(0.6))
im.save('reference_photo.jpg', quality=88, subsampling=2)
a = np.asarray(im).astype(np.float64)
print(a.reshape(-1,3).mean(0))
import os; print(os.path.getsize('reference_photo.jpg'))
