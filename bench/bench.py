#!/usr/bin/python3
"""Runs every benchmark of Orvane Demo and prints one table: for each figure ours, a peer's and
the ratio ours / peer. Needs the fixed ports 9011 and 9001 to itself: scripts/bench runs it in a
private network namespace.

usage: bench.py --build DIR [--quick] [--idle-seconds N] [--only FIGURES] [--out FILE]
"""
import argparse
import datetime
import json
import os
import platform
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
TOKEN = "bench"
BRIDGE_PORT, LIVE_PORT = 9011, 9001
WSPP_PORT, PY_PORT, TCP_PORT, INPROC_PORT, CHILD_PORT = 9111, 9112, 9113, 9114, 9115
# The builds in an order that lets each mix find the tracks it works on; the hip-hop beat is the
# only one with narrated pauses (seconds).
BUILDS = ["hiphop", "hiphop_mix", "afrolatin", "afrolatin_mix", "afrolatin_fx"]
PAUSES = {"hiphop": 3.0}
UPLOAD_MIB = 32


class Proc:
    """A program started for one benchmark; its output goes to a log file in the work folder."""

    def __init__(self, name, argv, work, env=None):
        self.name = name
        self.log_path = os.path.join(work, name + ".log")
        self.log = open(self.log_path, "wb")
        full_env = dict(os.environ, ORVANE_DEMO_TOKEN=TOKEN)
        full_env.update(env or {})
        for k in [k for k, v in full_env.items() if v is None]:
            del full_env[k]
        self.p = subprocess.Popen(argv, stdout=self.log, stderr=subprocess.STDOUT, env=full_env)

    @property
    def pid(self):
        return self.p.pid

    def stop(self):
        if self.p.poll() is None:
            self.p.send_signal(signal.SIGINT)
            try:
                self.p.wait(3)
            except subprocess.TimeoutExpired:
                self.p.kill()
                self.p.wait()
        self.log.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def wait_port(port, limit=15.0):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        try:
            socket.create_connection(("127.0.0.1", port), 0.5).close()
            return
        except OSError:
            time.sleep(0.02)
    raise RuntimeError(f"nothing listens on {port} after {limit} s")


def port_taken(port):
    try:
        socket.create_connection(("127.0.0.1", port), 0.5).close()
        return True
    except OSError:
        return False


def proc_status(pid):
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                out[key] = int(value.split()[0]) * 1024
            elif key == "Threads":
                out[key] = int(value)
    return out


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def place(pid, cpus):
    """Lets every thread of `pid` run on `cpus` only; threads it starts later inherit that."""
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            os.sched_setaffinity(int(tid), cpus)
        except ProcessLookupError:
            pass


class Bench:
    def __init__(self, args):
        self.build = args.build
        self.bin = os.path.join(args.build, "bin")
        self.tools = os.path.join(args.build, "bench")
        self.work = tempfile.mkdtemp(prefix="orvane-bench-", dir=args.build)
        self.quick = args.quick
        self.idle_seconds = args.idle_seconds
        self.rtt_seconds = 1.0 if args.quick else 2.0
        self.reps = 1 if args.quick else 3
        self.rows = []
        self.missing = []
        self.raw_rtt_1 = None
        self.only = args.only.split(",") if args.only else None

    # ---- helpers ----

    def client(self, *args, timeout=120, cpus=None):
        r = subprocess.run([os.path.join(self.tools, "bench_client"), *map(str, args)],
                           capture_output=True, text=True, timeout=timeout,
                           preexec_fn=(lambda: os.sched_setaffinity(0, cpus)) if cpus else None)
        if r.returncode != 0:
            raise RuntimeError(f"bench_client {args[0]}: {r.stderr.strip()}")
        return json.loads(r.stdout)

    def start(self, name, argv, env=None, port=None):
        p = Proc(name, argv, self.work, env)
        if port:
            try:
                wait_port(port)
            except RuntimeError:
                p.stop()
                raise RuntimeError(f"{name} did not start: " + open(p.log_path).read()[-400:])
        return p

    def bridge(self, name="bridge"):
        return self.start(name, [os.path.join(self.bin, "orvane_demo_bridge")], port=BRIDGE_PORT)

    def app(self, name="app"):
        # Without a display the application runs headless: listener, poller and runner only.
        return self.start(name, [os.path.join(self.bin, "orvane_app_x")],
                          env={"DISPLAY": None, "WAYLAND_DISPLAY": None}, port=BRIDGE_PORT)

    def sim(self, record):
        return self.start("sim", [os.path.join(self.bin, "orvane_live_sim"), "--port",
                                  str(LIVE_PORT), "--record", record], port=LIVE_PORT)

    def peers(self):
        return [
            ("websocketpp", self.start("wspp", [os.path.join(self.tools, "bench_peer_wspp"),
                                                str(WSPP_PORT), TOKEN], port=WSPP_PORT), WSPP_PORT),
            ("Python websockets", self.start("python", ["/usr/bin/python3",
                                                        os.path.join(HERE, "peer_python.py"),
                                                        str(PY_PORT), TOKEN, self.work],
                                             port=PY_PORT), PY_PORT),
        ]

    def row(self, figure, ours, peer, peer_value, fmt, target="", met=None, ratio=None):
        if ratio is None and ours is not None and peer_value:
            ratio = ours / peer_value
        self.rows.append({"figure": figure, "ours": fmt(ours) if ours is not None else "n/a",
                          "peer": peer, "peer_value": fmt(peer_value) if peer_value else "",
                          "ratio": f"{ratio:.2f}" if ratio is not None else "",
                          "target": target,
                          "met": "" if met is None else ("yes" if met else "MISSED")})

    def have(self, *paths):
        return all(os.path.exists(p) for p in paths)

    # ---- figures ----

    def round_trips(self):
        ours = self.bridge()
        peers = self.peers()
        hello = json.dumps({"token": TOKEN, "type": "hello"}, separators=(",", ":"))
        raw = self.start("tcp", [os.path.join(self.tools, "bench_peer_tcp"), str(TCP_PORT),
                                 str(len(hello) + 6)], port=TCP_PORT)
        servers = [("ours", BRIDGE_PORT, [], ours)] + \
                  [(n, port, [], p) for n, p, port in peers] + \
                  [("raw TCP ping-pong", TCP_PORT, ["raw"], raw)]
        cpus = sorted(os.sched_getaffinity(0))
        try:
            for conns in (1, 32):
                # One connection: each server on one CPU and the client on another, the same for
                # every server. Left to the scheduler, a ping-pong that happens to share one CPU
                # runs up to half again as fast, and the best of the repetitions becomes a coin
                # toss between placements rather than a measure of the server.
                apart = conns == 1 and len(cpus) > 1
                server_cpus, client_cpus = ({cpus[0]}, {cpus[1]}) if apart else (set(cpus), None)
                for _, _, _, p in servers:
                    place(p.pid, server_cpus)
                best, cpu = {}, {}
                # Three turns even in a quick run, the servers taken in turn within each: the
                # machine's speed drifts by a fifth between seconds, and one turn of each would
                # compare the servers at different moments.
                for _ in range(max(self.reps, 3)):
                    for name, port, extra, p in servers:
                        cpu0 = cpu_seconds(p.pid)
                        r = self.client("rtt", port, conns, self.rtt_seconds, TOKEN, *extra,
                                        cpus=client_cpus)
                        # Server CPU per round trip stands up to a busy machine better than
                        # the rate does.
                        used = (cpu_seconds(p.pid) - cpu0) / r["round_trips"]
                        best[name] = max(best.get(name, 0), r["per_sec"])
                        cpu[name] = min(cpu.get(name, used), used)
                if conns == 1:
                    self.raw_rtt_1 = best["raw TCP ping-pong"]
                conn_text = f"{conns} connection{'s' if conns > 1 else ''}"
                for name, _, _, _ in servers[1:]:
                    # One connection: at least 1.2 websocketpp and 0.9 of the loopback limit;
                    # 32 connections: ahead of both peers, at least half the limit.
                    if name.startswith("raw"):
                        floor = 0.9 if conns == 1 else 0.5
                    else:
                        floor = 1.2 if conns == 1 and name == "websocketpp" else 1.0
                    ratio = best["ours"] / best[name]
                    met = ratio >= floor if name.startswith("raw") or floor > 1 else ratio > 1
                    target = f"≥ {floor:g}" if name.startswith("raw") or floor > 1 else "> 1"
                    self.row(f"round trips/s, {conn_text}", best["ours"], name, best[name],
                             lambda v: f"{v:,.0f}", target, met)
                for name, _, _, _ in servers[1:]:
                    self.row(f"server CPU per round trip, {conn_text}", cpu["ours"], name,
                             cpu[name], lambda v: f"{v * 1e6:.1f} µs")
        finally:
            for p in [ours, raw] + [p for _, p, _ in peers]:
                p.stop()

    def upload(self):
        ours_t, ours_hwm, py_t, py_hwm, write_t = [], [], [], [], []
        ours_cpu, py_cpu = [], []
        b64 = None
        for _ in range(self.reps):
            with self.bridge("bridge-upload") as b:
                cpu0 = cpu_seconds(b.pid)
                r = self.client("upload", BRIDGE_PORT, TOKEN, UPLOAD_MIB)
                ours_cpu.append(cpu_seconds(b.pid) - cpu0)
                ours_t.append(r["seconds"])
                ours_hwm.append(proc_status(b.pid)["VmHWM"])
                b64 = r["base64_bytes"]
            with self.start("python-upload", ["/usr/bin/python3", os.path.join(HERE,
                            "peer_python.py"), str(PY_PORT), TOKEN, self.work],
                            port=PY_PORT) as p:
                cpu0 = cpu_seconds(p.pid)
                py_t.append(self.client("upload", PY_PORT, TOKEN, UPLOAD_MIB)["seconds"])
                py_cpu.append(cpu_seconds(p.pid) - cpu0)
                py_hwm.append(proc_status(p.pid)["VmHWM"])
            write_t.append(self.client("write", os.path.join(self.work, "bare.bin"),
                                       UPLOAD_MIB)["seconds"])
        self.check_stored()
        ms = lambda v: f"{v * 1e3:.0f} ms"
        mb = lambda v: f"{v / 2**20:.1f} MiB"
        fig = f"upload_fx {UPLOAD_MIB} MiB: first byte to \"uploaded\""
        ratio = min(ours_t) / min(py_t)
        self.row(fig, min(ours_t), "Python (parse, decode, write)", min(py_t), ms, "≤ 0.33",
                 ratio <= 1 / 3)
        self.row(fig, min(ours_t), "bare write of the decoded bytes", min(write_t), ms, "≤ 2.5",
                 min(ours_t) / min(write_t) <= 2.5)
        self.row(f"upload_fx {UPLOAD_MIB} MiB: server CPU time", min(ours_cpu),
                 "Python (parse, decode, write)", min(py_cpu), ms)
        fig = "upload_fx: bridge peak RSS (VmHWM)"
        self.row(fig, min(ours_hwm), "Base64 text", b64, mb, "≤ 1.5",
                 min(ours_hwm) / b64 <= 1.5)
        self.row(fig, min(ours_hwm), "Python peer peak RSS", min(py_hwm), mb)

    def check_stored(self):
        """The upload's file holds every byte sent; it is removed for the next run."""
        stored = os.path.join(self.bin, "uploaded_fx", "bench-riser__riser.wav")
        if not os.path.exists(stored) or os.path.getsize(stored) != UPLOAD_MIB << 20:
            raise RuntimeError("the stored sample does not hold the uploaded bytes")
        os.remove(stored)

    def fragments(self):
        """The same upload in one frame and in 64 KiB fragments, as Chromium sends it."""
        whole_t, whole_hwm, frag_t, frag_hwm = [], [], [], []
        for _ in range(max(self.reps, 3)):
            for piece, times, hwms in ((None, whole_t, whole_hwm), (64, frag_t, frag_hwm)):
                with self.bridge("bridge-fragments") as b:
                    args = ["upload", BRIDGE_PORT, TOKEN, UPLOAD_MIB] + ([piece] if piece else [])
                    times.append(self.client(*args)["seconds"])
                    hwms.append(proc_status(b.pid)["VmHWM"])
        self.check_stored()
        ms = lambda v: f"{v * 1e3:.0f} ms"
        mb = lambda v: f"{v / 2**20:.1f} MiB"
        t_ratio = min(frag_t) / min(whole_t)
        self.row(f"upload_fx {UPLOAD_MIB} MiB in 64 KiB fragments: first byte to \"uploaded\"",
                 min(frag_t), "the same upload in one frame", min(whole_t), ms, "≤ 1.2",
                 t_ratio <= 1.2)
        m_ratio = min(frag_hwm) / min(whole_hwm)
        self.row(f"upload_fx {UPLOAD_MIB} MiB in 64 KiB fragments: bridge peak RSS",
                 min(frag_hwm), "the same upload in one frame", min(whole_hwm), mb, "≤ 1.2",
                 m_ratio <= 1.2)

    def builds(self):
        runners = [("child", self.bridge), ("in-process", self.app)]
        overhead = {r: {k: [] for k in BUILDS} for r, _ in runners}
        exchanges, lines_of = {}, {}
        for rep in range(self.reps):
            for runner, start in runners:
                record = os.path.join(self.work, f"record-{runner}-{rep}.txt")
                with self.sim(record), start(f"{runner}-build"):
                    seen = 0
                    for kind in BUILDS:
                        r = self.client("build", BRIDGE_PORT, TOKEN, kind)
                        if r["end"] != "done":
                            raise RuntimeError(f"{kind} ({runner}) failed: {r.get('msg')}")
                        with open(record, encoding="utf-8", errors="replace") as f:
                            lines = f.readlines()
                        exchanges[kind] = len(lines) - seen
                        lines_of.setdefault(kind, lines[seen:])
                        seen = len(lines)
                        overhead[runner][kind].append(r["seconds"] - PAUSES.get(kind, 0.0))
        # The same command lines sent one at a time by a bare client: loopback and simulator.
        replay = {k: [] for k in BUILDS}
        for rep in range(self.reps):
            with self.sim(os.path.join(self.work, "record-replay.txt")):
                for kind in BUILDS:
                    path = os.path.join(self.work, f"lines-{kind}.txt")
                    with open(path, "w", encoding="utf-8") as f:
                        f.writelines(lines_of[kind])
                    replay[kind].append(self.client("replay", LIVE_PORT, path)["seconds"])
        biggest = max(BUILDS, key=lambda k: exchanges[k])
        ms = lambda v: f"{v * 1e3:.2f} ms"
        for kind in BUILDS:
            for runner, _ in runners:
                ours = min(overhead[runner][kind])
                target = "< 5 ms" if kind == biggest else ""
                self.row(f"build overhead {kind}, {runner} ({exchanges[kind]} exchanges)", ours,
                         "same lines replayed", min(replay[kind]), ms, target,
                         ours < 0.005 if target else None)

    def latency(self):
        ticks = "200" if self.quick else "1000"
        here = os.path.join(self.work, "tick-builders")
        os.makedirs(here, exist_ok=True)
        shutil.copy(os.path.join(self.tools, "bench_tick_builder"),
                    os.path.join(here, "build_hiphop_beat"))
        floor = 1e6 / (2 * self.raw_rtt_1) if self.raw_rtt_1 else None
        for runner, argv, port, limit in [
                ("in-process", ["inproc"], INPROC_PORT, 1000),
                ("child", ["child", here], CHILD_PORT, 5000)]:
            with self.start(f"latency-{runner}", [os.path.join(self.tools, "bench_server"),
                                                  str(port), *argv],
                            env={"BENCH_TICKS": ticks}, port=port):
                r = self.client("latency", port, TOKEN, "hiphop")
            us = lambda v: f"{v:.0f} µs"
            fig = f"progress latency, {runner} runner"
            self.row(fig + " p50", r["p50_us"], "loopback one way (raw TCP)", floor, us)
            self.row(fig + " p99", r["p99_us"], "loopback one way (raw TCP)", floor, us,
                     f"< {limit / 1000:g} ms", r["p99_us"] < limit)

    def footprint(self):
        netns = os.path.join(ROOT, "scripts", "in-netns")
        # Each in a namespace of its own, so both may hold port 9011 at once.
        ours = [
            ("orvane_demo_bridge", self.start("idle-bridge", [netns,
                                              os.path.join(self.bin, "orvane_demo_bridge")])),
            ("orvane_app_x (no display)", self.start("idle-app", [netns, os.path.join(
                self.bin, "orvane_app_x")], env={"DISPLAY": None, "WAYLAND_DISPLAY": None})),
        ]
        peers = self.peers()
        everyone = [(n, p) for n, p in ours] + [(n, p) for n, p, _ in peers]
        try:
            time.sleep(2.0)
            for name, p in everyone:
                if p.p.poll() is not None:
                    raise RuntimeError(f"{name} ended: " + open(p.log_path).read()[-400:])
            cpu0 = {n: cpu_seconds(p.pid) for n, p in everyone}
            time.sleep(self.idle_seconds)
            cpu = {n: cpu_seconds(p.pid) - cpu0[n] for n, p in everyone}
            status = {n: proc_status(p.pid) for n, p in everyone}
        finally:
            for _, p in everyone:
                p.stop()
        mb = lambda v: f"{v / 2**20:.1f} MiB"
        count = lambda v: f"{v:.0f}"
        cpu_ms = lambda v: f"{v * 1e3:.0f} ms"
        for name, _ in ours:
            for peer, _, _ in peers:
                self.row(f"idle RSS, {name}", status[name]["VmRSS"], peer,
                         status[peer]["VmRSS"], mb)
            self.row(f"idle threads, {name}", status[name]["Threads"], "websocketpp",
                     status["websocketpp"]["Threads"], count)
            self.row(f"idle CPU over {self.idle_seconds:g} s, {name}", cpu[name], "websocketpp",
                     cpu["websocketpp"], cpu_ms, "≈ 0 (< 1 %)",
                     cpu[name] < 0.01 * self.idle_seconds)

    def attacks(self):
        ms = lambda v: f"{v * 1e3:.0f} ms"
        mb = lambda v: f"{v / 2**20:.1f} MiB"
        keys = 100_000
        with self.bridge("bridge-keys") as b:
            cpu0 = cpu_seconds(b.pid)
            r = self.client("keys", BRIDGE_PORT, keys)
            used = cpu_seconds(b.pid) - cpu0
        self.row(f"wrong-token message of {keys:,} keys ({r['message_bytes'] / 1e6:.1f} MB): "
                 "bridge CPU", used, "", None, ms, "< 100 ms", used < 0.1)
        conns, mib = 16, 45  # 45 MiB of samples: 60 MiB frames, just under the 64 MiB cap
        with self.bridge("bridge-flood") as b:
            time.sleep(1.0)
            idle = proc_status(b.pid)["VmRSS"]
            r = self.client("flood", BRIDGE_PORT, conns, mib, timeout=300)
            peak = proc_status(b.pid)["VmHWM"]
            # The connections' threads free their payloads as they end.
            deadline = time.time() + 10
            while time.time() < deadline and proc_status(b.pid)["Threads"] > 1:
                time.sleep(0.1)
            after = proc_status(b.pid)["VmRSS"]
        frames = f"{conns} frames of {r['frame_bytes'] / 2**20:.0f} MiB at once"
        self.row(f"{frames}: bridge peak RSS", peak, "payload budget", 256 * 2**20, mb,
                 "≤ budget + 64 MiB", peak <= (256 + 64) * 2**20)
        self.row(f"{frames}: bridge RSS after, above idle", after - idle, "", None, mb,
                 "< 20 MiB", after - idle < 20 * 2**20)

    def micro(self):
        r = subprocess.run([os.path.join(self.tools, "orvane_microbench"),
                            "--benchmark_format=json",
                            f"--benchmark_min_time={0.1 if self.quick else 0.5}"],
                           capture_output=True, text=True, timeout=600)
        if r.returncode != 0:
            raise RuntimeError("orvane_microbench: " + r.stderr[-400:])
        t = {b["name"]: b["real_time"] for b in json.loads(r.stdout)["benchmarks"]}
        ns = lambda v: f"{v:,.0f} ns" if v < 1e5 else f"{v / 1e3:,.0f} µs"
        for figure, ours, peer, peer_name in [
                ("wire writer, one builder command", "BM_wire_writer",
                 "BM_wire_writer_peer_json_dump", "JSON library's dump"),
                ("Base64 decoder, 1 MiB", "BM_base64_decode", "BM_base64_decode_peer_openssl",
                 "OpenSSL EVP_DecodeBlock"),
                ("frame reader, 32 B frame", "BM_frame_reader/32", "BM_frame_reader_peer_copy/32",
                 "bare copy of the bytes"),
                ("frame reader, 1 MiB frame", "BM_frame_reader/1048576",
                 "BM_frame_reader_peer_copy/1048576", "bare copy of the bytes")]:
            self.row(figure, t[ours], peer_name, t[peer], ns)

    # ---- the run ----

    def builder_programs(self):
        # CMake writes the list of builder programs into the build folder.
        with open(os.path.join(self.build, "builder_programs.txt")) as f:
            return f.read().split()

    def run(self):
        for port in (BRIDGE_PORT, LIVE_PORT):
            if port_taken(port):
                sys.exit(f"port {port} is taken: run the benchmarks through scripts/bench")
        needs = {
            "micro": [os.path.join(self.tools, "orvane_microbench")],
            "round_trips": [os.path.join(self.bin, "orvane_demo_bridge")],
            "upload": [os.path.join(self.bin, "orvane_demo_bridge")],
            "fragments": [os.path.join(self.bin, "orvane_demo_bridge")],
            "attacks": [os.path.join(self.bin, "orvane_demo_bridge")],
            "latency": [os.path.join(self.tools, "bench_server")],
            "builds": [os.path.join(self.bin, p) for p in
                       ("orvane_demo_bridge", "orvane_app_x", "orvane_live_sim",
                        *self.builder_programs())],
            "footprint": [os.path.join(self.bin, p) for p in
                          ("orvane_demo_bridge", "orvane_app_x")],
        }
        for name in self.only or ["micro", "round_trips", "upload", "fragments", "attacks",
                                  "latency", "builds", "footprint"]:
            absent = [os.path.basename(p) for p in needs[name] if not os.path.exists(p)]
            if absent:
                self.missing.append(f"{name}: not built ({', '.join(absent)})")
                continue
            print(f"[bench] {name}…", file=sys.stderr, flush=True)
            try:
                getattr(self, name)()
            except Exception as e:  # one figure failing must not lose the others
                self.missing.append(f"{name}: {e}")
        shutil.rmtree(self.work, ignore_errors=True)


def machine():
    model = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return f"{os.cpu_count()} × {model}, {platform.system()} {platform.release()}"


def table(b, load_before, load_after):
    out = [f"Run {datetime.datetime.now().astimezone().isoformat(timespec='seconds')} on "
           f"{machine()}; load average {load_before:.2f} before, {load_after:.2f} after.",
           "Ratio = ours ÷ peer (round trips: higher is better; times and memory: lower is "
           "better).", "",
           "| figure | ours | peer | peer's | ratio | target | met |",
           "|---|---|---|---|---|---|---|"]
    for r in b.rows:
        out.append(f"| {r['figure']} | {r['ours']} | {r['peer']} | {r['peer_value']} | "
                   f"{r['ratio']} | {r['target']} | {r['met']} |")
    if b.missing:
        out += ["", "Not measured:"] + [f"- {m}" for m in b.missing]
    return "\n".join(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True, help="release build folder with bin/ and bench/")
    ap.add_argument("--quick", action="store_true", help="one short repetition of each figure")
    ap.add_argument("--idle-seconds", type=float, default=None)
    ap.add_argument("--only", help="comma-separated figures: micro, round_trips, upload, "
                    "fragments, attacks, latency, builds, footprint")
    ap.add_argument("--out", help="also write the table to this file")
    args = ap.parse_args()
    if args.idle_seconds is None:
        args.idle_seconds = 5.0 if args.quick else 30.0
    load_before = os.getloadavg()[0]
    b = Bench(args)
    b.run()
    text = table(b, load_before, os.getloadavg()[0])
    print(text)
    if args.out:
        with open(args.out, "w", encoding="utf-8") as f:
            f.write(text + "\n")
    return 1 if not b.rows else 0


if __name__ == "__main__":
    sys.exit(main())
