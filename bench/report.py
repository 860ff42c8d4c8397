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
        "### Checking a set (warm cache)",
        "",
        "| sample | sample_check s | cat to /dev/null s | sample_check ÷ cat | "
        "sample_check GB/s |",
        "|---|---:|---:|---:|---:|",
    ]
    for c in r["check"]:
        t = c["times"]
        out.append(f"| {c['label']} | {med(t['sample_check']):.3f} | {med(t['cat']):.3f} | "
                   f"{ratio(t['sample_check'], t['cat']):.3f} | "
                   f"{c['bytes'] / med(t['sample_check']) / 1e9:.2f} |")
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
