#!/usr/bin/env python3
"""How long a sealed connection's bytes stop when its link is reset, against
what a new connection through the same pair takes to carry its first byte
(a connect, a handshake and a round trip): the aim is one round trip plus
one handshake, so the ratio of the two is the figure.

A Server-mode and a Client-mode vorlane-relay share a key; between them runs
a tap of this script's own that resets every link on command. A client
sends one byte at a time to an echo target and waits for it back; the gap is
the time from the reset to the first byte back after it. Each round also
opens a fresh connection and times its first byte back.

Usage: bench/resume_gap.py RELAY [ROUNDS]   (ROUNDS: 15 by default)"""
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import echo_target


def listening():
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(64)
    return server


class Tap:
    """Passes each link on to `to`; Reset() cuts every live one with a reset."""

    def __init__(self, to):
        self.to = to
        self.server = listening()
        self.port = self.server.getsockname()[1]
        self.lock = threading.Lock()
        self.live = []
        echo_target.serve(self.server, self.handle)

    def handle(self, near):
        far = socket.create_connection(("127.0.0.1", self.to))
        for s in (near, far):
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with self.lock:
            self.live.append((near, far))
        threading.Thread(target=self.pump, args=(far, near), daemon=True).start()
        self.pump(near, far)

    @staticmethod
    def pump(source, sink):
        try:
            while data := source.recv(65536):
                sink.sendall(data)
        except OSError:
            pass

    def reset(self):
        with self.lock:
            pairs, self.live = self.live, []
        for pair in pairs:
            for s in pair:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\1\0\0\0\0\0\0\0")
                s.close()


def start_relay(relay, config, target_port):
    """The relay and the port it listens on, from its log (kept beside the config)."""
    log_path = config + ".log"
    process = subprocess.Popen(
        [relay, "--config", config, "--listen", "0", "--target-port", str(target_port)],
        stderr=open(log_path, "w"))
    for _ in range(300):
        with open(log_path, encoding="utf-8") as log:
            for line in log:
                if "event=listening" in line:
                    return process, int(line.split(" port=")[1].split()[0])
        time.sleep(0.02)
    raise SystemExit("a relay did not listen")


def round_trip(client):
    client.sendall(b"x")
    return client.recv(1)


def first_byte_of_new_connection(port):
    started = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port)) as client:
        client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        round_trip(client)
    return time.perf_counter() - started


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    relay = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) == 3 else 15
    target = echo_target.echo_target()
    key = subprocess.run([relay, "--generate-key"], capture_output=True, text=True,
                         check=True).stdout.strip()
    processes = []
    with tempfile.TemporaryDirectory() as scratch:
        def config(name, mode):
            path = os.path.join(scratch, name)
            with open(os.open(path, os.O_CREAT | os.O_WRONLY, 0o600), "w") as file:
                file.write(f"[Vorlane]\nLinkKey={key}\n{mode}=1\n")
            return path
        try:
            far, far_port = start_relay(relay, config("far.ini", "EncodeServer"),
                                        target.getsockname()[1])
            processes.append(far)
            tap = Tap(far_port)
            near, near_port = start_relay(relay, config("near.ini", "EncodeClient"), tap.port)
            processes.append(near)
            client = socket.create_connection(("127.0.0.1", near_port))
            client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            round_trip(client)
            gaps, fresh = [], []
            # Over a second apart, so the Client-mode relay opens no links
            # ahead (it does while clients come within a second of each
            # other), and each new connection makes its own handshake.
            for _ in range(rounds):
                time.sleep(1.1)
                fresh.append(first_byte_of_new_connection(near_port))
                time.sleep(1.1)
                started = time.perf_counter()
                tap.reset()
                round_trip(client)
                gaps.append(time.perf_counter() - started)
            gap, new = statistics.median(gaps), statistics.median(fresh)
            print(f"rounds {rounds}: bytes flow again {gap * 1e3:.2f} ms after a reset "
                  f"(median; p90 {sorted(gaps)[int(rounds * 0.9) - 1] * 1e3:.2f} ms); "
                  f"a new connection's first byte back {new * 1e3:.2f} ms; "
                  f"ratio {gap / new:.2f}")
            client.close()
        finally:
            # The near end first: its connections then end the far end's.
            for process in reversed(processes):
                process.terminate()
                process.wait(timeout=30)
    return 0


if __name__ == "__main__":
    sys.exit(main())
