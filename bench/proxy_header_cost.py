#!/usr/bin/env python3
"""What reading a PROXY header costs the relay per connection, in
instructions (valgrind --tool=callgrind), which other work on the machine
does not change: a relay under callgrind serves N short connections (a
header, one byte echoed, close) with no header, a v2 header and a v1 header,
and again 3 N; the difference over 2 N leaves out the start and the stop.

Usage: bench/proxy_header_cost.py RELAY [N]   (N: 1000 by default)
User-space instructions only: the kernel's work for the connection is not
counted, so the share of the whole is smaller than the ratio printed."""
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time

import echo_target

V2_SIGNATURE = b"\r\n\r\n\x00\r\nQUIT\n"


def listening_port(pid):
    """The port the process listens on, from ss (the relay logs at warn)."""
    for _ in range(300):
        lines = subprocess.run(["ss", "-ltnpH"], capture_output=True, text=True).stdout
        for line in lines.splitlines():
            if f"pid={pid}," in line:
                return int(line.split()[3].rsplit(":", 1)[1])
        time.sleep(0.1)
    raise SystemExit("the relay did not listen")


def header(mode, i, port):
    client_port = 40000 + i % 1000
    if mode == "v1":
        return f"PROXY TCP4 127.0.1.{i % 250 + 1} 127.0.0.1 {client_port} {port}\r\n".encode()
    if mode == "v2":
        return (V2_SIGNATURE + bytes([0x21, 0x11]) + struct.pack("!H", 12) +
                bytes([127, 0, 1, i % 250 + 1, 127, 0, 0, 1]) +
                struct.pack("!HH", client_port, port))
    return b""


def instructions(relay, mode, count, target_port, folder):
    out = os.path.join(folder, f"callgrind.{mode}.{count}")
    command = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", relay,
               "--listen", "0", "--bind", "127.0.0.1", "--target", "127.0.0.1",
               "--target-port", str(target_port), "--limit", "100000",
               "--clients-per-address", "0", "--first-byte-timeout", "0", "--log-level", "warn"]
    if mode != "off":
        command += ["--accept-proxy-from", "127.0.0.1"]
    relay_process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        port = listening_port(relay_process.pid)
        for i in range(count):
            with socket.create_connection(("127.0.0.1", port), timeout=30) as client:
                client.sendall(header(mode, i, port) + b"x")
                if client.recv(1) != b"x":
                    raise SystemExit(f"{mode}: connection {i} was not echoed")
    finally:
        relay_process.terminate()
        relay_process.wait(timeout=120)
    summary = subprocess.run(["callgrind_annotate", out], capture_output=True, text=True).stdout
    totals = next(line for line in summary.splitlines() if "PROGRAM TOTALS" in line)
    return int(totals.split()[0].replace(",", ""))


def main():
    if len(sys.argv) not in (2, 3):
        raise SystemExit(__doc__)
    relay = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) == 3 else 1000
    target_port = echo_target.echo_target().getsockname()[1]
    per_connection = {}
    with tempfile.TemporaryDirectory() as folder:
        for mode in ("off", "v2", "v1"):
            few = instructions(relay, mode, count, target_port, folder)
            many = instructions(relay, mode, 3 * count, target_port, folder)
            per_connection[mode] = (many - few) / (2 * count)
    for mode, value in per_connection.items():
        print(f"{mode}: {value:,.0f} instructions per connection, "
              f"{value / per_connection['off']:.2f} x no header")


if __name__ == "__main__":
    main()
