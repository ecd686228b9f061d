#!/usr/bin/env python3
"""Memory per idle connection through a vorlane-relay pair, in each relay:
N connections opened one after another (one byte echoed end to end, then
left idle), the growth of each relay's resident memory over N. Sealed with
resuming on (the default), sealed with resuming off, and mapped, side by
side in one run.

Connections are opened at most 80 a second: a sealed Server-mode relay
answers one address's key exchanges at 100 a second after a burst of 256
(its guard against replays), and a faster opener is refused, not measured.

Usage: bench/idle_pair_memory.py RELAY [N]   (N: 2000 by default)"""
import os
import resource
import socket
import subprocess
import sys
import tempfile
import time

import echo_target

PAIRS = {
    "sealed": ("EncodeClient=1\n{key}", "EncodeServer=1\n{key}"),
    "sealed, resuming off": ("EncodeClient=1\nResumeTimeout=0\n{key}",
                             "EncodeServer=1\nResumeTimeout=0\n{key}"),
    "mapped": ("EncodeClient=1\n", "EncodeServer=1\n"),
}


def start_relay(relay, config, target_port):
    log_path = config + ".log"
    process = subprocess.Popen(
        [relay, "--config", config, "--listen", "0", "--target-port", str(target_port),
         "--limit", "100000", "--clients-per-address", "0", "--first-byte-timeout", "0",
         "--log-level", "warn"],
        stderr=open(log_path, "w"))
    for _ in range(300):
        lines = subprocess.run(["ss", "-ltnpH"], capture_output=True, text=True).stdout
        for line in lines.splitlines():
            if f"pid={process.pid}," in line:
                return process, int(line.split()[3].rsplit(":", 1)[1])
        time.sleep(0.05)
    raise SystemExit("a relay did not listen")


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def measure(relay, name, count, key, scratch):
    near_text, far_text = PAIRS[name]
    paths = []
    for end, text in (("near", near_text), ("far", far_text)):
        path = os.path.join(scratch, f"{end}-{len(paths)}-{abs(hash(name))}.ini")
        with open(os.open(path, os.O_CREAT | os.O_WRONLY, 0o600), "w") as file:
            file.write("[Vorlane]\n" + text.format(key=f"LinkKey={key}\n"))
        paths.append(path)
    target = echo_target.echo_target()
    far, far_port = start_relay(relay, paths[1], target.getsockname()[1])
    near, near_port = start_relay(relay, paths[0], far_port)
    held = []
    try:
        time.sleep(0.5)
        before = rss_kib(near.pid), rss_kib(far.pid)
        for _ in range(count):
            started = time.perf_counter()
            client = socket.create_connection(("127.0.0.1", near_port))
            client.sendall(b"x")
            if client.recv(1) != b"x":
                raise SystemExit(f"{name}: a connection did not echo")
            held.append(client)
            time.sleep(max(0.0, 1 / 80 - (time.perf_counter() - started)))
        time.sleep(1)
        after = rss_kib(near.pid), rss_kib(far.pid)
        growth = [(a - b) / count for a, b in zip(after, before)]
        print(f"{name}: {count} idle connections, KiB each: Client-mode relay {growth[0]:.2f}, "
              f"Server-mode relay {growth[1]:.2f}", flush=True)
    finally:
        for client in held:
            client.close()
        for process in (near, far):
            process.kill()
            process.wait()
        target.close()


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    relay = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) == 3 else 2000
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 4 * count + 256)), hard))
    key = subprocess.run([relay, "--generate-key"], capture_output=True, text=True,
                         check=True).stdout.strip()
    with tempfile.TemporaryDirectory() as scratch:
        for name in PAIRS:
            measure(relay, name, count, key, scratch)
    return 0


if __name__ == "__main__":
    sys.exit(main())
