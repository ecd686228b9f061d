#!/usr/bin/env python3
"""Holds (binds and listens on) as many of this machine's ephemeral ports on
127.0.0.1 as it can, for a given time, and keeps taking every one that comes
free: a test that picks a "free" port and binds it later loses it to this
script, so running the test suite beside it shows that none does.

A few ports are left (--leave) and the oldest held ones are let go in turn,
so a program that binds port 0, and every outgoing connection, still gets one.

Usage: scripts/eat-ports.py [--seconds N] [--leave N]
Stop it early with Ctrl+C."""
import argparse
import collections
import resource
import signal
import socket
import time

SWEEP_PAUSE = 0.2  # seconds between sweeps over the range


def ephemeral_range():
    with open("/proc/sys/net/ipv4/ip_local_port_range") as ports:
        low, high = (int(word) for word in ports.read().split())
    return low, high


def take(port):
    """A socket listening on 127.0.0.1:port, or None when the port is not free."""
    held = socket.socket()
    try:
        held.bind(("127.0.0.1", port))
        held.listen(1)
        return held
    except OSError:
        held.close()
        return None


def raise_descriptor_limit(wanted):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    ceiling = wanted if hard == resource.RLIM_INFINITY else min(wanted, hard)
    if ceiling > soft:
        resource.setrlimit(resource.RLIMIT_NOFILE, (ceiling, hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seconds", type=float, default=600, help="how long (default 600)")
    parser.add_argument("--leave", type=int, default=1000,
                        help="ports left for others at any time (default 1000)")
    arguments = parser.parse_args()
    signal.signal(signal.SIGTERM, signal.default_int_handler)  # ends as Ctrl+C does

    low, high = ephemeral_range()
    wanted = max(0, high - low + 1 - arguments.leave)
    # Room for this script's own descriptors beside the sockets.
    most = min(wanted, raise_descriptor_limit(wanted + 64) - 64)
    held = collections.OrderedDict()  # port -> socket, oldest first
    deadline = time.monotonic() + arguments.seconds
    sweeps = 0
    try:
        while time.monotonic() < deadline:
            for port in range(low, high + 1):
                if port in held:
                    continue
                if (sock := take(port)) is None:
                    continue
                held[port] = sock
                if len(held) > most:
                    # Let the oldest go, so the free ports move about.
                    held.popitem(last=False)[1].close()
            sweeps += 1
            if sweeps == 1:
                print(f"holding {len(held)} of ports {low}-{high} on 127.0.0.1 for "
                      f"{arguments.seconds:.0f} s", flush=True)
            time.sleep(SWEEP_PAUSE)
    except KeyboardInterrupt:
        pass
    finally:
        for sock in held.values():
            sock.close()
    print(f"released; {sweeps} sweeps", flush=True)


if __name__ == "__main__":
    main()
