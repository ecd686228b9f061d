#!/usr/bin/env python3
"""A key holder's connect-and-echo latency through a sealed pair of
vorlane-relay processes, quiet and during floods by peers without the key,
side by side in one run, and the server-mode relay's CPU per answered and per
refused replay of a recorded first handshake message. Loopback only; every
process it starts is stopped by its own id. Run by hand, never by ctest:

  bench/stranger_flood.py [--relay build/native/src/server/vorlane-relay]
                          [--requests 300] [--addresses 250] [--replays 3000]
                          [--rate N] [--engine events|threads]
"""
import argparse
import multiprocessing
import os
import random
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "support"))
from loopback import EchoServer, logged_port  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


class Relay:
    """vorlane-relay on a port the system picks, its log in a file."""

    def __init__(self, binary, directory, name, arguments):
        self.log_path = os.path.join(directory, name + ".log")
        self.log = open(self.log_path, "w")
        self.process = subprocess.Popen(
            [binary, "--listen", "0", "--bind", "127.0.0.1"] + arguments,
            stdout=subprocess.DEVNULL, stderr=self.log)
        self.port = logged_port(self.log_path, self.process, "listening", 10)
        self.metrics_port = (logged_port(self.log_path, self.process, "metrics", 10)
                             if "--metrics" in arguments else 0)

    def cpu_seconds(self):
        with open(f"/proc/{self.process.pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICKS

    def metric(self, name):
        with socket.create_connection(("127.0.0.1", self.metrics_port), timeout=5) as s:
            s.sendall(b"GET /metrics HTTP/1.0\r\n\r\n")
            text = b""
            while chunk := s.recv(65536):
                text += chunk
        found = re.search(re.escape(name) + rb" (\d+)", text)
        return int(found.group(1)) if found else 0

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()


def record_first_message(binary, directory, key_file):
    """What an eavesdropper records: the first 50 bytes a Client-mode relay
    sends toward its far end."""
    recorder = socket.socket()
    recorder.bind(("127.0.0.1", 0))
    recorder.listen(4)
    relay = Relay(binary, directory, "recorded", [
        "--encode", "client", "--key-file", key_file,
        "--target-port", str(recorder.getsockname()[1])])
    try:
        client = socket.create_connection(("127.0.0.1", relay.port))
        link, _ = recorder.accept()
        link.settimeout(5)
        recorded = b""
        while len(recorded) < 50:
            recorded += link.recv(50 - len(recorded))
        link.close()
        client.close()
        return recorded
    finally:
        relay.stop()
        recorder.close()


def sources(count):
    return [f"127.0.1.{i}" for i in range(1, count + 1)]


def connect_from(source, port):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    return s


def flood(kind, port, addresses, recorded, stop, sent, rate):
    """One flooding process: replays or strangers of one kind, round robin
    over the addresses, until stop is set; new connections at most `rate` a
    second (0: as fast as they connect)."""
    rng = random.Random(7)
    held = []
    drip_at = 0
    i = 0
    started = time.monotonic()
    while not stop.is_set():
        source = addresses[i % len(addresses)]
        i += 1
        if rate and kind in ("replay", "random"):
            wait = started + i / rate - time.monotonic()
            if wait > 0:
                time.sleep(wait)
        try:
            if kind == "replay":
                with connect_from(source, port) as s:
                    s.sendall(recorded)
                sent.value += 1
            elif kind == "random":
                with connect_from(source, port) as s:
                    s.sendall(rng.randbytes(50))
                sent.value += 1
            else:  # silent and drip hold up to 4 an address, opened again once closed
                held = [s for s in held if not closed(s)]
                if len(held) < 4 * len(addresses):
                    held.append(connect_from(source, port))
                    sent.value += 1
                else:
                    time.sleep(0.01)
                if kind == "drip" and time.monotonic() >= drip_at:
                    drip_at = time.monotonic() + 0.5
                    for s in held:
                        try:
                            s.send(recorded[:1])
                        except OSError:
                            pass
        except OSError:
            time.sleep(0.001)
    for s in held:
        s.close()


def closed(s):
    try:
        s.setblocking(False)
        return s.recv(1) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True
    finally:
        try:
            s.setblocking(True)
        except OSError:
            pass


def latencies(port, requests):
    """Connect-and-echo through the near relay, one request after another."""
    times = []
    failures = 0
    payload = b"k" * 32
    for _ in range(requests):
        start = time.perf_counter()
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                s.sendall(payload)
                got = b""
                while len(got) < len(payload):
                    chunk = s.recv(64)
                    if not chunk:
                        break
                    got += chunk
            if got != payload:
                failures += 1
                continue
        except OSError:
            failures += 1
            continue
        times.append((time.perf_counter() - start) * 1000)
        time.sleep(0.005)
    times.sort()
    pick = lambda q: times[min(len(times) - 1, int(q * len(times)))] if times else float("nan")
    return pick(0.5), pick(0.99), failures


def phase(name, kind, args, near, far, addresses, recorded):
    stop = multiprocessing.Event()
    sent = multiprocessing.Value("q", 0, lock=False)
    flooder = None
    if kind:
        flooder = multiprocessing.Process(
            target=flood, args=(kind, far.port, addresses, recorded, stop, sent, args.rate))
        flooder.start()
        time.sleep(1)
    cpu = far.cpu_seconds()
    started = time.monotonic()
    p50, p99, failures = latencies(near.port, args.requests)
    elapsed = time.monotonic() - started
    cpu = far.cpu_seconds() - cpu
    if flooder:
        stop.set()
        flooder.join(30)
    rate = sent.value / (elapsed + 1) if kind else 0
    return name, p50, p99, failures, rate, cpu / elapsed


def cpu_per_replay(far, recorded, addresses, count):
    """Relay CPU per replay that is answered (each address within its burst,
    in rounds within the burst that unproven addresses share, with a pause
    for it to refill between them) and per replay refused before a key
    exchange (one address past it)."""
    answered_before = far.metric(b'reason="client_closed"}')
    answered_cpu = 0.0
    round_size = 240  # within the shared burst (256), which refills in 2.6 s
    for start in range(0, min(count, 5 * round_size), round_size):
        cpu = far.cpu_seconds()
        for i in range(start, start + round_size):
            with connect_from(addresses[i % len(addresses)], far.port) as s:
                s.sendall(recorded)
        time.sleep(1)
        answered_cpu += far.cpu_seconds() - cpu
        time.sleep(2)
    answered = far.metric(b'reason="client_closed"}') - answered_before

    for _ in range(300):  # the address's burst, spent first
        with connect_from("127.0.2.1", far.port) as s:
            s.sendall(recorded)
    time.sleep(1)
    refused_before = far.metric(b'reason="key_exchange_limit"}')
    answered_before = far.metric(b'reason="client_closed"}')
    cpu = far.cpu_seconds()
    for _ in range(count):
        with connect_from("127.0.2.1", far.port) as s:
            s.sendall(recorded)
    time.sleep(1)
    refused_cpu = far.cpu_seconds() - cpu
    refused = far.metric(b'reason="key_exchange_limit"}') - refused_before
    also_answered = far.metric(b'reason="client_closed"}') - answered_before
    per_answered = answered_cpu / max(answered, 1)
    per_refused = (refused_cpu - also_answered * per_answered) / max(refused, 1)
    return per_answered, answered, per_refused, refused, also_answered


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--relay", default="build/native/src/server/vorlane-relay")
    parser.add_argument("--requests", type=int, default=300)
    parser.add_argument("--addresses", type=int, default=250)
    parser.add_argument("--replays", type=int, default=3000)
    parser.add_argument("--rate", type=int, default=0,
                        help="new connections a second of the replay and random floods "
                             "(0: as fast as they connect)")
    parser.add_argument("--engine", default="events", choices=["events", "threads"],
                        help="the Server-mode relay's engine")
    args = parser.parse_args()
    addresses = sources(args.addresses)
    echo = EchoServer()
    with tempfile.TemporaryDirectory() as directory:
        key_file = os.path.join(directory, "link.key")
        with open(os.open(key_file, os.O_WRONLY | os.O_CREAT, 0o600), "w") as key:
            key.write(subprocess.run([args.relay, "--generate-key"], check=True,
                                     capture_output=True, text=True).stdout)
        recorded = record_first_message(args.relay, directory, key_file)
        far = Relay(args.relay, directory, "far", [
            "--encode", "server", "--key-file", key_file, "--target-port", str(echo.port),
            "--engine", args.engine,
            "--metrics", "127.0.0.1:0"])
        near = Relay(args.relay, directory, "near", [
            "--encode", "client", "--key-file", key_file, "--target-port", str(far.port)])
        try:
            # First, on a relay with nothing else to do.
            time.sleep(2)
            per_answered, answered, per_refused, refused, also = cpu_per_replay(
                far, recorded, addresses, args.replays)
            rows = [phase("quiet", None, args, near, far, addresses, recorded)]
            for name, kind, among in [
                    ("replay flood, 1 address", "replay", addresses[:1]),
                    (f"replay flood, {len(addresses)} addresses", "replay", addresses),
                    (f"silent strangers, {len(addresses)} addresses", "silent", addresses),
                    (f"random bytes, {len(addresses)} addresses", "random", addresses),
                    (f"slow drip, {len(addresses)} addresses", "drip", addresses)]:
                rows.append(phase(name, kind, args, near, far, among, recorded))
            quiet_p99 = rows[0][2]
            print(f"{'key holder, during':38} {'p50 ms':>7} {'p99 ms':>7} {'p99/quiet':>9} "
                  f"{'failed':>6} {'flood/s':>8} {'relay CPU':>9}")
            for name, p50, p99, failures, rate, cpu in rows:
                print(f"{name:38} {p50:7.2f} {p99:7.2f} {p99 / quiet_p99:9.2f} {failures:6d} "
                      f"{rate:8.0f} {cpu * 100:8.0f}%")
            print(f"relay CPU per answered replay: {per_answered * 1e6:7.0f} us ({answered})")
            print(f"relay CPU per refused replay:  {per_refused * 1e6:7.0f} us ({refused}; "
                  f"{also} answered at the steady rate meanwhile)")
            print(f"refused / answered: {per_refused / per_answered:.3f}")
        finally:
            near.stop()
            far.stop()
            echo.running = False


if __name__ == "__main__":
    main()
