#!/usr/bin/python3
"""The cells of a tmux pane, from `tmux capture-pane -p -e -N`: each cell's
character, foreground and background as the PC numbers its 16 colours
(0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 brown, 7 light grey,
8-15 their light variants); the terminal's own colours count as light grey
on black, the plain console's.

  cells.py diff EXPECTED ACTUAL   the cells that differ (a blank's
                                  foreground is not compared, nor a blinking
                                  cell's character), one a line; exit status
                                  1 when any does
  cells.py at CAPTURE ROW COLUMN  "CHARACTER FG BG" of one cell (1-based)
  cells.py find CAPTURE TEXT      "FG BG" of the first cell of TEXT where it
                                  first stands in a row; exit status 1 when
                                  it is nowhere
"""
import re
import sys

# ANSI's colour order (red first) to the PC's (blue first).
ANSI_TO_PC = [0, 4, 2, 6, 1, 5, 3, 7]
SGR = re.compile(r"\x1b\[([0-9;]*)m")


def parse(text):
    rows = []
    fg, bg, bold, blink = 7, 0, False, False
    for line in text.split("\n"):
        row = []
        at = 0
        while at < len(line):
            m = SGR.match(line, at)
            if m:
                codes = [int(c) if c else 0 for c in m.group(1).split(";")]
                i = 0
                while i < len(codes):
                    c = codes[i]
                    if c == 0:
                        fg, bg, bold, blink = 7, 0, False, False
                    elif c == 1:
                        bold = True
                    elif c == 22:
                        bold = False
                    elif c == 5:
                        blink = True
                    elif c == 25:
                        blink = False
                    elif 30 <= c <= 37:
                        fg = ANSI_TO_PC[c - 30]
                    elif c == 39:
                        fg = 7
                    elif 40 <= c <= 47:
                        bg = ANSI_TO_PC[c - 40]
                    elif c == 49:
                        bg = 0
                    elif 90 <= c <= 97:
                        fg = ANSI_TO_PC[c - 90] + 8
                    elif 100 <= c <= 107:
                        bg = ANSI_TO_PC[c - 100] + 8
                    elif c in (38, 48) and i + 2 < len(codes) and codes[i + 1] == 5:
                        n = codes[i + 2]
                        value = ANSI_TO_PC[n % 8] + (8 if n >= 8 else 0) if n < 16 else 7
                        if c == 38:
                            fg = value
                        else:
                            bg = value
                        i += 2
                    i += 1
                at = m.end()
                continue
            shown_fg = fg + 8 if bold and fg < 8 else fg
            row.append((line[at], shown_fg, bg, blink))
            at += 1
        rows.append(row)
    return rows


def blank(ch):
    return ch in " \u00a0"


def main():
    if sys.argv[1] == "diff":
        want = parse(open(sys.argv[2], encoding="utf-8").read())
        got = parse(open(sys.argv[3], encoding="utf-8").read())
        differ = 0
        for r in range(max(len(want), len(got))):
            wrow = want[r] if r < len(want) else []
            grow = got[r] if r < len(got) else []
            for c in range(max(len(wrow), len(grow))):
                w = wrow[c] if c < len(wrow) else (" ", 7, 0, False)
                g = grow[c] if c < len(grow) else (" ", 7, 0, False)
                # A blinking cell is caught in either phase.
                same = w[2] == g[2] and (w[3] or (w[0] == g[0] and (blank(w[0]) or w[1] == g[1])))
                if not same:
                    differ += 1
                    print("row %d column %d: %r fg %d bg %d, expected %r fg %d bg %d"
                          % (r + 1, c + 1, g[0], g[1], g[2], w[0], w[1], w[2]))
        return 1 if differ else 0
    if sys.argv[1] == "at":
        rows = parse(open(sys.argv[2], encoding="utf-8").read())
        ch, fg, bg, _ = rows[int(sys.argv[3]) - 1][int(sys.argv[4]) - 1]
        print("%s %d %d" % (ch, fg, bg))
        return 0
    if sys.argv[1] == "find":
        for row in parse(open(sys.argv[2], encoding="utf-8").read()):
            at = "".join(cell[0] for cell in row).find(sys.argv[3])
            if at >= 0:
                print("%d %d" % (row[at][1], row[at][2]))
                return 0
        return 1
    return 2


if __name__ == "__main__":
    sys.exit(main())
