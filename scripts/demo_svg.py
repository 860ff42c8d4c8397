#!/usr/bin/env python3
"""Renders a terminal session (standard input: lines, the typed ones starting with "$ ")
into an SVG picture of a terminal window on standard output.  Standard library only."""
import sys
from xml.sax.saxutils import escape

FONT = 14  # px
LINE = 20  # px from one baseline to the next
CHAR = 8.43  # px: the advance of a 14 px monospace glyph
PAD = 16
BAR = 30  # the window's title bar

BACK, BAR_BACK, TEXT, PROMPT, TYPED = "#1e1e24", "#33333d", "#d6d6dc", "#7ec699", "#ffffff"
FAULT = "#f08d8d"  # the lines that tell of a fault
FAULTS = ("missing ", "size ", "differs ", "kept ", "error", "extra ", "link ")


def main():
    lines = sys.stdin.read().splitlines()
    width = int(3 * PAD + CHAR * max(len(line) for line in lines) + 0.5)
    height = BAR + PAD + LINE * len(lines) + PAD // 2
    out = [
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
        f'viewBox="0 0 {width} {height}" font-family="DejaVu Sans Mono, Menlo, Consolas, '
        f'monospace" font-size="{FONT}">',
        f'<rect width="{width}" height="{height}" rx="8" fill="{BACK}"/>',
        f'<path d="M0 8a8 8 0 0 1 8-8h{width - 16}a8 8 0 0 1 8 8v{BAR - 8}h-{width}z" '
        f'fill="{BAR_BACK}"/>',
    ]
    for i, colour in enumerate(("#ff5f57", "#febc2e", "#28c840")):
        out.append(f'<circle cx="{PAD + 6 + 20 * i}" cy="{BAR // 2}" r="6" fill="{colour}"/>')
    for i, line in enumerate(lines):
        y = BAR + PAD + LINE * i + FONT - 4
        if line.startswith("$ "):
            body = (f'<tspan fill="{PROMPT}">$</tspan> '
                    f'<tspan fill="{TYPED}">{escape(line[2:])}</tspan>')
        else:
            colour = FAULT if line.startswith(FAULTS) else TEXT
            body = f'<tspan fill="{colour}">{escape(line)}</tspan>'
        out.append(f'<text x="{PAD}" y="{y}" xml:space="preserve">{body}</text>')
    out.append("</svg>")
    print("\n".join(out))


if __name__ == "__main__":
    main()
