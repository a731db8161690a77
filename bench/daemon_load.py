#!/usr/bin/env python3
"""The switcher daemon under load and under hostile clients, against a sandbox
router on loopback. Each phase is bounded in time and in connections, and a
legitimate client asks /api/local/health every 100 ms throughout (from an
address of its own, on a fresh connection each time, answered within 1 s or
counted as failed). Printed per phase: requests per second, failed requests,
p50/p99 latency, the daemon's peak resident memory, threads and descriptors,
the legitimate client's success rate and worst latency, the daemon's threads
and descriptors 2 s after the phase's clients have closed their connections,
and its resident memory when it has been idle for 10 s after that.

Phases:
  load-50/200/500   keep-alive clients cycling health, themes, status and a
                    proxied 100 KB file, from 8 addresses
  slow-header       1,000 connections trickling a request header, from 16
                    addresses
  slow-body         1,000 connections sending a proxied POST header with a
                    10 MB Content-Length, then trickling the body
  one-host          1,000 idle connections from one address
  abandon           100 clients that send a proxied request the router never
                    answers, and leave after half a second
  idle-3000         3,000 idle connections from 60 addresses, the daemon
                    started with 1,024 open files (soft and hard)
  uploads           30 uploads cut part-way, then 10 uploads and 10 deletes at
                    once; afterwards no staging name is left in the store and
                    every stored theme is whole
  preview-32/256    32 (from 8 addresses) or 256 (from 16) connections to the
                    preview port that ask for an 8 MiB theme file and stop
                    reading after its status line (4 KiB receive buffers),
                    held for the phase (they connect in waves of 32); the
                    legitimate client asks
                    /api/local/themes (work on a worker, with the entry probe)
                    instead of health. "failed" counts the readers answered
                    503 at once (the disk work behind theme files is bounded
                    per address)

    bench/daemon_load.py [--exe build/vorel-theme] [--phases a,b,...] [--seconds 15]
                         [--daemon-log FILE]
"""

import argparse
import asyncio
import hashlib
import io
import json
import os
import re
import resource
import socket
import statistics
import subprocess
import sys
import threading
import time
import zipfile

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tools", "sandbox"))
import procs  # noqa: E402
import router  # noqa: E402

LEGIT_ADDR = "127.0.0.250"
STAGING = re.compile(r"^\.(upload|install|replaced)-")


# ---- the daemon and what it costs -------------------------------------------

class Daemon:
    """vorel-theme serve against the sandbox, with a sampler of its resident
    memory, threads and descriptors every 50 ms."""

    def __init__(self, exe, sb, nofile=None, log=None):
        self.port = procs.free_port()
        self.preview_port = procs.free_port()
        env = {k: v for k, v in os.environ.items() if not k.startswith(("VOREL_THEME_", "APP_"))}
        env.update(sb.env())
        env.update({"APP_LISTEN_ADDR": "127.0.0.1", "APP_PORT_WEB": str(self.port),
                    "VOREL_THEME_PREVIEW_PORT": str(self.preview_port)})

        def limits():
            if nofile:
                resource.setrlimit(resource.RLIMIT_NOFILE, (nofile, nofile))

        self.proc = subprocess.Popen([exe, "serve"], env=env, stdout=subprocess.PIPE,
                                     stderr=log or subprocess.DEVNULL, preexec_fn=limits)
        line = procs.read_line(self.proc.stdout, timeout=15)
        if not line.startswith("listening on "):
            raise SystemExit("serve did not start: %r" % line)
        self._lock = threading.Lock()
        self._peak = {"rss": 0, "threads": 0, "fds": 0}
        self._stop = False
        self._sampler = threading.Thread(target=self._sample, daemon=True)
        self._sampler.start()

    def now(self):
        status = {}
        try:
            with open("/proc/%d/status" % self.proc.pid) as f:
                for line in f:
                    key, _, value = line.partition(":")
                    status[key] = value.split()
            fds = len(os.listdir("/proc/%d/fd" % self.proc.pid))
        except (FileNotFoundError, ProcessLookupError):
            return {"rss": 0, "threads": 0, "fds": 0}
        return {"rss": int(status["VmRSS"][0]), "threads": int(status["Threads"][0]), "fds": fds}

    def _sample(self):
        while not self._stop:
            cur = self.now()
            with self._lock:
                for k, v in cur.items():
                    self._peak[k] = max(self._peak[k], v)
            time.sleep(0.05)

    def take_peak(self):
        with self._lock:
            peak, self._peak = self._peak, {"rss": 0, "threads": 0, "fds": 0}
        return peak

    def stop(self):
        self._stop = True
        procs.terminate(self.proc)


# ---- a small HTTP/1.1 client ------------------------------------------------

async def read_answer(reader):
    """Status and body length of one answer; raises on a broken one."""
    line = await reader.readline()
    if not line.startswith(b"HTTP/1."):
        raise ConnectionError("no answer")
    status = int(line.split()[1])
    length, chunked = None, False
    while True:
        line = await reader.readline()
        if line in (b"\r\n", b""):
            break
        name, _, value = line.decode("latin-1").partition(":")
        name = name.strip().lower()
        if name == "content-length":
            length = int(value)
        elif name == "transfer-encoding" and "chunked" in value.lower():
            chunked = True
    size = 0
    if chunked:
        while True:
            n = int((await reader.readline()).split(b";")[0], 16)
            if n == 0:
                await reader.readline()
                break
            size += len(await reader.readexactly(n))
            await reader.readline()
    elif length is not None:
        size = len(await reader.readexactly(length))
    return status, size


def request(method, path, headers=(), body=b""):
    head = "%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\n" % (method, path)
    for h in headers:
        head += h + "\r\n"
    if body or method == "POST":
        head += "Content-Length: %d\r\n" % len(body)
    return head.encode() + b"\r\n" + body


async def connect(port, addr):
    return await asyncio.open_connection("127.0.0.1", port, local_addr=(addr, 0))


def spread(i, count):
    """The i-th client's source address among `count` addresses 127.1.x.y."""
    n = i % count
    return "127.1.%d.%d" % (n // 250, n % 250 + 1)


# ---- the legitimate client ----------------------------------------------------

class Legit:
    def __init__(self, port, path="/api/local/health"):
        self.port = port
        self.path = path
        self.latencies, self.failed = [], 0
        self._task = None

    async def _run(self):
        while True:
            t0 = time.monotonic()
            try:
                async def once():
                    r, w = await connect(self.port, LEGIT_ADDR)
                    w.write(request("GET", self.path, ["Connection: close"]))
                    status, _ = await read_answer(r)
                    w.close()
                    return status
                status = await asyncio.wait_for(once(), 1.0)
                if status == 200:
                    self.latencies.append(time.monotonic() - t0)
                else:
                    self.failed += 1
            except (OSError, asyncio.TimeoutError, ConnectionError, ValueError,
                    asyncio.IncompleteReadError):
                self.failed += 1
            await asyncio.sleep(max(0, 0.1 - (time.monotonic() - t0)))

    def start(self):
        self._task = asyncio.ensure_future(self._run())

    async def stop(self):
        self._task.cancel()
        try:
            await self._task
        except asyncio.CancelledError:
            pass
        total = len(self.latencies) + self.failed
        worst = max(self.latencies) if self.latencies else float("nan")
        if self.failed:
            worst = float("inf")
        return (100.0 * len(self.latencies) / total if total else float("nan")), worst


# ---- phases -----------------------------------------------------------------------

async def keepalive_clients(port, clients, seconds):
    paths = ["/api/local/health", "/api/local/themes", "/api/local/status", "/static/bench.bin"]
    lat, failed = [], [0]
    why = {}
    deadline = time.monotonic() + seconds

    async def client(i):
        try:
            r, w = await connect(port, spread(i, 8))
        except OSError as e:
            failed[0] += 1
            why[type(e).__name__] = why.get(type(e).__name__, 0) + 1
            return
        n = i
        while time.monotonic() < deadline:
            path = paths[n % len(paths)]
            n += 1
            t0 = time.monotonic()
            try:
                w.write(request("GET", path))
                status, size = await asyncio.wait_for(read_answer(r), 60)
                ok = status == 200 and (path != "/static/bench.bin" or size == 100 * 1024)
                reason = "%s %d" % (path, status)
            except (OSError, asyncio.TimeoutError, ConnectionError, ValueError,
                    asyncio.IncompleteReadError) as e:
                ok = False
                reason = "%s %s" % (path, type(e).__name__)
            if not ok:
                failed[0] += 1
                why[reason] = why.get(reason, 0) + 1
                w.close()
                try:
                    r, w = await connect(port, spread(i, 8))
                except OSError:
                    return
                continue
            lat.append(time.monotonic() - t0)
        w.close()

    await asyncio.gather(*(client(i) for i in range(clients)))
    if why:
        print("  failures: " + ", ".join("%s x%d" % kv for kv in sorted(why.items())))
    return lat, failed[0]


async def trickle(port, conns, seconds, first, addresses=16):
    """conns connections that each send `first` and then one byte a second."""
    writers = []
    for i in range(conns):
        try:
            _, w = await connect(port, spread(i, addresses))
            w.write(first)
            writers.append(w)
        except OSError:
            pass
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        await asyncio.sleep(1)
        for w in writers:
            if not w.is_closing():
                try:
                    w.write(b"a")
                except (OSError, RuntimeError):
                    pass
    for w in writers:
        w.close()
    return len(writers)


async def abandon(port, clients):
    """Clients that send a request the router never answers and then leave;
    how many got an answer all the same (the router should give none)."""
    answered = [0]

    async def one(i):
        try:
            r, w = await connect(port, spread(i, 8))
            w.write(request("GET", "/bench-hang/%d.json" % i))
            try:
                status, _ = await asyncio.wait_for(read_answer(r), 0.5)
                answered[0] += 1
                print("  abandon: answered %d" % status)
            except (asyncio.TimeoutError, ConnectionError, asyncio.IncompleteReadError):
                pass
            w.close()
        except OSError:
            pass
    await asyncio.gather(*(one(i) for i in range(clients)))
    return answered[0]


async def hanging_upstream():
    """A server that takes requests and never answers; the sandbox's nginx
    passes /bench-hang/ to it."""
    held = []

    async def take(reader, writer):
        held.append(writer)
        try:
            while await reader.read(4096):
                pass
        except (OSError, asyncio.CancelledError):
            pass  # the connection, or the whole run, is over
        writer.close()

    server = await asyncio.start_server(take, "127.0.0.1", 0)
    return server, server.sockets[0].getsockname()[1]


async def idle(port, conns, seconds, addresses):
    writers = []
    for i in range(conns):
        try:
            _, w = await asyncio.wait_for(connect(port, spread(i, addresses)), 2)
            writers.append(w)
        except (OSError, asyncio.TimeoutError):
            pass
    await asyncio.sleep(seconds)
    for w in writers:
        w.close()
    return len(writers)


async def slow_readers(port, conns, seconds, addresses):
    """conns connections that ask the preview port for a large theme file and
    stop reading after the status line; (answered 200, answered 503)."""
    loop = asyncio.get_running_loop()
    held, statuses = [], {}

    async def one(i):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.setblocking(False)
        try:
            s.bind((spread(i, addresses), 0))
            await loop.sock_connect(s, ("127.0.0.1", port))
            r, w = await asyncio.open_connection(sock=s)
            w.write(request("GET", "/static/bench-big.bin", ["Cookie: vorel_preview=aurora"]))
            line = await asyncio.wait_for(r.readline(), 10)
            status = int(line.split()[1]) if line.startswith(b"HTTP/1.") else 0
        except (OSError, asyncio.TimeoutError, ValueError, IndexError):
            s.close()
            status = 0
        else:
            held.append(w)
        statuses[status] = statuses.get(status, 0) + 1

    # In waves of 32, as browsers would come: a burst larger than the queue
    # of the disk work behind the files is answered 503 in part.
    for wave in range(0, conns, 32):
        await asyncio.gather(*(one(i) for i in range(wave, min(conns, wave + 32))))
    await asyncio.sleep(seconds)
    for w in held:
        w.close()
    others = {k: v for k, v in statuses.items() if k not in (200, 503)}
    if others:
        print("  preview readers: other answers %s" % others)
    return statuses.get(200, 0), statuses.get(503, 0)


def theme_zip(name):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        z.writestr("theme.json", json.dumps({"name": name, "version": "1"}))
        z.writestr("www/index.html", "<!doctype html><p>%s</p>" % name)
        z.writestr("www/static/app.css", "body{}" * 2000)
    return buf.getvalue()


def multipart(data):
    return (b"--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"t.vtheme\"\r\n\r\n" +
            data + b"\r\n--B--\r\n")


async def login(port):
    body = json.dumps({"username": "admin", "passwd": hashlib.md5(b"admin").hexdigest()}).encode()
    r, w = await connect(port, "127.0.0.1")
    w.write(request("POST", "/Action/login", ["Content-Type: application/json"], body))
    line = await r.readline()
    cookie = None
    while True:
        line = await r.readline()
        if line in (b"\r\n", b""):
            break
        if line.lower().startswith(b"set-cookie:"):
            cookie = line.split(b":", 1)[1].strip().split(b";")[0].decode()
    w.close()
    return cookie


async def uploads(port, store):
    cookie = await login(port)
    headers = ["Cookie: " + cookie, "Content-Type: multipart/form-data; boundary=B"]
    failed = [0]

    async def send(raw, cut=None):
        try:
            r, w = await connect(port, "127.0.0.1")
            w.write(raw if cut is None else raw[:cut])
            await w.drain()
            if cut is not None:
                await asyncio.sleep(0.2)
                w.close()
                return None
            status, _ = await asyncio.wait_for(read_answer(r), 60)
            w.close()
            return status
        except (OSError, asyncio.TimeoutError, ConnectionError, asyncio.IncompleteReadError):
            failed[0] += 1
            return None

    def upload(name):
        return request("POST", "/api/local/upload?overwrite=1", headers, multipart(theme_zip(name)))

    def delete(name):
        return request("POST", "/api/local/delete", ["Cookie: " + cookie],
                       json.dumps({"name": name}).encode())

    for i in range(10):
        await send(upload("keep%d" % i))
    cut = [send(upload("cut%d" % i), cut=len(upload("cut%d" % i)) * (i + 1) // 31) for i in range(30)]
    await asyncio.gather(*cut)
    mixed = [send(upload("new%d" % i)) for i in range(10)] + [send(delete("keep%d" % i))
                                                             for i in range(10)]
    statuses = await asyncio.gather(*mixed)
    await asyncio.sleep(1)
    left = [n for n in os.listdir(store) if STAGING.match(n)]
    broken = [n for n in os.listdir(store)
              if os.path.isdir(os.path.join(store, n)) and not n.startswith(".") and n != "official"
              and not os.path.isfile(os.path.join(store, n, "www", "index.html"))]
    bad = sum(1 for s in statuses if s not in (200, None)) + failed[0]
    return 70, bad, left, broken


# ---- the run -------------------------------------------------------------------------

def row(name, stats):
    cols = [name] + [stats.get(k, "") for k in
                     ("rps", "failed", "p50", "p99", "peak_mib", "threads", "fds", "legit", "worst",
                      "idle_mib", "idle_threads", "idle_fds")]
    print("| " + " | ".join(str(c) for c in cols) + " |", flush=True)


def fmt_ms(seconds):
    if seconds != seconds:
        return "-"
    if seconds == float("inf"):
        return "fail"
    return "%.0f ms" % (seconds * 1000)


async def run_phase(daemon, name, body, settle=10, legit_path="/api/local/health"):
    legit = Legit(daemon.port, legit_path)
    daemon.take_peak()
    legit.start()
    t0 = time.monotonic()
    result = await body()
    elapsed = time.monotonic() - t0
    rate, worst = await legit.stop()
    peak = daemon.take_peak()
    await asyncio.sleep(2)
    after = daemon.now()
    await asyncio.sleep(settle)
    idle_now = daemon.now()
    stats = {"peak_mib": "%.1f" % (peak["rss"] / 1024), "threads": peak["threads"],
             "fds": peak["fds"], "legit": "%.0f %%" % rate, "worst": fmt_ms(worst),
             "idle_mib": "%.1f" % (idle_now["rss"] / 1024), "idle_threads": after["threads"],
             "idle_fds": after["fds"]}
    return result, elapsed, stats


async def main(args):
    resource.setrlimit(resource.RLIMIT_NOFILE, (resource.getrlimit(resource.RLIMIT_NOFILE)[1],) * 2)
    exe = os.path.abspath(args.exe)
    phases = args.phases.split(",")
    print("| phase | req/s | failed | p50 | p99 | peak RSS MiB | threads | fds | legit ok | "
          "legit worst | idle MiB after | threads after | fds after |")
    print("|" + "---|" * 13)
    hang_server, hang_port = await hanging_upstream()
    with router.Sandbox(exe=exe) as sb:
        sb.seed_themes(["aurora", "paper"])
        with open(os.path.join(sb.layout.webroot, "static", "bench.bin"), "wb") as f:
            f.write(os.urandom(100 * 1024))
        with open(os.path.join(sb.layout.store, "aurora", "www", "static", "bench-big.bin"),
                  "wb") as f:
            f.write(os.urandom(8 << 20))
        sb.write_nginx_conf(extra_server="    location /bench-hang/ {\n"
                                         "      proxy_pass http://127.0.0.1:%d;\n"
                                         "      proxy_read_timeout 600s;\n    }\n" % hang_port)
        sb.reload_nginx()
        log = open(args.daemon_log, "a") if args.daemon_log else None
        daemon = Daemon(exe, sb, log=log)
        try:
            await asyncio.sleep(1)
            start = daemon.now()
            row("start", {"idle_mib": "%.1f" % (start["rss"] / 1024),
                          "idle_threads": start["threads"], "idle_fds": start["fds"]})
            for clients in (50, 200, 500):
                if "load-%d" % clients not in phases:
                    continue
                (lat, failed), elapsed, stats = await run_phase(
                    daemon, "load", lambda: keepalive_clients(daemon.port, clients, args.seconds))
                stats.update({"rps": "%.0f" % (len(lat) / elapsed), "failed": failed,
                              "p50": fmt_ms(statistics.median(lat)) if lat else "-",
                              "p99": fmt_ms(statistics.quantiles(lat, n=100)[98])
                              if len(lat) > 100 else "-"})
                row("load-%d" % clients, stats)
            if "slow-header" in phases:
                _, _, stats = await run_phase(daemon, "slow-header", lambda: trickle(
                    daemon.port, 1000, args.seconds, b"GET /api/local/health HTTP/1.1\r\n"))
                row("slow-header", stats)
            if "slow-body" in phases:
                head = (b"POST /Action/upload-x HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                        b"Content-Length: 10000000\r\n\r\n")
                _, _, stats = await run_phase(daemon, "slow-body", lambda: trickle(
                    daemon.port, 1000, args.seconds, head))
                row("slow-body", stats)
            if "one-host" in phases:
                _, _, stats = await run_phase(daemon, "one-host", lambda: idle(
                    daemon.port, 1000, args.seconds, 1))
                row("one-host", stats)
            if "abandon" in phases:
                answered, _, stats = await run_phase(daemon, "abandon",
                                                     lambda: abandon(daemon.port, 100))
                stats.update({"failed": answered})
                row("abandon", stats)
            if "uploads" in phases:
                (count, bad, left, broken), elapsed, stats = await run_phase(
                    daemon, "uploads", lambda: uploads(daemon.port, sb.layout.store), settle=2)
                stats.update({"failed": bad})
                row("uploads", stats)
                print("  staging left: %s; broken themes: %s" % (left or "none", broken or "none"))
            for readers, addresses in ((32, 8), (256, 16)):
                if "preview-%d" % readers not in phases:
                    continue
                (ok, refused), _, stats = await run_phase(
                    daemon, "preview", lambda: slow_readers(
                        daemon.preview_port, readers, args.seconds, addresses),
                    legit_path="/api/local/themes")
                stats.update({"failed": refused})
                row("preview-%d" % readers, stats)
                print("  preview-%d: %d readers held a 200 answer, %d answered 503"
                      % (readers, ok, refused))
            end = daemon.now()
            row("end", {"idle_mib": "%.1f" % (end["rss"] / 1024), "idle_threads": end["threads"],
                        "idle_fds": end["fds"]})
        finally:
            daemon.stop()
        if "idle-3000" in phases:
            daemon = Daemon(exe, sb, nofile=1024, log=log)
            try:
                await asyncio.sleep(1)
                _, _, stats = await run_phase(
                    daemon, "idle-3000", lambda: idle(daemon.port, 3000, args.seconds, 60))
                row("idle-3000 @1024", stats)
            finally:
                daemon.stop()
    hang_server.close()


if __name__ == "__main__":
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--exe", default=os.path.join(REPO, "build", "vorel-theme"))
    p.add_argument("--phases", default="load-50,load-200,load-500,slow-header,slow-body,one-host,"
                                       "abandon,uploads,preview-32,preview-256,idle-3000")
    p.add_argument("--seconds", type=int, default=15)
    p.add_argument("--daemon-log", help="append the daemon's log lines to this file")
    asyncio.run(main(p.parse_args()))
