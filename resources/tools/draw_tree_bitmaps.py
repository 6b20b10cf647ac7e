#!/usr/bin/env python3
"""Draws the lobby tree's item pictures (16 x 16, white standing for transparent).

Run from the repository root: resources/tools/draw_tree_bitmaps.py
The files it writes are committed; the build compiles them into the library.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from draw_bitmaps import (  # noqa: E402
    BLACK, BLUE, FUCHSIA, GREEN, LIME, MAROON, NAVY, OLIVE, RED, ROOT, SILVER, WHITE, YELLOW, Canvas)


def disc(c, cx, cy, r, col):
    for y in range(16):
        for x in range(16):
            if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
                c.set(x, y, col)


def globe():
    c = Canvas(16, 16, WHITE)
    disc(c, 7.5, 7.5, 7, NAVY)
    disc(c, 7.5, 7.5, 6, BLUE)
    for x, y0, y1 in ((4, 3, 8), (5, 2, 9), (6, 3, 7), (9, 8, 13), (10, 7, 12), (11, 9, 11)):
        c.vline(x, y0, y1, GREEN)
    c.hline(1, 15, 7, NAVY)
    return c


def door(opened):
    c = Canvas(16, 16, WHITE)
    c.rect(3, 1, 13, 16, MAROON)
    c.rect(4, 2, 12, 15, BLACK if opened else OLIVE)
    if opened:
        for y in range(2, 15):
            c.hline(4, 4 + max(1, 4 - abs(y - 8) // 3), y, YELLOW)
    else:
        c.set(10, 8, YELLOW)
        c.set(10, 9, YELLOW)
    return c


def piece(centre):
    c = Canvas(16, 16, WHITE)
    disc(c, 7.5, 4.5, 3.5, BLACK)
    c.rect(5, 8, 11, 12, BLACK)
    c.rect(3, 12, 13, 15, BLACK)
    disc(c, 7.5, 4.5, 1.8, centre)
    c.rect(4, 13, 12, 14, centre)
    return c


def figure(col):
    c = Canvas(16, 16, WHITE)
    disc(c, 7.5, 3.5, 2.6, col)
    c.rect(4, 7, 12, 12, col)
    c.rect(5, 12, 7, 16, col)
    c.rect(9, 12, 11, 16, col)
    return c


def no_entry():
    c = Canvas(16, 16, WHITE)
    disc(c, 11.5, 11.5, 4.2, RED)
    c.rect(9, 11, 15, 13, SILVER)
    return c


def shoulders():
    c = Canvas(16, 16, WHITE)
    c.rect(3, 7, 5, 9, RED)
    c.rect(11, 7, 13, 9, RED)
    return c


def main():
    out = os.path.join(ROOT, "bitmaps")
    os.makedirs(out, exist_ok=True)
    pictures = {
        219: globe(),
        217: door(True),
        214: door(False),
        216: piece(WHITE),
        213: piece(LIME),
        218: figure(BLUE),
        215: figure(FUCHSIA),
        394: no_entry(),
        395: shoulders(),
    }
    for bid, canvas in pictures.items():
        canvas.save(os.path.join(out, "%d.bmp" % bid))


if __name__ == "__main__":
    main()
