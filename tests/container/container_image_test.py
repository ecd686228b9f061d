#!/usr/bin/python3
"""The relay's image, built from the package on a Debian base made here, and
run under podman as the Kubernetes manifests run it: the init container's
copy makes a key file the relay takes, the ConfigMap's relay.ini passes
--check-config inside the image with the key shown as set and never printed,
a key file others may read is refused, and the image as the sealed link's
server end, behind a native client-mode relay, relays a round trip to a
loopback echo server as a user other than root; on `podman stop` /ready
answers 503 and /live 200 while a held connection drains, and the relay ends
with 0 once it closes. Skipped (77) where no container runtime works.
Usage: container_image_test.py SOURCE_DIR DEB RELAY_EXE"""
import os
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import time

import yaml

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from loopback import (EchoServer, Failure, echoed, http_status, logged_port,  # noqa: E402
                      wait_for_status)

SKIPPED = 77
BASE = "localhost/vorlane-base:bookworm"
IMAGE = "localhost/vorlane-relay:test"
PATIENCE = 20  # seconds, for a container to start or answer
DRAIN = 30  # seconds the relay under test may drain
# Rootful podman with runc and limits this machine allows (see containers.conf).
ENV = dict(os.environ, CONTAINERS_CONF=os.path.join(HERE, "containers.conf"))
# The tests talk to 127.0.0.1 alone: the containers share the host's network.
RUN = ["run", "--network", "host", "--pull", "never"]


def skip(reason):
    print(f"skipped: {reason}")
    sys.exit(SKIPPED)


def podman(*args, timeout=PATIENCE, check=True):
    done = subprocess.run(["podman", *args], env=ENV, capture_output=True, text=True,
                          timeout=timeout)
    if check and done.returncode != 0:
        raise Failure(f"podman {' '.join(args)}: exit {done.returncode}\n{done.stderr}")
    return done


def timed(what, action):
    start = time.monotonic()
    result = action()
    print(f"{what}: {time.monotonic() - start:.0f} s")
    return result


def base_image():
    """Debian's own packages as the base; made once and kept, as no registry is reached."""
    if podman("image", "exists", BASE, check=False).returncode == 0:
        return
    if shutil.which("mmdebstrap") is None:
        skip("mmdebstrap is not installed to make the base image")
    with subprocess.Popen(["mmdebstrap", "--variant=minbase", "--quiet", "bookworm", "-"],
                          stdout=subprocess.PIPE) as tar:
        imported = subprocess.run(["podman", "import", "-", BASE], stdin=tar.stdout, env=ENV,
                                  capture_output=True, text=True, timeout=400)
    if tar.returncode != 0 or imported.returncode != 0:
        raise Failure(f"base image: mmdebstrap {tar.returncode}, import {imported.stderr}")


def runtime_works():
    ran = podman(*RUN, "--rm", BASE, "true", check=False)
    if ran.returncode != 0:
        lines = ran.stderr.strip().splitlines() or ["no reason given"]
        skip(f"no container runtime works here: {lines[-1]}")


def build_image(source, deb, folder):
    context = os.path.join(folder, "context")
    os.mkdir(context)
    shutil.copy(deb, os.path.join(context, "vorlane-relay.deb"))
    podman("build", "--pull=never", "--network", "host", "--build-arg", f"BASE_IMAGE={BASE}",
           "-f", os.path.join(source, "packaging", "container", "Containerfile"), "-t", IMAGE,
           context, timeout=400)


def manifests(source):
    folder = os.path.join(source, "packaging", "kubernetes")
    with open(os.path.join(folder, "deployment.yaml"), encoding="utf-8") as file:
        pod = yaml.safe_load(file)["spec"]["template"]["spec"]
    with open(os.path.join(folder, "configmap.yaml"), encoding="utf-8") as file:
        ini = yaml.safe_load(file)["data"]["relay.ini"]
    return pod, ini


def write(path, text, mode):
    with open(path, "w", encoding="utf-8") as file:
        file.write(text)
    os.chmod(path, mode)


def copy_key_as_pod_does(pod, key_text, folder):
    """The init container's command on a root-owned 0400 file, as a Secret
    volume has it; the copy lands in a folder standing for the memory volume."""
    (copier,) = pod["initContainers"]
    secret = os.path.join(folder, "secret")
    copied = os.path.join(folder, "copied")
    os.mkdir(secret)
    os.mkdir(copied)
    os.chmod(copied, 0o777)  # as an emptyDir
    write(os.path.join(secret, "link.key"), key_text, 0o400)
    source, target = copier["command"][-2:]
    caps = copier["securityContext"]["capabilities"]
    podman(*RUN, "--rm", "--user", "0", "--read-only", "--cap-drop", ",".join(caps["drop"]),
           "--cap-add", ",".join(caps["add"]), "-v", f"{secret}:{os.path.dirname(source)}:ro",
           "-v", f"{copied}:{os.path.dirname(target)}", "--entrypoint", copier["command"][0],
           IMAGE, *copier["command"][1:])
    key = os.path.join(copied, "link.key")
    status = os.stat(key)
    user = pod["securityContext"]["runAsUser"]
    if (status.st_uid, stat.S_IMODE(status.st_mode)) != (user, 0o400):
        raise Failure(f"the copy is {status.st_uid} {oct(status.st_mode)}, not {user} 0400")
    return copied


def mounts(ini, key_folder):
    return ["-v", f"{ini}:/etc/vorlane/relay.ini:ro", "-v", f"{key_folder}:/run/secrets:ro"]


def check_config_inside(ini, key_folder, key_text, folder):
    checked = podman(*RUN, "--rm", *mounts(ini, key_folder), IMAGE, "--check-config", "--config",
                     "/etc/vorlane/relay.ini", "--key-file", "/run/secrets/link.key",
                     check=False)
    said = checked.stdout + checked.stderr
    if checked.returncode != 0 or "LinkKey=(set, not shown)" not in said:
        raise Failure(f"--check-config in the image: exit {checked.returncode}\n{said}")
    if key_text.strip() in said:
        raise Failure("--check-config printed the key")
    # As a Secret with fsGroup would give it: the group may read it.
    loose = os.path.join(folder, "loose")
    os.mkdir(loose)
    shutil.copy(os.path.join(key_folder, "link.key"), loose)
    os.chown(os.path.join(loose, "link.key"), *os.stat(os.path.join(key_folder, "link.key"))[4:6])
    os.chmod(os.path.join(loose, "link.key"), 0o440)
    refused = podman(*RUN, "--rm", *mounts(ini, loose), IMAGE, "--check-config", "--config",
                     "/etc/vorlane/relay.ini", "--key-file", "/run/secrets/link.key",
                     check=False)
    if refused.returncode != 2 or "others can read it" not in refused.stderr:
        raise Failure(f"a group-readable key: exit {refused.returncode}\n{refused.stderr}")


def running_user(container):
    pid = podman("inspect", "-f", "{{.State.Pid}}", container).stdout.strip()
    with open(f"/proc/{pid}/status", encoding="utf-8") as file:
        (uids,) = [line.split()[1:] for line in file if line.startswith("Uid:")]
    return set(uids)


def relay_and_drain(relay_exe, ini, key_folder, key, user, folder):
    """The image as the sealed server end behind a native client-mode relay."""
    echo = EchoServer()
    cid_file = os.path.join(folder, "cid")
    server_log = os.path.join(folder, "server.log")
    client_log = os.path.join(folder, "client.log")
    server = client = container = None
    try:
        with open(server_log, "w", encoding="utf-8") as log:
            server = subprocess.Popen(
                ["podman", *RUN, "--cidfile", cid_file, *mounts(ini, key_folder), IMAGE,
                 "--config", "/etc/vorlane/relay.ini", "--key-file", "/run/secrets/link.key",
                 "--bind", "127.0.0.1", "--listen", "0", "--target", "127.0.0.1",
                 "--target-port", str(echo.port), "--metrics", "127.0.0.1:0",
                 "--drain-timeout", str(DRAIN)], env=ENV, stdout=log, stderr=log)
        server_port = logged_port(server_log, server, "listening", PATIENCE)
        metrics = f"http://127.0.0.1:{logged_port(server_log, server, 'metrics', PATIENCE)}"
        with open(cid_file, encoding="utf-8") as file:
            container = file.read().strip()
        with open(client_log, "w", encoding="utf-8") as log:
            client = subprocess.Popen(
                [relay_exe, "--bind", "127.0.0.1", "--listen", "0", "--target", "127.0.0.1",
                 "--target-port", str(server_port), "--encode", "client", "--key-file", key],
                stdout=log, stderr=log)
        client_port = logged_port(client_log, client, "listening", PATIENCE)

        users = running_user(container)
        if users != {str(user)}:
            raise Failure(f"the relay runs as {users}, not {user}")
        for path in ("/ready", "/live"):
            wait_for_status(metrics + path, 200, server, PATIENCE)
        with socket.create_connection(("127.0.0.1", client_port), timeout=PATIENCE) as held:
            echoed(held, b"sealed round trip through the image " + os.urandom(16).hex().encode())
            stop = subprocess.Popen(["podman", "stop", "--time", str(DRAIN + 10), container],
                                    env=ENV, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            wait_for_status(metrics + "/ready", 503, server, PATIENCE)
            if http_status(metrics + "/live") != 200:
                raise Failure("/live stopped answering 200 during the drain")
            echoed(held, b"still relayed while draining")
        stop.wait(timeout=DRAIN + 20)
        if server.wait(timeout=PATIENCE) != 0:
            raise Failure(f"the relay in the image ended with {server.returncode}")
        with open(server_log, encoding="utf-8") as file:
            if "event=stopped drained=all" not in file.read():
                raise Failure("the drain did not finish with every connection")
        print(f"ran as uid {user}; a sealed round trip, then 503 on /ready while it drained")
    finally:
        for process in (client, server):
            if process is not None and process.poll() is None:
                process.terminate()
                process.wait(timeout=PATIENCE + DRAIN)
        if container:
            podman("rm", "--force", "--time", "0", container, check=False)
        echo.close()
        for log in (server_log, client_log):
            if os.path.exists(log):
                with open(log, encoding="utf-8") as file:
                    sys.stdout.write(file.read())


def main():
    source, deb, relay_exe = sys.argv[1:4]
    if shutil.which("podman") is None:
        skip("podman is not installed")
    if os.geteuid() != 0:
        skip("the tests run podman as root")
    pod, ini_text = manifests(source)
    with tempfile.TemporaryDirectory() as folder:
        os.chmod(folder, 0o755)  # the relay's user reads the config through it
        try:
            timed("base image", base_image)
            runtime_works()
            timed("relay image", lambda: build_image(source, deb, folder))
            ini = os.path.join(folder, "relay.ini")
            write(ini, ini_text, 0o644)
            key_text = subprocess.run([relay_exe, "--generate-key"], check=True,
                                      capture_output=True, text=True).stdout
            native_key = os.path.join(folder, "native.key")
            write(native_key, key_text, 0o600)
            key_folder = copy_key_as_pod_does(pod, key_text, folder)
            check_config_inside(ini, key_folder, key_text, folder)
            timed("relay and drain", lambda: relay_and_drain(
                relay_exe, ini, key_folder, native_key, pod["securityContext"]["runAsUser"],
                folder))
        except (Failure, subprocess.TimeoutExpired) as failure:
            sys.exit(f"failed: {failure}")
        finally:
            # Each run builds it anew; the base stays for the next run.
            podman("rmi", IMAGE, check=False)
    print("the image relays sealed as its own user, drains on stop, and takes the mounted key")


if __name__ == "__main__":
    main()
