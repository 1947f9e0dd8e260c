#!/usr/bin/python3
"""Measures `dovi watch` on the system laid over the real paths (see watch.sh).

Runs as root inside the sandbox's namespace; dovi runs as the owner of
/home/bench. Writes the figures as JSON to --out and the strace logs beside it.
"""
import argparse
import json
import os
import re
import select
import signal
import statistics
import subprocess
import time

DB = "/var/lib/pkg/db"
CONF = "/etc/prt-get.conf"

# The runs whose peak RSS and start time are taken are held on one CPU. The
# kernel keeps a process's RSS in per-CPU counters and samples their
# approximate sum for the peak (VmHWM, GNU time's %M): a process that moves
# between CPUs gets peaks above any RSS it had, and a long-running one,
# sampled at every unmap, gathers the largest of them.
PIN = ["taskset", "-c", str(min(os.sched_getaffinity(0)))]


def installed():
    """(name, version) in database order."""
    packages = []
    for record in open(DB, encoding="utf-8", errors="replace").read().split("\n\n"):
        lines = record.split("\n")
        if len(lines) >= 2 and lines[0]:
            packages.append((lines[0], lines[1]))
    return packages


def prtdirs():
    dirs = []
    for line in open(CONF, encoding="utf-8", errors="replace"):
        if line.startswith("prtdir "):
            value = line[len("prtdir "):].strip()
            dirs.append(value if value.startswith("/") else "/" + value)
    return dirs


def pkgfile_version(path):
    version = release = None
    for line in open(path, encoding="utf-8", errors="replace"):
        if line.startswith("version="):
            version = line[len("version="):].split("=")[0].strip()
        elif line.startswith("release="):
            release = line[len("release="):].split("=")[0].strip()
    return None if version is None or release is None else f"{version}-{release}"


def holder(dirs, name):
    for index, d in enumerate(dirs):
        if os.path.exists(f"{d}/{name}/Pkgfile"):
            return index
    return None


class Watch:
    def __init__(self, dovi, uid, gid):
        self.proc = subprocess.Popen(PIN + [dovi, "watch"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     user=uid, group=gid, extra_groups=[], cwd="/",
                                     env={"HOME": "/home/bench", "PATH": "/usr/bin:/bin"})
        self.buffer = b""

    def line(self, timeout=30.0):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise RuntimeError("no line from dovi watch")
            ready, _, _ = select.select([self.proc.stdout], [], [], left)
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 65536)
                if not chunk:
                    raise RuntimeError("dovi watch ended: " + self.proc.stderr.read().decode())
                self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode()

    def quiet(self, seconds):
        """Asserts that no line comes for `seconds`."""
        ready, _, _ = select.select([self.proc.stdout], [], [], seconds)
        if ready:
            raise RuntimeError("an unexpected line: " + self.line())


def write_file(path, text):
    with open(path, "w") as f:
        f.write(text)


def replace_file(path, text):
    write_file(path + ".bench-new", text)
    os.rename(path + ".bench-new", path)


def traced_calls(pid, log, change, watch):
    """System calls of `pid` from just before `change` to its line, and the log."""
    tracer = subprocess.Popen(["strace", "-o", log, "-p", str(pid)], stderr=subprocess.DEVNULL)
    time.sleep(1.0)
    change()
    watch.line()
    time.sleep(0.5)
    tracer.send_signal(signal.SIGINT)
    tracer.wait()
    calls = [l for l in open(log) if re.match(r"^[a-z_0-9]+\(", l) and not l.startswith("restart_syscall")]
    return len(calls)


def idle_cost(pid, seconds):
    """CPU ticks and context switches of `pid`, all its threads, over `seconds`."""
    def cost():
        stat = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
        switches = 0
        for task in os.listdir(f"/proc/{pid}/task"):
            status = open(f"/proc/{pid}/task/{task}/status").read()
            switches += sum(int(v) for v in re.findall(r"(?m)^(?:non)?voluntary_ctxt_switches:\s+(\d+)", status))
        return int(stat[11]) + int(stat[12]), switches

    ticks0, switches0 = cost()
    time.sleep(seconds)
    ticks1, switches1 = cost()
    return ticks1 - ticks0, switches1 - switches0


def idle_wakeups(pid, seconds, log):
    """The wake-ups of `pid`, all its threads, over `seconds` of no change:
    each poll() begun is one, since the wait before it ended."""
    tracer = subprocess.Popen(["strace", "-f", "-e", "trace=poll,ppoll", "-o", log, "-p", str(pid)],
                              stderr=subprocess.DEVNULL)
    time.sleep(seconds)
    tracer.send_signal(signal.SIGINT)
    tracer.wait()
    return sum(1 for l in open(log)
               if re.match(r"^\d+\s+p?poll\(", l))


def peak_rss(pid):
    return int(re.search(r"(?m)^VmHWM:\s+(\d+)", open(f"/proc/{pid}/status").read()).group(1))


def traced_threads(pid, log, change, seen):
    """System calls of every thread of `pid` from just before `change` until
    `seen()` is true, and half a second more: (all, the main thread's)."""
    tracer = subprocess.Popen(["strace", "-f", "-o", log, "-p", str(pid)], stderr=subprocess.DEVNULL)
    time.sleep(1.0)
    change()
    deadline = time.monotonic() + 30
    while not seen():
        if time.monotonic() > deadline:
            raise RuntimeError("the change was not seen")
        time.sleep(0.01)
    time.sleep(0.5)
    tracer.send_signal(signal.SIGINT)
    tracer.wait()
    calls = [l.split(None, 1) for l in open(log)]
    calls = [(tid, rest) for tid, rest in calls
             if re.match(r"^[a-z_0-9]+\(", rest) and not rest.startswith("restart_syscall")]
    return len(calls), sum(1 for tid, _ in calls if tid == str(pid))


# A session bus of its own with a notification service that records the
# Notify calls, for --notify; any user may connect.
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={dir}/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def notify_calls(address):
    out = subprocess.run(["dbus-send", f"--bus={address}", "--print-reply",
                          "--dest=org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                          "org.freedesktop.DBus.Mock.GetCalls"], capture_output=True, text=True).stdout
    return out.count('string "Notify"')


def measure_sink(args, uid, gid, logs, first):
    """--notify or --metrics FILE against plain `dovi watch` in one sitting:
    the idle cost, the system calls of one Pkgfile edit that gains a package,
    and the peak RSS after the start, that edit and its undoing."""
    env = {"HOME": "/home/bench", "PATH": "/usr/bin:/bin"}
    subprocess.run([args.dovi, "print"], user=uid, group=gid, extra_groups=[], env=env,
                   stdout=subprocess.DEVNULL, check=True)
    scratch = f"/tmp/dovi-watch-{args.form}-{os.getpid()}"
    os.makedirs(scratch)
    os.chmod(scratch, 0o755)
    os.chown(scratch, uid, gid)
    dirs = prtdirs()
    pkgfile = f"{dirs[0]}/{first[0]}/Pkgfile"
    original = open(pkgfile).read()
    edited = re.sub(r"(?m)^release=.*$", "release=bench", original)
    helpers = []
    try:
        if args.form == "notify":
            open(f"{scratch}/bus.conf", "w").write(BUS_CONFIG.format(dir=scratch))
            helpers.append(subprocess.Popen(["dbus-daemon", "--nofork", f"--config-file={scratch}/bus.conf"],
                                            stderr=subprocess.DEVNULL))
            address = f"unix:path={scratch}/bus"
            while not os.path.exists(f"{scratch}/bus"):
                time.sleep(0.05)
            helpers.append(subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--template",
                                             "notification_daemon"],
                                            env={"DBUS_SESSION_BUS_ADDRESS": address},
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            while subprocess.run(["dbus-send", f"--bus={address}", "--print-reply",
                                  "--dest=org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                  "org.freedesktop.DBus.Mock.GetCalls"], capture_output=True).returncode != 0:
                time.sleep(0.1)
            argv = [args.dovi, "watch", "--notify"]
            sink_env = dict(env, DBUS_SESSION_BUS_ADDRESS=address)
            shown = lambda n: (lambda: notify_calls(address) >= n)
        else:
            target = f"{scratch}/dovi.prom"
            argv = [args.dovi, "watch", "--metrics", target]
            sink_env = env
            # The file first, then one that lists the edited port's version.
            shown = lambda n: (lambda: os.path.exists(target) and
                               (n == 1 or '-bench"' in open(target).read()))
        proc = subprocess.Popen(PIN + argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                user=uid, group=gid, extra_groups=[], cwd="/", env=sink_env)
        deadline = time.monotonic() + 60
        while not shown(1)():
            if time.monotonic() > deadline or proc.poll() is not None:
                raise RuntimeError(f"dovi watch --{args.form} showed nothing")
            time.sleep(0.05)
        time.sleep(1.0)
        calls_all, calls_main = traced_threads(proc.pid, f"{logs}-{args.form}-pkgfile.log",
                                               lambda: write_file(pkgfile, edited), shown(2))
        write_file(pkgfile, original)
        time.sleep(1.0)
        threads = len(os.listdir(f"/proc/{proc.pid}/task"))
        ticks, switches = idle_cost(proc.pid, args.idle)
        wakeups = idle_wakeups(proc.pid, args.idle, f"{logs}-{args.form}-idle.log")
        rss_sink = peak_rss(proc.pid)
        proc.send_signal(signal.SIGTERM)
        status = proc.wait(timeout=5)
        stderr = proc.stderr.read().decode()

        # Plain `dovi watch` through the same start, edit and undoing.
        watch = Watch(args.dovi, uid, gid)
        watch.line()
        write_file(pkgfile, edited)
        watch.line()
        write_file(pkgfile, original)
        watch.line()
        rss_line = peak_rss(watch.proc.pid)
        watch.proc.send_signal(signal.SIGTERM)
        watch.proc.wait(timeout=5)
    finally:
        write_file(pkgfile, original)
        for helper in reversed(helpers):
            helper.terminate()
            helper.wait()
        subprocess.run(["rm", "-rf", scratch], check=True)
    figures = {
        "form": args.form,
        "calls_pkgfile_all_threads": calls_all,
        "calls_pkgfile_main_thread": calls_main,
        "threads": threads,
        "idle_ticks": ticks,
        "idle_switches": switches,
        "idle_wakeups": wakeups,
        "rss_sink_kib": rss_sink,
        "rss_line_kib": rss_line,
        "exit_status": status,
        "stderr": stderr,
    }
    json.dump(figures, open(args.out, "w"), indent=1)
    print(json.dumps(figures))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dovi", required=True)
    parser.add_argument("--changes", type=int, default=50)
    parser.add_argument("--idle", type=int, default=60)
    parser.add_argument("--form", choices=["line", "notify", "metrics"], default="line")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    st = os.stat("/home/bench")
    uid, gid = st.st_uid, st.st_gid
    logs = os.path.splitext(args.out)[0]

    packages = installed()
    dirs = prtdirs()
    # A package at its port's version, held by the first prtdir and by a
    # later one: changing either makes the count move.
    first = later = None
    for name, version in packages:
        index = holder(dirs, name)
        if index is None or pkgfile_version(f"{dirs[index]}/{name}/Pkgfile") != version:
            continue
        if index == 0 and first is None:
            first = (name, version)
        if index > 0 and later is None:
            later = (name, version)
    assert first and later, "no package at its port's version"
    if args.form != "line":
        measure_sink(args, uid, gid, logs, first)
        return

    # Warm cache, and print's own figures.
    env = {"HOME": "/home/bench", "PATH": "/usr/bin:/bin"}
    subprocess.run([args.dovi, "print"], user=uid, group=gid, extra_groups=[], env=env,
                   stdout=subprocess.DEVNULL, check=True)
    # strace runs as the user too, so its log goes where that user may write.
    print_log = f"/tmp/dovi-watch-print-{os.getpid()}.log"
    subprocess.run(["strace", "-o", print_log, args.dovi, "print"], user=uid, group=gid,
                   extra_groups=[], env=env, stdout=subprocess.DEVNULL, check=True)
    os.replace(print_log, logs + "-print.log")
    print_calls = sum(1 for l in open(logs + "-print.log") if re.match(r"^[a-z_0-9]+\(", l))
    rss_print = max(
        int(subprocess.run(["/usr/bin/time", "-f", "%M"] + PIN + [args.dovi, "print"], user=uid, group=gid,
                           extra_groups=[], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, check=True).stderr.decode().split()[-1])
        for _ in range(5))

    # print with no cache record: the database is read, as by watch after
    # each change of the database.
    cold_cache = f"/tmp/dovi-watch-cold-{os.getpid()}"
    rss_print_cold = 0
    for _ in range(5):
        os.makedirs(cold_cache, exist_ok=True)
        os.chown(cold_cache, uid, gid)
        run = subprocess.run(["/usr/bin/time", "-f", "%M"] + PIN + [args.dovi, "print"], user=uid, group=gid,
                             extra_groups=[], env=dict(env, XDG_CACHE_HOME=cold_cache),
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
        rss_print_cold = max(rss_print_cold, int(run.stderr.decode().split()[-1]))
        subprocess.run(["rm", "-rf", cold_cache], check=True)

    # print after the database changed: the cache record is stale, the
    # database is read and the record written again, as by watch after a
    # database replace.
    db_times = os.stat(DB)
    rss_print_stale = 0
    for k in range(5):
        os.utime(DB, (db_times.st_atime, db_times.st_mtime + 1 + k))
        run = subprocess.run(["/usr/bin/time", "-f", "%M"] + PIN + [args.dovi, "print"], user=uid, group=gid,
                             extra_groups=[], env=env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, check=True)
        rss_print_stale = max(rss_print_stale, int(run.stderr.decode().split()[-1]))
    os.utime(DB, (db_times.st_atime, db_times.st_mtime))
    subprocess.run([args.dovi, "print"], user=uid, group=gid, extra_groups=[], env=env,
                   stdout=subprocess.DEVNULL, check=True)

    # The start against a print run, both from the spawn to the line.
    print_ms = []
    for _ in range(5):
        begin = time.monotonic()
        subprocess.run(PIN + [args.dovi, "print"], user=uid, group=gid, extra_groups=[], env=env,
                       stdout=subprocess.DEVNULL, check=True)
        print_ms.append((time.monotonic() - begin) * 1000)
    begin = time.monotonic()
    watch = Watch(args.dovi, uid, gid)
    count = int(watch.line())
    start_ms = (time.monotonic() - begin) * 1000
    pid = watch.proc.pid
    rss_start = int(re.search(r"(?m)^VmHWM:\s+(\d+)", open(f"/proc/{pid}/status").read()).group(1))

    # Latency of a rewritten Pkgfile, from its close to the new line.
    pkgfile = f"{dirs[0]}/{first[0]}/Pkgfile"
    original = open(pkgfile).read()
    edited = re.sub(r"(?m)^release=.*$", "release=bench", original)
    pkgfile_ms = []
    for k in range(args.changes):
        with open(pkgfile, "w") as f:
            f.write(edited if k % 2 == 0 else original)
        start = time.monotonic()
        line = int(watch.line())
        pkgfile_ms.append((time.monotonic() - start) * 1000)
        assert line == (count + 1 if k % 2 == 0 else count), (k, line, count)
    watch.quiet(0.5)

    # Latency of a database replaced by rename, one package changed.
    db = open(DB, encoding="utf-8", errors="surrogateescape").read()
    name, version = first
    key = f"{name}\n{version}\n"
    at = 0 if db.startswith(key) else db.index("\n\n" + key) + 2
    db_changed = db[:at] + f"{name}\n0bench-1\n" + db[at + len(key):]
    db_ms = []
    for k in range(args.changes):
        with open(DB + ".bench-new", "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write(db_changed if k % 2 == 0 else db)
        os.rename(DB + ".bench-new", DB)
        start = time.monotonic()
        line = int(watch.line())
        db_ms.append((time.monotonic() - start) * 1000)
        assert line == (count + 1 if k % 2 == 0 else count), (k, line, count)
    watch.quiet(0.5)

    # System calls of one change of each kind.
    calls_pkgfile = traced_calls(pid, logs + "-pkgfile.log", lambda: write_file(pkgfile, edited), watch)
    write_file(pkgfile, original)
    watch.line()
    new_dir = f"{dirs[0]}/{later[0]}"

    def add_port_dir():
        os.mkdir(new_dir)
        write_file(new_dir + "/Pkgfile", "version=0bench\nrelease=1\n")

    calls_port_dir = traced_calls(pid, logs + "-port-dir.log", add_port_dir, watch)
    os.remove(new_dir + "/Pkgfile")
    os.rmdir(new_dir)
    watch.line()
    calls_db = traced_calls(pid, logs + "-db.log", lambda: replace_file(DB, db_changed), watch)
    with open(DB + ".bench-new", "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write(db)
    os.rename(DB + ".bench-new", DB)
    watch.line()
    watch.quiet(1.0)

    # Idle: CPU ticks and context switches over a quiet spell.
    def cost():
        stat = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
        status = open(f"/proc/{pid}/status").read()
        switches = sum(int(v) for v in re.findall(r"(?m)^(?:non)?voluntary_ctxt_switches:\s+(\d+)", status))
        return int(stat[11]) + int(stat[12]), switches

    ticks0, switches0 = cost()
    time.sleep(args.idle)
    ticks1, switches1 = cost()

    status = open(f"/proc/{pid}/status").read()
    rss_watch = int(re.search(r"(?m)^VmHWM:\s+(\d+)", status).group(1))
    watches = 0
    for fd in os.listdir(f"/proc/{pid}/fd"):
        if os.readlink(f"/proc/{pid}/fd/{fd}") == "anon_inode:inotify":
            watches += sum(1 for l in open(f"/proc/{pid}/fdinfo/{fd}") if l.startswith("inotify wd:"))
    watch.proc.send_signal(signal.SIGTERM)
    watch.proc.wait(timeout=5)

    figures = {
        "installed": len(packages),
        "start_ms": start_ms,
        "print_ms": statistics.median(print_ms),
        "pkgfile_ms": [statistics.median(pkgfile_ms), max(pkgfile_ms)],
        "db_ms": [statistics.median(db_ms), max(db_ms)],
        "calls_pkgfile": calls_pkgfile,
        "calls_port_dir": calls_port_dir,
        "calls_db": calls_db,
        "calls_print": print_calls,
        "idle_ticks": ticks1 - ticks0,
        "idle_switches": switches1 - switches0,
        "rss_watch_kib": rss_watch,
        "rss_print_kib": rss_print,
        "rss_start_kib": rss_start,
        "rss_print_cold_kib": rss_print_cold,
        "rss_print_stale_kib": rss_print_stale,
        "watches": watches,
        "exit_status": watch.proc.returncode,
    }
    json.dump(figures, open(args.out, "w"), indent=1)
    print(json.dumps(figures))


if __name__ == "__main__":
    main()
