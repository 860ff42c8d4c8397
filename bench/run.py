#!/usr/bin/env python3
"""Benchmarks sample_fill against the system-call floor, a Python peer and a shell loop, and
sample_check against cat (warm and cold), then writes the figures into bench/README.md and the plot.

Usage: bench/run.py [--reps N] [--quick] [--work DIR] [--check-only]

Run from a release build (cmake --workflow --preset release).  Every contender writes the
same copies into the same directory, in alternating order within each repetition, from a
clean start (previous copies removed, file system synced).  Figures are medians."""
import argparse
import json
import os
import platform
import pty
import shutil
import statistics
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "release")
BENCH = os.path.join(ROOT, "bench")
WANT_SIZE = 5368709120
MIB = 1 << 20
RESERVE = "reserve.tmp"  # in the work directory, read by prime()

# name, sample size, copies (None: the real 5 GiB total with the installed tool), and the
# share of --reps it runs: the large cases take many times longer per run.
SIZES = [
    ("100 B", 100, 20000, 1),
    ("64 KiB", 64 << 10, 4096, 1),
    ("16 MiB", 16 << 20, 64, 2 / 3),
    ("512 MiB", 512 << 20, None, 1 / 4),
]
QUICK_SIZES = [("100 B", 100, 2000, 1), ("64 KiB", 64 << 10, 256, 1),
               ("16 MiB", 16 << 20, 8, 1)]
GROWTH = [1000, 10000, 100000, 1000000]
QUICK_GROWTH = [1000, 10000]


def total_for(size, copies):
    """The wanted total that makes exactly `copies` copies of a sample of `size` bytes."""
    return size + sum(size + len(str(i)) for i in range(1, copies + 1))


def copies_for(size, total):
    """The number of copies sample_fill writes for `total`."""
    done, n = size, 0
    while done < total:
        n += 1
        done += size + len(str(n))
    return n


def contenders(total, real):
    fill = ([os.path.join(BUILD, "sample_fill"), "data.bin"] if real else
            [os.path.join(BUILD, "bench", "bench_driver"), "fill", str(total), "data.bin"])
    return {
        "sample_fill": fill,
        "floor": [os.path.join(BUILD, "bench", "bench_floor"), str(total), "data.bin"],
        "stdio_floor": [os.path.join(BUILD, "bench", "bench_floor"), "--stdio", str(total),
                        "data.bin"],
        "python": [sys.executable, os.path.join(BENCH, "peer.py"), "data.bin", str(total)],
        "shell": ["bash", os.path.join(BENCH, "peer.sh"), "data.bin", str(total)],
    }


def dirty_kib():
    with open("/proc/meminfo") as f:
        return sum(int(line.split()[1]) for line in f
                   if line.startswith(("Dirty:", "Writeback:")))


def prime(work, nbytes):
    """Reads nbytes of a reserve file into the page cache and drops them again, so that the
    run that follows at once finds that much memory freshly freed.  On a virtual machine
    that reports free memory to its host (free page reporting), pages left free for about
    two seconds are handed back, and taking them again costs a fault in the host: writing
    1 GiB took about 1.1 s instead of 0.3 s, and runs were bimodal depending on how much of
    their memory had been handed back.  Priming makes that the same for every contender.
    Reading rather than writing leaves nothing for the kernel to write back."""
    path = os.path.join(work, RESERVE)
    fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o644)
    try:
        size = os.fstat(fd).st_size
        if size < nbytes:
            chunk = bytes(16 * MIB)
            os.lseek(fd, size, os.SEEK_SET)
            while size < nbytes:
                size += os.write(fd, chunk)
            os.fsync(fd)
        buf = bytearray(16 * MIB)
        done = 0
        while done < nbytes:
            done += os.preadv(fd, [buf], done)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(fd)


def clean(work, upcoming=0):
    """Removes every copy from work and lets the disk settle, so that each run starts alike:
    nothing left to write back, a moment for the discards of the removed blocks, and, when
    the run will write `upcoming` bytes, that much page cache freshly freed."""
    removed = 0
    for entry in os.scandir(work):
        if entry.name.startswith("data_"):
            removed += entry.stat().st_size
            os.unlink(entry.path)
    os.sync()
    deadline = time.monotonic() + 60
    while dirty_kib() > 1024 and time.monotonic() < deadline:
        time.sleep(0.05)
    time.sleep(min(2.0, 0.2 + removed / 2e9))
    if upcoming:
        prime(work, upcoming)


def drain(fd):
    try:
        while os.read(fd, 1 << 16):
            pass
    except OSError:
        pass  # EIO: the terminal's other side closed


def run_once(cmd, mode, work):
    """Runs cmd in work with its report on a file, a pipe or a pseudo-terminal.  Returns the
    wall time in seconds and the peak RSS in KiB as /usr/bin/time gives it."""
    # /usr/bin/time rather than this process's wait4: a child's maximum RSS includes what
    # it had before exec, a copy of this Python process.
    rss_file = os.path.join(work, "rss.txt")
    cmd = ["/usr/bin/time", "-f", "%M", "-o", rss_file] + cmd
    reader = None
    if mode == "file":
        out = open(os.path.join(work, "report.txt"), "wb")
    elif mode == "pipe":
        reader = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
        out = reader.stdin
    else:
        master, out = pty.openpty()
        reader = threading.Thread(target=drain, args=(master,))
        reader.start()
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, cwd=work, stdin=subprocess.DEVNULL, stdout=out)
    proc.wait()
    wall = time.perf_counter() - start
    if mode == "tty":
        os.close(out)
        reader.join()
        os.close(master)
    else:
        out.close()
        if reader:
            reader.wait()
    if proc.returncode != 0:
        sys.exit(f"{' '.join(cmd)} failed with status {proc.returncode}")
    with open(rss_file) as f:
        return wall, int(f.read().split()[-1])


def make_sample(work, size):
    with open(os.path.join(work, "data.bin"), "wb") as f:
        left = size
        while left:
            chunk = os.urandom(min(left, 16 * MIB))
            f.write(chunk)
            left -= len(chunk)


def bench_sizes(work, sizes, reps, results):
    for label, size, copies, share in sizes:
        real = copies is None
        total = WANT_SIZE if real else total_for(size, copies)
        copies = copies_for(size, total)
        make_sample(work, size)
        runs = [(name, mode, cmd) for name, cmd in contenders(total, real).items()
                for mode in (("file", "pipe", "tty") if name == "sample_fill" else
                             ("file",) if name.endswith("floor") else ("file", "pipe"))]
        times = {(n, m): [] for n, m, _ in runs}
        rss = {(n, m): [] for n, m, _ in runs}
        n_reps = max(3, round(reps * share))
        for rep in range(n_reps):
            shift = rep % len(runs)
            for name, mode, cmd in runs[shift:] + runs[:shift]:
                # The shell loop takes 20 s or more where the others take well under one,
                # and is far enough behind that three runs place it well.
                if name == "shell" and rep >= 3:
                    continue
                clean(work, total - size)
                wall, peak = run_once(cmd, mode, work)
                times[name, mode].append(wall)
                rss[name, mode].append(peak)
                print(f"{label:>8} {name:>11} {mode:>4} {wall:8.3f} s {peak:>8} KiB",
                      flush=True)
        results["sizes"].append({
            "label": label, "size": size, "copies": copies, "total": total,
            "bytes": total - size, "real_total": real,
            "times": {f"{n}/{m}": t for (n, m), t in times.items()},
            "reps": n_reps,
            "rss": {f"{n}/{m}": r for (n, m), r in rss.items()},
        })
        results["check"].append(bench_check(work, label, size, total, real, n_reps))
        clean(work)


def drop_caches():
    """Empties the page cache (root only), so that the next run reads from the disk."""
    os.sync()
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def time_pair(work, label, cmds, reps, cold):
    """Times each of cmds (name: command) reps times, in alternating order, each run from a
    warm cache or, with cold set, from an empty one."""
    times = {name: [] for name in cmds}
    order = list(cmds.items())
    for rep in range(reps):
        for name, cmd in order if rep % 2 == 0 else order[::-1]:
            if cold:
                drop_caches()
            start = time.perf_counter()
            proc = subprocess.run(cmd, cwd=work, stdout=subprocess.DEVNULL)
            times[name].append(time.perf_counter() - start)
            if proc.returncode not in (0, 1):
                sys.exit(f"{name} failed on the set of {label}")
    return times


def bench_check(work, label, size, total, real, reps):
    """Times sample_check on the set just written against cat of the same files to
    /dev/null, on a warm cache and, as root, with the page cache dropped before each run."""
    clean(work)
    run_once(contenders(total, real)["sample_fill"], "file", work)
    names = [f"data_{i}.bin" for i in range(1, copies_for(size, total) + 1)]
    check = ([os.path.join(BUILD, "sample_check"), "data.bin"] if real else
             [os.path.join(BUILD, "bench", "bench_driver"), "check", str(total), "data.bin"])
    cmds = {"sample_check": check, "cat": ["cat", "data.bin"] + names}
    subprocess.run(cmds["cat"], cwd=work, stdout=subprocess.DEVNULL, check=True)  # warm it
    _, rss = run_once(check, "file", work)
    warm = time_pair(work, label, cmds, reps, False)
    cold = time_pair(work, label, cmds, reps, True) if os.geteuid() == 0 else {}
    print(f"{label:>8} check {statistics.median(warm['sample_check']):.3f} s, "
          f"cat {statistics.median(warm['cat']):.3f} s" +
          (f"; cold {statistics.median(cold['sample_check']):.3f} s, "
           f"cat {statistics.median(cold['cat']):.3f} s" if cold else ""), flush=True)
    return {"label": label, "size": size, "bytes": total, "times": warm, "cold": cold,
            "rss": rss}


def bench_partial(work, reps, results):
    """Times sample_check with the real total on a set that stopped short: a 100-byte sample
    and its first 1,000 copies, as after a run out of inodes."""
    clean(work)
    make_sample(work, 100)
    run_once(contenders(total_for(100, 1000), False)["sample_fill"], "file", work)
    check = [os.path.join(BUILD, "sample_check"), "data.bin"]
    report = subprocess.run(check, cwd=work, capture_output=True, text=True).stdout
    times = time_pair(work, "the partial set", {"sample_check": check}, reps, False)
    print(f"partial set: check {statistics.median(times['sample_check']):.3f} s, "
          f"{report.count(chr(10))} lines", flush=True)
    results["partial"] = {"present": 1000, "copies": copies_for(100, WANT_SIZE),
                          "times": times["sample_check"], "lines": report.splitlines()}
    clean(work)


def bench_growth(work, counts, reps, results):
    """Time per copy of a 100-byte sample as one directory fills up."""
    make_sample(work, 100)
    for copies in counts:
        total = total_for(100, copies)
        cmds = {k: v for k, v in contenders(total, False).items()
                if k in ("sample_fill", "floor")}
        times = {k: [] for k in cmds}
        for rep in range(reps if copies < 1000000 else 2):
            for name, cmd in (list(cmds.items()) if rep % 2 == 0 else
                              list(cmds.items())[::-1]):
                clean(work, total - 100)
                wall, _ = run_once(cmd, "file", work)
                times[name].append(wall)
        print(f"growth {copies:>8} copies: " + ", ".join(
            f"{k} {statistics.median(v) / copies * 1e6:.1f} us/copy" for k, v in times.items()),
            flush=True)
        results["growth"].append({"copies": copies, "times": times})
    clean(work)


def instructions(cmd, work, children):
    """User-space instructions that cmd executes, counted by callgrind (summed over its
    child processes when children is set)."""
    vg = ["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"]
    if children:
        vg.append("--trace-children=yes")
    proc = subprocess.run(vg + cmd, cwd=work, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                          check=True)
    return sum(int(line.split(":")[1].replace(",", ""))
               for line in proc.stderr.splitlines() if "Collected :" in line)


def bench_instructions(work, quick, results):
    """Instructions per copy: the difference between two runs of different length, divided
    by the difference in copies, so that start-up costs drop out."""
    plan = {"sample_fill": (1000, 11000), "floor": (1000, 11000),
            "stdio_floor": (1000, 11000), "python": (200, 1200), "shell": (10, 60)}
    if quick:
        plan = {k: (a // 10 or 1, b // 10) for k, (a, b) in plan.items()}
    for label, size in (("100 B", 100), ("64 KiB", 64 << 10)):
        make_sample(work, size)
        row = {}
        for name, (small, large) in plan.items():
            counts = []
            for copies in (small, large):
                clean(work)
                counts.append(instructions(contenders(total_for(size, copies), False)[name],
                                           work, name == "shell"))
            row[name] = (counts[1] - counts[0]) / (large - small)
        print(f"instructions per copy, {label}: " +
              ", ".join(f"{k} {v:,.0f}" for k, v in row.items()), flush=True)
        results["instructions"].append({"label": label, "per_copy": row})
    clean(work)


def machine(work):
    cpu = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    fs = subprocess.run(["findmnt", "-n", "-o", "FSTYPE", "-T", work], capture_output=True,
                        text=True).stdout.strip()
    dev = subprocess.run(["df", "--output=source", work], capture_output=True,
                         text=True).stdout.split()[-1]
    with open("/proc/meminfo") as f:
        mem_kib = int(f.readline().split()[1])
    return {"cpu": cpu, "cores": os.cpu_count(), "memory_gib": round(mem_kib / 2**20),
            "fs": fs, "device": dev, "kernel": platform.release(),
            "date": time.strftime("%Y-%m-%d")}


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--reps", type=int, default=24,
                    help="repetitions of the small cases (default 24; fewer for the large)")
    ap.add_argument("--quick", action="store_true",
                    help="small sizes only, to try the harness; results are not written")
    ap.add_argument("--work", help="directory to write the sets in (default: a new one "
                    "in the system's temporary directory)")
    ap.add_argument("--check-only", action="store_true",
                    help="measure only sample_check, keeping the other figures of "
                    "results.json")
    args = ap.parse_args()
    for tool in ("sample_fill", "sample_check", "bench/bench_driver", "bench/bench_floor"):
        if not os.access(os.path.join(BUILD, tool), os.X_OK):
            sys.exit(f"build/release/{tool} is missing: cmake --workflow --preset release")
    for tool in ("valgrind", "gnuplot"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is missing: apt-get install valgrind gnuplot-nox")
    work = args.work or os.path.join(os.environ.get("TMPDIR", "/tmp"),
                                     f"sample_fill_bench_{os.getpid()}")
    os.makedirs(work, exist_ok=True)
    results = {"machine": machine(work), "reps": args.reps, "sizes": [], "check": [],
               "growth": [], "instructions": []}
    sizes = QUICK_SIZES if args.quick else SIZES
    try:
        if args.check_only:
            with open(os.path.join(BENCH, "results.json")) as f:
                results = json.load(f)
            results["check"] = []
            for label, size, copies, share in sizes:
                real = copies is None
                total = WANT_SIZE if real else total_for(size, copies)
                make_sample(work, size)
                results["check"].append(bench_check(work, label, size, total, real,
                                                    max(3, round(args.reps * share))))
        else:
            bench_sizes(work, sizes, args.reps, results)
            bench_growth(work, QUICK_GROWTH if args.quick else GROWTH, min(args.reps, 5),
                         results)
            bench_instructions(work, args.quick, results)
        bench_partial(work, 5, results)
    finally:
        if os.path.exists(os.path.join(work, RESERVE)):
            os.unlink(os.path.join(work, RESERVE))
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)
    if args.quick:
        return
    with open(os.path.join(BENCH, "results.json"), "w") as f:
        json.dump(results, f, indent=1)
    subprocess.run([sys.executable, os.path.join(BENCH, "report.py")], check=True)


if __name__ == "__main__":
    main()
