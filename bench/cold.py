#!/usr/bin/env python3
"""The cold rows of bench/run.sh: each run alone after its own drop of the
kernel's caches, as after boot. Run by run.sh as root inside the namespace
that lays a system over the real paths; every measured program runs as the
benchmark user.

  cold.py BIN OUT ROUNDS UID GID DISK [LABEL=DOVI]...
  cold.py threads OUT RUNS UID GID CPU [LABEL=DOVI]...
  cold.py summary RESULTS SYSTEM...    (the table of the cold.json files)

BIN holds floor and parread; OUT receives pkgfiles.txt (the Pkgfiles a
correct lookup reads: for each installed name, <prtdir>/<name>/Pkgfile of the
first prtdir that holds one, from the floor's FLOOR_DUMP), cold.json (the
milliseconds of each run by command), helpers.json (for each run of a dovi,
the most threads beside its main thread seen in /proc/PID/task, polled
every 0.2 ms while it ran: the helper threads it started) and cold-rss.json
(the peak resident set of each run, KiB, from GNU time). DISK names the
disk the system lies on (host, loop-dio, delay); on delay, whose requests
take milliseconds each, the serial commands (floor cold --list, parread 1)
would take minutes a run and are left out. The commands of a round, the
order reversed every other round:

  floor cold --list, parread 32 and parread 1 over pkgfiles.txt, a read of
  the database file (cat), and for each dovi: print with a valid dovi.json,
  print with dovi.json removed, and watch until its first line.

The threads mode runs each dovi print RUNS times warm, taskset to CPU when
it is not empty, under strace -f (with --seccomp-bpf, which stops only at
the traced calls) and counts the threads they started (clone and clone3
calls that made a thread): threads.json in OUT.
"""
import json
import os
import subprocess
import sys
import threading
import time

ENV = {"HOME": "/home/bench", "PATH": "/usr/local/bin:/usr/bin:/bin", "LANG": "C.UTF-8"}
CACHE = "/home/bench/.cache/dovi.json"


def task_count(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/task"))
    except OSError:
        return 0


class ThreadPoll(threading.Thread):
    """Polls /proc/PID/task every 0.2 ms until stopped: the most threads seen."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.peak, self.done = pid, 0, threading.Event()
        self.start()

    def run(self):
        while not self.done.is_set():
            self.peak = max(self.peak, task_count(self.pid))
            time.sleep(0.0002)

    def stop(self):
        self.done.set()
        self.join()
        return self.peak


def main():
    bin_dir, out, rounds, uid, gid = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
    disk = sys.argv[6]
    dovis = [a.split("=", 1) for a in sys.argv[7:]]

    def user(cmd, env=ENV, **kw):
        return subprocess.run(cmd, user=uid, group=gid, extra_groups=[], env=env, **kw)

    def popen_user(cmd, **kw):
        return subprocess.Popen(cmd, user=uid, group=gid, extra_groups=[], env=ENV, **kw)

    floor = os.path.join(bin_dir, "floor")
    parread = os.path.join(bin_dir, "parread")
    pkgfiles = os.path.join(out, "pkgfiles.txt")
    dump = user([floor, "cold"], capture_output=True, env={**ENV, "FLOOR_DUMP": "1"}, check=True).stderr
    write_pkgfile_list(dump, pkgfiles)
    # Every dovi must count what the floor counts, or the times compare
    # different work (as on a disk whose copy went wrong).
    count = user([floor, "cold"], capture_output=True).stdout.strip()
    for label, dovi in dovis:
        got = user([dovi, "print"], capture_output=True).stdout.strip()
        if got != count:
            raise SystemExit(f"cold.py: {label} print counts {got!r}, the floor {count!r}")

    def print_ready(dovi):
        return lambda: user([dovi, "print"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def no_cache():
        if os.path.exists(CACHE):
            os.unlink(CACHE)

    def first_line(dovi):
        def run():
            p = popen_user([dovi, "watch"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            poll = ThreadPoll(p.pid)
            line = p.stdout.readline()
            t = time.perf_counter()
            peak = poll.stop()
            p.terminate()
            p.wait()
            if not line:
                raise SystemExit("cold.py: the watch gave no line")
            return t, peak
        return run

    def counted(cmd):
        # Polled in this thread, which has nothing else to do meanwhile.
        def run():
            p = popen_user(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            peak = 0
            while p.poll() is None:
                peak = max(peak, task_count(p.pid))
                time.sleep(0.0002)
            t = time.perf_counter()
            if p.returncode != 0:
                raise SystemExit(f"cold.py: {cmd} exited with {p.returncode}")
            return t, peak
        return run

    # name, prepare, command (a list to run, or a function that runs it and
    # gives the time its result came)
    commands = [
        ("floor cold --list", None, [floor, "cold", "--list"]),
        ("parread 32", None, [parread, "32", pkgfiles]),
        ("parread 1", None, [parread, "1", pkgfiles]),
        ("database read", None, ["cat", "/var/lib/pkg/db"]),
    ]
    if disk == "delay":
        commands = [c for c in commands if c[0] not in ("floor cold --list", "parread 1")]
    for label, dovi in dovis:
        commands += [
            (f"{label} print", print_ready(dovi), counted([dovi, "print"])),
            (f"{label} print without dovi.json", no_cache, counted([dovi, "print"])),
            (f"{label} watch first line", print_ready(dovi), first_line(dovi)),
        ]
    times = {name: [] for name, _, _ in commands}
    helpers = {name: [] for name, _, cmd in commands if callable(cmd)}
    rss = {name: [] for name, _, _ in commands}
    for r in range(rounds):
        order = commands if r % 2 == 0 else commands[::-1]
        for name, prepare, cmd in order:
            if prepare:
                prepare()
            os.sync()
            with open("/proc/sys/vm/drop_caches", "w") as f:
                f.write("3\n")
            start = time.perf_counter()
            if callable(cmd):
                end, peak = cmd()
                helpers[name].append(max(0, peak - 1))
            else:
                user(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
                end = time.perf_counter()
            times[name].append((end - start) * 1000)
    # Peak memory of each dovi print, cold, in runs of their own: GNU
    # time's maximum resident set size (a forked Python would count its own).
    for label, dovi in dovis:
        for name, prepare in ((f"{label} print", print_ready(dovi)),
                              (f"{label} print without dovi.json", no_cache)):
            for _ in range(3):
                prepare()
                os.sync()
                with open("/proc/sys/vm/drop_caches", "w") as f:
                    f.write("3\n")
                r = user(["/usr/bin/time", "-f", "%M", dovi, "print"], stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, check=True)
                rss[name].append(int(r.stderr.split()[-1]))
    print_ready(dovis[0][1])()  # the cache back in place
    with open(os.path.join(out, "cold.json"), "w") as f:
        json.dump(times, f, indent=1)
    with open(os.path.join(out, "helpers.json"), "w") as f:
        json.dump(helpers, f, indent=1)
    with open(os.path.join(out, "cold-rss.json"), "w") as f:
        json.dump({name: values for name, values in rss.items() if values}, f, indent=1)


def write_pkgfile_list(dump, path):
    prtdirs = []
    with open("/etc/prt-get.conf", "rb") as f:
        for line in f:
            try:
                text = line.decode("utf-8")
            except UnicodeDecodeError:
                continue
            if text.startswith("prtdir "):
                prtdirs.append(text[len("prtdir "):].strip())
    lines = dump.split(b"\n", 1)
    n = int(lines[0].split()[1])
    rest = lines[1]
    names = []
    pos = 0
    for _ in range(n):
        end = rest.index(b"\n", pos)
        name_len, ver_len = map(int, rest[pos:end].split())
        pos = end + 1
        names.append(rest[pos:pos + name_len])
        pos += name_len + ver_len + 1
    outcomes = rest[pos:].split(b"\n")
    with open(path, "wb") as f:
        for name, outcome in zip(names, outcomes):
            k = int(outcome.split()[0])
            if k < 0:
                continue
            value = prtdirs[k].encode()
            if not value.startswith(b"/"):
                value = b"/" + value
            f.write(value + b"/" + name + b"/Pkgfile\n")


def median(values):
    v = sorted(values)
    n = len(v)
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2


DISKS = ("host", "loop-dio", "delay")


def summary(results, systems):
    if any(os.path.exists(os.path.join(results, s, d, "cold.json")) for s in systems for d in DISKS):
        cold_table(results, systems)
    for s in systems:
        path = os.path.join(results, s, "threads.json")
        if not os.path.exists(path):
            continue
        with open(path) as f:
            counts = json.load(f)
        print()
        print(f"Warm runs of print at {s} under strace -f: threads started (runs that started any).")
        print()
        print("| system | command | where | runs | threads started | runs that started any |")
        print("|---|---|---|---:|---:|---:|")
        for c in counts:
            print(f"| {s} | {c['label']} print | {c['where']} | {c['runs']} | {c['threads']} | {c['runs_with']} |")


def cold_table(results, systems):
    print("### Cold: each run alone after its own drop of the kernel's caches")
    print()
    print("Per disk: the median and the worst run in ms, and their ratios to the parallel")
    print("limit (parread 32; for print without dovi.json, the limit plus the database")
    print("read, each by its median); helped: the runs that started helper threads.")
    print()
    print("| system | disk | command | median ms | worst ms | median ratio | worst ratio | helped | runs | peak RSS KiB |")
    print("|---|---|---|---:|---:|---:|---:|---:|---|---:|")
    for s in systems:
        for disk in DISKS:
            path = os.path.join(results, s, disk, "cold.json")
            if not os.path.exists(path):
                continue
            with open(path) as f:
                times = json.load(f)
            with open(os.path.join(results, s, disk, "cold-rss.json")) as f:
                rss = json.load(f)
            with open(os.path.join(results, s, disk, "helpers.json")) as f:
                helpers = json.load(f)
            limit = median(times["parread 32"])
            db = median(times["database read"])
            for name, values in times.items():
                m, worst = median(values), max(values)
                bar = limit + db if name.endswith("without dovi.json") else limit
                ratios = ("", "") if name == "parread 32" else (f"{m / bar:.2f}", f"{worst / bar:.2f}")
                helped = (f"{sum(1 for h in helpers[name] if h > 0)}/{len(helpers[name])}"
                          if name in helpers else "")
                runs = " ".join(f"{v:.0f}" for v in values)
                peak = max(rss[name]) if name in rss else ""
                print(f"| {s} | {disk} | {name} | {m:.1f} | {worst:.1f} | {ratios[0]} | {ratios[1]} | "
                      f"{helped} | {runs} | {peak} |")


def threads(out, runs, uid, gid, cpu, dovis):
    """Warm runs of each dovi print under strace -f: the threads they start."""
    trace = os.path.join(out, "strace.txt")
    pin = ["taskset", "-c", cpu] if cpu else []
    counts = []
    for label, dovi in dovis:
        subprocess.run([dovi, "print"], user=uid, group=gid, extra_groups=[], env=ENV,
                       stdout=subprocess.DEVNULL, check=True)  # dovi.json in place
        started = runs_with = 0
        for _ in range(runs):
            subprocess.run(pin + ["strace", "-f", "--seccomp-bpf", "-qq", "-e", "trace=clone,clone3",
                                  "-e", "signal=none", "-o", trace, dovi, "print"],
                           user=uid, group=gid, extra_groups=[], env=ENV,
                           stdout=subprocess.DEVNULL, check=True)
            with open(trace) as f:
                n = sum(1 for line in f if "CLONE_THREAD" in line and "= -1" not in line)
            started += n
            runs_with += n > 0
        os.unlink(trace)
        counts.append({"label": label, "where": f"CPU {cpu}" if cpu else "free", "runs": runs,
                       "threads": started, "runs_with": runs_with})
    path = os.path.join(out, "threads.json")
    old = []
    if os.path.exists(path):
        with open(path) as f:
            old = json.load(f)
    with open(path, "w") as f:
        json.dump(old + counts, f, indent=1)


if __name__ == "__main__":
    if sys.argv[1] == "summary":
        summary(sys.argv[2], sys.argv[3:])
    elif sys.argv[1] == "threads":
        threads(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), sys.argv[6],
                [a.split("=", 1) for a in sys.argv[7:]])
    else:
        main()
