#!/usr/bin/env python3
"""vorlane-relay.exe as a service of Wine's service control manager: a config
that does not check is not installed, a second install of a name is refused,
the service starts (RUNNING once it listens; its log beside the config file,
where the listening line names the port it took), relays, reloads on
paramchange, and a stop with a live connection drains it (STOP_PENDING with
its checkpoint moving on, the connection still relaying) and ends STOPPED with
exit code 0 once the client leaves. A start that fails ends STOPPED with the
relay's exit code as the service's own, its reason in the log. It is removed
in any case.
Usage: wine_relay_service.py WINE_RUN STATE_DIR RELAY_EXE CONTROL_TOOL"""
import os
import re
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from loopback import PATIENCE, EchoServer, Failure, echoed, read, wait_for  # noqa: E402

# Longer than the test needs: the drain ends when the client leaves.
DRAIN = 40
CONFIG = """[Vorlane]
LocalListenPort=0
DestPort={target}
ConnectionLimit={limit}
DrainTimeout={drain}
"""


class Service:
    """The service manager's side: the process it runs is not ours to poll."""

    @staticmethod
    def poll():
        return None


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def run(command):
    return subprocess.run(command, capture_output=True, text=True, timeout=PATIENCE * 3)


def expect(result, code, text, what):
    said = result.stdout + result.stderr
    if result.returncode != code or text not in said:
        raise Failure(f"{what}: exit {result.returncode}, not {code} with {text!r}:\n{said}")
    return said


def write_config(path, target, limit):
    with open(path, "w") as file:
        file.write(CONFIG.format(target=target, limit=limit, drain=DRAIN))


def check_refusals(relay, folder, name, config):
    """A second install of the name, and a config that would not run."""
    expect(run(relay + ["--install-service", name, "--config", config]), 1,
           "a service of that name exists already", "second install")
    broken = os.path.join(folder, "broken.ini")
    with open(broken, "w") as file:
        file.write("[Vorlane]\nLocalListenPort=abc\n")
    other = name + "b"
    expect(run(relay + ["--install-service", other, "--config", windows_path(broken)]), 2,
           "LocalListenPort", "install with a broken config")
    expect(run(relay + ["--uninstall-service", other]), 1, "no service of that name",
           "removing what a broken config did not install")


def check_stop_drains(tool, name, log, client, folder):
    watched = os.path.join(folder, "watch")
    with open(watched, "wb") as out:
        watch = subprocess.Popen(tool + ["watch", name], stdout=out, stderr=subprocess.STDOUT)
    try:
        expect(run(tool + ["control", name, "stop"]), 0, "state=", "stop")
        wait_for(rf"level=info event=stopping live=1 drain_timeout={DRAIN}$", log, Service)
        # Two reports while it drains: the checkpoint moves on, with a wait hint.
        wait_for(r"^state=STOP_PENDING checkpoint=\d+ wait_hint=[1-9]\d* .*\n"
                 r"(?:.*\n)*state=STOP_PENDING checkpoint=\d+ wait_hint=[1-9]", watched, watch)
        echoed(client, b"while draining")
        client.close()
        code = watch.wait(timeout=PATIENCE * 2)
    finally:
        if watch.poll() is None:
            watch.kill()
            watch.wait(timeout=30)
    statuses = read(watched)
    if code != 0 or not re.search(r"^state=STOPPED .*exit=0 ", statuses, re.M):
        raise Failure(f"after the drain: watch exit {code}\n{statuses}")
    if "level=info event=stopped drained=all" not in read(log):
        raise Failure(f"the drain did not finish:\n{read(log)}")


def check_failed_starts(tool, name, config_path, log, echo_port):
    """The relay's exit code becomes the service's, and the log says why."""
    failures = [
        ("a config mistake", "[Vorlane]\nConnectionLimit=ten\n", 2,
         r"level=error event=config_failed error=.*ConnectionLimit"),
        # The echo server holds the port: the relay cannot listen.
        ("a taken port", f"[Vorlane]\nLocalListenPort={echo_port}\n", 1,
         rf"level=error event=start_failed port={echo_port} "),
    ]
    for what, config, code, line in failures:
        with open(config_path, "w") as file:
            file.write(config)
        started = run(tool + ["start", name])
        if not re.search(rf"^state=STOPPED .*exit=1066 specific={code}$", started.stdout, re.M):
            raise Failure(f"a start with {what}: exit {started.returncode}\n{started.stdout}")
        wait_for(line, log, Service)


def check_service(relay, tool, folder, name, echo_port):
    config_path = os.path.join(folder, "office.ini")
    log = os.path.join(folder, "office.log")
    write_config(config_path, echo_port, 100)
    config = windows_path(config_path)
    installed = expect(run(relay + ["--install-service", name, "--config", config]), 0,
                       "installed the service", "install")
    if f'--service "{name}" --config "{config}"' not in installed:
        raise Failure(f"the service's command line: {installed}")
    check_refusals(relay, folder, name, config)

    expect(run(tool + ["start", name]), 0, "state=RUNNING", "start")
    port = int(wait_for(r"level=info event=listening .*\bport=(\d+)\b", log, Service).group(1))
    with socket.create_connection(("127.0.0.1", port), timeout=PATIENCE) as client:
        echoed(client, b"through the service")

    write_config(config_path, echo_port, 60)
    expect(run(tool + ["control", name, "paramchange"]), 0, "state=RUNNING", "paramchange")
    wait_for(r'level=info event=reload .*listener=kept changed="ConnectionLimit=60"$', log,
             Service)

    client = socket.create_connection(("127.0.0.1", port), timeout=PATIENCE)
    try:
        echoed(client, b"after the reload")
        check_stop_drains(tool, name, log, client, folder)
    finally:
        client.close()
    check_failed_starts(tool, name, config_path, log, echo_port)


def main():
    wine_run, state, relay_exe, tool_exe = sys.argv[1:5]
    relay = [wine_run, state, relay_exe]
    tool = [wine_run, state, tool_exe]
    name = f"VorlaneTest{os.getpid()}"
    echo = EchoServer()
    # Wine ends its services when no other program runs in the prefix.
    held = tempfile.NamedTemporaryFile(prefix="hold")
    hold = subprocess.Popen(tool + ["hold"], stdin=subprocess.PIPE, stdout=held,
                            stderr=subprocess.STDOUT)
    try:
        wait_for(r"^holding$", held.name, hold)
        with tempfile.TemporaryDirectory() as folder:
            try:
                check_service(relay, tool, folder, name, echo.port)
            finally:
                removed = run(relay + ["--uninstall-service", name])
            expect(removed, 0, "stopped and removed the service", "uninstall")
            expect(run(relay + ["--uninstall-service", name]), 1, "no service of that name",
                   "second uninstall")
    except (Failure, OSError, subprocess.TimeoutExpired) as error:
        sys.exit(str(error))
    finally:
        echo.close()
        hold.stdin.close()
        try:
            hold.wait(timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            hold.kill()
            hold.wait(timeout=30)
        held.close()
    print("installed, refused twice, started, relayed, reloaded, drained on stop, failed starts "
          "told, removed")


if __name__ == "__main__":
    main()
