#!/usr/bin/env python3
"""Times sample_check against cat and a parallel cat of the same files (the least any
reader of the set can do), on all cores and on two (taskset -c 0,1), warm; and
sample_clean against sample_check and find -delete run one after the other on the same set
(what a careful user does by hand: prove the set, then remove it), on all cores and on two.  Writes the tables into bench/README.md
between the readers markers, and the raw times to readers.json.

Usage: bench/readers.py [--reps N] [--work DIR]

Run from a release build (cmake --workflow --preset release).  Figures are medians of N
runs made in alternating order; ratios are the medians of the ratios within a repetition.
With --goals, instead: whole 5 GiB sets, on the disk that holds --work and in ext4 on a loop
device over an image there (made and mounted here, so run as root): sample_check warm
against a parallel cat on all cores and against one cat on two, and sample_clean against
sample_check + find -delete + sync -f on a set made afresh for each run; each against the
same tools of another build (--before BUILD, e.g. one of the main branch), with a control
pair (the floor run twice) that shows how far two runs of the same work spread on this
machine.  Each round of sample_clean, and all the rounds of sample_check on one place, hold
the file --lock (flock) while they run, so that benchmarks of others sharing the machine
take turns with them.  Writes the tables between the
reader-goals markers."""
import argparse
import contextlib
import fcntl
import glob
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


# The whole set of a sample, as the tools count it.
WHOLE = 5368709120
GOAL_CHECK_SETS = [("1 MiB", 1 << 20), ("64 MiB", 64 << 20)]
GOAL_CLEAN_SETS = [("100 KiB", 100 << 10), ("1 MiB", 1 << 20)]


@contextlib.contextmanager
def held(lock):
    """Holds the file lock (flock) for one round, where given."""
    if not lock:
        yield
        return
    with open(lock, "a") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(f, fcntl.LOCK_UN)


def make_whole_set(work, size):
    """Makes data.bin of size random bytes and its whole set in work, by the system-call
    floor (the quickest writer), on the storage."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    with open(os.path.join(work, "data.bin"), "wb") as f:
        f.write(os.urandom(size))
    subprocess.run([os.path.join(BUILD, "bench", "bench_floor"), "--sync", str(WHOLE),
                    "data.bin"], cwd=work, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL)


def goal_rounds(cmds, reps, lock, prepare=None):
    """Runs the commands of cmds (name: directory and shell command) in reps rounds, in an
    order that rotates from round to round, each round under the lock; prepare(name) runs
    before each, untimed.  Returns the times by name."""
    times = {k: [] for k in cmds}
    names = list(cmds)
    for r in range(reps):
        order = names[r % len(names):] + names[:r % len(names)]
        with held(lock):
            for k in order:
                if prepare:
                    prepare(k)
                cwd, cmd = cmds[k]
                times[k].append(timed(cmd, cwd, shell=True))
    return times


def ratios(times, top, bottom):
    """The ratio of top to bottom within each round."""
    return [t / b for t, b in zip(times[top], times[bottom])]


def parallel_cat(work, names, pin, n):
    """A parallel cat of the files names (a glob) in work on n cores: four cats a core, at
    least four files each, so that starting cats costs little beside reading (with four files
    a cat, 1,280 cats read a set of 1 MiB copies in 0.9 s; with 86, 60 cats took 0.14 s)."""
    files = sum(len(glob.glob(os.path.join(work, pattern))) for pattern in names.split())
    per_cat = max(4, -(-files // (4 * n)))
    return f"ls {names} | {pin}xargs -P {n} -n {per_cat} cat > /dev/null"


def goal_check(place, work, before, reps, lock):
    # Its runs take a fraction of a second each: the lock is held for all of them on one
    # place at once, a minute or so, rather than waited for once a round.
    with held(lock):
        return goal_check_rounds(place, work, before, reps)


def goal_check_rounds(place, work, before, reps):
    rows = []
    cores = os.cpu_count()
    for label, size in GOAL_CHECK_SETS:
        make_whole_set(work, size)
        names = "data.bin data_*.bin"
        subprocess.run(f"cat {names} > /dev/null", cwd=work, shell=True, check=True)  # warm
        for where, cpus, n in (("all cores", None, cores), ("2 cores", "0,1", 2)):
            pin = f"taskset -c {cpus} " if cpus else ""
            floor = (parallel_cat(work, names, pin, n) if cpus is None
                     else f"{pin}cat {names} > /dev/null")
            cmds = {"after": (work, f"{pin}{DRIVER} check {WHOLE} data.bin"),
                    "before": (work, f"{pin}{before} check {WHOLE} data.bin"),
                    "floor": (work, floor), "control": (work, floor)}
            times = goal_rounds(cmds, reps, None)
            row = {"place": place, "set": label, "where": where,
                   "floor": "parallel cat" if cpus is None else "cat", "times": times}
            for k in ("after", "before", "control"):
                row[k] = ratios(times, k, "floor")
            rows.append(row)
            print(place, label, where, {k: round(statistics.median(row[k]), 3)
                                        for k in ("after", "before", "control")}, flush=True)
        shutil.rmtree(work)
    return rows


def goal_clean(place, work, before, reps, lock):
    rows = []
    for label, size in GOAL_CLEAN_SETS:
        floor = (f"{DRIVER} check {WHOLE} data.bin && find . -name 'data_*.bin' -delete && "
                 "sync -f .")
        cmds = {"after": (work, f"{DRIVER} clean {WHOLE} data.bin"),
                "before": (work, f"{before} clean {WHOLE} data.bin"),
                "floor": (work, floor), "control": (work, floor)}
        # Each run takes a set made afresh, on the storage, its pages in the cache as a
        # fill leaves them.
        times = goal_rounds(cmds, reps, lock, lambda _: make_whole_set(work, size))
        row = {"place": place, "set": label, "times": times}
        for k in ("after", "before", "control"):
            row[k] = ratios(times, k, "floor")
        rows.append(row)
        print(place, label, {k: round(statistics.median(row[k]), 3)
                             for k in ("after", "before", "control")}, flush=True)
    shutil.rmtree(work, ignore_errors=True)
    return rows


# What "before" was in runs that did not say.
BEFORE_UNSAID = ("the same tools built from the main branch before the disk was judged at the "
                 "bottom of its stack and the cache was asked")


def before_is(g, part):
    return g.get("before_is", {}).get(part, BEFORE_UNSAID)


def reps_of(g, part):
    """The rounds the part's table was measured in: a part not run again keeps its own."""
    return g.get("reps_of", {}).get(part, g["reps"])


def goal_table(g):
    med = lambda v: f"{statistics.median(v):.3f}"
    fig = lambda v: f"{statistics.median(v):.2f} ({min(v):.2f} to {max(v):.2f})"
    out = [f"Measured on {g['date']}: {g['cores']} cores, Linux {g['kernel']}; whole 5 GiB "
           f"sets, on {g['disk']} (the root disk) and in ext4 in a {g['image_gib']} GiB image "
           "on it, attached by `losetup` without direct I/O (as `mount -o loop` does), whose "
           f"loop device says `rotational` = {g['loop_rotational']}. Rounds (as each table "
           "says) with the contenders in an order that rotates from round to round; every ratio is the "
           "median of the ratios within a round, with the least and the most in brackets. "
           "control: the floor run a second time in the same round, divided by the first.",
           "", "#### Checking a warm set", "",
           f"{reps_of(g, 'check')} rounds. before: {before_is(g, 'check')}.", "",
           "Floor: on all cores a parallel `cat` (`ls | xargs -P N -n K cat`, N the cores, K "
           "the files over 4 N, at least 4), "
           "on two (`taskset -c 0,1`) one `cat` of the sample and every copy.", "",
           "| place | sample | where | floor | sample_check s | before s | floor s "
           "| ÷ floor | before ÷ floor | control ÷ floor |",
           "|---|---|---|---|---:|---:|---:|---:|---:|---:|"]
    # The times and ratios of row r.
    cells = lambda r: " | ".join([med(r["times"][k]) for k in ("after", "before", "floor")] +
                                 [fig(r[k]) for k in ("after", "before", "control")])
    for r in g["check"]:
        out.append(f"| {r['place']} | {r['set']} | {r['where']} | {r['floor']} | {cells(r)} |")
    out += ["", "#### Removing a set", "",
            "Floor: `sample_check`, then `find . -name 'data_*.bin' -delete`, then "
            "`sync -f .` (one flush of the file system, as sample_clean ends with), each "
            "run on a set made afresh and flushed before it, on all cores. "
            f"{reps_of(g, 'clean')} rounds. before: {before_is(g, 'clean')}.", "",
            "| place | sample | sample_clean s | before s | floor s | ÷ floor "
            "| before ÷ floor | control ÷ floor |",
            "|---|---|---:|---:|---:|---:|---:|---:|"]
    for r in g["clean"]:
        out.append(f"| {r['place']} | {r['set']} | {cells(r)} |")
    return "\n".join(out)


def write_goals(g):
    readme = os.path.join(BENCH, "README.md")
    with open(readme) as f:
        text = f.read()
    begin, end = "<!-- reader goals: written by readers.py -->", "<!-- end of reader goals -->"
    block = f"{begin}\n{goal_table(g)}\n{end}"
    if begin in text:
        text = re.sub(re.escape(begin) + ".*" + re.escape(end), lambda _: block, text,
                      flags=re.S)
    else:
        text = text.replace("<!-- end of readers -->", "<!-- end of readers -->\n\n" + block)
    with open(readme, "w") as f:
        f.write(text)


def goals(args):
    before = os.path.join(os.path.abspath(args.before), "bench", "bench_driver")
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    image, mnt = os.path.join(work, "image"), os.path.join(work, "mnt")
    gib = 7
    subprocess.run(["truncate", "-s", f"{gib}G", image], check=True)
    subprocess.run(["mkfs.ext4", "-q", "-F", image], check=True)
    loop = subprocess.run(["losetup", "--show", "-f", image], check=True, capture_output=True,
                          text=True).stdout.strip()
    os.makedirs(mnt, exist_ok=True)
    subprocess.run(["mount", loop, mnt], check=True)
    with open(f"/sys/block/{os.path.basename(loop)}/queue/rotational") as f:
        loop_rotational = f.read().strip()
    disk = subprocess.run(["findmnt", "-n", "-o", "SOURCE", "-T", work], check=True,
                          capture_output=True, text=True).stdout.split("\n")[0].strip()
    g = {"date": time.strftime("%Y-%m-%d"), "cores": os.cpu_count(),
         "kernel": os.uname().release, "disk": disk, "image_gib": gib, "reps": args.reps,
         "loop_rotational": loop_rotational, "check": [], "clean": [],
         "before_is": {part: args.before_is for part in args.goals},
         "reps_of": {part: args.reps for part in args.goals}}
    path = os.path.join(BENCH, "readers.json")
    with open(path) as f:
        saved = json.load(f)
    # A part not run this time keeps the figures it had.
    for part in ("check", "clean"):
        if part not in args.goals:
            g[part] = saved.get("goals", {}).get(part, [])
            g["before_is"][part] = before_is(saved.get("goals", {}), part)
            g["reps_of"][part] = reps_of(saved.get("goals", {}), part)

    def save():
        saved["goals"] = g
        with open(path, "w") as f:
            json.dump(saved, f, indent=1)

    try:
        places = [("root disk", os.path.join(work, "set")),
                  ("ext4 on a loop device", os.path.join(mnt, "set"))]
        for part, bench in (("check", goal_check), ("clean", goal_clean)):
            if part in args.goals:
                g[part] = []
            for place, d in places:
                if part in args.goals:
                    g[part] += bench(place, d, before, args.reps, args.lock)
                    save()
    finally:
        subprocess.run(["umount", mnt])
        subprocess.run(["losetup", "-d", loop])
        shutil.rmtree(work, ignore_errors=True)
    write_goals(g)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--clean-only", action="store_true",
                    help="time sample_clean alone, keeping the checking figures")
    ap.add_argument("--work", default=os.path.join(ROOT, "build", "bench-readers"))
    ap.add_argument("--tmpfs", default="/dev/shm/bench-readers",
                    help="a second directory for sample_clean's sets, on tmpfs ('' for none)")
    ap.add_argument("--goals", nargs="*", choices=["check", "clean"],
                    help="whole sets on the disk and on a loop device, against --before")
    ap.add_argument("--before", default=os.path.join(ROOT, "build", "before"),
                    help="the build tree of the tools to compare with")
    ap.add_argument("--before-is", default=BEFORE_UNSAID,
                    help="what the --before build is, for the tables")
    ap.add_argument("--lock", default="", help="a file to hold (flock) during each round")
    args = ap.parse_args()
    if args.goals is not None:
        if os.geteuid() != 0:
            raise SystemExit("readers.py --goals mounts an image: run it as root")
        args.goals = args.goals or ["check", "clean"]
        goals(args)
        return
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


if __name__ == "__main__":
    main()
