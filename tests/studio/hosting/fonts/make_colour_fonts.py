#!/usr/bin/python3
"""Makes the two small colour fonts the colour-format tests draw from, beside this script:

  titlefx-test-colr.ttf  "Titlefx Test COLR": COLR v0 layers over a CPAL palette
  titlefx-test-sbix.ttf  "Titlefx Test sbix": sbix PNG bitmaps, strikes of 32 and 128 pixels

Each maps U+E000 (a private-use character, so that no other font answers for it) to one glyph a
square em wide: red with a blue square inside it, the blue's top-left corner at the middle of
the red. The fonts are committed; run this again (Debian: python3-fonttools) only to change
them. The output is the same on every run.
"""
import os
import struct
import zlib

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import newTable
from fontTools.ttLib.tables import sbixGlyph, sbixStrike

HERE = os.path.dirname(os.path.abspath(__file__))
UPEM = 1000
RED = (0xE0, 0x20, 0x20)
BLUE = (0x20, 0x40, 0xE0)
# Fixed times, so that the files do not change from run to run.
TIMESTAMP = 0x7C259DC0  # 2001-01-01 in the font's epoch of 1904


def square(x0, y0, x1, y1):
    pen = TTGlyphPen(None)
    pen.moveTo((x0, y0))
    pen.lineTo((x0, y1))
    pen.lineTo((x1, y1))
    pen.lineTo((x1, y0))
    pen.closePath()
    return pen.glyph()


def empty():
    return TTGlyphPen(None).glyph()


def builder(family, glyph_order):
    fb = FontBuilder(UPEM, isTTF=True)
    fb.setupGlyphOrder(glyph_order)
    fb.setupCharacterMap({0x20: "space", 0xE000: "square"})
    return fb


def finish(fb, family, glyphs, path):
    fb.setupGlyf(glyphs)
    # Each glyph's left side bearing is where its outline starts, as TrueType has it.
    glyf = fb.font["glyf"]
    fb.setupHorizontalMetrics({name: (UPEM if name != ".notdef" else 500, getattr(glyf[name], "xMin", 0))
                               for name in fb.font.getGlyphOrder()})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": family, "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=800, sTypoDescender=-200, usWinAscent=800, usWinDescent=200)
    fb.setupPost()
    fb.font["head"].created = TIMESTAMP
    fb.font["head"].modified = TIMESTAMP
    fb.save(path)


def make_colr():
    order = [".notdef", "space", "square", "square.red", "square.blue"]
    fb = builder("Titlefx Test COLR", order)
    glyphs = {
        ".notdef": square(50, 0, 450, 700),
        "space": empty(),
        "square": square(0, -200, 1000, 800),
        "square.red": square(0, -200, 1000, 800),
        "square.blue": square(500, -200, 1000, 300),
    }
    fb.setupCPAL([[tuple(c / 255 for c in RED) + (1.0,), tuple(c / 255 for c in BLUE) + (1.0,)]])
    fb.setupCOLR({"square": [("square.red", 0), ("square.blue", 1)]}, version=0)
    finish(fb, "Titlefx Test COLR", glyphs, os.path.join(HERE, "titlefx-test-colr.ttf"))


def png(size):
    """A size x size RGBA picture: red, its bottom-right quarter blue."""
    rows = []
    for y in range(size):
        row = bytearray([0])  # no filter
        for x in range(size):
            c = BLUE if x >= size // 2 and y >= size // 2 else RED
            row += bytes(c) + b"\xff"
        rows.append(bytes(row))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) +
            chunk(b"IEND", b""))


def make_sbix():
    order = [".notdef", "space", "square"]
    fb = builder("Titlefx Test sbix", order)
    glyphs = {".notdef": empty(), "space": empty(), "square": empty()}
    sbix = newTable("sbix")
    sbix.version = 1
    sbix.flags = 1
    for ppem in (32, 128):
        strike = sbixStrike.Strike(ppem=ppem, resolution=72)
        for name in order:
            if name == "square":
                # The picture stands on the descender line, as the em does: its origin is 0.2 em
                # below the baseline.
                strike.glyphs[name] = sbixGlyph.Glyph(glyphName=name, graphicType="png ", imageData=png(ppem),
                                                      originOffsetX=0, originOffsetY=-(ppem // 5))
            else:
                strike.glyphs[name] = sbixGlyph.Glyph(glyphName=name)
        sbix.strikes[ppem] = strike
    fb.font["sbix"] = sbix
    finish(fb, "Titlefx Test sbix", glyphs, os.path.join(HERE, "titlefx-test-sbix.ttf"))


if __name__ == "__main__":
    make_colr()
    make_sbix()
