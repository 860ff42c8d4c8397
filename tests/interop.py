#!/usr/bin/env python3
"""Takes a small set through a real backup tool and checks the restored set with the
checker, with and without the original.  Usage: interop.py DRIVER WORKDIR ROUND_TRIP

ROUND_TRIP is tar, zstd (a tar through zstd --long=27), rsync, restic or borg; or faults:
a tar-restored set damaged in the usual ways, one fault at a time, and the lines
sample_check and sample_clean give for each.  DRIVER is bench_driver (the tools with a
small total).  Every command is printed with its output.  Exits 77 (skipped) where the tool
is not installed."""
import difflib
import os
import random
import re
import shlex
import shutil
import subprocess
import sys

DRIVER, WORK, TRIP = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), sys.argv[3]
SIZE = 256 * 1024
TOTAL = 8 * 1024 * 1024  # 31 copies of a 256 KiB sample
NEEDS = {"tar": ["tar"], "zstd": ["tar", "zstd"], "rsync": ["rsync"], "restic": ["restic"],
         "borg": ["borg"], "faults": ["tar"]}
PACKAGE = {"borg": "borgbackup"}
failures = []


def run(cmd, env=None, cwd=WORK):
    """Runs cmd in cwd, printing it and what it wrote; returns (status, lines)."""
    words = [f"{k}={v}" for k, v in (env or {}).items()] + cmd
    print("$ " + ("" if cwd == WORK else f"cd {cwd} && ") + shlex.join(words), flush=True)
    p = subprocess.run(cmd, cwd=cwd, env=env and {**os.environ, **env}, text=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, timeout=300)
    print(p.stdout, end="")
    print(f"[exit {p.returncode}]", flush=True)
    return p.returncode, p.stdout.splitlines()


def must(cmd, env=None, cwd=WORK):
    """Runs cmd as run does; a failure ends the test, since nothing after it can be judged."""
    status, _ = run(cmd, env, cwd)
    if status != 0:
        sys.exit(f"FAIL: {cmd[0]} exited {status}")


def expect(case, got, status, lines):
    """Records a failure unless got is (status, lines): each line a string or a pattern."""
    # A pattern that matches stands for the line it matched: the diff shows faults only.
    shown = []
    for i, want in enumerate(lines):
        if isinstance(want, re.Pattern):
            want = got[1][i] if i < len(got[1]) and want.fullmatch(got[1][i]) else want.pattern
        shown.append(want)
    if got[0] == status and shown == got[1]:
        print(f"ok: {case}\n")
        return
    print(f"FAIL: {case}: exit {got[0]}, expected {status}; lines expected (-) and got (+):")
    print("\n".join(list(difflib.unified_diff(shown, got[1], lineterm="", n=1))[2:]) + "\n")
    failures.append(case)


def check(tree, *options, original=False):
    """Runs sample_check on tree's set, against original.bin when original."""
    return run([DRIVER, "check", str(TOTAL), *options, f"{tree}/data.bin"] +
               (["original.bin"] if original else []))


def copy_name(tree, i):
    """The name of copy i of the set in tree."""
    return f"{tree}/data_{i}.bin"


def summary(n, good, missing=0, damaged=0, tail=""):
    """sample_check's last line."""
    return f"checked {n} copies: {good} good, {missing} missing, {damaged} damaged{tail}"


def make_set():
    """Writes the set into set/ and its sample's original beside it; returns the count."""
    os.mkdir(os.path.join(WORK, "set"))
    with open(os.path.join(WORK, "original.bin"), "wb") as f:
        f.write(random.Random(7).randbytes(SIZE))
    shutil.copyfile(os.path.join(WORK, "original.bin"), os.path.join(WORK, "set/data.bin"))
    status, lines = run([DRIVER, "fill", str(TOTAL), "set/data.bin"])
    last = re.fullmatch(r"processing (\d+), size \d+ / \d+", lines[-1] if lines else "")
    if status != 0 or not last:
        sys.exit("FAIL: the set could not be made")
    return int(last.group(1))


def round_trip():
    """Backs set/ up with TRIP and restores it elsewhere; returns the restored directory."""
    password = os.path.join(WORK, "password")
    restic = {"RESTIC_REPOSITORY": os.path.join(WORK, "repo"), "RESTIC_PASSWORD_FILE":
              password, "RESTIC_CACHE_DIR": os.path.join(WORK, "cache")}
    # borg keeps its keys, cache and known repositories under its base directory.
    borg = {"BORG_BASE_DIR": os.path.join(WORK, "borg")}
    os.mkdir(os.path.join(WORK, "restored"))
    if TRIP in ("tar", "faults"):
        must(["tar", "-cf", "set.tar", "set"])
        must(["tar", "-xf", "set.tar", "-C", "restored"])
    elif TRIP == "zstd":
        must(["tar", "-I", "zstd --long=27 -T0", "-cf", "set.tar.zst", "set"])
        must(["tar", "--zstd", "-xf", "set.tar.zst", "-C", "restored"])
    elif TRIP == "rsync":
        must(["rsync", "-a", "set/", "restored/set/"])
    elif TRIP == "restic":
        with open(password, "w") as f:
            f.write("interop\n")
        must(["restic", "init"], restic)
        must(["restic", "backup", os.path.join(WORK, "set")], restic)
        must(["restic", "restore", "latest", "--target", "restored"], restic)
        # restic keeps the whole path under the target.
        return "restored" + os.path.join(WORK, "set")
    elif TRIP == "borg":
        must(["borg", "init", "-e", "none", "repo"], borg)
        must(["borg", "create", "repo::set", "set"], borg)
        # borg extract restores the stored (relative) paths under the working directory.
        must(["borg", "extract", os.path.join(WORK, "repo") + "::set"], borg,
             os.path.join(WORK, "restored"))
    return "restored/set"


def same_tree(a, b):
    """Whether directories a and b hold the same names with the same bytes."""
    a, b = os.path.join(WORK, a), os.path.join(WORK, b)
    if sorted(os.listdir(a)) != sorted(os.listdir(b)):
        return False
    for name in os.listdir(a):
        with open(os.path.join(a, name), "rb") as x, open(os.path.join(b, name), "rb") as y:
            if x.read() != y.read():
                return False
    return True


def open_bytes(path):
    """The bytes of path, None where it can't be read."""
    try:
        with open(os.path.join(WORK, path), "rb") as f:
            return f.read()
    except OSError:
        return None


def patch(path, offset, data):
    """Overwrites path's bytes from offset with data."""
    with open(os.path.join(WORK, path), "r+b") as f:
        f.seek(offset)
        f.write(data)


def flip(path, offset):
    """Inverts the byte of path at offset."""
    with open(os.path.join(WORK, path), "r+b") as f:
        f.seek(offset)
        byte = f.read(1)[0]
        f.seek(offset)
        f.write(bytes([byte ^ 0xFF]))


def write_copy(path, index):
    """Writes a true copy of the original with index at path, in or beyond the set."""
    with open(os.path.join(WORK, "original.bin"), "rb") as f, \
            open(os.path.join(WORK, path), "wb") as out:
        out.write(f.read() + str(index).encode())


def faults(restored, n):
    """Makes each fault on a fresh copy of the restored set, faulty/, and checks the lines."""
    t = "faulty"
    cases = []

    def case(title):
        def add(f):
            cases.append((title, f))
            return f
        return add

    @case("a copy truncated")
    def _():
        os.truncate(os.path.join(WORK, copy_name(t, 5)), 1000)
        expect("truncated", check(t), 1, [
            f"size {copy_name(t, 5)}: expected {SIZE + 1}, found 1000",
            summary(n, n - 1, 0, 1)])

    @case("a byte flipped")
    def _():
        flip(copy_name(t, 6), 100000)
        expect("flipped", check(t), 1, [
            f"differs {copy_name(t, 6)} at byte 100000", summary(n, n - 1, 0, 1)])

    @case("a copy removed")
    def _():
        os.remove(os.path.join(WORK, copy_name(t, 7)))
        expect("removed", check(t), 1, [f"missing {copy_name(t, 7)}", summary(n, n - 1, 1, 0)])

    @case("two copies swapped")
    def _():
        a, b = os.path.join(WORK, copy_name(t, 3)), os.path.join(WORK, copy_name(t, 4))
        os.rename(a, a + ".tmp")
        os.rename(b, a)
        os.rename(a + ".tmp", b)
        expect("swapped", check(t), 1, [
            f"differs {copy_name(t, 3)} at byte {SIZE}: holds copy 4's index",
            f"differs {copy_name(t, 4)} at byte {SIZE}: holds copy 3's index",
            summary(n, n - 2, 0, 2)])

    @case("a copy replaced by a link to a true copy elsewhere")
    def _():
        os.remove(os.path.join(WORK, copy_name(t, 8)))
        os.symlink(os.path.join(WORK, copy_name(restored, 8)),
                   os.path.join(WORK, copy_name(t, 8)))
        expect("link", check(t, original=True), 1, [
            f"link {copy_name(t, 8)}: a symbolic link, not a copy", summary(n, n - 1, 0, 1)])

    @case("a dangling link under a copy's name")
    def _():
        os.remove(os.path.join(WORK, copy_name(t, 8)))
        os.symlink("gone.bin", os.path.join(WORK, copy_name(t, 8)))
        expect("dangling link", check(t), 1, [
            f"link {copy_name(t, 8)}: a symbolic link, not a copy", summary(n, n - 1, 0, 1)])

    @case("a stray copy name beyond the set")
    def _():
        write_copy(copy_name(t, 99999), 99999)
        expect("stray", check(t), 1, [
            f"extra {copy_name(t, 99999)}", summary(n, n, tail=", 1 extra")])

    @case("a rerun's leftovers")
    def _():
        for i in range(n + 1, n + 6):
            write_copy(copy_name(t, i), i)
        expect("leftovers", check(t), 1, [
            f"extra {copy_name(t, n + 1)} to {copy_name(t, n + 5)} (5 names)",
            summary(n, n, tail=", 5 extra")])

    @case("the sample damaged with its copies intact")
    def _():
        flip(f"{t}/data.bin", 1000)
        expect("damaged sample, no original", check(t), 1,
               [f"differs {copy_name(t, i)} at byte 1000" for i in range(1, n + 1)] + [
                   re.compile(r"note : .*" + re.escape(f"{t}/data.bin") +
                              r" is likely damaged itself; .*"),
                   summary(n, 0, 0, n)])
        expect("damaged sample, with the original", check(t, original=True), 1, [
            f"differs {t}/data.bin at byte 1000",
            summary(n, n, tail="; the sample itself is damaged")])

    @case("one stored chunk shared by the sample and every copy damaged")
    def _():
        for name in [f"{t}/data.bin"] + [copy_name(t, i) for i in range(1, n + 1)]:
            flip(name, 2000)
        # Only the original shows it.
        expect("shared chunk, no original", check(t), 0, [summary(n, n)])
        expect("shared chunk, with the original", check(t, original=True), 1,
               [f"differs {t}/data.bin at byte 2000"] +
               [f"differs {copy_name(t, i)} at byte 2000" for i in range(1, n + 1)] +
               [summary(n, 0, 0, n, "; the sample itself is damaged")])

    @case("the sample removed")
    def _():
        os.remove(os.path.join(WORK, f"{t}/data.bin"))
        expect("sample missing", check(t, original=True), 1, [
            f"missing {t}/data.bin", summary(n, n, tail="; the sample itself is missing")])

    @case("-q with a copy removed and one truncated")
    def _():
        os.remove(os.path.join(WORK, copy_name(t, 7)))
        os.truncate(os.path.join(WORK, copy_name(t, 5)), 1000)
        expect("-q", check(t, "-q", original=True), 1, [summary(n, n - 2, 1, 1)])

    @case("a set stopped early")
    def _():
        k = 10
        for i in range(k + 1, n + 1):
            os.remove(os.path.join(WORK, copy_name(t, i)))
        expect("stopped early", check(t), 1, [
            f"missing {copy_name(t, k + 1)} to {copy_name(t, n)} ({n - k} copies)",
            summary(n, k, n - k, 0)])
        expect("stopped early, -n", check(t, "-n", str(k), original=True), 0, [summary(k, k)])

    @case("sample_clean with a file of one's own under a copy's name")
    def _():
        write_copy(copy_name(t, 9), 9)
        patch(copy_name(t, 9), 4097, b"mine")
        mine = open_bytes(copy_name(t, 9))
        expect("clean", run([DRIVER, "clean", str(TOTAL), f"{t}/data.bin"]), 1, [
            f"kept {copy_name(t, 9)}: differs at byte 4097",
            f"removed {n - 1} copies, 0 absent, 1 kept"])
        left = sorted(os.listdir(os.path.join(WORK, t)))
        if left != ["data.bin", "data_9.bin"] or open_bytes(copy_name(t, 9)) != mine:
            print(f"FAIL: clean left {left}, expected the sample and data_9.bin unchanged\n")
            failures.append("clean's leftovers")

    for title, make in cases:
        print(f"--- {title}")
        shutil.copytree(os.path.join(WORK, restored), os.path.join(WORK, t), symlinks=True)
        make()
        shutil.rmtree(os.path.join(WORK, t))


def main():
    absent = [tool for tool in NEEDS[TRIP] if not shutil.which(tool)]
    if absent:
        print(f"skipped: {', '.join(absent)} not installed (Debian: "
              f"{' '.join(PACKAGE.get(a, a) for a in absent)}; scripts/install-deps.sh ci)")
        return 77
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    try:
        n = make_set()
        restored = round_trip()
        if not same_tree("set", restored):
            print(f"FAIL: {restored} does not hold set/'s names and bytes\n")
            failures.append("round trip")
        expect(f"{TRIP}: restored set", check(restored), 0, [summary(n, n)])
        expect(f"{TRIP}: restored set against the original",
               check(restored, original=True), 0, [summary(n, n)])
        if TRIP == "faults":
            faults(restored, n)
    finally:
        shutil.rmtree(WORK, ignore_errors=True)
    if failures:
        print("failed: " + ", ".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
