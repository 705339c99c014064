#!/usr/bin/env python3
"""Writes subtitle files that once broke players, into OUT:

  random.srt        64 KiB of random bytes (the same bytes every run)
  backwards.srt     cues whose times go backwards, end before they start,
                    overlap and leave gaps
  overlap.ass       10,000 dialogue lines all on screen at once
  missing_font.ass  a style and an override that name fonts no system has
  latin1.srt        a good file in Latin-1 (ISO 8859-1), not UTF-8

With --small the overlapping file has 200 lines (the fuzzers' seeds); with
--huge BYTES also huge.srt, cues of plain text BYTES long.

  make_bad_subtitles.py OUT [--small] [--huge BYTES]
"""
import os
import random
import sys


def srt_time(ms):
    return "%02d:%02d:%02d,%03d" % (ms // 3600000, ms // 60000 % 60, ms // 1000 % 60, ms % 1000)


def ass_time(cs):
    return "%d:%02d:%02d.%02d" % (cs // 360000, cs // 6000 % 60, cs // 100 % 60, cs % 100)


ASS_HEADER = """[Script Info]
ScriptType: v4.00+
PlayResX: 384
PlayResY: 288

[V4+ Styles]
Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding
Style: Default,{font},20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,2,10,10,10,1

[Events]
Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text
"""


def dialogue(start_cs, end_cs, text, layer=0):
    return "Dialogue: %d,%s,%s,Default,,0,0,0,,%s\n" % (layer, ass_time(start_cs), ass_time(end_cs), text)


def main():
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    out = args[0]
    small = "--small" in args
    huge = int(args[args.index("--huge") + 1]) if "--huge" in args else 0
    os.makedirs(out, exist_ok=True)

    def write(name, data):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)

    rng = random.Random(20)
    write("random.srt", bytes(rng.getrandbits(8) for _ in range(64 << 10)))

    cues = []
    for i in range(60):
        start = (60 - i) * 700 if i % 3 else (i * 450) % 9000 + 1000  # backwards, with jumps forward
        end = start - 300 if i % 7 == 0 else start + 900  # some end before they start
        cues.append("%d\n%s --> %s\nBackwards %d\n\n" % (i + 1, srt_time(start), srt_time(end), i))
    write("backwards.srt", "".join(cues).encode())

    lines = 200 if small else 10000
    write("overlap.ass", (ASS_HEADER.format(font="DejaVu Sans") +
                          "".join(dialogue(0, 1000, "{\\pos(%d,%d)}Line %d" % (i % 384, i % 288, i), i % 4)
                                  for i in range(lines))).encode())

    write("missing_font.ass", (ASS_HEADER.format(font="Fluvora No Such Font") +
                               dialogue(50, 250, "A missing style font") +
                               dialogue(100, 300, "{\\fnAnother Missing Font}An override to a missing font")).encode())

    latin1 = "".join("%d\n%s --> %s\nCafé déjà vu, ça va très bien à Noël %d\n\n" %
                     (i + 1, srt_time(i * 1000 + 200), srt_time(i * 1000 + 800), i) for i in range(3))
    write("latin1.srt", latin1.encode("latin-1"))

    if huge:
        cue = b"1\n00:00:01,000 --> 00:00:02,000\nThe same line again and again\n\n"
        with open(os.path.join(out, "huge.srt"), "wb") as f:
            written = 0
            block = cue * 4096
            while written < huge:
                piece = block[:huge - written]
                f.write(piece)
                written += len(piece)


if __name__ == "__main__":
    main()
