#!/usr/bin/python3
"""Side-by-side benchmark: the same exchange (write a 5-byte command frame, read one window)
against the same simulated device on a pseudo-terminal, for this library, pyserial and
libserialport, for five device behaviours.

The headline table is the same job done by each: the window built as a competent user of each
library would build it (this library's own; pyserial and libserialport with the window written
over their reads). Their timeout-only configurations (a total timeout, no end 100 ms after the
latest byte: a different job) are a second table, labelled so. Clients run interleaved, round
by round, at least 12 samples each. Then: the network serial server (ser2net) the same way; the
time an open takes; rounds of N devices from one thread (ZelvoExchangeAll against a loop of
single exchanges); the time a fresh process takes to load each C library; resident memory over
many windows with and without ReleaseReply.

    /usr/bin/python3 bench/run.py [--build DIR] [--quick | --cpu PLAN,... [--samples N]
                                  | --compare-with OTHER_BUILD [--cpu PLAN,...] [--samples N]]

--quick (the test command's smoke run) runs one exchange per client and plan, the clients in
parallel, and the small cases of the other tables: it shows that everything runs, in seconds.
--cpu runs only the headline clients on the plans named (immediate, chunks, paced, silent, long),
N exchanges each (100 by default), and gives each client's CPU per exchange against
libserialport's with a 95% bootstrap interval of the difference of medians (whole turns
resampled): whether a gap is larger than the noise.
--compare-with runs this build's ZelvoDll clients beside another build's (an earlier release's,
built from its tag into a folder of its own) on every plan (or those --cpu names), interleaved, and gives their CPU and
wall time per exchange side by side with the ratio: what a change costs an exchange that uses
nothing new.

Figures per exchange: wall time; the window's end after the device's last byte (median, min,
max); CPU time; wake-ups (voluntary context switches); ratios to this library. Nothing here
asserts a timing.

What it runs comes from the build folder (out/linux by default); when the programs are missing it
builds them there with CMake first."""

import argparse
import concurrent.futures
import os
import random
import shutil
import statistics
import subprocess
import sys
import socket
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The floor of an exchange: write, ppoll and read on the terminal, no library (bench_bare.c).
BARE = "bare client (write + ppoll + read)"
PYTHON = "/usr/bin/python3"

BEHAVIOURS = [
    ("immediate", "immediate 20-byte reply"),
    ("chunks", "reply in 4 chunks 30 ms apart"),
    ("paced", "20 bytes paced at 9600 baud"),
    ("silent", "silence"),
    ("long", "1500-byte reply"),
]


# Where each process runs in a full run: the device, the network server and every client each on
# a CPU of its own, the same one for every client, so that no client's CPU time pays for moving
# between CPUs or for sharing one with the device. None: anywhere (a quick run's clients run at
# once).
CPUS = {"device": None, "server": None, "client": None}


def pin(role):
    cpu = CPUS[role]
    return (lambda: os.sched_setaffinity(0, {cpu})) if cpu is not None else None


def choose_cpus():
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) >= 4:  # leave the first, which takes most interrupts
        CPUS.update(device=cpus[1], server=cpus[2], client=cpus[3])


BENCH_TARGETS = ["bench_zelvo", "bench_bare", "bench_device", "bench_load", "bench_open",
                 "bench_rounds", "zelvo-modem-lines"]


def ensure_built(build):
    """Builds the benchmark's programs into build when they are not there yet."""
    missing = [t for t in ("bench_zelvo", "bench_device", "bench_load", "bench_open",
                           "bench_rounds", "bench_bare")
               if not os.path.exists(os.path.join(build, "bench", t))]
    if not missing:
        return
    if not shutil.which("cmake") or not shutil.which("ninja"):
        sys.exit("bench: %s not built in %s, and cmake/ninja are missing: run "
                 "'bash scripts/test.sh' once (it installs and builds everything)"
                 % (", ".join(missing), build))
    print("bench: building %s in %s" % (", ".join(missing), build))
    if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
        subprocess.run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=RelWithDebInfo"], check=True, stdout=subprocess.DEVNULL)
    targets = BENCH_TARGETS + (["bench_libserialport"] if libserialport_available() else [])
    subprocess.run(["cmake", "--build", build, "--target", *targets], check=True,
                   stdout=subprocess.DEVNULL)


def libserialport_available():
    return subprocess.run(["pkg-config", "--exists", "libserialport"]).returncode == 0 \
        if shutil.which("pkg-config") else False


def pyserial_available():
    return subprocess.run([PYTHON, "-c", "import serial"], capture_output=True).returncode == 0


def clients(build):
    """(same job, timeout-only): the clients of the two local tables."""
    bench = os.path.join(build, "bench")
    same = [("ZelvoDll", [os.path.join(bench, "bench_zelvo")], None, "direct"),
            ("ZelvoDll port handle", [os.path.join(bench, "bench_zelvo")], "handle", "direct")]
    bare = os.path.join(bench, "bench_bare")
    if os.path.exists(bare):
        same.append((BARE, [bare], None, "direct"))
    timeouts = []
    script = os.path.join(ROOT, "bench", "bench_pyserial.py")
    if pyserial_available():
        same.append(("pyserial + window over select()", [PYTHON, script], "window", "direct"))
        timeouts.append(("pyserial timeout + inter_byte_timeout", [PYTHON, script], "config",
                         "direct"))
    else:
        print("pyserial left out: python3-serial is not installed")
    sp = os.path.join(bench, "bench_libserialport")
    shim = os.path.join(build, "tools", "zelvo-modem-lines.so")
    if os.path.exists(sp) and os.path.exists(shim) and libserialport_runs(sp, shim):
        same.append(("libserialport + window over read_next", [sp], "next", "namespace"))
        timeouts.append(("libserialport sp_blocking_read", [sp], "blocking", "namespace"))
    return same, timeouts


def network_clients(build):
    """One group per protocol on the same network server: this library, pyserial with the
    window over its reads, and pyserial's timeouts alone."""
    if not shutil.which("ser2net"):
        print("network clients left out: ser2net is not installed")
        return []
    zelvo = [os.path.join(build, "bench", "bench_zelvo")]
    script = os.path.join(ROOT, "bench", "bench_pyserial.py")
    groups = []
    for how in ("rfc2217", "socket"):
        group = [("ZelvoDll %s://" % how, zelvo, None, how)]
        if pyserial_available():
            group.append(("pyserial %s:// + window over read()" % how, [PYTHON, script],
                          "urlwindow", how))
            group.append(("pyserial %s:// timeouts only" % how, [PYTHON, script], "config", how))
        groups.append(group)
    return groups


def namespace_command(pty, command, shim):
    """libserialport only opens ports it finds under /sys/class/tty, which a pseudo-terminal is
    not: in a private mount namespace, the pseudo-terminal is mounted over /dev/ttyS0, and a
    preloaded zelvo-modem-lines.so answers the modem-line ioctls a pseudo-terminal refuses."""
    unshare = ["unshare", "-m"] if os.geteuid() == 0 else ["unshare", "-r", "-m"]
    script = ('mount --make-rprivate / && mount --bind "$0" /dev/ttyS0 && shim=$1 && shift && '
              'LD_PRELOAD="$shim" exec "$@"')
    return unshare + ["sh", "-c", script, pty, shim] + command


def libserialport_runs(sp, shim):
    if not (os.path.exists("/dev/ttyS0") and os.path.exists("/sys/class/tty/ttyS0")
            and shutil.which("unshare")):
        print("libserialport left out: needs /dev/ttyS0 and unshare for its mount namespace")
        return False
    with Device("immediate") as device:
        probe = subprocess.run(namespace_command(device.path, [sp, "/dev/ttyS0", "1", "next"],
                                                 shim), capture_output=True, text=True)
    if probe.returncode != 0:
        print("libserialport left out: " + (probe.stderr.strip() or "it could not run"))
        return False
    return True


class Device:
    def __init__(self, mode, build=None):
        self.build = build or Device.default_build
        self.log = tempfile.NamedTemporaryFile(prefix="zelvo-bench-", delete=False).name
        self.process = subprocess.Popen(
            [os.path.join(self.build, "bench", "bench_device"), mode, self.log],
            stdout=subprocess.PIPE, text=True, preexec_fn=pin("device"))
        self.path = self.process.stdout.readline().strip()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.process.stdout.close()
        with open(self.log) as log:
            self.last_bytes = [int(line) for line in log if line.strip()]
        os.unlink(self.log)


class Ser2net:
    """ser2net on the loopback address in front of one device, for one client run: how="rfc2217"
    or "socket" (raw TCP). .url is the port name the client opens."""

    def __init__(self, how, device_path, shim):
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        accepter = "telnet(rfc2217),tcp" if how == "rfc2217" else "tcp"
        # No character delay: ser2net would otherwise hold received bytes for a few character
        # times before it forwards them, the same for every client.
        config = ("connection: &bench\n  accepter: %s,127.0.0.1,%d\n"
                  "  connector: serialdev,%s,115200n81,local\n"
                  "  options:\n    chardelay: false\n" % (accepter, port, device_path))
        # The pseudo-terminal has no modem lines, so ser2net never answers a client's
        # SET-CONTROL, which pyserial waits for; the preload answers the modem-line ioctls.
        env = dict(os.environ, LD_PRELOAD=shim) if os.path.exists(shim) else None
        self.process = subprocess.Popen(["ser2net", "-n", "-u", "-Y", config], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        preexec_fn=pin("server"))
        self.url = "%s://127.0.0.1:%d" % (how, port)
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.02)
        time.sleep(0.2)  # the probing connection is gone

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.process.kill()
        self.process.wait(timeout=10)


def run_client(client, mode, count, shim, warm_up=0):
    """count exchanges by one client process, after warm_up exchanges that are not counted (a
    process's first exchange also pays for loading and binding the library's code)."""
    name, command, variant, how = client

    def run(port):
        args = [port, str(warm_up + count)] + ([variant] if variant else [])
        if mode == "long":
            args.append("--drain")
        full = command + args
        if how == "namespace":
            full = namespace_command(device.path, full, shim)
        return subprocess.run(full, capture_output=True, text=True, timeout=600,
                              preexec_fn=pin("client"))

    with Device(mode) as device:
        if how == "namespace":
            result = run("/dev/ttyS0")
        elif how in ("rfc2217", "socket"):
            with Ser2net(how, device.path, shim) as server:
                result = run(server.url)
        else:
            result = run(device.path)
    if result.returncode != 0:
        raise RuntimeError("%s failed: %s" % (name, result.stderr.strip()))
    rows = [tuple(int(x) for x in line.split(",")) for line in result.stdout.split()][warm_up:]
    last_bytes = device.last_bytes[warm_up:]
    wall = [(end - start) / 1e6 for start, end, _, _, _ in rows]
    cpu = [c / 1e6 for _, _, c, _, _ in rows]
    got = [n for _, _, _, n, _ in rows]
    wakes = [w for *_, w in rows]
    after = []
    if mode not in ("silent", "long"):
        # The i-th reply's last byte went out before the i-th window ended.
        after = [(end - last) / 1e6
                 for (start, end, _, _, _), last in zip(rows, last_bytes)]
    return {"wall": wall, "cpu": cpu, "after": after, "bytes": got, "wakes": wakes}


def load_times(build, runs):
    """Microseconds a fresh process takes to dlopen each library, over several processes."""
    probe = os.path.join(build, "bench", "bench_load")
    libraries = [("ZelvoDll", os.path.join(build, "src", "libZelvoDll.so.1"))]
    found = subprocess.run(["pkg-config", "--variable=libdir", "libserialport"],
                           capture_output=True, text=True) if shutil.which("pkg-config") else None
    if found and found.returncode == 0:
        path = os.path.join(found.stdout.strip(), "libserialport.so.0")
        if os.path.exists(path):
            libraries.append(("libserialport", path))
    rows = []
    for name, path in libraries:
        times = [int(subprocess.run([probe, path], capture_output=True, text=True,
                                    check=True).stdout) / 1e3 for _ in range(runs)]
        rows.append((name, times))
    return rows


def fmt(values, digits=1):
    if not values:
        return "-"
    return "%.*f (%.*f-%.*f)" % (digits, statistics.median(values), digits, min(values),
                                 digits, max(values))


# Exchanges counted in one turn: one client process, after its warm-up exchange.
PER_TURN = 2

HEADER = ("| behaviour | client | bytes | wall ms median (min-max) | end after last byte ms "
          "median (min-max) | CPU ms per exchange | wake-ups per exchange median (min-max) "
          "| wall ratio | CPU ratio |\n|---|---|---|---|---|---|---|---|---|")


def interleaved(group, mode, samples, quick, shim):
    """Each client's figures, the clients taking turns round by round (a turn: one process, one
    exchange to warm up, two counted; each round starts with the next client); in a quick run
    one exchange each, all clients at once."""
    if quick:
        with concurrent.futures.ThreadPoolExecutor(len(group)) as pool:
            runs = list(pool.map(lambda c: run_client(c, mode, 1, shim), group))
        return runs
    merged = [{"wall": [], "cpu": [], "after": [], "bytes": [], "wakes": []} for _ in group]
    for round_number in range((samples + PER_TURN - 1) // PER_TURN):
        # Each round starts with the next client, so that none always runs first (after the
        # previous plan's idle time) or always right after the same neighbour.
        start = round_number % len(group)
        order = list(range(start, len(group))) + list(range(start))
        for index in order:
            client, into = group[index], merged[index]
            r = run_client(client, mode, PER_TURN, shim, warm_up=1)
            for key in into:
                into[key] += r[key]
    return merged


def print_rows(title, mode, group, runs):
    base = None
    for client, r in zip(group, runs):
        wall, cpu = statistics.median(r["wall"]), statistics.median(r["cpu"])
        base = base or (wall, cpu)
        print("| %s | %s | %s | %s | %s | %.3f | %s | %.2f | %.1f |" % (
            title, client[0], statistics.median(r["bytes"]), fmt(r["wall"]),
            fmt(r["after"], 2) if r["after"] else (
                "window %+.2f vs 1324" % (wall - 1324) if mode == "silent"
                else "- (ends at 1024)"),
            cpu, fmt(r["wakes"], 0), wall / base[0],
            cpu / base[1] if base[1] else float("nan")))
        sys.stdout.flush()


def open_times(build, same, shim, count):
    """Microseconds per open and close of one port, for each library."""
    rows = []
    with Device("immediate", build) as device:
        probe = os.path.join(build, "bench", "bench_open")
        for name, command in (("ZelvoDll (ZelvoOpen + ZelvoClose)", [probe, "zelvo"]),
                              ("by hand: open, flock, TIOCEXCL, tcsetattr", [probe, "plain"])):
            out = subprocess.run(command + [device.path, str(count)], capture_output=True,
                                 text=True, check=True).stdout
            rows.append((name, [float(x) for x in out.split()]))
        for client in same:
            if client[2] == "window":  # pyserial
                out = subprocess.run(client[1] + [device.path, str(count), "open"],
                                     capture_output=True, text=True, check=True).stdout
                rows.append(("pyserial Serial() + close()", [float(x) for x in out.split()]))
            elif client[3] == "namespace":  # libserialport
                out = subprocess.run(namespace_command(device.path, client[1] + [
                    "/dev/ttyS0", str(count), "open"], shim), capture_output=True, text=True,
                    check=True).stdout
                rows.append(("libserialport sp_open + settings + sp_close",
                             [float(x) for x in out.split()]))
    scale = subprocess.run([os.path.join(build, "bench", "bench_open"), "scale",
                            str(max(count, 16) * 10 if count < 100 else 1000)],
                           capture_output=True, text=True, check=True).stdout.split()
    opens = [float(line.split(",")[1]) for line in scale]
    quarter = max(1, len(opens) // 4)
    quarters = [opens[i * quarter:(i + 1) * quarter] for i in range(4)]
    return rows, len(opens), quarters


def rounds(build, sizes, loop_sizes, per_size):
    """ms per round of one exchange on each of N devices from one thread."""
    probe = os.path.join(build, "bench", "bench_rounds")
    table = []
    for n in sizes:
        row = {"n": n}
        for how in ("all", "loop"):
            if how == "loop" and n not in loop_sizes:
                continue
            count = per_size if how == "all" else 1
            out = subprocess.run([probe, str(n), str(count), how], capture_output=True,
                                 text=True, check=True, timeout=900).stdout.split()
            rows = [tuple(float(x) for x in line.split(",")) for line in out]
            row[how] = ([r[0] for r in rows], [r[1] for r in rows], [r[3] for r in rows])
        table.append(row)
    return table


def import_times(runs):
    """ms a fresh interpreter takes for 'import zelvo' (compiled, as an installed package is) and
    'import serial', taking turns, beside an interpreter that imports nothing."""
    with tempfile.TemporaryDirectory() as folder:
        shutil.copytree(os.path.join(ROOT, "bindings", "python", "zelvo"),
                        os.path.join(folder, "zelvo"))
        subprocess.run([PYTHON, "-m", "compileall", "-q", folder], check=True)
        codes = [("nothing", "pass"),
                 ("import zelvo", "import sys; sys.path.insert(0, %r); import zelvo" % folder)]
        if pyserial_available():
            codes.append(("import serial", "import serial"))
        times = {name: [] for name, _ in codes}
        env = dict(os.environ)
        env.pop("PYTHONDONTWRITEBYTECODE", None)
        for _ in range(runs):
            for name, code in codes:
                start = time.perf_counter()
                subprocess.run([PYTHON, "-c", code], check=True, env=env)
                times[name].append((time.perf_counter() - start) * 1000)
    return times


def median_difference_interval(ours, theirs, resamples=4000):
    """95% bootstrap interval of median(ours) - median(theirs). A turn's exchanges share one
    process, and a process's own placement moves them together, so whole turns are resampled."""
    rng = random.Random(1)

    def resampled_median(values):
        turns = [values[i:i + PER_TURN] for i in range(0, len(values), PER_TURN)]
        return statistics.median(v for turn in rng.choices(turns, k=len(turns)) for v in turn)

    differences = sorted(resampled_median(ours) - resampled_median(theirs)
                         for _ in range(resamples))
    return differences[int(0.025 * resamples)], differences[int(0.975 * resamples) - 1]


def cpu_comparison(same, plans, samples, shim):
    base = next((c for c in same if c[0].startswith("libserialport")), None)
    if base is None:
        print("no libserialport client here to compare with")
        return 1
    others = [c for c in same if c is not base]
    bare = next((i for i, c in enumerate(others) if c[0] == BARE), None)
    print("\n| plan | client | CPU ms per exchange median | over the bare client's | minus "
          "libserialport's | 95%% interval (%d exchanges each) |\n|---|---|---|---|---|---|"
          % samples)
    for mode in plans:
        *runs, theirs = [r["cpu"] for r in interleaved(others + [base], mode, samples, False, shim)]
        floor = statistics.median(runs[bare]) if bare is not None else None
        for client, ours in zip(others + [base], runs + [theirs]):
            over = "%.2f" % (statistics.median(ours) / floor) if floor else ""
            if client is base:
                print("| %s | %s | %.4f | %s | | |" % (mode, client[0], statistics.median(ours),
                                                       over))
                continue
            low, high = median_difference_interval(ours, theirs)
            print("| %s | %s | %.4f | %s | %+.4f | %+.4f to %+.4f |" % (
                mode, client[0], statistics.median(ours), over,
                statistics.median(ours) - statistics.median(theirs), low, high))
        sys.stdout.flush()
    return 0


def build_comparison(build, other, samples, shim, plans):
    """This build's two ZelvoDll clients against the same clients of another build."""
    ours = [c for c in clients(build)[0] if c[0].startswith("ZelvoDll")]
    theirs = [("%s (%s)" % (name, os.path.basename(os.path.normpath(other))),
               [os.path.join(other, "bench", "bench_zelvo")], variant, how)
              for name, _, variant, how in ours]
    print("\n| plan | client | CPU ms per exchange median, this build | the other | CPU ratio "
          "| wall ms median, this build | the other |\n|---|---|---|---|---|---|---|")
    for mode in plans:
        runs = interleaved(ours + theirs, mode, 6 if mode == "silent" else samples, False, shim)
        for i, client in enumerate(ours):
            mine, other_run = runs[i], runs[i + len(ours)]
            cpu, other_cpu = statistics.median(mine["cpu"]), statistics.median(other_run["cpu"])
            print("| %s | %s | %.4f | %.4f | %.2f | %.1f | %.1f |" % (
                mode, client[0], cpu, other_cpu, cpu / other_cpu,
                statistics.median(mine["wall"]), statistics.median(other_run["wall"])))
        sys.stdout.flush()
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "out", "linux"))
    kind = parser.add_mutually_exclusive_group()
    kind.add_argument("--quick", action="store_true",
                      help="one exchange per client and plan, clients in parallel")
    kind.add_argument("--cpu", metavar="PLAN,...",
                      help="only CPU per exchange against libserialport's, on these plans")
    parser.add_argument("--compare-with", metavar="OTHER_BUILD",
                      help="this build's exchanges beside another build's (CPU and wall time)")
    parser.add_argument("--samples", type=int, default=100,
                        help="exchanges per client (--cpu, --compare-with)")
    args = parser.parse_args()
    plans = [mode for mode, _ in BEHAVIOURS]
    if args.cpu and any(p not in plans for p in args.cpu.split(",")):
        parser.error("--cpu takes plans among " + ",".join(plans))
    Device.default_build = args.build
    ensure_built(args.build)
    shim = os.path.join(args.build, "tools", "zelvo-modem-lines.so")
    same, timeouts = clients(args.build)
    if not args.quick:
        choose_cpus()
    if args.compare_with:
        return build_comparison(args.build, args.compare_with, args.samples, shim,
                                args.cpu.split(",") if args.cpu else plans)
    if args.cpu:
        return cpu_comparison(same, args.cpu.split(","), args.samples, shim)

    # Exchanges per client and plan: 24, and 12 of the 1.3 s silent windows.
    def samples(mode):
        return 12 if mode == "silent" else 24

    print("\nThe same job: one window that ends at 1024 bytes, 100 ms after the latest byte, or "
          "1324 ms after it began; each library with the window built as its users build it.")
    print("\n" + HEADER)
    for mode, title in BEHAVIOURS:
        print_rows(title, mode, same, interleaved(same, mode, samples(mode), args.quick, shim))

    if timeouts:
        print("\nA different job, for comparison: the timeout-only configurations (a total "
              "timeout, and pyserial's inter-byte timeout; no end 100 ms after the latest byte "
              "for libserialport), against the same window of this library.")
        print("\n" + HEADER)
        group = same[:1] + timeouts
        for mode, title in BEHAVIOURS:
            print_rows(title, mode, group,
                       interleaved(group, mode, 6, args.quick, shim))

    network = network_clients(args.build)
    if network:
        print("\nOver a network serial server: ser2net on the loopback address in front of the "
              "same device.")
        print("\n" + HEADER)
        for mode, title in BEHAVIOURS:
            if mode in ("paced", "long"):
                continue
            for group in network:
                print_rows(title, mode, group,
                           interleaved(group, mode, samples(mode), args.quick, shim))

    count = 20 if args.quick else 200
    rows, opened, quarters = open_times(args.build, same, shim, count)
    print("\n| open and close of one port (%d times) | us median (min-max) |" % count)
    print("|---|---|")
    for name, times in rows:
        print("| %s | %s |" % (name, fmt(times)))
    print("\n| ZelvoOpen of port k with k-1 open (%d ports) | 1st quarter | 2nd | 3rd | 4th |"
          % opened)
    print("|---|---|---|---|---|")
    print("| us median | %s |" % " | ".join("%.1f" % statistics.median(q) for q in quarters))

    sizes = [1, 8] if args.quick else [1, 8, 64, 256]
    table = rounds(args.build, sizes, sizes, 1 if args.quick else 5)
    one = statistics.median(table[0]["all"][0])
    print("\n| devices, one thread | ZelvoExchangeAll ms per round median | ratio to one device "
          "| CPU ms per round | loop of single exchanges ms per round | ratio |")
    print("|---|---|---|---|---|---|")
    for row in table:
        wall, cpu, _ = row["all"]
        loop = row.get("loop")
        print("| %d | %.1f | %.2f | %.2f | %s | %s |" % (
            row["n"], statistics.median(wall), statistics.median(wall) / one,
            statistics.median(cpu), "%.0f" % statistics.median(loop[0]) if loop else "-",
            "%.1f" % (statistics.median(loop[0]) / one) if loop else "-"))

    times = import_times(3 if args.quick else 25)
    print("\n| Python, fresh interpreter | ms median (min-max) | beyond starting it, ms |")
    print("|---|---|---|")
    for name, values in times.items():
        print("| %s | %s | %.1f |" % (name, fmt(values), statistics.median(values) -
                                     statistics.median(times["nothing"])))

    runs = 3 if args.quick else 30
    print("\n| library | load time us, fresh process, median (min-max) |")
    print("|---|---|")
    for name, times in load_times(args.build, runs):
        print("| %s | %s |" % (name, fmt(times)))

    windows = 2000 if args.quick else 100000
    with Device("full") as device:
        result = subprocess.run([os.path.join(args.build, "bench", "bench_zelvo"), device.path,
                                 str(windows), "--memory"], capture_output=True, text=True,
                                timeout=900)
    print("\n| %d windows | resident before KiB | resident after KiB | growth KiB |" % windows)
    print("|---|---|---|---|")
    for line in result.stdout.split():
        kind, before, after = line.split(",")
        print("| %s | %s | %s | %d |" % ("with ReleaseReply" if kind == "released"
                                          else "without ReleaseReply", before, after,
                                          int(after) - int(before)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
