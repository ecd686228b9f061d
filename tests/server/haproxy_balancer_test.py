#!/usr/bin/python3
"""vorlane-relay behind a real haproxy (mode tcp) that sends PROXY headers,
with clients from 127.0.0.2 and up:
- v2, three relays with health checks on /ready: clients are spread over all
  three and every relay logs the real client addresses; a relay stopped with
  SIGTERM while a connection through it is held turns 503, haproxy sends new
  clients to the other two, the held connection is still relayed and the
  relay exits 0;
- v1, one relay with --allow: the real client is judged, not haproxy;
- v2, one relay at the default per-address cap and --send-proxy v2: 41 held
  clients from one address get one refusal while ten from other addresses
  are relayed, and the target reads each real client from the header.
haproxy takes no port 0, so it listens on a socket bound here (bind fd@N).
Usage: haproxy_balancer_test.py RELAY_EXE; exits 77 without haproxy."""
import contextlib
import ipaddress
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from loopback import (EchoServer, Failure, echoed, logged_port, read, stop,  # noqa: E402
                      wait_for, wait_for_status, wait_until)

PATIENCE = 20  # seconds for any one wait; the machine may be busy
REFUSAL = b"too many connection\r\n"
V2_SIGNATURE = b"\r\n\r\n\x00\r\nQUIT\n"


def client_address(n):
    return f"127.0.0.{n}"


def connect_from(source, port):
    """A connection to 127.0.0.1:port from the source address."""
    client = socket.socket()
    client.settimeout(PATIENCE)
    client.bind((source, 0))
    client.connect(("127.0.0.1", port))
    return client


def answer(client, payload):
    """What comes back for the payload: the payload, or all the relay said
    before it closed."""
    client.sendall(payload)
    reply = b""
    for _ in range(1000):
        try:
            data = client.recv(4096)
        except ConnectionResetError:
            break
        if not data:
            break
        reply += data
        if reply == payload:
            break
    return reply


def opened_clients(log_path):
    """The client addresses of the relay's `event=open` lines, in order."""
    return re.findall(r" event=open [^\n]*?client=([\d.]+):\d+", read(log_path))


class Relay:
    def __init__(self, exe, target_port, *options):
        self.log = tempfile.NamedTemporaryFile()
        self.process = subprocess.Popen(
            [exe, "--listen", "0", "--bind", "127.0.0.1", "--target-port", str(target_port),
             "--metrics", "127.0.0.1:0", "--accept-proxy-from", "127.0.0.1",
             "--drain-timeout", "30", *options],
            stdout=self.log, stderr=subprocess.STDOUT)
        self.port = logged_port(self.log.name, self.process, "listening", PATIENCE)
        self.metrics = logged_port(self.log.name, self.process, "metrics", PATIENCE)
        self.ready_url = f"http://127.0.0.1:{self.metrics}/ready"

    def clients(self):
        return opened_clients(self.log.name)

    def stop(self):
        stop(self.process, PATIENCE)
        sys.stdout.write(f"--- relay on {self.port}:\n{read(self.log.name)}")
        self.log.close()


class Haproxy:
    """haproxy on a listener of ours, round robin over the relays."""

    def __init__(self, relays, server_options):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(128)
        self.port = self.listener.getsockname()[1]
        self.directory = tempfile.TemporaryDirectory()
        fd = self.listener.fileno()
        servers = "".join(
            f"  server r{i} 127.0.0.1:{relay.port} {server_options.format(metrics=relay.metrics)}\n"
            for i, relay in enumerate(relays))
        config = os.path.join(self.directory.name, "haproxy.cfg")
        with open(config, "w", encoding="ascii") as file:
            file.write("defaults\n  mode tcp\n  timeout connect 10s\n  timeout client 60s\n"
                       "  timeout server 60s\n"
                       f"frontend in\n  bind fd@{fd}\n  default_backend relays\n"
                       "backend relays\n  balance roundrobin\n  option httpchk GET /ready\n"
                       # A slow answer on a busy machine is not a relay going down.
                       "  timeout check 5s\n"
                       + servers)
        self.log = tempfile.NamedTemporaryFile()
        self.process = subprocess.Popen(["haproxy", "-db", "-f", config], pass_fds=(fd,),
                                        stdout=self.log, stderr=subprocess.STDOUT)

    def stop(self):
        stop(self.process, PATIENCE)
        sys.stdout.write(f"--- haproxy:\n{read(self.log.name)}")
        self.log.close()
        self.listener.close()
        self.directory.cleanup()


class ProxyV2Echo(EchoServer):
    """An echo server that first reads a PROXY v2 header (TCP over IPv4) and
    keeps the source address it names."""

    def __init__(self):
        self.sources = []
        self.lock = threading.Lock()
        super().__init__()

    def echo(self, connection):
        connection.settimeout(PATIENCE)
        try:
            head = self.read_exactly(connection, 16)
            length = struct.unpack("!H", head[14:16])[0]
            body = self.read_exactly(connection, length)
            if head[:12] != V2_SIGNATURE or head[12] != 0x21 or head[13] != 0x11 \
                    or length < 12:
                raise Failure(f"not a v2 PROXY header for TCP over IPv4: {head + body!r}")
            with self.lock:
                self.sources.append(str(ipaddress.IPv4Address(body[:4])))
        except (OSError, Failure) as error:
            print(f"target: {error}")
            connection.close()
            return
        super().echo(connection)

    @staticmethod
    def read_exactly(connection, count):
        data = b""
        while len(data) < count and (chunk := connection.recv(count - len(data))):
            data += chunk
        if len(data) < count:
            raise Failure(f"header cut short: {data!r}")
        return data


def started(stack, exe, count, target_port, *options):
    relays = [Relay(exe, target_port, *options) for _ in range(count)]
    for relay in relays:
        stack.callback(relay.stop)
    return relays


def behind(stack, relays, server_options):
    haproxy = Haproxy(relays, server_options)
    stack.callback(haproxy.stop)
    return haproxy


def check_balanced_and_drain(exe, echo):
    """v2 to three relays, checked on /ready."""
    with contextlib.ExitStack() as stack:
        relays = started(stack, exe, 3, echo.port)
        haproxy = behind(stack, relays, "send-proxy-v2 check port {metrics} inter 200ms"
                                        " fall 1 rise 1")
        sources = [client_address(n) for n in range(2, 11)]
        for source in sources:
            with connect_from(source, haproxy.port) as client:
                echoed(client, f"from {source}".encode())
        for relay in relays:
            # The log line of the last one may follow its echo by a moment.
            wait_until(lambda r=relay: len(r.clients()) >= 3, PATIENCE)
        seen = [relay.clients() for relay in relays]
        if any(len(clients) != 3 for clients in seen) or sorted(sum(seen, [])) != sorted(sources):
            raise Failure(f"nine clients from {sources} spread over three relays as {seen}")

        held_source = client_address(11)
        with connect_from(held_source, haproxy.port) as held:
            echoed(held, b"held")
            draining = wait_until(
                lambda: next((r for r in relays if held_source in r.clients()), None), PATIENCE)
            if draining is None:
                raise Failure("no relay logged the held client")
            others = [r for r in relays if r is not draining]
            name = f"r{relays.index(draining)}"
            before = {id(r): len(r.clients()) for r in relays}
            draining.process.send_signal(signal.SIGTERM)
            wait_for_status(draining.ready_url, 503, draining.process, PATIENCE)
            wait_for(rf"Server relays/{name} is DOWN", haproxy.log.name, haproxy.process, PATIENCE)
            for n in range(2, 8):
                with connect_from(client_address(n), haproxy.port) as client:
                    echoed(client, b"after the drain began")
            wait_until(lambda: sum(len(r.clients()) - before[id(r)] for r in others) == 6,
                       PATIENCE)
            if [len(r.clients()) - before[id(r)] for r in others] != [3, 3] \
                    or len(draining.clients()) != before[id(draining)]:
                raise Failure("six new clients did not land three each on the other relays")
            echoed(held, b"still relayed while draining")
        if draining.process.wait(timeout=PATIENCE) != 0:
            raise Failure(f"the drained relay exited with {draining.process.returncode}")


def check_allow_v1(exe, echo):
    """v1 to one relay that admits 127.0.0.2 and 127.0.0.3 only."""
    with contextlib.ExitStack() as stack:
        relays = started(stack, exe, 1, echo.port, "--allow", "127.0.0.2/32",
                         "--allow", "127.0.0.3/32")
        haproxy = behind(stack, relays, "send-proxy")
        with connect_from(client_address(4), haproxy.port) as stranger:
            if (reply := answer(stranger, b"let me in")) != b"":
                raise Failure(f"a client outside --allow got {reply!r}")
        wait_for(r"event=refused client=127\.0\.0\.4:\d+ reason=not_allowed",
                 relays[0].log.name, relays[0].process, PATIENCE)
        with connect_from(client_address(2), haproxy.port) as admitted:
            echoed(admitted, b"admitted")
        wait_until(relays[0].clients, PATIENCE)
        if relays[0].clients() != [client_address(2)]:
            raise Failure(f"opened for {relays[0].clients()}")


def check_cap_and_send_proxy(exe):
    """v2 to one relay at the default cap (40 per address, 50 clients), which
    sends v2 on to a target that reads it."""
    target = ProxyV2Echo()
    try:
        with contextlib.ExitStack() as stack:
            relays = started(stack, exe, 1, target.port, "--send-proxy", "v2")
            haproxy = behind(stack, relays, "send-proxy-v2")
            held = []
            stack.callback(lambda: [client.close() for client in held])
            replies = []
            for _ in range(41):
                held.append(connect_from(client_address(2), haproxy.port))
                replies.append(answer(held[-1], b"x"))
            if sorted(replies) != sorted([b"x"] * 40 + [REFUSAL]):
                raise Failure(f"41 clients from one address got {replies}")
            wait_for(r"event=refused client=127\.0\.0\.2:\d+ reason=address_limit",
                     relays[0].log.name, relays[0].process, PATIENCE)
            others = [client_address(n) for n in range(3, 13)]
            for source in others:
                held.append(connect_from(source, haproxy.port))
                echoed(held[-1], source.encode())
            with target.lock:
                sources = sorted(target.sources)
            if sources != sorted([client_address(2)] * 40 + others):
                raise Failure(f"the target read the clients as {sources}")
    finally:
        target.close()


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: haproxy_balancer_test.py RELAY_EXE")
    if shutil.which("haproxy") is None:
        print("skipped: haproxy is not installed")
        sys.exit(77)
    exe = sys.argv[1]
    echo = EchoServer()
    try:
        check_balanced_and_drain(exe, echo)
        check_allow_v1(exe, echo)
        check_cap_and_send_proxy(exe)
    except (Failure, OSError) as failure:  # OSError: a socket timed out or was refused
        sys.exit(f"FAILED: {failure!r}")
    finally:
        echo.close()
    print("balanced over three relays with the real clients logged; drained behind checks;"
          " --allow and the per-address cap judge the real client; --send-proxy v2 names it")


if __name__ == "__main__":
    main()
