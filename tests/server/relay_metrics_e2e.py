#!/usr/bin/python3
"""vorlane-relay --metrics end to end, on each engine: the endpoint answers
while the relay listens, a relayed connection shows in the counters scraped
after it, a second relay on the same metrics port exits 1, /ready answers 200
until a stop request and 503 while a held connection drains, /live 200
throughout, and the relay ends with 0 once the connection closes.
Usage: relay_metrics_e2e.py [--wine WINE_RUN STATE_DIR] RELAY_EXE
With --wine the Windows relay runs under Wine, which turns SIGINT into the
console's Ctrl+C and ends a program outright on SIGTERM."""
import argparse
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from loopback import (EchoServer, Failure, echoed, http_status, logged_port,  # noqa: E402
                      round_trip, wait_for_status, wait_until)
from scrape_metrics import ScrapeError, key, scrape  # noqa: E402

PATIENCE = 10  # seconds, after the relay has started


def wait_for_scrape(url, relay, condition, patience=PATIENCE):
    """The first scrape that meets the condition; fails after `patience` seconds."""
    last = None

    def met():
        nonlocal last
        try:
            last = scrape(url, timeout=2)
            return last if condition(last) else None
        except (ScrapeError, OSError):
            return None
    if (samples := wait_until(met, patience, relay)) is not None:
        return samples
    if relay.poll() is not None:
        sys.exit(f"the relay exited with {relay.returncode}")
    sys.exit(f"no scrape as expected; the last: {last}")


def stop_while_held(port, metrics_url, relay, stop_signal):
    """Stops the relay with a relayed connection open: the balancer's paths
    while it drains, then the exit once the connection closes."""
    try:
        for path in ("/ready", "/live"):
            wait_for_status(metrics_url + path, 200, relay, PATIENCE)
        with socket.create_connection(("127.0.0.1", port), timeout=PATIENCE) as held:
            echoed(held, b"held through the drain")
            relay.send_signal(stop_signal)
            wait_for_status(metrics_url + "/ready", 503, relay, PATIENCE)
            if http_status(metrics_url + "/live") != 200:
                sys.exit("/live stopped answering 200 while the relay drains")
            echoed(held, b"still relayed while draining")
    except Failure as failure:
        sys.exit(str(failure))
    if relay.wait(timeout=PATIENCE + 10) != 0:
        sys.exit(f"the relay exited with {relay.returncode} after {stop_signal.name}")


def relay_through(port, payload):
    reply = round_trip(port, payload, PATIENCE)
    if reply != payload:
        sys.exit(f"relayed {len(reply)} of {len(payload)} bytes")


def closed(samples):
    return sum(v for (name, _), v in samples.items()
               if name == "vorlane_connections_closed_total")


def expect(samples, expected):
    wrong = {k: samples.get(k) for k, v in expected.items() if samples.get(k) != v}
    if wrong:
        sys.exit(f"expected {expected}, found {wrong}")


def command_line():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", nargs=2, metavar=("WINE_RUN", "STATE_DIR"), default=[])
    parser.add_argument("relay")
    arguments = parser.parse_args()
    return arguments.wine + [arguments.relay], bool(arguments.wine)


def expect_metrics_port_taken(run_relay, metrics_port, patience):
    taken = subprocess.run(run_relay + ["--listen", "0", "--metrics", f"127.0.0.1:{metrics_port}"],
                           capture_output=True, text=True, timeout=patience)
    if taken.returncode != 1 or "level=error event=metrics_failed" not in taken.stderr:
        sys.exit(f"a second relay on the metrics port: exit {taken.returncode}, {taken.stderr!r}")


def check_engine(engine, run_relay, under_wine):
    run_relay = run_relay + ["--engine", engine]
    # A Wine start takes seconds; its stop request is Ctrl+C.
    start_patience = 60 if under_wine else PATIENCE
    stop_signal = signal.SIGINT if under_wine else signal.SIGTERM
    echo = EchoServer()
    payload = bytes(range(256)) * 20  # 5120 bytes
    with tempfile.NamedTemporaryFile() as log:
        # Both on ports the system picks, which the log names.
        relay = subprocess.Popen(
            run_relay + ["--listen", "0", "--target-port", str(echo.port),
                         "--metrics", "127.0.0.1:0", "--drain-timeout", "30"],
            stdout=log, stderr=subprocess.STDOUT)
        try:
            port = logged_port(log.name, relay, "listening", start_patience)
            metrics_port = logged_port(log.name, relay, "metrics", start_patience)
            base = f"http://127.0.0.1:{metrics_port}"
            url = base + "/metrics"
            before = wait_for_scrape(url, relay,
                                     lambda s: s.get(key("vorlane_listening")) == 1,
                                     start_patience)
            expect(before, {key("vorlane_connections_accepted_total"): 0,
                            key("vorlane_connections_open"): 0,
                            key("vorlane_bytes_total", direction="up"): 0,
                            key("vorlane_bytes_total", direction="down"): 0})
            versions = [dict(labels)["version"] for (name, labels) in before
                        if name == "vorlane_build_info"]
            if len(versions) != 1 or not re.fullmatch(r"\d+\.\d+\.\d+", versions[0]):
                sys.exit(f"build info versions {versions}")

            relay_through(port, payload)
            # The threaded engine reports a close from the last pump to let
            # go, a moment before that pump gives back its share.
            after = wait_for_scrape(url, relay, lambda s: closed(s) == 1
                                    and s.get(key("vorlane_relay_shares")) == 0)
            expect(after, {key("vorlane_connections_accepted_total"): 1,
                           key("vorlane_connections_open"): 0,
                           key("vorlane_relay_shares"): 0,
                           key("vorlane_bytes_total", direction="up"): len(payload),
                           key("vorlane_bytes_total", direction="down"): len(payload),
                           key("vorlane_connect_failures_total"): 0,
                           key("vorlane_listening"): 1})
            ended_in_order = sum(after[key("vorlane_connections_closed_total", reason=r)]
                                 for r in ("client_closed", "target_closed"))
            if ended_in_order != 1:
                sys.exit(f"closed by {after}")

            expect_metrics_port_taken(run_relay, metrics_port, start_patience)

            stop_while_held(port, base, relay, stop_signal)
        finally:
            if relay.poll() is None:
                relay.kill()
                relay.wait(timeout=PATIENCE)
            echo.close()
            log.seek(0)
            sys.stdout.write(log.read().decode("utf-8", "replace"))


def main():
    run_relay, under_wine = command_line()
    for engine in ("events", "threads"):
        print(f"{engine} engine:")
        check_engine(engine, run_relay, under_wine)
    print("metrics scraped before and after a relayed connection; a taken metrics port exits 1;"
          " /ready 503 and /live 200 while draining")


if __name__ == "__main__":
    main()
