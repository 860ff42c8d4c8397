#!/usr/bin/env python3
"""Times sample_check against cat and a parallel cat of the same files (the least any
reader of the set can do), on all cores and on two (taskset -c 0,1), warm; and
sample_clean against sample_check and find -delete run one after the other on the same set
(what a careful user does by hand: prove the set, then remove it), on all cores and on two.  Writes the tables into bench/README.md
between the readers markers, and the raw times to readers.json.

Usage: bench/readers.py [--reps N] [--work DIR]

Run from a release build (cmake --workflow --preset release).  Figures are medians of N
runs made in alternating order; ratios are the medians of the ratios within a repetition."""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "release")
BENCH = os.path.join(ROOT, "bench")
DRIVER = os.path.join(BUILD, "bench", "bench_driver")

# name, sample size, copies (None: the real 5 GiB total)
CHECK_SETS = [("100 B", 100, 20000), ("64 KiB", 64 << 10, 4096), ("64 MiB", 64 << 20, None)]
CLEAN_SETS = [("100 B", 100, 20000), ("1 MiB", 1 << 20, None), ("64 MiB", 64 << 20, None)]


def total_for(size, copies):
    return size + sum(size + len(str(i)) for i in range(1, copies + 1))


def timed(cmd, cwd, shell=False):
    start = time.perf_counter()
    subprocess.run(cmd, cwd=cwd, shell=shell, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def make_set(work, size, copies):
    shutil.rmtree(work)
    os.makedirs(os.path.join(work, "load"))
    with open(os.path.join(work, "data.bin"), "wb") as f:
        f.write(os.urandom(size))
    os.link(os.path.join(work, "data.bin"), os.path.join(work, "load", "data.bin"))
    total = total_for(size, copies) if copies else 5368709120
    subprocess.run([DRIVER, "fill", str(total), "data.bin"], cwd=work, check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    subprocess.run(["sync"], check=True)
    return total


def bench_check(work, reps):
    cores = os.cpu_count()
    rows = []
    for label, size, copies in CHECK_SETS:
        total = make_set(work, size, copies)
        names = "data.bin data_*.bin"
        for where, cpus, n in (("all cores", None, cores), ("2 cores", "0,1", 2)):
            pin = f"taskset -c {cpus} " if cpus else ""
            cmds = {
                "sample_check": f"{pin}{DRIVER} check {total} data.bin",
                # The same with a total the sample alone reaches: start-up and taking and
                # filling the sample's memory, which on this machine is slow when fresh.  The
                # sample's second name lies in a directory of its own, where no copy of the
                # set counts as a name beyond it.
                "load only": f"{pin}{DRIVER} check {size} load/data.bin",
                "cat": f"{pin}cat {names} > /dev/null",
                "parallel cat": f"ls {names} | {pin}xargs -P {n} -n 4 cat > /dev/null",
            }
            subprocess.run(cmds["cat"], cwd=work, shell=True, check=True)  # warm
            times = {k: [] for k in cmds}
            for r in range(reps):
                order = list(cmds)[r % len(cmds):] + list(cmds)[:r % len(cmds)]
                for k in order:
                    times[k].append(timed(cmds[k], work, shell=True))
            ratio = lambda a, b: statistics.median(x / y for x, y in zip(times[a], times[b]))
            rows.append({"set": label, "where": where, "workers": n,
                         "times": times,
                         "check_cat": ratio("sample_check", "cat"),
                         "check_pcat": ratio("sample_check", "parallel cat"),
                         "reading_pcat": statistics.median(
                             (c - l) / p for c, l, p in zip(times["sample_check"],
                                                            times["load only"],
                                                            times["parallel cat"]))})
            print(label, where, {k: round(statistics.median(v), 3) for k, v in times.items()})
    return rows


def fs_type(path):
    """Returns the type of the file system that holds path, as findmnt names it."""
    out = subprocess.run(["findmnt", "-n", "-o", "FSTYPE", "-T", path], check=True,
                         capture_output=True, text=True).stdout
    # A mount point may hold several mounts, stacked: the first line names the one seen.
    return out.split("\n")[0].strip()


def bench_clean(works, reps):
    rows = []
    for work, (label, size, copies) in ((w, c) for w in works for c in CLEAN_SETS):
        fs = fs_type(work)
        total = total_for(size, copies) if copies else 5368709120
        for where, cpus in (("all cores", None), ("2 cores", "0,1")):
            pin = f"taskset -c {cpus} " if cpus else ""
            times = {"sample_clean": [], "sample_check": [], "find -delete": []}
            for r in range(reps):
                for k in (["sample_clean", "check then find"] if r % 2 == 0 else
                          ["check then find", "sample_clean"]):
                    make_set(work, size, copies)
                    if k == "sample_clean":
                        times[k].append(timed(f"{pin}{DRIVER} clean {total} data.bin", work,
                                              shell=True))
                        continue
                    times["sample_check"].append(
                        timed(f"{pin}{DRIVER} check {total} data.bin", work, shell=True))
                    times["find -delete"].append(
                        timed(f"{pin}find . -name 'data_*.bin' -delete", work, shell=True))
            ratio = statistics.median(
                c / (k + f) for c, k, f in zip(times["sample_clean"], times["sample_check"],
                                               times["find -delete"]))
            rows.append({"set": label, "fs": fs, "where": where, "times": times,
                         "ratio": ratio})
            print(label, fs, where, {k: round(statistics.median(v), 3) for k, v in times.items()},
                  round(ratio, 3))
    return rows


def table(check, clean, reps):
    med = lambda v: f"{statistics.median(v):.3f}"
    out = [f"Measured on {time.strftime('%Y-%m-%d')}, {os.cpu_count()} cores, warm cache, "
           f"medians of {reps} alternating runs; the ratios are medians of the ratios "
           "within a run.", "",
           "| set | where | sample_check s | of it, load only s | cat s | parallel cat s "
           "| ÷ cat | ÷ parallel cat | reading ÷ parallel cat |",
           "|---|---|---:|---:|---:|---:|---:|---:|---:|"]
    for r in check:
        t = r["times"]
        out.append(f"| {r['set']} | {r['where']} | {med(t['sample_check'])} | "
                   f"{med(t['load only'])} | {med(t['cat'])} | {med(t['parallel cat'])} | "
                   f"{r['check_cat']:.2f} | {r['check_pcat']:.2f} | "
                   f"{r['reading_pcat']:.2f} |")
    out += ["", "reading = sample_check less its load-only run: what the check costs beyond "
            "starting and taking the sample's memory.", "",
            "sample_clean moves every copy aside and reads it whole before it removes it; its "
            "floor is sample_check followed by find -delete on the same set.", "",
            "| set | file system | where | sample_clean s | sample_check s | find -delete s "
            "| ÷ (check + find) |",
            "|---|---|---|---:|---:|---:|---:|"]
    for r in clean:
        t = r["times"]
        out.append(f"| {r['set']} | {r.get('fs', '')} | {r['where']} | "
                   f"{med(t['sample_clean'])} | "
                   f"{med(t['sample_check'])} | {med(t['find -delete'])} | "
                   f"{r['ratio']:.3f} |")
    return "\n".join(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--clean-only", action="store_true",
                    help="time sample_clean alone, keeping the checking figures")
    ap.add_argument("--work", default=os.path.join(ROOT, "build", "bench-readers"))
    ap.add_argument("--tmpfs", default="/dev/shm/bench-readers",
                    help="a second directory for sample_clean's sets, on tmpfs ('' for none)")
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    check = None
    if args.clean_only:
        with open(os.path.join(BENCH, "readers.json")) as f:
            check = json.load(f)["check"]
    else:
        check = bench_check(args.work, args.reps)
    works = [args.work]
    if args.tmpfs:
        os.makedirs(args.tmpfs, exist_ok=True)
        works.append(args.tmpfs)
    clean = bench_clean(works, args.reps)
    for w in works:
        shutil.rmtree(w)
    with open(os.path.join(BENCH, "readers.json"), "w") as f:
        json.dump({"check": check, "clean": clean}, f, indent=1)
    readme = os.path.join(BENCH, "README.md")
    with open(readme) as f:
        text = f.read()
    block = "<!-- readers: written by readers.py -->\n" + table(check, clean, args.reps) + \
        "\n<!-- end of readers -->"
    text = re.sub(r"<!-- readers: written by readers.py -->.*<!-- end of readers -->", block,
                  text, flags=re.S)
    with open(readme, "w") as f:
        f.write(text)


main()
