#!/usr/bin/env python3
"""Draws the lobby's own pictures as 8-bit BMP files with a 16-colour table.

Run from the repository root: resources/tools/draw_bitmaps.py
The files it writes are committed; the build compiles them into the library.
"""
import os
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")

PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
    (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255),
    (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, MAROON, GREEN, OLIVE, NAVY, PURPLE, TEAL, SILVER, GREY, RED, LIME, YELLOW, BLUE, FUCHSIA, AQUA, WHITE = range(16)

FONT = {
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "B": ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    "C": ["01110", "10001", "10000", "10000", "10000", "10001", "01110"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "G": ["01110", "10001", "10000", "10111", "10001", "10001", "01111"],
    "H": ["10001", "10001", "10001", "11111", "10001", "10001", "10001"],
    "I": ["01110", "00100", "00100", "00100", "00100", "00100", "01110"],
    "J": ["00111", "00010", "00010", "00010", "00010", "10010", "01100"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "P": ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    "Q": ["01110", "10001", "10001", "10001", "10101", "10010", "01101"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "X": ["10001", "10001", "01010", "00100", "01010", "10001", "10001"],
    "Y": ["10001", "10001", "01010", "00100", "00100", "00100", "00100"],
    "F": ["11111", "10000", "10000", "11110", "10000", "10000", "10000"],
    "K": ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    "U": ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
    "W": ["10001", "10001", "10001", "10101", "10101", "10101", "01010"],
    ".": ["00000", "00000", "00000", "00000", "00000", "01100", "01100"],
    " ": ["00000"] * 7,
}


class Canvas:
    def __init__(self, w, h, fill):
        self.w, self.h = w, h
        self.px = [[fill] * w for _ in range(h)]

    def set(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c

    def rect(self, x0, y0, x1, y1, c):
        for y in range(y0, y1):
            for x in range(x0, x1):
                self.set(x, y, c)

    def hline(self, x0, x1, y, c):
        for x in range(x0, x1):
            self.set(x, y, c)

    def vline(self, x, y0, y1, c):
        for y in range(y0, y1):
            self.set(x, y, c)

    def text(self, s, x, y, c, scale=1):
        for ch in s:
            glyph = FONT[ch]
            for gy, row in enumerate(glyph):
                for gx, bit in enumerate(row):
                    if bit == "1":
                        self.rect(x + gx * scale, y + gy * scale, x + (gx + 1) * scale, y + (gy + 1) * scale, c)
            x += 6 * scale

    def centred_text(self, s, y, c, scale=1, dx=0, underline=None):
        width = len(s) * 6 * scale - scale
        x = (self.w - width) // 2 + dx
        self.text(s, x, y, c, scale)
        if underline is not None:
            ux = x + underline * 6 * scale
            self.hline(ux, ux + 5 * scale, y + 8 * scale, c)

    def save(self, path):
        stride = (self.w + 3) & ~3
        bits = b"".join(bytes(self.px[y]) + bytes(stride - self.w) for y in reversed(range(self.h)))
        table = b"".join(bytes((b, g, r, 0)) for r, g, b in PALETTE)
        header = struct.pack("<IiiHHIIiiII", 40, self.w, self.h, 1, 8, 0, len(bits), 2835, 2835, 16, 16)
        offset = 14 + len(header) + len(table)
        with open(path, "wb") as f:
            f.write(b"BM" + struct.pack("<IHHI", offset + len(bits), 0, 0, offset))
            f.write(header + table + bits)


def bevel(c, raised):
    light, dark = (WHITE, GREY) if raised else (GREY, WHITE)
    c.hline(0, c.w, 0, light)
    c.vline(0, 0, c.h, light)
    c.hline(0, c.w, c.h - 1, BLACK if raised else WHITE)
    c.vline(c.w - 1, 0, c.h, BLACK if raised else WHITE)
    c.hline(1, c.w - 1, c.h - 2, dark)
    c.vline(c.w - 2, 1, c.h - 1, dark)


def button(w, lines, mnemonic, face, glyph):
    """The four faces (up, down, focus, disabled) of one command button."""
    faces = []
    for kind in ("up", "down", "focus", "disabled"):
        c = Canvas(w, 48, SILVER)
        bevel(c, kind != "down")
        d = 1 if kind == "down" else 0
        ink = GREY if kind == "disabled" else NAVY
        glyph(c, d, GREY if kind == "disabled" else face)
        for i, line in enumerate(lines):
            u = line.find(mnemonic) if i == len(lines) - 1 or mnemonic not in lines[-1] else -1
            if kind == "disabled":
                c.centred_text(line, 22 + i * 10 + 1, WHITE, dx=1)
            c.centred_text(line, 22 + i * 10 + d, ink, dx=d, underline=u if u >= 0 else None)
        if kind == "focus":
            for x in range(3, w - 3, 2):
                c.set(x, 3, BLACK)
                c.set(x, 44, BLACK)
            for y in range(3, 45, 2):
                c.set(3, y, BLACK)
                c.set(w - 4, y, BLACK)
        faces.append(c)
    return faces


def glyph_room(c, d, col):
    c.rect(18 + d, 8 + d, 34 + d, 18 + d, col)
    c.rect(24 + d, 12 + d, 28 + d, 18 + d, WHITE)


def glyph_game(c, d, col):
    for y in range(4, 19):
        half = (y - 4) // 2
        c.hline(26 - half + d, 27 + half + d, y + d, col)


def glyph_person(c, d, col):
    c.rect(23 + d, 5 + d, 29 + d, 11 + d, col)
    c.rect(19 + d, 12 + d, 33 + d, 19 + d, col)


def glyph_flag(c, d, col):
    c.vline(20 + d, 4 + d, 19 + d, BLACK)
    c.rect(21 + d, 4 + d, 33 + d, 11 + d, col)


def glyph_door(c, d, col):
    c.rect(20 + d, 4 + d, 32 + d, 19 + d, col)
    c.set(29 + d, 12 + d, YELLOW)


def glyph_home(c, d, col):
    mid = c.w // 2
    for y in range(4, 11):
        c.hline(mid - (y - 3) * 2 + d, mid + (y - 3) * 2 + d, y + d, col)
    c.rect(mid - 9 + d, 11 + d, mid + 9 + d, 19 + d, col)
    c.rect(mid - 2 + d, 14 + d, mid + 2 + d, 19 + d, WHITE)


# (own up, down, focus, disabled), width, label lines, mnemonic, colour, glyph
BUTTONS = [
    ((419, 436, 437, 432), 52, ["NEW", "ROOM"], "R", TEAL, glyph_room),
    ((423, 444, 445, 428), 52, ["JOIN", "ROOM"], "O", TEAL, glyph_room),
    ((425, 449, 435, 433), 52, ["NEW", "GAME"], "G", GREEN, glyph_game),
    ((422, 442, 443, 429), 52, ["JOIN", "GAME"], "A", GREEN, glyph_game),
    ((421, 440, 441, 430), 52, ["INVITE"], "I", PURPLE, glyph_person),
    ((418, 448, 434, 426), 52, ["START"], "S", RED, glyph_flag),
    ((424, 446, 447, 427), 52, ["LEAVE"], "L", OLIVE, glyph_door),
    ((420, 438, 439, 431), 52, ["EXIT"], "X", MAROON, glyph_door),
    ((454, 452, 453, 455), 108, ["QOR.NET HOME"], "N", BLUE, glyph_home),
]


def logo_328(out):
    """328: the log-in dialog's and About box's logo, 191 x 88, pure green standing for transparent."""
    logo = Canvas(191, 88, LIME)
    for y in range(8, 80):
        half = int(((36 ** 2 - (y - 44) ** 2) ** 0.5) * 2.4) if abs(y - 44) < 36 else 0
        logo.hline(95 - half, 96 + half, y, NAVY)
    logo.centred_text("QORHAVEN", 26, YELLOW, scale=3)
    logo.centred_text("QOR.NET", 52, WHITE, scale=2)
    logo.save(os.path.join(out, "328.bmp"))


def main():
    out = os.path.join(ROOT, "bitmaps")
    os.makedirs(out, exist_ok=True)
    for ids, w, lines, mnemonic, colour, glyph in BUTTONS:
        for bid, face in zip(ids, button(w, lines, mnemonic, colour, glyph)):
            face.save(os.path.join(out, "%d.bmp" % bid))

    logo_328(out)

    # 451: the 8 x 8 tile of the lobby's background.
    tile = Canvas(8, 8, SILVER)
    for i in range(8):
        tile.set(i, i, WHITE)
        tile.set((i + 4) % 8, i, GREY)
    tile.save(os.path.join(out, "451.bmp"))

    # 456: the logo under the banner, 108 x 48.
    logo = Canvas(108, 48, NAVY)
    bevel(logo, True)
    logo.centred_text("QORHAVEN", 8, YELLOW, scale=2)
    logo.centred_text("QOR.NET", 30, WHITE)
    logo.save(os.path.join(out, "456.bmp"))

    # 404: the banner's default image, 468 x 60.
    banner = Canvas(468, 60, NAVY)
    for y in range(60):
        banner.hline(0, 468, y, NAVY if y % 4 else BLUE)
    banner.text("QOR.NET", 16, 16, YELLOW, scale=4)
    banner.text("THE GATHERING PLACE", 220, 26, WHITE)
    banner.save(os.path.join(out, "404.bmp"))

    # 339: the lobby window's icon, 32 x 32, white standing for transparent.
    icon = Canvas(32, 32, WHITE)
    for y in range(32):
        for x in range(32):
            if (x - 15.5) ** 2 + (y - 15.5) ** 2 <= 15.5 ** 2:
                icon.set(x, y, NAVY)
    icon.text("Q", 6, 2, YELLOW, scale=4)
    icon.save(os.path.join(ROOT, "icons", "339.bmp"))

    # 457: the hand shown over a clickable banner, 32 x 32, white standing for transparent;
    # its hot spot is the finger tip at (5, 0).
    hand = Canvas(32, 32, WHITE)
    shape = [
        "....XX..........", "...X..X.........", "...X..X.........", "...X..X.........",
        "...X..XXX.......", "...X..X..XXX....", "...X..X..X..XX..", "XXXX..X..X..X.X.",
        "X..X........X..X", "X..............X", ".X.............X", ".X.............X",
        "..X...........X.", "..X...........X.", "...X.........X..", "...XXXXXXXXXXX..",
    ]
    for y, row in enumerate(shape):
        for x, ch in enumerate(row):
            hand.set(x + 2, y, BLACK if ch == "X" else hand.px[y][x + 2])
    for y, row in enumerate(shape):
        xs = [x for x, ch in enumerate(row) if ch == "X"]
        for x in range(xs[0] + 1, xs[-1]) if len(xs) >= 2 else []:
            if row[x] != "X":
                hand.set(x + 2, y, SILVER)
    hand.save(os.path.join(ROOT, "cursors", "457.bmp"))


if __name__ == "__main__":
    main()
