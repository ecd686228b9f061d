"""What the Python tests share: loopback peers (an echo server, a check that a
payload comes back through a relay to it), the one polling wait, and reading a
program's log, including the port it says it listens on. Nothing here picks a
port to bind later: servers bind port 0 and the port is read back."""
import re
import socket
import subprocess
import threading
import time
import urllib.error
import urllib.request

PATIENCE = 60  # seconds; a Wine start alone takes a few
STEP = 0.1  # seconds between polls


class Failure(Exception):
    pass


def wait_until(condition, patience=PATIENCE, process=None):
    """The first true answer of condition(), asked every STEP seconds; None
    once `patience` seconds pass or the process (when given) has ended. Bounded
    in polls too, should the clock stall."""
    deadline = time.monotonic() + patience
    for _ in range(int(patience / STEP) + 10):
        # Asked before the exit is checked, so what a process said just before it ended counts.
        if answer := condition():
            return answer
        if time.monotonic() >= deadline or (process is not None and process.poll() is not None):
            break
        time.sleep(STEP)
    return None


def stop(process, patience=PATIENCE):
    """Asks the process to end, and makes it once `patience` seconds pass."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=patience)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=patience)


def read(path):
    with open(path, encoding="latin-1") as file:
        return file.read()


def wait_for(pattern, path, process, patience=PATIENCE):
    """The first match of the pattern in the file, while the process runs."""
    match = wait_until(lambda: re.search(pattern, read(path), re.M), patience, process)
    if not match:
        raise Failure(f"no line matching {pattern!r}:\n{read(path)}")
    return match


def logged_port(path, process, event="listening", patience=PATIENCE):
    """The port a relay names on its first whole `event=EVENT ... port=N` line
    (listening, metrics), as with --listen 0 or --metrics 127.0.0.1:0."""
    return int(wait_for(rf" event={event}(?: [^\n]*?)? port=(\d+)[^\n]*\n", path, process,
                        patience).group(1))


def reply_to(client, payload):
    """What comes back on the connection for the payload, up to its length."""
    client.sendall(payload)
    reply = b""
    while len(reply) < len(payload) and (data := client.recv(65536)):
        reply += data
    return reply


def echoed(client, payload):
    """Fails unless the payload comes back on the connection."""
    reply = reply_to(client, payload)
    if reply != payload:
        raise Failure(f"relayed {reply!r}, not {payload!r}")


class EchoServer:
    """Sends every byte back, one thread per connection, on 127.0.0.1:port."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.listener.settimeout(0.2)
        self.port = self.listener.getsockname()[1]
        self.running = True
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while self.running:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                continue
            threading.Thread(target=self.echo, args=(connection,), daemon=True).start()

    def echo(self, connection):
        connection.settimeout(60)
        with connection:
            try:
                while self.running and (data := connection.recv(4096)):
                    connection.sendall(data)
            except OSError:
                pass

    def close(self):
        self.running = False
        self.thread.join(timeout=5)
        self.listener.close()


def round_trip(port, payload, timeout=60):
    """What comes back for the payload through 127.0.0.1:port."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as client:
        return reply_to(client, payload)


def http_status(url, timeout=2):
    """The status a GET of the url is answered with; None when nothing answers."""
    try:
        with urllib.request.urlopen(url, timeout=timeout) as answer:
            return answer.status
    except urllib.error.HTTPError as error:
        return error.code
    except OSError:
        return None


def wait_for_status(url, expected, process=None, patience=PATIENCE):
    """Fails unless a GET of the url is answered with `expected` in time."""
    if wait_until(lambda: http_status(url) == expected, patience, process) is None:
        raise Failure(f"{url} did not answer {expected} (last {http_status(url)})")
