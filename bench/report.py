#!/usr/bin/env python3
"""Writes the figures of bench/results.json into bench/README.md (between the markers) and
draws bench/throughput.png with gnuplot.  run.py calls it; run it alone to redraw."""
import json
import os
import statistics
import subprocess

BENCH = os.path.dirname(os.path.abspath(__file__))
BEGIN = "<!-- results: written by report.py from results.json -->"
END = "<!-- end of results -->"
CONTENDERS = ["sample_fill", "floor", "stdio_floor", "python", "shell"]


def med(values):
    return statistics.median(values)


def ratio(a, b):
    """The median of the ratios of runs made in the same repetition (zip stops at the shorter
    list, for a contender run in fewer repetitions)."""
    return med([x / y for x, y in zip(a, b)])


def mib(kib):
    return kib / 1024


def tables(r):
    m = r["machine"]
    out = [
        f"Measured on {m['date']}: {m['cores']} cores of an {m['cpu']}, {m['memory_gib']} GiB, "
        f"Linux {m['kernel']}, the sets written to {m['fs']} on {m['device']}. "
        "Medians of the runs the table counts, made in alternating repetitions; × floor is "
        "the median of the ratios within each repetition.",
        "",
        "### Writing a set",
        "",
        "| sample | copies | contender | report to | runs | median s | × floor | copies/s "
        "| MB/s | peak RSS MiB |",
        "|---|---:|---|---|---:|---:|---:|---:|---:|---:|",
    ]
    for s in r["sizes"]:
        floor = s["times"]["floor/file"]
        for key, times in s["times"].items():
            name, mode = key.split("/")
            t = med(times)
            out.append(
                f"| {s['label']} | {s['copies']} | {name} | {mode} | {len(times)} | {t:.3f} | "
                f"{ratio(times, floor):.3f} | {s['copies'] / t:,.0f} | "
                f"{s['bytes'] / t / 1e6:,.0f} | {mib(max(s['rss'][key])):.1f} |")
    out += [
        "",
        "### Goals",
        "",
        "| sample | sample_fill ÷ floor, file (≤ 1.05) | ÷ floor, pipe (≤ 1.05) "
        "| terminal ÷ pipe (≤ 1.10) | peak RSS − sample, MiB (≤ 4) | stdio_floor ÷ floor |",
        "|---|---:|---:|---:|---:|---:|",
    ]
    for s in r["sizes"]:
        t = s["times"]
        floor = t["floor/file"]
        extra = mib(max(max(v) for k, v in s["rss"].items() if k.startswith("sample_fill/"))) \
            - s["size"] / 2**20
        out.append(f"| {s['label']} | {ratio(t['sample_fill/file'], floor):.3f} | "
                   f"{ratio(t['sample_fill/pipe'], floor):.3f} | "
                   f"{ratio(t['sample_fill/tty'], t['sample_fill/pipe']):.3f} | "
                   f"{extra:.1f} | {ratio(t['stdio_floor/file'], floor):.3f} |")
    out += [
        "",
        "### User-space instructions per copy (callgrind)",
        "",
        "The difference between two runs of different length, divided by the difference in "
        "copies, so that start-up drops out. Callgrind counts a `rep movsb` copy as one "
        "instruction per byte, which is why copying a 64 KiB sample through a stdio buffer "
        "shows as some 64,000 instructions.",
        "",
        "| sample | " + " | ".join(CONTENDERS) + " |",
        "|---|" + "---:|" * len(CONTENDERS),
    ]
    for row in r["instructions"]:
        out.append(f"| {row['label']} | " +
                   " | ".join(f"{row['per_copy'][c]:,.0f}" for c in CONTENDERS) + " |")
    out += [
        "",
        "### Checking a set",
        "",
        "sample_check against `cat` of the sample and every copy to /dev/null, warm: after "
        "a read of the whole set; cold: with the page cache dropped before each run. "
        "÷ cat is the median of the ratios within each repetition.",
        "",
        "| sample | runs | warm s | cat s | ÷ cat (≤ 1) | cold s | cat s | ÷ cat (≤ 1.05) "
        "| warm GB/s | peak RSS MiB (≤ sample + 64) |",
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for c in r["check"]:
        t = c["times"]
        cold = c.get("cold") or {}
        cold_cells = (f"{med(cold['sample_check']):.3f} | {med(cold['cat']):.3f} | "
                      f"{ratio(cold['sample_check'], cold['cat']):.3f}" if cold
                      else "not measured (needs root) | | ")
        out.append(f"| {c['label']} | {len(t['cat'])} | {med(t['sample_check']):.3f} | "
                   f"{med(t['cat']):.3f} | {ratio(t['sample_check'], t['cat']):.3f} | "
                   f"{cold_cells} | {c['bytes'] / med(t['sample_check']) / 1e9:.2f} | "
                   f"{mib(c['rss']):.1f} |")
    p = r.get("partial")
    if p:
        out += [
            "",
            f"A set that stopped short: a 100-byte sample and its first {p['present']:,} "
            f"copies out of {p['copies']:,}, checked with the real total in "
            f"{med(p['times']):.3f} s (median of {len(p['times'])} warm runs), with "
            f"{len(p['lines'])} lines:",
            "",
            "```",
        ] + p["lines"] + ["```"]
    out += [
        "",
        "### Cost growth: 100-byte copies in one directory",
        "",
        "| copies | sample_fill µs/copy | floor µs/copy |",
        "|---:|---:|---:|",
    ]
    for g in r["growth"]:
        n = g["copies"]
        out.append(f"| {n:,} | {med(g['times']['sample_fill']) / n * 1e6:.1f} | "
                   f"{med(g['times']['floor']) / n * 1e6:.1f} |")
    return "\n".join(out)


def plot(r):
    data = os.path.join(BENCH, "throughput.dat")
    with open(data, "w") as f:
        # gnuplot takes the first line as the column titles.
        f.write("sample " + " ".join(CONTENDERS) + "\n")
        for s in r["sizes"]:
            f.write(f"{s['size']} " + " ".join(
                f"{s['bytes'] / med(s['times'][c + '/file']) / 1e6:.4g}" for c in CONTENDERS) +
                "\n")
    script = f"""
set terminal pngcairo size 900,560 font ",11" noenhanced
set output "{os.path.join(BENCH, 'throughput.png')}"
set title "Writing a set: throughput against sample size (report to a file)"
set xlabel "sample size (bytes)"
set ylabel "MB/s written"
set logscale xy
set key top left
set grid
plot for [i=2:{len(CONTENDERS) + 1}] "{data}" using 1:i with linespoints lw 2 title columnhead(i)
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=True)


def main():
    with open(os.path.join(BENCH, "results.json")) as f:
        r = json.load(f)
    readme = os.path.join(BENCH, "README.md")
    with open(readme) as f:
        text = f.read()
    head, rest = text.split(BEGIN, 1)
    _, tail = rest.split(END, 1)
    with open(readme, "w") as f:
        f.write(head + BEGIN + "\n" + tables(r) + "\n" + END + tail)
    plot(r)


if __name__ == "__main__":
    main()
