#!/usr/bin/env python3
"""Fails every system call the tools make themselves, one invocation per run, with strace's
fault injection, and judges each outcome.  Usage: faults.py DRIVER WORKDIR

DRIVER is bench_driver (the tools with a small total).  Each scenario is traced once to
learn which calls the tool makes after start-up (from its first own call, the check of
descriptor 0) and how often; then each call is failed at its first few invocations, one in
the middle and the last, with the errors it really gives.  Exits 77 (skipped) where ptrace
is not allowed."""
import concurrent.futures
import os
import re
import shutil
import signal
import subprocess
import sys
import time

DRIVER, WORK = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
TIMEOUT = 60

# The errors each call gives in life; calls that fail only on bad arguments, or whose failure
# the kernel reports in a way the injection can't imitate (brk), are left alone.
ERRORS = {
    "write": ["ENOSPC", "EIO"], "pwrite64": ["ENOSPC", "EIO"], "read": ["EIO"],
    "pread64": ["EIO"], "openat": ["EIO", "EACCES", "EMFILE", "ENFILE"], "close": ["EIO"],
    "newfstatat": ["EIO"], "fstat": ["EIO"], "lseek": ["EIO"], "fcntl": ["EIO"],
    "getdents64": ["EIO"], "mmap": ["ENOMEM"],
    "mprotect": ["ENOMEM"], "madvise": ["EAGAIN"], "clone3": ["EAGAIN"],
    "clone": ["EAGAIN"], "unlink": ["EIO", "EACCES"], "unlinkat": ["EIO", "EACCES"],
    "fadvise64": ["EIO"], "ioctl": ["EIO"], "readlink": ["EIO"],
    "sched_getaffinity": ["EINVAL"], "ftruncate": ["EIO"], "getpgrp": [], "lstat": ["EIO"],
    "statx": ["EIO"], "fstatfs": ["EIO"], "syncfs": ["EIO"], "fsync": ["EIO"],
    "renameat2": ["EIO", "EACCES"], "renameat": ["EIO"],
    "linkat": ["EIO"], "getrandom": ["ENOSYS"], "flock": ["ENOLCK"],
}
# A flush whose failure, injected at its first invocation (every thread's), a tool must report.
FLUSHES = {"syncfs", "fsync"}
# munmap of a whole mapping, the only kind these programs make, can't fail (ENOMEM needs a
# mapping split past the map count); glibc aborts on a failed unmap of a thread's stack.
SKIP = {"munmap", "rt_sigaction", "rt_sigprocmask", "tgkill", "prlimit64", "brk",
        "exit_group", "exit", "futex", "rseq", "set_robust_list", "getpid", "gettid",
        "sched_yield", "restart_syscall"}

CALL = re.compile(r"^(\d+) +(?:<\.\.\. )?([a-z_0-9]+)\(")


def sample(path, size):
    with open(path, "wb") as f:
        f.write(bytes((i * 7 + i // 251) % 256 for i in range(size)))


def tool(args):
    return [DRIVER] + args


def trace(cmd, cwd, interrupt):
    """Returns {call: invocations after start-up} and {call: invocations before} for the
    main thread."""
    out = os.path.join(cwd, "trace.txt")
    run_one(cmd, cwd, ["-o", out], interrupt)
    before, after, main, started = {}, {}, None, False
    with open(out) as f:
        for line in f:
            m = CALL.match(line)
            if not m or "resumed>" in line:
                continue
            pid, name = m.group(1), m.group(2)
            main = main or pid
            if not started and pid == main and line.split(None, 1)[1].startswith(
                    "fcntl(0, F_GETFD"):
                started = True
            counts = after if started else before
            if pid == main or started:
                counts[name] = counts.get(name, 0) + (1 if pid == main else 0)
                if pid != main:
                    # Worker threads count on their own: at least one call is theirs.
                    counts[name] = max(counts[name], 1)
    os.remove(out)
    return after, before


def points(n):
    """The invocations to fail of a call made n times."""
    if n <= 4:
        return list(range(1, n + 1))
    return sorted({1, 2, 3, n // 2, n})


class Scenario:
    def __init__(self, name, setup, cmd, judge, interrupt=0):
        self.name, self.setup, self.cmd, self.judge = name, setup, cmd, judge
        self.interrupt = interrupt


def whole_copies(d, stem, ext, data, out="", stopped=False):
    """Returns the indices of the copies in d, failing for one that is not whole, and for a
    temporary left behind unless the report says it could not be removed or names it, or the
    run stopped before it began (stopped)."""
    found = []
    for entry in os.listdir(d):
        if (entry.endswith(".fill") and "cannot remove" not in out and f"{entry}:" not in out
                and not stopped):
            return None, f"the temporary {entry} was left"
        m = re.fullmatch(re.escape(stem) + r"_([1-9][0-9]*)" + re.escape(ext), entry)
        if not m:
            continue
        i = int(m.group(1))
        with open(os.path.join(d, entry), "rb") as f:
            if f.read() != data + str(i).encode():
                return None, f"{entry} is not whole"
        found.append(i)
    return sorted(found), ""


def last_progress(out):
    n = 0
    for line in out.splitlines():
        m = re.match(r"processing (\d+), ", line)
        if m:
            n = int(m.group(1))
    return n


def judge_fill(copies, data, fresh=True):
    """Judges a fill of copies of data; fresh where it starts with none on disk."""
    def judge(status, out, d, call, k, err):
        found, why = whole_copies(d, "s", ".bin", data, out)
        if found is None:
            return why
        if status == 0 and call in FLUSHES and k == 1:
            return "a failed flush ended with exit 0"
        if status == 0:
            return "" if found == list(range(1, copies + 1)) else f"exit 0 with copies {found}"
        if status not in (1, 128 + signal.SIGINT):
            return f"status {status}"
        # A failed write may be the report's own, which then can't say so.
        if status == 1 and "error" not in out and call != "write":
            return "exit 1 without an error line"
        n = last_progress(out)
        # Copies whose line was lost with a failed report may stand beyond the last line.
        if found[:n] != list(range(1, n + 1)):
            return f"the report names {n} copies, the disk holds {found}"
        # A failed flush leaves exactly the copies the report names (beside those of an
        # earlier run), and its line names only copies on their names.
        if call in FLUSHES and fresh and found != list(range(1, n + 1)):
            return (f"the report names {n} copies after a failed {call}, the disk holds "
                    f"{len(found)}, up to {found[-1] if found else 0}")
        for m in re.finditer(r"cannot flush s_(\d+)\.bin(?: to s_(\d+)\.bin)?", out):
            named = [int(x) for x in m.groups() if x]
            if max(named) > n or not set(named) <= set(found):
                return f"'{m.group(0)}' names a copy that is not there ({found})"
        # A signal after the run's last check ends it as killed, with no line; one the run
        # saw is said last, after a failed flush's own line.
        stopped = "error : interrupted by SIGINT\n"
        if (stopped in out or (status == 128 + signal.SIGINT and call in FLUSHES)) and \
                call != "write" and not out.endswith(stopped):
            return "a stop whose report does not end with its interruption line"
        return ""
    return judge


# Wants of the process or the system, not of a file: a run that meets one stops with one line.
RUN_FAILURES = ("EMFILE", "ENFILE", "ENOMEM")


def one_line_stop(status, out, err):
    """Returns why a run that met err, a want of the process, did not stop with one line."""
    if err not in RUN_FAILURES:
        return ""
    errors = [line for line in out.splitlines() if line.startswith("error")]
    if len(errors) > 1:
        return f"{len(errors)} error lines for one {err}"
    if errors and status != 2:
        return f"status {status} after {errors[0]}"
    return ""


def judge_check(status, out, d, call, k, err):
    if status not in (0, 1, 2):
        return f"status {status}"
    if why := one_line_stop(status, out, err):
        return why
    for line in out.splitlines():
        if line.startswith(("missing ", "size ", "differs ")):
            return f"an intact copy called damaged: {line}"
    if status != 0 and "error" not in out and call != "write":
        return f"exit {status} without an error line"
    return ""


def judge_clean(copies, data, foreign=None):
    """foreign: the name and bytes of a user's file under a temporary's name, which must
    stay as it is, named, whatever fails."""
    def judge(status, out, d, call, k, err):
        # A run stopped by a want of the process, or before it began, leaves what it found.
        stopped = foreign is not None and status == 2
        if foreign:
            name, content = foreign
            try:
                with open(os.path.join(d, name), "rb") as f:
                    if f.read() != content:
                        return f"the user's {name} was changed"
            except OSError:
                return f"the user's {name} is gone"
            if status == 0:
                return f"exit 0 beside {name}"
        found, why = whole_copies(d, "s", ".bin", data, out, stopped)
        if found is None:
            return why
        if status not in (0, 1, 2):
            return f"status {status}"
        if status == 0 and call in FLUSHES and k == 1:
            return "a failed flush ended with exit 0"
        if why := one_line_stop(status, out, err):
            return why
        # A copy left aside is one whose name could not be given back, and said so; a
        # temporary kept is named too, unless the report could take no more lines.
        unwritten = foreign is not None and call == "write"
        for e in os.listdir(d):
            if (e.startswith(".") and f"{e}:" not in out and f"{e} " not in out
                    and not stopped and not unwritten):
                return f"{e} left without a line"
        if status == 0 and found:
            return f"exit 0 with copies left: {found}"
        if status != 0 and "error" not in out and call != "write" and not foreign:
            return f"exit {status} without an error line"
        if not os.path.exists(os.path.join(d, "s.bin")):
            return "the sample is gone"
        return ""
    return judge


def total_for(size, copies):
    return size + sum(size + len(str(i)) for i in range(1, copies + 1))


def fill_set(d, size, copies):
    subprocess.run(tool(["fill", str(total_for(size, copies)), "s.bin"]), cwd=d, check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)


NOTES = b"my precious notes\n"


def leave_temporaries(d, size, copies, data):
    """Fills a set in d, then leaves what runs that did not end leave: a copy moved aside, a
    part of one, and a user's file under a temporary's name."""
    fill_set(d, size, copies)
    os.rename(os.path.join(d, "s_3.bin"), os.path.join(d, ".s_3.bin.aaaaaaaa.clean"))
    with open(os.path.join(d, ".s_5.bin.bbbbbbbb.fill"), "wb") as f:
        f.write(data[: size // 2])
    with open(os.path.join(d, ".s_7.bin.notes123.clean"), "wb") as f:
        f.write(NOTES)


def scenarios():
    # A sample that fits the write buffer, one that does not, and one whose copies are written
    # in pieces under a temporary name, with more than one window of flushes.
    small, large, pieces = 1000, 100 << 10, 1536 << 10
    data = {n: bytes((i * 7 + i // 251) % 256 for i in range(n)) for n in (small, large, pieces)}
    return [
        Scenario("fill, a sample that fits the write buffer", lambda d: None,
                 tool(["fill", str(total_for(small, 20)), "s.bin"]),
                 judge_fill(20, data[small])),
        Scenario("fill, a sample larger than the write buffer", lambda d: None,
                 tool(["fill", str(total_for(large, 8)), "s.bin"]),
                 judge_fill(8, data[large])),
        Scenario("fill, a sample written in pieces", lambda d: None,
                 tool(["fill", str(total_for(pieces, 12)), "s.bin"]),
                 judge_fill(12, data[pieces])),
        Scenario("fill over its own set", lambda d: fill_set(d, small, 20),
                 tool(["fill", str(total_for(small, 20)), "s.bin"]),
                 judge_fill(20, data[small], fresh=False)),
        Scenario("fill in pieces over its own set", lambda d: fill_set(d, pieces, 3),
                 tool(["fill", str(total_for(pieces, 3)), "s.bin"]),
                 judge_fill(3, data[pieces], fresh=False)),
        Scenario("fill, stopped by SIGINT", lambda d: None,
                 tool(["fill", str(total_for(small, 200000)), "s.bin"]),
                 judge_fill(200000, data[small]),
                 interrupt=1),
        Scenario("check", lambda d: fill_set(d, small, 20),
                 tool(["check", str(total_for(small, 20)), "s.bin"]), judge_check),
        Scenario("clean", lambda d: fill_set(d, small, 20),
                 tool(["clean", str(total_for(small, 20)), "s.bin"]),
                 judge_clean(20, data[small])),
        Scenario("clean beside temporaries",
                 lambda d: leave_temporaries(d, small, 20, data[small]),
                 tool(["clean", str(total_for(small, 20)), "s.bin"]),
                 judge_clean(20, data[small], (".s_7.bin.notes123.clean", NOTES))),
    ], data


def run_one(cmd, d, strace_args, interrupt):
    full = ["strace", "-f", "-qq"] + strace_args + cmd
    # As a shell's foreground job has it, whatever this process was started with: a tool
    # started with SIGINT ignored keeps it ignored.
    p = subprocess.Popen(full, cwd=d, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         text=True, errors="replace",
                         preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    if interrupt:
        time.sleep(interrupt)
        # SIGINT to strace does not reach the tool: send it to the tool itself.
        try:
            with open(f"/proc/{p.pid}/task/{p.pid}/children") as f:
                child = int(f.read().split()[0])
            os.kill(child, signal.SIGINT)
        except (OSError, IndexError, ValueError):
            pass
    try:
        out, _ = p.communicate(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        p.kill()
        p.communicate()
        return None, ""
    status = p.returncode if p.returncode >= 0 else 128 - p.returncode
    return status, out


def slowly(call, delay_us, cmd):
    """cmd under strace, each call of call delayed by delay_us microseconds."""
    return ["strace", "-f", "-qq", "-o", "/dev/null", "-e", f"trace={call}",
            "-e", f"inject={call}:delay_enter={delay_us}"] + cmd


def quiet_about_temporaries(who, out):
    """Returns why out, the report of a run beside another, speaks of the other's files."""
    for line in out.splitlines():
        if re.search(r"\.(fill|clean|part)\b|cannot|error", line):
            return f"{who}: {line}"
    return ""


def races(faults):
    """Runs of the tools side by side in one directory, the windows between their steps
    widened with delays: no run speaks of another's temporaries, none fails for them, and
    nothing is left aside.  Returns how many races were run."""
    d = os.path.join(WORK, "races")
    pieces, small = 1536 << 10, 1000
    # sample_fill between each temporary's creation and its lock (flock delayed) while
    # sample_clean runs again and again: the clean waits for the directory's lock rather
    # than find the temporary unlocked.
    os.makedirs(d)
    sample(os.path.join(d, "s.bin"), pieces)
    total = str(total_for(pieces, 12))
    fill = subprocess.Popen(slowly("flock", 150000, tool(["fill", total, "s.bin"])), cwd=d,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
    cleans = 0
    while fill.poll() is None:
        c = subprocess.run(tool(["clean", total, "s.bin"]), cwd=d, stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, timeout=TIMEOUT)
        cleans += 1
        if why := quiet_about_temporaries("clean beside a fill", c.stdout):
            faults.append(why)
            break
    out = fill.communicate(timeout=TIMEOUT)[0]
    if fill.returncode != 0 or (why := quiet_about_temporaries("fill beside cleans", out)):
        faults.append(f"fill beside {cleans} cleans: status {fill.returncode}, {why}\n{out[-400:]}")
    # Two cleans of one set, one moving each copy aside slowly: neither speaks of the
    # other's temporaries, and between them every copy goes.
    shutil.rmtree(d)
    os.makedirs(d)
    sample(os.path.join(d, "s.bin"), small)
    fill_set(d, small, 200)
    total = str(total_for(small, 200))
    slow = subprocess.Popen(slowly("renameat2", 20000, tool(["clean", total, "s.bin"])), cwd=d,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
    time.sleep(0.5)
    fast = subprocess.run(tool(["clean", total, "s.bin"]), cwd=d, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=TIMEOUT)
    out = slow.communicate(timeout=TIMEOUT)[0]
    left = sorted(e for e in os.listdir(d) if e != "s.bin")
    for who, status, text in (("the slow clean", slow.returncode, out),
                              ("the other clean", fast.returncode, fast.stdout)):
        if status != 0 or (why := quiet_about_temporaries(who, text)):
            faults.append(f"two cleans: {who} ended {status}: {why}\n{text[-400:]}")
    if left:
        faults.append(f"two cleans left {left[:5]}")
    shutil.rmtree(d)
    return cleans + 3


def flush_after_failed_copy(faults):
    """A fill whose copy fails after a window was sent off while the copy was being written
    still flushes once the copy is removed: a failed write back of it is that run's to see,
    and left unseen the next run's first flush on the volume reports it as its own
    (sample_clean after a fill that ran out of space on NFS).  Returns how many runs."""
    d = os.path.join(WORK, "failed copy")
    os.makedirs(d)
    pieces = 1536 << 10
    sample(os.path.join(d, "s.bin"), pieces)
    cmd = tool(["fill", str(total_for(pieces, 3)), "s.bin"])
    out = os.path.join(WORK, "failed-copy.txt")
    # The first copy's second piece: the first piece fills the first window, whose flush
    # is sent off before the second is written.
    run_one(cmd, d, ["-o", out, "-e", "trace=write"], 0)
    main, when = None, 0
    with open(out) as f:
        for line in f:
            m = CALL.match(line)
            if not m or "resumed>" in line:
                continue
            main = main or m.group(1)
            if m.group(1) == main:
                when += 1
                if re.search(f", {pieces - (1 << 20)}(\\)| <unfinished)", line):
                    break
    for entry in os.listdir(d):
        if entry != "s.bin":
            os.remove(os.path.join(d, entry))
    status, report = run_one(cmd, d, ["-o", out, "-e", "trace=write,unlinkat,syncfs", "-e",
                                      f"inject=write:error=ENOSPC:when={when}"], 0)
    calls, main = [], None
    with open(out) as f:
        for line in f:
            m = CALL.match(line)
            main = main or (m and m.group(1))
            if m and "resumed>" not in line and m.group(1) == main:
                if m.group(2) != "write":
                    calls.append("remove" if ".fill" in line else m.group(2))
    os.remove(out)
    shutil.rmtree(d)
    if status != 1 or "cannot write s_1.bin" not in report or "remove" not in calls:
        faults.append(f"failed copy: status {status}, calls {calls}\n{report}")
    elif "syncfs" not in calls[calls.index("remove"):]:
        faults.append(f"failed copy: no flush after its removal: {calls}\n{report}")
    return 1


def sweep(sc, data, found_calls):
    """Traces scenario sc once, then returns its fault runs: (scenario, call, k, err, when)."""
    d = os.path.join(WORK, "trace")
    fresh(sc, data, d)
    after, before = trace(sc.cmd, d, sc.interrupt)
    shutil.rmtree(d)
    runs = []
    for name in sorted(after):
        if name in SKIP or not ERRORS.get(name):
            continue
        found_calls.setdefault(name, set()).add(sc.name)
        for k in points(after[name]):
            for err in ERRORS[name]:
                runs.append((sc, name, k, err, before.get(name, 0) + k))
    return runs


def fresh(sc, data, d):
    """Makes d anew with the sample of sc and what its setup leaves."""
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    size = 100 << 10 if "larger" in sc.name else 1536 << 10 if "pieces" in sc.name else 1000
    with open(os.path.join(d, "s.bin"), "wb") as f:
        f.write(data[size])
    sc.setup(d)


def fault_run(i, run, data):
    """Runs fault run number i in a directory of its own; returns why it was handled wrongly,
    or ""."""
    sc, name, k, err, when = run
    d = os.path.join(WORK, f"run{i}")
    fresh(sc, data, d)
    inject = f"inject={name}:error={err}:when={when}"
    status, out = run_one(sc.cmd, d, ["-o", "/dev/null", "-e", inject], sc.interrupt)
    why = "a hang" if status is None else sc.judge(status, out, d, name, k, err)
    shutil.rmtree(d, ignore_errors=True)
    return f"{sc.name}: {name} #{k} {err}: {why}\n{out[-400:]}" if why else ""


def main():
    if shutil.which("strace") is None or subprocess.run(
            ["strace", "-o", "/dev/null", "true"], stderr=subprocess.DEVNULL).returncode != 0:
        print("SKIPPED: strace is missing or ptrace is not allowed here")
        return 77
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    faults, found_calls = [], {}
    all_scenarios, data = scenarios()
    runs = [run for sc in all_scenarios for run in sweep(sc, data, found_calls)]
    # Each run has its own directory and its own injection, so they go side by side: one
    # after another, the sweep was most of the test command's time.  Two a core, since a
    # traced tool waits on strace's stops as much as it runs.
    with concurrent.futures.ThreadPoolExecutor(2 * len(os.sched_getaffinity(0))) as pool:
        faults += [why for why in pool.map(lambda a: fault_run(*a, data), enumerate(runs))
                   if why]
    tried = len(runs)
    # A failed seek while the sample is measured once read as an empty sample, and made a set
    # of index-only copies: it must stop the run before any copy, with its own line.
    d = os.path.join(WORK, "seek")
    os.makedirs(d)
    sample(os.path.join(d, "s.bin"), 1 << 20)
    cmd = tool(["fill", str(total_for(1 << 20, 3)), "s.bin"])
    _, before = trace(cmd, d, 0)
    for k in (1, 2):
        for entry in os.listdir(d):
            if entry != "s.bin":
                os.remove(os.path.join(d, entry))
        inject = f"inject=lseek:error=EIO:when={before.get('lseek', 0) + k}"
        status, out = run_one(cmd, d, ["-o", "/dev/null", "-e", inject], 0)
        tried += 1
        want = "sample file size = 0\nerror : cannot measure s.bin: Input/output error\n"
        left = sorted(os.listdir(d))
        if status != 1 or out != want or left != ["s.bin"]:
            faults.append(f"the sample's seek #{k}: status {status}, files {left}\n{out}")
    tried += races(faults)
    tried += flush_after_failed_copy(faults)
    for name in sorted(found_calls):
        print(f"{name}: {', '.join(sorted(found_calls[name]))}")
    print(f"{tried} faults tried, {len(faults)} handled wrongly")
    for f in faults:
        print("FAULT", f)
    shutil.rmtree(WORK, ignore_errors=True)
    return 1 if faults else 0


sys.exit(main())
