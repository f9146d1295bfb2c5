"""Helper of bench/e2e.sh: runs and times commands, drops files from the page cache, serves a throttled FUSE
view of a folder, and prints the report. Standard library only, but for the view, which needs fusepy (on
Debian, python3-fusepy, importable by /usr/bin/python3).

  e2e_helper.py time RESULTS NAME BYTES -- CMD ... [:: CMD ...]   run the commands side by side, record
                                                                   wall, CPU (user+system, summed) and
                                                                   peak RSS (the largest)
  e2e_helper.py evict FILE ...                                     drop the files from the page cache
  e2e_helper.py view SOURCE MOUNTPOINT MBS                         read-only view, MBS MB/s (0: unthrottled)
  e2e_helper.py report RESULTS                                     medians, table and goal ratios
"""
import os
import subprocess
import sys
import tempfile
import threading
import time


def cmd_time(args):
    results, name, size = args[0], args[1], int(args[2])
    if args[3] != "--":
        sys.exit("time: expected -- before the command")
    commands, current = [], []
    for word in args[4:]:
        if word == "::":
            commands.append(current)
            current = []
        else:
            current.append(word)
    commands.append(current)
    # CPU and peak RSS come from /usr/bin/time around each command: a child forked from this interpreter
    # would carry the interpreter's resident size into its own peak, which exec does not reset.
    stats = [tempfile.NamedTemporaryFile("r", prefix="tamsel-time.") for _ in commands]
    start = time.perf_counter()
    children = [subprocess.Popen(["/usr/bin/time", "-f", "%U %S %M", "-o", s.name] + c,
                                 stdout=subprocess.DEVNULL) for c, s in zip(commands, stats)]
    for child in children:
        child.wait()
    wall = time.perf_counter() - start
    cpu, rss, failed = 0.0, 0, []
    for child, command, s in zip(children, commands, stats):
        user, system, peak = s.read().split("\n")[-2].split()
        s.close()
        cpu += float(user) + float(system)
        rss = max(rss, int(peak))
        if child.returncode != 0:
            failed.append(f"{' '.join(command)}: exit status {child.returncode}")
    if failed:
        sys.exit(f"{name}: " + "; ".join(failed))
    with open(results, "a") as out:
        out.write(f"{name}\twall\t{wall:.6f}\n{name}\tcpu\t{cpu:.6f}\n{name}\trss\t{rss}\n{name}\tbytes\t{size}\n")


def cmd_evict(files):
    for path in files:
        fd = os.open(path, os.O_RDONLY)
        try:
            os.fdatasync(fd)  # dirty pages would stay cached
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        finally:
            os.close(fd)


class Bucket:
    """Token bucket shared by every reader of the view: a read that overdraws it sleeps off its debt, so
    concurrent reads queue behind each other and the sum stays at the rate."""

    def __init__(self, rate, burst):
        self.rate, self.burst = rate, burst
        self.tokens, self.last = burst, time.monotonic()
        self.lock = threading.Lock()

    def take(self, n):
        with self.lock:
            now = time.monotonic()
            self.tokens = min(self.burst, self.tokens + (now - self.last) * self.rate)
            self.last = now
            self.tokens -= n
            debt = -self.tokens
        if debt > 0:
            time.sleep(debt / self.rate)


def cmd_view(args):
    import errno
    from fusepy import FUSE, FuseOSError, Operations

    source, mountpoint, mbs = os.path.realpath(args[0]), args[1], float(args[2])
    bucket = Bucket(mbs * 1e6, 1 << 20) if mbs > 0 else None

    class View(Operations):
        def _full(self, path):
            return os.path.join(source, path.lstrip("/"))

        def getattr(self, path, fh=None):
            st = os.lstat(self._full(path))
            return {k: getattr(st, k) for k in ("st_mode", "st_nlink", "st_size", "st_uid", "st_gid",
                                                 "st_atime", "st_mtime", "st_ctime")}

        def readdir(self, path, fh):
            return [".", ".."] + os.listdir(self._full(path))

        def open(self, path, flags):
            if flags & (os.O_WRONLY | os.O_RDWR):
                raise FuseOSError(errno.EROFS)
            # The caller's O_DIRECT is the kernel's business; the file below is read plainly.
            return os.open(self._full(path), os.O_RDONLY)

        def read(self, path, size, offset, fh):
            data = os.pread(fh, size, offset)
            if bucket:
                bucket.take(len(data))
            return data

        def release(self, path, fh):
            os.close(fh)

    # One thread: the bucket serialises reads anyway, and unthrottled a single thread moved more than several
    # fighting over the interpreter lock. No keep_cache, so the kernel drops a file's cached pages at open.
    FUSE(View(), mountpoint, foreground=True, nothreads=True, ro=True, fsname="tamsel-view")


def median(values):
    values = sorted(values)
    return values[(len(values) - 1) // 2] if len(values) % 2 else (values[len(values) // 2 - 1] +
                                                                     values[len(values) // 2]) / 2


def cmd_report(args):
    samples, order = {}, []
    with open(args[0]) as f:
        for line in f:
            name, metric, value = line.rstrip("\n").split("\t")
            if name not in samples:
                samples[name] = {}
                order.append(name)
            samples[name].setdefault(metric, []).append(float(value))
    # Peak memory is the worst round; everything else the median of the rounds.
    stat = {n: {m: (max(v) if m == "rss" else median(v)) for m, v in ms.items()} for n, ms in samples.items()}

    def get(name, metric):
        return stat.get(name, {}).get(metric)

    # The wall range of the rounds tells how far a median can be trusted on a shared machine.
    print(f"{'case':<40} {'wall s':>7} {'rounds':>13} {'CPU s':>6} {'MB/s':>5} {'RSS MiB':>7} {'resident':>8}")
    for name in order:
        s, walls = stat[name], samples[name].get("wall", [0])
        mbs = f"{s['bytes'] / s['wall'] / 1e6:5.0f}" if "wall" in s else ""
        print(f"{name:<40} {s.get('wall', 0):7.3f} {min(walls):6.3f}-{max(walls):<6.3f} {s.get('cpu', 0):6.2f} "
              f"{mbs:>5} {s.get('rss', 0) / 1024:7.1f} " + (f"{s['resident']:7.1f}%" if "resident" in s else ""))

    def fmt(value, goal, ok):
        if value is None:
            return "-"
        return f"{value:.2f}{'' if ok(value) else ' (missed)'}"

    def ratio(a, b):
        return a / b if a is not None and b else None

    print("\nGoals (median of the rounds; \"warm\" after cat of the inputs, \"dropped\" after posix_fadvise "
          "DONTNEED)")
    digests = [d for d in ("sha256", "sha1") if get(f"openssl x2 {d}", "wall") is not None]
    print("wall(tamsel) / max(wall(2 openssl in parallel), wall(dd iflag=direct)), goal <= 1.10")
    for d in digests:
        for target in ("folder", "image"):
            limit = max(get(f"openssl x2 {d}", "wall"), get(f"dd direct {target} {d}", "wall"))
            cells = []
            for tool in ("tamsel", "tamsel --cache", "baseline"):
                for state in ("warm", "dropped"):
                    r = ratio(get(f"{tool} {target} {d} {state}", "wall"), limit)
                    if r is not None:
                        cells.append(f"{tool} {state} {fmt(r, 1.10, lambda v: v <= 1.10)}")
            print(f"  {target:<6} {d:<6} limit {limit:.3f} s: " + ", ".join(cells))
    print("CPU(tamsel) / CPU(one openssl), goal <= 1.10")
    for d in digests:
        for target in ("folder", "image"):
            cells = []
            for tool in ("tamsel", "tamsel --cache", "baseline"):
                for state in ("warm", "dropped"):
                    r = ratio(get(f"{tool} {target} {d} {state}", "cpu"), get(f"openssl x1 {d}", "cpu"))
                    if r is not None:
                        cells.append(f"{tool} {state} {fmt(r, 1.10, lambda v: v <= 1.10)}")
            print(f"  {target:<6} {d:<6} " + ", ".join(cells))
    print("resident after a run on dropped inputs, goal <= 10 %")
    for d in digests:
        cells = []
        for tool in ("tamsel", "tamsel --cache", "baseline"):
            for target in ("folder", "image"):
                r = get(f"{tool} {target} {d} dropped", "resident")
                if r is not None:
                    cells.append(f"{tool} {target} {r:.1f} %{'' if r <= 10 else ' (missed)'}")
        print(f"  {d:<6} " + ", ".join(cells))
    slow = [n for n in order if n.startswith("slow tamsel")]
    if slow:
        print("slow medium: speed(tamsel) / speed(cat) through the throttled view, goal >= 0.97")
        for name in slow:
            rest = name[len("slow tamsel "):]
            target, d = rest.split()[-2:]
            catName = f"slow cat {target} {d}"
            r = ratio(get(name, "bytes") / get(name, "wall"), get(catName, "bytes") / get(catName, "wall"))
            print(f"  {rest:<22} {fmt(r, 0.97, lambda v: v >= 0.97)}  (tamsel {get(name, 'bytes') / get(name, 'wall') / 1e6:.0f}"
                  f" MB/s, cat {get(catName, 'bytes') / get(catName, 'wall') / 1e6:.0f} MB/s)")
    fast = [n for n in order if n.startswith("unthrottled ")]
    if fast:
        print("the view itself, unthrottled (it must stay well above the throttle):")
        for name in fast:
            print(f"  {name[len('unthrottled '):]:<28} {get(name, 'bytes') / get(name, 'wall') / 1e6:6.0f} MB/s")
    peak = [(stat[n]["rss"] / 1024, n) for n in order if n.startswith("tamsel") and "rss" in stat[n]]
    if peak:
        worst = max(peak)
        print(f"peak RSS of tamsel, goal <= 16 MiB: {worst[0]:.1f} MiB at most ({worst[1]}), "
              f"{min(peak)[0]:.1f} MiB at least")


def main():
    commands = {"time": cmd_time, "evict": cmd_evict, "view": cmd_view, "report": cmd_report}
    if len(sys.argv) < 2 or sys.argv[1] not in commands:
        sys.exit(__doc__)
    commands[sys.argv[1]](sys.argv[2:])


if __name__ == "__main__":
    main()
