#!/usr/bin/env python3
"""Times what putting a set on the storage costs: sample_fill against the durable floor
(bench_floor --sync: the same open, write and close per copy, then one syncfs) on whole 5 GiB
sets, on the disk the work directory lies on ("root") and on ext4 in a loop-mounted image
attached without direct I/O ("image"), and on partial sets against the plain floor on tmpfs,
where a flush costs nothing; in the same rounds the control pair, the floor against itself
with two writes per copy in place of one.  Then a rerun over an existing set against find -delete of the set followed by a fresh
fill, and sample_check -d against cat of the set from the disk.  Each on all cores and on two
(taskset -c 0,1).  Writes the tables into bench/README.md between the durable markers, and
the raw times to durable.json.

Usage: bench/durable.py [--reps N] [--work DIR] [--quick] [--only PART[:SET]]...
       [--cores 'all cores'|'2 cores']...

Run as root (it mounts the image and a tmpfs) from a release build (cmake --workflow
--preset release).  Figures are medians of N rounds, the contenders in a rotating order
within each; the ratios are medians of the ratios within a round."""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

import run

ROOT, BUILD, BENCH = run.ROOT, run.BUILD, run.BENCH
DRIVER = os.path.join(BUILD, "bench", "bench_driver")
FLOOR = os.path.join(BUILD, "bench", "bench_floor")
MIB = 1 << 20

# name, sample size, copies: 1 GiB or less a run, so that the rounds stay short.
SETS = [("100 B", 100, 20000), ("1 MiB", MIB, 512), ("64 MiB", 64 * MIB, 16)]
QUICK_SETS = [("100 B", 100, 2000), ("1 MiB", MIB, 64), ("64 MiB", 64 * MIB, 2)]
# Whole sets, for the writes on a disk: a run with a set of a few windows hides what the
# flushes cost over a whole one.  A whole set of 100 B copies is 53 million files: its row
# stays partial.
WHOLE = run.copies_for
WHOLE_SETS = [("100 B", 100, 200000), ("4 KiB", 4096, WHOLE(4096, run.WANT_SIZE)),
              ("1 MiB", MIB, WHOLE(MIB, run.WANT_SIZE)),
              ("64 MiB", 64 * MIB, WHOLE(64 * MIB, run.WANT_SIZE)),
              ("512 MiB", 512 * MIB, WHOLE(512 * MIB, run.WANT_SIZE))]
PLACES = [("all cores", []), ("2 cores", ["taskset", "-c", "0,1"])]


def flush(fsdir):
    """Puts what was written to fsdir's file system on the disk (syncfs): a sync of every
    file system would wait on the other work of this shared machine."""
    subprocess.run(["sync", "-f", fsdir], check=True)


def settle(fsdir, reserve, upcoming=0):
    """Removes every copy (and any temporary a run left) from fsdir, puts the removal on the
    disk and lets it settle, then primes the page cache for a run that writes `upcoming`
    bytes (run.prime, with its reserve file outside the file system measured)."""
    removed = 0
    for entry in os.scandir(fsdir):
        if entry.name.startswith(("data_", ".data_")):
            removed += entry.stat().st_size
            os.unlink(entry.path)
    flush(fsdir)
    time.sleep(min(2.0, 0.2 + removed / 2e9))
    if upcoming:
        run.prime(reserve, upcoming)


def timed(cmd, cwd, report=True):
    """Runs cmd in cwd with its output on a file outside cwd's file system, or on /dev/null
    where report is false (cat's output).  Returns the wall time in seconds, or None where it
    failed (a tool without an option the harness asks for)."""
    with open(os.path.join(cwd, "..", "report.txt") if report else os.devnull, "wb") as out:
        start = time.perf_counter()
        proc = subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out)
        wall = time.perf_counter() - start
    if proc.returncode != 0:
        print(f"{' '.join(cmd)} failed with status {proc.returncode}", flush=True)
        return None
    return wall


def ratio(times, a, b):
    """The median of a's time over b's within each round, None where either failed."""
    pairs = [(x, y) for x, y in zip(times[a], times[b]) if x is not None and y is not None]
    return statistics.median(x / y for x, y in pairs) if pairs else None


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def record(rows, what, row):
    """Adds row to rows and prints its medians and ratios as the run goes."""
    rows.append(row)
    print(what, row["set"], row["where"],
          {k: median(v) for k, v in row["times"].items()},
          {k: v for k, v in row.items() if k not in ("times", "set", "where", "fs", "rounds")},
          flush=True)


def in_rounds(cmds, reps, before, report=True):
    """Times each of cmds (name: command, or a callable that returns a time) reps times,
    in an order that rotates from round to round, calling before(name) ahead of each run."""
    times = {name: [] for name in cmds}
    names = list(cmds)
    for r in range(reps):
        for name in names[r % len(names):] + names[:r % len(names)]:
            before(name)
            cmd = cmds[name]
            times[name].append(cmd() if callable(cmd) else timed(cmd, os.getcwd(), report))
    return times


def bench_writes(fsdir, reserve, fs, sets, reps):
    """sample_fill, the floor and the control on fsdir: with the durable floor on a disk,
    the plain floor on tmpfs."""
    sync = ["--sync"] if fs != "tmpfs" else []
    # A loop device without direct I/O holds each byte written twice in the page cache: in
    # the image's file system and in its backing file's.
    held = 2 if fs == "image" else 1
    rows = []
    for label, size, copies in sets:
        total = run.total_for(size, copies)
        run.make_sample(fsdir, size)
        for where, pin in PLACES:
            cmds = {
                "sample_fill": pin + [DRIVER, "fill", str(total), "data.bin"],
                "floor": pin + [FLOOR] + sync + [str(total), "data.bin"],
                "control": pin + [FLOOR, "--two"] + sync + [str(total), "data.bin"],
            }
            ready = lambda _=None: settle(fsdir, reserve, held * (total - size))
            if fs == "image" and not rows:
                # The first set written to a fresh image took 2.7 s where the floor's next
                # took 1.7 to 2.0: the file system's first use, not the writer's.
                ready()
                print("first use of the image:", timed(cmds["floor"], os.getcwd()), "s",
                      flush=True)
            times = in_rounds(cmds, reps, ready)
            record(rows, fs, {"fs": fs, "set": label, "copies": copies, "where": where,
                              "rounds": reps, "times": times,
                              "fill_floor": ratio(times, "sample_fill", "floor"),
                              "control_floor": ratio(times, "control", "floor")})
        settle(fsdir, reserve)
    return rows


def bench_rerun(fsdir, reserve, sets, reps):
    """sample_fill over the set it made before, against find -delete of that set and a
    fresh fill, one after the other; each from a set on the disk and settled."""
    rows = []
    for label, size, copies in sets:
        total = run.total_for(size, copies)
        run.make_sample(fsdir, size)
        settle(fsdir, reserve)
        fill = [DRIVER, "fill", str(total), "data.bin"]
        timed(fill, fsdir)
        for where, pin in PLACES:
            delete = pin + ["find", ".", "-maxdepth", "1", "-name", "data_*.bin", "-delete"]

            def anew(delete=delete, pin=pin):
                a = timed(delete, fsdir)
                b = timed(pin + fill, fsdir)
                return a + b if a is not None and b is not None else None

            def ready(_):
                # The set on the disk, as after an earlier run, and nothing left to write.
                if not os.path.exists(os.path.join(fsdir, f"data_{copies}.bin")):
                    timed(fill, fsdir)
                flush(fsdir)
                time.sleep(0.2)
                run.prime(reserve, total - size)

            times = in_rounds({"rerun": pin + fill, "delete and fill": anew}, reps, ready)
            record(rows, "rerun", {"set": label, "copies": copies, "where": where,
                                   "rounds": reps, "times": times,
                                   "ratio": ratio(times, "rerun", "delete and fill")})
        settle(fsdir, reserve)
    return rows


def forget(fsdir):
    """Drops the set's pages from the page cache, file by file, so that the next read comes
    from the disk (the image is attached with direct I/O, so the host keeps no copy)."""
    for entry in os.scandir(fsdir):
        if entry.name.startswith("data"):
            fd = os.open(entry.path, os.O_RDONLY)
            try:
                os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
            finally:
                os.close(fd)


def bench_check(fsdir, reserve, sets, reps):
    """sample_check -d on a set just written (its pages in the cache, as on the same mount
    after a fill) against cat of the same files from the disk, and the plain check from
    the disk."""
    rows = []
    for label, size, copies in sets:
        total = run.total_for(size, copies)
        run.make_sample(fsdir, size)
        settle(fsdir, reserve)
        timed([DRIVER, "fill", str(total), "data.bin"], fsdir)
        names = ["data.bin"] + [f"data_{i}.bin" for i in range(1, copies + 1)]
        for where, pin in PLACES:
            cmds = {
                "check -d": pin + [DRIVER, "check", str(total), "-d", "data.bin"],
                "cold cat": pin + ["cat"] + names,
                "cold check": pin + [DRIVER, "check", str(total), "data.bin"],
            }

            def before(name):
                if name == "check -d":
                    subprocess.run(["cat"] + names, cwd=fsdir, stdout=subprocess.DEVNULL,
                                   check=True)
                else:
                    forget(fsdir)

            times = in_rounds(cmds, reps, before, report=False)
            record(rows, "check", {"set": label, "copies": copies, "where": where,
                                   "rounds": reps, "times": times,
                                   "ratio": ratio(times, "check -d", "cold cat"),
                                   "plain": ratio(times, "cold check", "cold cat")})
        settle(fsdir, reserve)
    return rows


def fmt(v, digits=3):
    return "—" if v is None else f"{v:.{digits}f}"


def section(title, words, columns, rows):
    """A table under its heading and words: columns as "name" or "name:" (right-aligned),
    rows as lists of cells."""
    return ["", f"### {title}", "", words, "",
            "| " + " | ".join(c.rstrip(":") for c in columns) + " |",
            "|" + "|".join("---:" if c.endswith(":") else "---" for c in columns) + "|"] + \
        ["| " + " | ".join(r) + " |" for r in rows]


def tables(results):
    m = results["machine"]
    med = lambda r, k: fmt(median(r["times"][k]))
    place = lambda r: [r["set"], str(r["copies"]), r["where"], str(r["rounds"])]
    out = [f"Measured on {m['date']}: {m['cores']} cores, Linux {m['kernel']}; \"root\": a "
           f"directory on {m['host_fs']}; \"image\": ext4 in a {m.get('write_image_gib', '—')} "
           "GiB image there, attached without direct I/O; \"ext4\": ext4 in a "
           f"{m['image_gib']} GiB image attached with `losetup --direct-io=on` (so the host "
           "caches none of it); each mounted by the harness, tmpfs likewise. Medians of the "
           "rounds counted, the contenders in a rotating order within each; every ratio is "
           "the median of the ratios within a round."]
    out += section(
        "Writing a set that is on the storage at exit",
        "Floor: on ext4 the durable floor (`bench_floor --sync`), on tmpfs the plain one. "
        "Control: the same floor with two writes per copy in place of one `writev`, which "
        "shows how far two runs of next to the same work spread.",
        ["file system", "sample", "copies:", "where", "rounds:", "sample_fill s:", "floor s:",
         "control s:", "sample_fill ÷ floor (≤ 1.10):", "control ÷ floor:"],
        [[r["fs"]] + place(r) + [med(r, "sample_fill"), med(r, "floor"), med(r, "control"),
                                 fmt(r["fill_floor"]), fmt(r["control_floor"])]
         for r in results.get("root", []) + results.get("image", []) + results["ext4"] +
         results["tmpfs"]])
    out += section(
        "A rerun over an existing set",
        "sample_fill over the set an earlier run left on the disk, against `find . -name "
        "'data_*.bin' -delete` of that set followed at once by a fresh fill, on ext4.",
        ["sample", "copies:", "where", "rounds:", "rerun s:", "find -delete + fill s:", "÷ (≤ 1.10):"],
        [place(r) + [med(r, "rerun"), med(r, "delete and fill"), fmt(r["ratio"])]
         for r in results["rerun"]])
    out += section(
        "Checking from the storage",
        "`sample_check -d` on a set whose pages are in the cache (as on the same mount right "
        "after a fill), against `cat` of the sample and every copy with their pages dropped "
        "first (`posix_fadvise(POSIX_FADV_DONTNEED)`, file by file), and the plain check "
        "with the pages dropped likewise, on ext4.",
        ["sample", "copies:", "where", "rounds:", "check -d s:", "cold cat s:", "cold check s:",
         "-d ÷ cold cat:", "cold check ÷ cold cat:"],
        [place(r) + [med(r, "check -d"), med(r, "cold cat"), med(r, "cold check"),
                     fmt(r["ratio"], 2), fmt(r["plain"], 2)] for r in results["check"]])
    return "\n".join(out)


def write_readme(results):
    readme = os.path.join(BENCH, "README.md")
    begin, end = "<!-- durable: written by durable.py -->", "<!-- end of durable -->"
    with open(readme) as f:
        text = f.read()
    block = f"{begin}\n{tables(results)}\n{end}"
    if begin in text:
        text = re.sub(re.escape(begin) + ".*" + re.escape(end), lambda _: block, text,
                      flags=re.S)
    else:
        text = text.replace("\n## What the figures say", f"\n{block}\n\n## What the figures say")
    with open(readme, "w") as f:
        f.write(text)


# What --only names, and what measures it: (file-system directory, reserve directory,
# sets, rounds) to rows.
PARTS = {
    "root": lambda d, w, sets, reps: bench_writes(d, w, "root", sets, reps),
    "image": lambda d, w, sets, reps: bench_writes(d, w, "image", sets, reps),
    "ext4": lambda d, w, sets, reps: bench_writes(d, w, "ext4", sets, reps),
    "tmpfs": lambda d, w, sets, reps: bench_writes(d, w, "tmpfs", sets, reps),
    "rerun": bench_rerun,
    "check": bench_check,
}


def write_zeros(f, size):
    """Writes size zero bytes over f and puts them on the disk."""
    zeros = bytes(64 * MIB)
    for _ in range(size // len(zeros)):
        f.write(zeros)
    f.flush()
    os.fsync(f.fileno())


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--reps", type=int, default=11, help="rounds of each case (default 11)")
    ap.add_argument("--work", help="directory for the image and the mounts (default: a new "
                    "one in /var/tmp)")
    ap.add_argument("--quick", action="store_true",
                    help="small sets and 3 rounds, to try the harness; nothing is written")
    ap.add_argument("--only", action="append", metavar="PART[:SET]",
                    help="measure only this part (ext4, tmpfs, rerun, check), or one set of "
                    "it (ext4:'100 B'), and keep the other rows of durable.json; repeatable")
    ap.add_argument("--cores", action="append", choices=[w for w, _ in PLACES],
                    help="measure only on these cores (default: each); repeatable")
    ap.add_argument("--sparse-image", action="store_true",
                    help="leave the image the whole sets are written to sparse")
    args = ap.parse_args()
    if args.cores:
        PLACES[:] = [p for p in PLACES if p[0] in args.cores]
    if os.geteuid() != 0:
        sys.exit("durable.py mounts an image and a tmpfs: run it as root")
    for tool in (DRIVER, FLOOR):
        if not os.access(tool, os.X_OK):
            sys.exit(f"{tool} is missing: cmake --workflow --preset release")
    reps = 3 if args.quick else args.reps
    plan = {part: [] for part in PARTS}
    for only in args.only or PARTS:
        part, _, label = only.partition(":")
        sets = QUICK_SETS if args.quick else WHOLE_SETS if part in ("root", "image") else SETS
        if part not in plan or (label and label not in [x[0] for x in sets]):
            sys.exit(f"--only {only}: no such part or set")
        plan[part] += [x for x in sets if label in ("", x[0]) and x not in plan[part]]
    work = os.path.abspath(args.work or os.path.join("/var/tmp",
                                                     f"sample_fill_durable_{os.getpid()}"))
    os.makedirs(work, exist_ok=True)
    image, ext4, tmpfs = (os.path.join(work, n) for n in ("ext4.img", "ext4", "tmpfs"))
    write_image, buffered, root = (os.path.join(work, n) for n in ("write.img", "image", "root"))
    image_gib, write_image_gib = 4, 8
    loops = []
    try:
        for d in (ext4, tmpfs, buffered, root):
            os.makedirs(d, exist_ok=True)
        # The whole sets' image holds a 5 GiB set, and an inode for each of 1.3 million
        # copies of 4 KiB.
        for img, gib, extra, direct in ((image, image_gib, [], "on"),
                                        (write_image, write_image_gib, ["-i", "4096"], "off")):
            with open(img, "wb") as f:
                f.truncate(gib << 30)
                if img == write_image and not args.sparse_image:
                    write_zeros(f, gib << 30)
            subprocess.run(["mkfs.ext4", "-q", "-F", "-E",
                            "lazy_itable_init=0,lazy_journal_init=0"] + extra + [img],
                           check=True)
            loops.append(subprocess.run(["losetup", f"--direct-io={direct}", "--show", "-f",
                                         img], check=True, capture_output=True,
                                        text=True).stdout.strip())
        subprocess.run(["mount", loops[0], ext4], check=True)
        subprocess.run(["mount", loops[1], buffered], check=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=3g", "tmpfs", tmpfs], check=True)
        host_fs = subprocess.run(["findmnt", "-n", "-o", "FSTYPE,SOURCE", "-T", work],
                                 capture_output=True, text=True).stdout.split()
        results = {"machine": {"date": time.strftime("%Y-%m-%d"), "cores": os.cpu_count(),
                               "kernel": os.uname().release, "image_gib": image_gib,
                               "write_image_gib": write_image_gib,
                               "host_fs": " on ".join(host_fs)}}
        for part, todo in plan.items():
            fsdir = {"tmpfs": tmpfs, "root": root, "image": buffered}.get(part, ext4)
            os.chdir(fsdir)
            results[part] = PARTS[part](fsdir, work, todo, reps) if todo else []
        os.chdir(work)
    finally:
        os.chdir("/")
        for d in (ext4, tmpfs, buffered):
            subprocess.run(["umount", d], stderr=subprocess.DEVNULL)
        for loop in loops:
            subprocess.run(["losetup", "-d", loop])
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)
        else:
            for name in ("ext4.img", "write.img", run.RESERVE, "report.txt"):
                if os.path.exists(os.path.join(work, name)):
                    os.unlink(os.path.join(work, name))
    if args.quick:
        print(tables(results))
        return
    path = os.path.join(BENCH, "durable.json")
    if args.only and os.path.exists(path):
        with open(path) as f:
            kept = json.load(f)
        for part in PARTS:
            fresh = {(r["set"], r["where"]) for r in results[part]}
            results[part] += [r for r in kept.get(part, [])
                              if (r["set"], r["where"]) not in fresh]
            order = [x[0] for x in WHOLE_SETS]
            results[part].sort(key=lambda r: (order.index(r["set"]), r["where"]))
    with open(path, "w") as f:
        json.dump(results, f, indent=1)
    write_readme(results)


if __name__ == "__main__":
    main()
