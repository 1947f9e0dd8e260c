#!/usr/bin/env python3
"""The cold rows of bench/run.sh: each run alone after its own drop of the
kernel's caches, as after boot. Run by run.sh as root inside the namespace
that lays a system over the real paths; every measured program runs as the
benchmark user.

  cold.py BIN OUT ROUNDS UID GID [LABEL=DOVI]...
  cold.py summary RESULTS SYSTEM...    (the table of cold.json of each system)

BIN holds floor and parread; OUT receives pkgfiles.txt (the Pkgfiles a
correct lookup reads: for each installed name, <prtdir>/<name>/Pkgfile of the
first prtdir that holds one, from the floor's FLOOR_DUMP) and cold.json (the
milliseconds of each run by command) and cold-rss.json (the peak resident
set of each run, KiB, from wait4). The commands of a round, the order
reversed every other round:

  floor cold --list, parread 32 and parread 1 over pkgfiles.txt, a read of
  the database file (cat), and for each dovi: print with a valid dovi.json,
  print with dovi.json removed, and watch until its first line.
"""
import json
import os
import subprocess
import sys
import time

ENV = {"HOME": "/home/bench", "PATH": "/usr/local/bin:/usr/bin:/bin", "LANG": "C.UTF-8"}
CACHE = "/home/bench/.cache/dovi.json"


def main():
    bin_dir, out, rounds, uid, gid = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
    dovis = [a.split("=", 1) for a in sys.argv[6:]]

    def user(cmd, env=ENV, **kw):
        return subprocess.run(cmd, user=uid, group=gid, extra_groups=[], env=env, **kw)

    def popen_user(cmd, **kw):
        return subprocess.Popen(cmd, user=uid, group=gid, extra_groups=[], env=ENV, **kw)

    floor = os.path.join(bin_dir, "floor")
    parread = os.path.join(bin_dir, "parread")
    pkgfiles = os.path.join(out, "pkgfiles.txt")
    write_pkgfile_list(user([floor, "cold"], capture_output=True, env={**ENV, "FLOOR_DUMP": "1"}).stderr,
                       pkgfiles)

    def print_ready(dovi):
        return lambda: user([dovi, "print"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def no_cache():
        if os.path.exists(CACHE):
            os.unlink(CACHE)

    def first_line(dovi):
        def run():
            p = popen_user([dovi, "watch"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            line = p.stdout.readline()
            t = time.perf_counter()
            p.terminate()
            p.wait()
            if not line:
                raise SystemExit("cold.py: the watch gave no line")
            return t
        return run

    # name, prepare, command (a list to run, or a function that runs it and
    # gives the time its result came)
    commands = [
        ("floor cold --list", None, [floor, "cold", "--list"]),
        ("parread 32", None, [parread, "32", pkgfiles]),
        ("parread 1", None, [parread, "1", pkgfiles]),
        ("database read", None, ["cat", "/var/lib/pkg/db"]),
    ]
    for label, dovi in dovis:
        commands += [
            (f"{label} print", print_ready(dovi), [dovi, "print"]),
            (f"{label} print without dovi.json", no_cache, [dovi, "print"]),
            (f"{label} watch first line", print_ready(dovi), first_line(dovi)),
        ]
    times = {name: [] for name, _, _ in commands}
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
                end = cmd()
            else:
                user(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
                end = time.perf_counter()
            times[name].append((end - start) * 1000)
    # Peak memory of each dovi print, cold, in runs of their own: GNU
    # time's maximum resident set size (a forked Python would count its own).
    for name, prepare, cmd in commands:
        if callable(cmd) or not name.split()[1:2] == ["print"]:
            continue
        for _ in range(3):
            prepare()
            os.sync()
            with open("/proc/sys/vm/drop_caches", "w") as f:
                f.write("3\n")
            r = user(["/usr/bin/time", "-f", "%M"] + cmd, stdout=subprocess.DEVNULL,
                     stderr=subprocess.PIPE, check=True)
            rss[name].append(int(r.stderr.split()[-1]))
    print_ready(dovis[0][1])()  # the cache back in place
    with open(os.path.join(out, "cold.json"), "w") as f:
        json.dump(times, f, indent=1)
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


def summary(results, systems):
    print("### Cold: each run alone after its own drop of the kernel's caches")
    print()
    print("Medians in ms (each run in brackets); ratio to the parallel limit (parread 32);")
    print("print without dovi.json against the limit plus the database read.")
    print()
    print("| system | command | median ms | ratio | runs | peak RSS KiB |")
    print("|---|---|---:|---:|---|---:|")
    for s in systems:
        path = os.path.join(results, s, "cold.json")
        if not os.path.exists(path):
            continue
        with open(path) as f:
            times = json.load(f)
        with open(os.path.join(results, s, "cold-rss.json")) as f:
            rss = json.load(f)
        limit = median(times["parread 32"])
        db = median(times["database read"])
        for name, values in times.items():
            m = median(values)
            bar = limit + db if name.endswith("without dovi.json") else limit
            ratio = f"{m / bar:.2f}" if name != "parread 32" else ""
            runs = " ".join(f"{v:.0f}" for v in values)
            peak = max(rss[name]) if name in rss else ""
            print(f"| {s} | {name} | {m:.1f} | {ratio} | {runs} | {peak} |")


if __name__ == "__main__":
    if sys.argv[1] == "summary":
        summary(sys.argv[2], sys.argv[3:])
    else:
        main()
