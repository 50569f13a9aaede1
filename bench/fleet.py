#!/usr/bin/python3
"""Fleet benchmark: N devices polled from one host thread, one ZelvoExchangeAll a round, the
round of one device alone interleaved with the fleet's (the baseline, the fleet's first port).

    /usr/bin/python3 bench/fleet.py [--build DIR] [--quick] [--sizes N,...] [--rounds R]
    /usr/bin/python3 bench/fleet.py --compare-with OTHER_BUILD [--turns K] [--sizes N,...]
                                    [--rounds R]

Loopback: N raw TCP devices (tests/fleet_devices, 64 to a process) on 127.0.0.1, up to 4096,
answering at once, then each after a delay of its own spread evenly over 0 to 20 ms (replies
then arrive one by one; the baseline device has the longest).
Gateways (root, with ip and ser2net): N devices behind N/16 gateways, each gateway ser2net in a
network namespace of its own with 16 pseudo-terminal devices behind it, joined by veth pairs on
a bridge in a namespace of the benchmark's own, each gateway's link through a wirefilter
(vde-switch) of its own, DELAY ms late each way (2 ms, give or take 1); the host in another. Then, with nftables, LOSS_PERMILLE per thousand
of the packets the host receives dropped. Then one gateway is killed and restarted mid-run under
ports named with ?reconnect. Last, the same 64 ports behind 4 gateways through pyserial, a thread
per port, side by side with this library's round on them.

Figures: the round's time over the baseline's (median, worst), the host's CPU per round (and
the machine's, every process on every CPU, for the fleet round and the one-device round
together), resident memory and descriptors per port, open times, exact replies. On loopback, beside
them, the same rounds by a bare client on the same devices (bench_fleet_floor: send, epoll, recv,
no library): the machine's floor for such a round. Nothing asserts a timing. Every
process it starts it stops, and every namespace it made it removes; it addresses only the
loopback address and its own namespaces.

--compare-with: this build's host beside another build's (each with its own library) and the
bare client, on the same loopback devices answering at once, K turns of R rounds each (6 of 15 by
default), one after another within each turn: each one's host CPU per round (the median over the
turns of each turn's median), the two builds' ratio, and each over the bare client's. One run's
ratios move by several percent; these, taken turn by turn, are what a change to the library costs
or saves a fleet's round.

--quick (the test command's smoke run): a few rounds at 16 and 64 devices, on loopback and,
where it can, behind gateways, with the restart: it shows that everything runs."""

import argparse
import os
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

PER_PROCESS = 64
PER_GATEWAY = 16
LOSS_PERMILLE = 5
DELAY = "2+1"  # wirefilter's delay of the host's link: 2 ms, give or take 1, each way
PREFIX = "zfleet%d-" % os.getpid()
FRAME = b"\xaa\xfa\xaa\r\n"


def reply_for(device_id):
    return b"DEV%06d:ok-fleet\r\n" % device_id


def raised_descriptor_limit(ports):
    """What a host polling this many ports sets: room for its ports and a few more."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = max(1024, ports + 64)
    return min(wanted, hard) if hard != resource.RLIM_INFINITY else wanted


def run_host(build, names, rounds, on_round=None, prefix=(), on_opened=None):
    """Runs bench_fleet_host on names (a list of (name, id)); on_opened() once every port is
    open, on_round(r) after each round's lines. Returns the parsed lines: {"round": [...],
    "base": [...], ...}."""
    limit = raised_descriptor_limit(len(names))
    command = list(prefix) + ["prlimit", "--nofile=%d" % limit,
                              os.path.join(build, "bench", "bench_fleet_host"), str(rounds)]
    pace = os.pipe() if on_round is not None else None  # each round after on_round's return
    if pace is not None:
        command.append(str(pace[0]))
    process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               text=True, pass_fds=pace[:1] if pace else ())
    if pace is not None:
        os.close(pace[0])
    process.stdin.write("".join("%s %d\n" % pair for pair in names))
    process.stdin.close()
    lines = {}
    busy_from = None
    for line in process.stdout:
        fields = add_line(lines, line)
        if fields[0] == "base" and on_round is not None:
            on_round(int(fields[1]))
            try:
                os.write(pace[1], b"go\n")
            except BrokenPipeError:
                pass  # the last round is over
        elif fields[0] == "descriptors":
            busy_from = machine_busy_ms()
            if on_opened is not None:
                on_opened()
    if pace is not None:
        os.close(pace[1])
    if process.wait() != 0:
        raise RuntimeError("bench_fleet_host failed (%d)" % process.returncode)
    lines["machine"] = [[str((machine_busy_ms() - busy_from) / rounds)]]
    return lines


def machine_busy_ms():
    """CPU time every CPU of the machine has spent busy so far (user, system, interrupts; not
    the time a hypervisor took), in ms."""
    with open("/proc/stat") as stat:
        ticks = [int(x) for x in stat.readline().split()[1:]]
    user, nice, system, _, _, irq, softirq = ticks[:7]
    return (user + nice + system + irq + softirq) * 1000.0 / os.sysconf("SC_CLK_TCK")


def add_line(lines, line):
    """Files one of the hosts' comma-separated lines under its first field; its fields."""
    fields = line.strip().split(",")
    lines.setdefault(fields[0], []).append(fields[1:])
    return fields


def round_ratios(lines):
    """Each round's wall time over the one-device round after it."""
    return [float(r[1]) / float(b[1]) for r, b in zip(lines["round"], lines["base"])]


def run_floor(build, names, rounds):
    """Runs bench_fleet_floor on the same devices: the same rounds with no library in between,
    its ports in groups of 128 as the library's waits are. Its (median ratio, median CPU)."""
    limit = raised_descriptor_limit(len(names))
    result = subprocess.run(["prlimit", "--nofile=%d" % limit,
                             os.path.join(build, "bench", "bench_fleet_floor"), str(rounds), "128"],
                            input="".join("%s %d\n" % pair for pair in names), text=True,
                            stdout=subprocess.PIPE, check=True)
    lines = {}
    for line in result.stdout.splitlines():
        add_line(lines, line)
    return (statistics.median(round_ratios(lines)),
            statistics.median(float(r[2]) for r in lines["round"]))


def summary(lines, n):
    walls = [float(r[1]) for r in lines["round"]]
    bases = [float(r[1]) for r in lines["base"]]
    ratios = round_ratios(lines)
    opens = sorted(float(o[1]) / 1000 for o in lines["open"])
    before, after, ports = (int(x) for x in lines["memory"][0])
    fds_before, fds_after = (int(x) for x in lines["descriptors"][0])
    return {
        "n": n, "ratio": statistics.median(ratios), "worst": max(ratios),
        "round": statistics.median(walls), "base": statistics.median(bases),
        "cpu": statistics.median(float(r[2]) for r in lines["round"]),
        "machine_cpu": float(lines["machine"][0][0]),
        "kb_per_port": (after - before) / ports, "fds_per_port": (fds_after - fds_before) / ports,
        "open_median": statistics.median(opens), "open_p99": opens[int(0.99 * (len(opens) - 1))],
        "exact": sum(int(r[3]) for r in lines["round"]), "replies": n * len(walls),
    }


class LoopbackDevices:
    def __init__(self, build, n, spread_ms=0):
        env = dict(os.environ, SPREAD_MS=str(spread_ms))
        self.processes, self.names = [], []
        for first in range(0, n, PER_PROCESS):
            count = min(PER_PROCESS, n - first)
            p = subprocess.Popen([os.path.join(build, "tests", "fleet_devices"), "tcp",
                                  "127.0.0.1", "0", str(count), str(first + 1)],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
            self.processes.append(p)
            base = int(p.stdout.readline().split()[1])
            self.names += [("socket://127.0.0.1:%d" % (base + i), first + i + 1)
                           for i in range(count)]

    def cpu_ms(self):
        """The device processes' CPU time so far (user and system)."""
        total = 0
        for p in self.processes:
            with open("/proc/%d/schedstat" % p.pid) as stat:  # ns on a CPU, to the nanosecond
                total += int(stat.read().split()[0])
        return total / 1e6

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for p in self.processes:
            p.stdin.close()
            p.wait(timeout=10)


def print_table(title, rows):
    devices = all("device_cpu" in r for r in rows)
    floor = all("floor_ratio" in r for r in rows)
    print("\n" + title)
    print("| N | round / one device's (median, worst) |"
          + (" bare client's (median) |" if floor else "")
          + " round ms | one device ms | host CPU ms/round |"
          + (" bare client's CPU ms/round | host CPU over the bare client's |" if floor else "")
          + (" devices' CPU ms/round |" if devices else "")
          + " machine CPU ms/round | kB/port | fds/port | open ms (median, p99) | exact replies |")
    print("|---" * (10 + devices + 3 * floor) + "|")
    for r in rows:
        cells = ["%s" % r.get("label", r["n"]), "%.3f, %.3f" % (r["ratio"], r["worst"])]
        if floor:
            cells.append("%.3f" % r["floor_ratio"])
        cells += ["%.1f" % r["round"], "%.1f" % r["base"], "%.2f" % r["cpu"]]
        if floor:
            cells += ["%.2f" % r["floor_cpu"], "%.2f" % (r["cpu"] / r["floor_cpu"])]
        if devices:
            cells.append("%.2f" % r["device_cpu"])
        cells.append("%.0f" % r["machine_cpu"])
        cells += ["%.1f" % r["kb_per_port"], "%.2f" % r["fds_per_port"],
                  "%.2f, %.2f" % (r["open_median"], r["open_p99"]),
                  "%d/%d" % (r["exact"], r["replies"])]
        print("| " + " | ".join(cells) + " |")


def loopback(build, sizes, rounds, spread_ms):
    """The devices' CPU per round is theirs from the last open on (the one-device rounds are a
    small part of it). Then the bare client's rounds on the same devices, for the machine's
    floor beside the library's figures."""
    rows = []
    for n in sizes:
        with LoopbackDevices(build, n, spread_ms) as devices:
            opened = []
            row = summary(run_host(build, devices.names, rounds,
                                   on_opened=lambda: opened.append(devices.cpu_ms())), n)
            row["device_cpu"] = (devices.cpu_ms() - opened[0]) / rounds
            row["floor_ratio"], row["floor_cpu"] = run_floor(build, devices.names, rounds)
            rows.append(row)
    return rows


class Network:
    """The host's namespace and the gateways' on one bridge, in a namespace of their own. With
    vde-switch and wirefilter, each gateway's link runs through a wirefilter of its own, late by
    DELAY each way (one filter for all would drop frames from a round's burst)."""

    def __init__(self, gateways, loss_permille, work):
        self.made, self.switch_pidfiles, self.filters = [], [], []
        self.work = work
        self.delay = DELAY if link_delay_lacks() is None else ""
        try:
            self.make(gateways, loss_permille)
        except BaseException:
            self.close()
            raise

    def make(self, gateways, loss_permille):
        self.net = self.netns("net")
        self.host = self.netns("host")
        self.bridge("br0")
        self.log = open(os.path.join(self.work, "vde.log"), "w")
        self.link(self.host, "10.88.0.1", "br0")
        self.gateways = []
        for k in range(gateways):
            ns = self.netns("gw%d" % k)
            address = "10.88.%d.%d" % (1 + k // 250, 1 + k % 250)
            self.link(ns, address, self.delayed_bridge(k) if self.delay else "br0")
            self.gateways.append((ns, address))
        self.loss = loss_permille if shutil.which("nft") and loss_permille > 0 else 0
        if self.loss:
            rules = ("table inet zfleet {\n chain input {\n"
                     "  type filter hook input priority 0;\n"
                     "  numgen random mod 1000 < %d drop\n }\n}\n" % self.loss)
            subprocess.run(["ip", "netns", "exec", self.host, "nft", "-f", "-"], input=rules,
                           text=True, check=True)

    def netns(self, name):
        full = PREFIX + name
        subprocess.run(["ip", "netns", "add", full], check=True)
        self.made.append(full)
        subprocess.run(["ip", "-n", full, "link", "set", "lo", "up"], check=True)
        return full

    def ip(self, ns, arguments):
        subprocess.run(["ip", "-n", ns] + arguments.split(), check=True)

    def bridge(self, name):
        self.ip(self.net, "link add %s type bridge" % name)
        self.ip(self.net, "link set %s up" % name)

    def delayed_bridge(self, k):
        """A bridge for gateway k's link, joined to br0 through tap A, vde_switch, wirefilter and
        tap B; wirefilter holds every frame back by the delay and its jitter."""
        bridge, tap_a, tap_b = "brg%d" % k, "ta%d" % k, "tb%d" % k
        self.bridge(bridge)
        for tap, on in ((tap_a, bridge), (tap_b, "br0")):
            self.ip(self.net, "tuntap add %s mode tap" % tap)
            self.ip(self.net, "link set %s master %s up" % (tap, on))
        sock = os.path.join(self.work, "vde%d" % k)
        pidfile = sock + ".pid"
        self.switch_pidfiles.append(pidfile)
        subprocess.run(["ip", "netns", "exec", self.net, "vde_switch", "--daemon", "--hub",
                        "--tap", tap_a, "--sock", sock, "--pidfile", pidfile],
                       stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log, check=True)
        # wirefilter ends when its standard input does: a sleeping writer holds it.
        self.filters.append(subprocess.Popen(
            ["ip", "netns", "exec", self.net, "sh", "-c",
             "sleep infinity | wirefilter -v %s:tap://%s -d %s" % (sock, tap_b, self.delay)],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log, start_new_session=True))
        return bridge

    def link(self, ns, address, bridge):
        inside, outside = "v%d" % len(self.made), "b%d" % len(self.made)
        subprocess.run(["ip", "link", "add", inside, "netns", ns, "type", "veth", "peer", "name",
                        outside, "netns", self.net], check=True)
        self.ip(self.net, "link set %s master %s up" % (outside, bridge))
        self.ip(ns, "addr add %s/16 dev %s" % (address, inside))
        self.ip(ns, "link set %s up" % inside)

    def close(self):
        for f in self.filters:
            try:
                os.killpg(f.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            f.wait(timeout=10)
        switches = []
        for pidfile in self.switch_pidfiles:
            try:
                with open(pidfile) as text:  # vde_switch removes it as it ends
                    switches.append(int(text.read()))
                os.kill(switches[-1], signal.SIGTERM)
            except (FileNotFoundError, ProcessLookupError, ValueError):
                pass
        for pid in switches:  # daemons, not children: wait until each is gone
            for _ in range(200):
                try:
                    os.kill(pid, 0)
                except ProcessLookupError:
                    break
                time.sleep(0.01)
        for ns in reversed(self.made):
            subprocess.run(["ip", "netns", "delete", ns], stderr=subprocess.DEVNULL)


class Gateway:
    """ser2net in a gateway's namespace in front of 16 pseudo-terminal devices."""

    def __init__(self, build, ns, address, first_id, work):
        self.ns, self.address, self.work = ns, address, work
        self.devices = subprocess.Popen(
            [os.path.join(build, "tests", "fleet_devices"), "pty", str(PER_GATEWAY),
             str(first_id)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        paths = [self.devices.stdout.readline().strip() for _ in range(PER_GATEWAY)]
        self.config = os.path.join(work, ns + ".yaml")
        with open(self.config, "w") as config:
            for i, path in enumerate(paths):
                # No character delay: ser2net would otherwise hold received bytes for a few
                # character times before it forwards them.
                config.write("connection: &c%d\n  accepter: telnet(rfc2217),tcp,%s,%d\n"
                             "  connector: serialdev,%s,9600n81,local\n"
                             "  options:\n    chardelay: false\n" % (i, address, 4000 + i, path))
        self.shim = os.path.join(build, "tools", "zelvo-modem-lines.so")
        self.names = [("rfc2217://%s:%d?reconnect" % (address, 4000 + i), first_id + i)
                      for i in range(PER_GATEWAY)]
        self.server = None
        self.start()

    def start(self):
        # Pseudo-terminals have no modem lines: the preload answers ser2net's modem-line calls.
        env = dict(os.environ, LD_PRELOAD=self.shim)
        self.server = subprocess.Popen(["ip", "netns", "exec", self.ns, "ser2net", "-n", "-u",
                                        "-c", self.config, "-P", self.config + ".pid"],
                                       env=env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        for _ in range(200):
            probe = subprocess.run(["ip", "netns", "exec", self.ns, "ss", "-Hltn",
                                    "sport = :%d" % (4000 + PER_GATEWAY - 1)],
                                   capture_output=True, text=True)
            if probe.stdout.strip():
                return
            time.sleep(0.02)
        raise RuntimeError("ser2net did not start in " + self.ns)

    def kill(self):
        self.server.kill()
        self.server.wait(timeout=10)

    def close(self):
        if self.server.poll() is None:
            self.kill()
        self.devices.stdin.close()
        self.devices.wait(timeout=10)


class Gateways:
    def __init__(self, build, n, loss_permille):
        self.work = tempfile.mkdtemp(prefix="zelvo-fleet-")
        self.network = None
        self.list = []
        try:
            self.network = Network(n // PER_GATEWAY, loss_permille, self.work)
            for k, (ns, address) in enumerate(self.network.gateways):
                self.list.append(Gateway(build, ns, address, 1 + k * PER_GATEWAY, self.work))
        except BaseException:
            self.close()
            raise
        self.names = [name for g in self.list for name in g.names]
        self.prefix = ["ip", "netns", "exec", self.network.host]

    def close(self):
        try:
            for g in self.list:
                g.close()
        finally:
            try:
                if self.network is not None:
                    self.network.close()
            finally:
                shutil.rmtree(self.work, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def can_make_gateways():
    if os.geteuid() != 0 or not (shutil.which("ip") and shutil.which("ser2net")):
        return False
    probe = subprocess.run(["ip", "netns", "add", PREFIX + "probe"], stderr=subprocess.DEVNULL)
    if probe.returncode != 0:
        return False
    subprocess.run(["ip", "netns", "delete", PREFIX + "probe"])
    return True


def restart(build, rounds, kill_at, back_at):
    """64 devices behind 4 gateways; the second gateway killed before round kill_at and started
    again before round back_at (rounds from 0), each between two rounds."""
    with Gateways(build, 64, 0) as gateways:
        victim = gateways.list[1]

        def on_round(r):
            if r + 1 == kill_at:
                victim.kill()
            elif r + 1 == back_at:
                victim.start()

        lines = run_host(build, gateways.names, rounds, on_round, gateways.prefix)
    victims = set(range(1 + PER_GATEWAY, 1 + 2 * PER_GATEWAY))
    lost_rounds, others_bad, back, first_back = 0, 0, 0, None
    for r in lines["round"]:
        index, bad = int(r[0]), {int(i) for i in r[4].split(";") if i}
        lost_rounds += 1 if bad & victims else 0
        others_bad += len(bad - victims)
        if first_back is None and index >= back_at and not bad & victims:
            first_back = index
        if index == len(lines["round"]) - 1:
            back = len(victims - bad)
    walls = [float(r[1]) for r in lines["round"]]
    print("\nA gateway restarted mid-run (64 devices behind 4 gateways, ports named with "
          "?reconnect, %d rounds; rounds counted from 1)" % rounds)
    print("| gateway 2 down | rounds its ports missed | first round with all its ports back | "
          "its ports back at the end | other ports' replies missed | slowest round ms | "
          "median round ms |")
    print("|---|---|---|---|---|---|---|")
    print("| rounds %d to %d | %d | %s | %d/%d | %d | %.1f | %.1f |" % (
        kill_at + 1, back_at, lost_rounds, "%d" % (first_back + 1) if first_back is not None
        else "none", back, PER_GATEWAY, others_bad, max(walls), statistics.median(walls)))


PYSERIAL_CLIENT = r'''
import resource, sys, threading, time, serial
names, rounds = sys.argv[1].split(), int(sys.argv[2])
FRAME = b"\xaa\xfa\xaa\r\n"
def opened(name):
    # The device's line: 9600 8N1, DTR and RTS off (a pseudo-terminal behind ser2net has no
    # modem lines to raise, and the server's answer to raising them is refused by pyserial).
    port = serial.serial_for_url(name, do_not_open=True)
    port.baudrate = 9600
    port.xonxoff = port.rtscts = port.dsrdtr = False
    port.dtr = port.rts = False
    port.open()
    return port
ports = [opened(n) for n in names]
def window(port):
    # The same window: ends at 1024 bytes, 100 ms after the latest byte, or after 1.324 s.
    end_total = time.monotonic() + 1.324
    deadline, data = end_total, b""
    while len(data) < 1024:
        left = deadline - time.monotonic()
        if left <= 0:
            break
        port.timeout = left
        chunk = port.read(1)  # the next byte within the time left, then all that is there
        if not chunk:
            break
        data += chunk + port.read(min(port.in_waiting, 1023 - len(data)))
        deadline = min(time.monotonic() + 0.1, end_total)
    return data
def exchange(port, out, i):
    port.write(FRAME)
    out[i] = window(port)
def round_on(chosen):
    out = [None] * len(chosen)
    threads = [threading.Thread(target=exchange, args=(p, out, i)) for i, p in enumerate(chosen)]
    start = time.monotonic()
    for t in threads: t.start()
    for t in threads: t.join()
    return (time.monotonic() - start) * 1000, out
def cpu():
    u = resource.getrusage(resource.RUSAGE_SELF)
    return (u.ru_utime + u.ru_stime) * 1000
for r in range(rounds):
    c = cpu()
    wall, out = round_on(ports)
    print("round,%d,%.3f,%.3f,%s" % (r, wall, cpu() - c, ";".join(o.hex() for o in out)))
    wall, _ = round_on(ports[:1])
    print("base,%d,%.3f" % (r, wall), flush=True)
'''


def pyserial_side_by_side(build, rounds):
    """The same 64 ports behind 4 gateways: this library's rounds, then pyserial's."""
    try:
        import serial  # noqa: F401  (only to see that pyserial is there)
    except ImportError:
        print("\npyserial left out: it is not installed")
        return
    with Gateways(build, 64, 0) as gateways:
        ours = summary(run_host(build, gateways.names, rounds, prefix=gateways.prefix), 64)
        urls = " ".join(name.replace("?reconnect", "") for name, _ in gateways.names)
        out = subprocess.run(gateways.prefix + [sys.executable, "-c", PYSERIAL_CLIENT, urls,
                                                str(rounds)],
                             stdout=subprocess.PIPE, text=True, check=True).stdout.splitlines()
    rows = [line.split(",") for line in out]
    walls = [float(r[2]) for r in rows if r[0] == "round"]
    bases = [float(r[2]) for r in rows if r[0] == "base"]
    cpus = [float(r[3]) for r in rows if r[0] == "round"]
    expected = [reply_for(i + 1).hex() for i in range(64)]
    exact = sum(sum(1 for got, want in zip(r[4].split(";"), expected) if got == want)
                for r in rows if r[0] == "round")
    ratios = [w / b for w, b in zip(walls, bases)]
    print("\nThe same 64 ports behind 4 gateways, %d rounds each: one ZelvoExchangeAll a round "
          "against pyserial with a thread per port (each against its own one-device round)"
          % rounds)
    print("| client | round / one device's (median, worst) | round ms | CPU ms/round | exact |")
    print("|---|---|---|---|---|")
    print("| ZelvoExchangeAll, one thread | %.3f, %.3f | %.1f | %.2f | %d/%d |" % (
        ours["ratio"], ours["worst"], ours["round"], ours["cpu"], ours["exact"], ours["replies"]))
    print("| pyserial, 64 threads | %.3f, %.3f | %.1f | %.2f | %d/%d |" % (
        statistics.median(ratios), max(ratios), statistics.median(walls),
        statistics.median(cpus), exact, 64 * len(walls)))


def ensure_built(build):
    wanted = [os.path.join(build, "bench", "bench_fleet_host"),
              os.path.join(build, "bench", "bench_fleet_floor"),
              os.path.join(build, "bench", "bench_timed_wake"),
              os.path.join(build, "tests", "fleet_devices")]
    if not all(os.path.exists(p) for p in wanted):
        subprocess.run(["cmake", "-S", os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                        "-B", build, "-DCMAKE_BUILD_TYPE=Release"], check=True)
        subprocess.run(["cmake", "--build", build, "--target", "bench_fleet_host",
                        "bench_fleet_floor", "bench_timed_wake", "fleet_devices",
                        "zelvo-modem-lines"], check=True)


def build_comparison(build, other, sizes, rounds, turns):
    """See --compare-with."""
    print("| N | host CPU ms/round, this build | the other | this build over the other "
          "| bare client's | this build over the bare client's | the other over it |")
    print("|---" * 7 + "|")
    for n in sizes:
        ours, theirs, floor = [], [], []  # a list each, even when both builds are one
        with LoopbackDevices(build, n, 0) as devices:
            for _ in range(turns):
                for host, cpu in ((build, ours), (other, theirs)):
                    cpu.append(summary(run_host(host, devices.names, rounds), n)["cpu"])
                floor.append(run_floor(build, devices.names, rounds)[1])
        ours, theirs, floor = (statistics.median(cpu) for cpu in (ours, theirs, floor))
        print("| %d | %.2f | %.2f | %.3f | %.2f | %.3f | %.3f |" % (
            n, ours, theirs, ours / theirs, floor, ours / floor, theirs / floor))
        sys.stdout.flush()


def timed_wake_us(build):
    """The CPU of one wait that times out, in microseconds (bench_timed_wake)."""
    line = subprocess.run([os.path.join(build, "bench", "bench_timed_wake")], check=True,
                          stdout=subprocess.PIPE, text=True).stdout
    return float(line.strip().split(",")[1])


def link_delay_lacks():
    """What this machine lacks for the gateways' delayed links (None: nothing): the programs, or
    the tap devices they need (a container without /dev/net/tun)."""
    for program in ("vde_switch", "wirefilter"):
        if not shutil.which(program):
            return program
    return None if os.path.exists("/dev/net/tun") else "/dev/net/tun"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="out/linux")
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--sizes", help="loopback fleet sizes, comma-separated")
    parser.add_argument("--rounds", type=int)
    parser.add_argument("--compare-with", metavar="OTHER_BUILD")
    parser.add_argument("--turns", type=int, default=6)
    args = parser.parse_args()
    ensure_built(args.build)
    rounds = args.rounds or (3 if args.quick else 15)
    loop_sizes = ([16, 64] if args.quick else [16, 64, 256, 512, 1024, 4096])
    if args.sizes:
        loop_sizes = [int(n) for n in args.sizes.split(",")]
    if args.compare_with:
        if not os.path.exists(os.path.join(args.compare_with, "bench", "bench_fleet_host")):
            parser.error("%s has no bench/bench_fleet_host: build it there first"
                         % args.compare_with)
        build_comparison(args.build, args.compare_with, loop_sizes, rounds, max(1, args.turns))
        return
    print("A wake-up at a timeout costs %.1f us of CPU here (bench_timed_wake): a wait pays one "
          "at the gap end of each of its passes that read bytes" % timed_wake_us(args.build))
    print("Loopback, raw TCP devices answering at once, %d rounds each" % rounds)
    print_table("Replies at once", loopback(args.build, loop_sizes, rounds, 0))
    print_table("Replies spread: each device answers after a delay of its own, spread evenly over "
                "0 to 20 ms (the baseline device's is 20 ms)",
                loopback(args.build, loop_sizes, rounds, 20))
    if not can_make_gateways():
        print("\ngateways left out: they need root, ip (network namespaces) and ser2net")
        return
    gateway_sizes = [16, 64] if args.quick else [16, 64, 256, 512, 1024]
    rows, link = [], ""
    for n in gateway_sizes + [64 if args.quick else 256]:
        lossy = len(rows) == len(gateway_sizes)
        with Gateways(args.build, n, LOSS_PERMILLE if lossy else 0) as gateways:
            if lossy and not gateways.network.loss:
                break
            link = gateways.network.delay
            row = summary(run_host(args.build, gateways.names, rounds, prefix=gateways.prefix), n)
            row["label"] = "%d, %d per thousand lost" % (n, LOSS_PERMILLE) if lossy else str(n)
            rows.append(row)
    print_table("Behind ser2net gateways of 16 ports (RFC 2217), each in a network namespace of "
                "its own, %s; the last row with %d per thousand of the host's packets dropped "
                "(nftables)" % ("each gateway's link %s ms late each way (wirefilter)" % link
                                if link else "no link delay (this machine has no %s)"
                                % link_delay_lacks(),
                                LOSS_PERMILLE), rows)
    restart(args.build, 8 if args.quick else 20, 2 if args.quick else 5, 4 if args.quick else 10)
    pyserial_side_by_side(args.build, rounds)


if __name__ == "__main__":
    main()
