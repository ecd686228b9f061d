#!/usr/bin/python3
"""The Kubernetes manifests and the Containerfile against each other and the
program: they parse, every port, path and file name one names is the one the
others and the relay use, the grace period covers the preStop sleep, the
drain and the final close, the key file reaches the relay with an owner and
mode its check takes, the ConfigMap's relay.ini passes --check-config, and
the probes' paths answer 200 on a running relay.
Usage: check_manifests.py SOURCE_DIR RELAY_EXE"""
import configparser
import json
import os
import re
import shlex
import stat
import subprocess
import sys
import tempfile

import yaml

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from loopback import http_status, logged_port  # noqa: E402

FINAL_CLOSE = 5  # seconds the relay waits for the last close after DrainTimeout
PATIENCE = 10  # seconds


class Mismatch(Exception):
    pass


def same(what, *values):
    if any(value != values[0] for value in values):
        raise Mismatch(f"{what}: {values}")


def require(condition, what):
    if not condition:
        raise Mismatch(what)


def manifests(folder):
    """Every document of every file, by kind."""
    found = {}
    for name in sorted(os.listdir(folder)):
        if name.endswith(".yaml"):
            with open(os.path.join(folder, name), encoding="utf-8") as file:
                for document in yaml.safe_load_all(file):
                    require(document["kind"] not in found, f"two {document['kind']}s")
                    found[document["kind"]] = document
    require(set(found) == {"Deployment", "Service", "ConfigMap", "Secret"}, f"kinds {set(found)}")
    return found


def containerfile(path):
    """The instructions that matter here, by name (each once, continuations joined)."""
    with open(path, encoding="utf-8") as file:
        text = re.sub(r"\\\n", " ", file.read())
    lines = [line.strip() for line in text.splitlines()]
    instructions = {}
    for line in lines:
        if line and not line.startswith("#"):
            word, _, rest = line.partition(" ")
            instructions.setdefault(word, []).append(rest.strip())
    return instructions


def option(arguments, name):
    return arguments[arguments.index(name) + 1]


def mount_path(container, volume):
    (path,) = [m["mountPath"] for m in container["volumeMounts"] if m["name"] == volume]
    return path


def volume_of(container, path):
    """The volume mounted at the folder holding path, and the file's name in it."""
    folder, name = os.path.split(path)
    (volume,) = [m["name"] for m in container["volumeMounts"] if m["mountPath"] == folder]
    return volume, name


def relay_ini(config_map):
    parser = configparser.ConfigParser(comment_prefixes=(";",), interpolation=None)
    parser.optionxform = str
    parser.read_string(config_map["data"]["relay.ini"])
    return parser["Vorlane"]


def check_image_and_pod(image, pod, config_map, secret, service):
    by_name = {c["name"]: c for c in pod["containers"] + pod["initContainers"]}
    relay, copier = by_name["relay"], by_name["link-key"]
    volumes = {v["name"]: v for v in pod["volumes"]}
    ini = relay_ini(config_map)

    # Config and key paths: the image's default command, the pod's and the volumes'.
    cmd = json.loads(image["CMD"][0])
    args = relay["args"]
    same("config path", option(cmd, "--config"), option(args, "--config"), "/etc/vorlane/relay.ini")
    same("key path", option(cmd, "--key-file"), option(args, "--key-file"))
    volume, name = volume_of(relay, option(args, "--config"))
    same("ConfigMap", volumes[volume]["configMap"]["name"], config_map["metadata"]["name"])
    same("ConfigMap item", [(i["key"], i["path"]) for i in volumes[volume]["configMap"]["items"]],
         [("relay.ini", name)])

    # The key: the Secret's file, copied by the init container into the
    # volume the relay reads, as the relay's user's file that no one else may read.
    key_volume, key_name = volume_of(relay, option(args, "--key-file"))
    require("emptyDir" in volumes[key_volume], "the key volume is not the copy's")
    source, target = copier["command"][-2:]
    same("copied key", target, option(args, "--key-file"))
    same("copy into", volume_of(copier, target)[0], key_volume)
    secret_volume, secret_name = volume_of(copier, source)
    same("Secret", volumes[secret_volume]["secret"]["secretName"], secret["metadata"]["name"])
    same("Secret item", [(i["key"], i["path"]) for i in volumes[secret_volume]["secret"]["items"]],
         [(key_name, secret_name)], [(k, k) for k in secret["stringData"]])
    context = pod["securityContext"]
    user, group = image["USER"][0].split(":")
    same("relay user", str(context["runAsUser"]), user, option(copier["command"], "-o"))
    same("relay group", str(context["runAsGroup"]), group, option(copier["command"], "-g"))
    require(context["runAsUser"] != 0 and context["runAsNonRoot"], "the relay runs as root")
    require(int(option(copier["command"], "-m"), 8) & 0o077 == 0, "the key copy is not private")
    require("fsGroup" not in context, "fsGroup makes the key file group-readable")
    require(copier["securityContext"]["capabilities"]["add"] == ["CHOWN", "FOWNER"],
            "the copy's capabilities")
    require(relay["securityContext"]["readOnlyRootFilesystem"], "a writable root file system")

    # Ports: the image's, the config's, the pod's and the Service's.
    ports = {p["name"]: p["containerPort"] for p in relay["ports"]}
    exposed = sorted(int(p.split("/")[0]) for p in image["EXPOSE"][0].split())
    same("exposed ports", exposed, sorted(ports.values()))
    same("relay port", ports["relay"], int(ini["LocalListenPort"]))
    same("metrics port", ports["metrics"], int(ini["Metrics"].rpartition(":")[2]))
    require(ini["Metrics"].startswith("0.0.0.0:"), "the kubelet cannot reach loopback metrics")
    same("Service port", [p["targetPort"] for p in service["spec"]["ports"]], ["relay"])
    probes = {kind: relay[kind]["httpGet"] for kind in ("readinessProbe", "livenessProbe")}
    same("probe ports", *[probe["port"] for probe in probes.values()], "metrics")
    same("readiness path", probes["readinessProbe"]["path"], "/ready")
    same("liveness path", probes["livenessProbe"]["path"], "/live")

    # A stop: preStop's sleep, then the drain and the final close.
    sleep = relay["lifecycle"]["preStop"]["exec"]["command"]
    require(os.path.basename(sleep[0]) == "sleep", f"preStop {sleep}")
    needed = int(sleep[1]) + int(ini["DrainTimeout"]) + FINAL_CLOSE
    require(pod["terminationGracePeriodSeconds"] > needed,
            f"grace {pod['terminationGracePeriodSeconds']} s, the stop takes {needed} s")
    same("stop signal", image["STOPSIGNAL"], ["SIGTERM"])
    same("base", image["ARG"][0], "BASE_IMAGE=debian:bookworm-slim")
    same("FROM", image["FROM"], ["${BASE_IMAGE}"])


def check_config(relay_exe, config_map, folder):
    """The ConfigMap's relay.ini with a key file as the pod gives it."""
    ini = os.path.join(folder, "relay.ini")
    with open(ini, "w", encoding="utf-8") as file:
        file.write(config_map["data"]["relay.ini"])
    key = os.path.join(folder, "link.key")
    with open(key, "w", encoding="utf-8") as file:
        file.write(subprocess.run([relay_exe, "--generate-key"], check=True, capture_output=True,
                                  text=True).stdout)
    os.chmod(key, stat.S_IRUSR)
    checked = subprocess.run([relay_exe, "--check-config", "--config", ini, "--key-file", key],
                             capture_output=True, text=True, timeout=PATIENCE)
    require(checked.returncode == 0, f"--check-config: {checked.stdout}{checked.stderr}")
    return ini, key


def check_probe_paths(relay_exe, pod, ini, key, folder):
    """The probes' paths on a relay run with the ConfigMap, on ports of its own."""
    (relay,) = [c for c in pod["containers"] if c["name"] == "relay"]
    log_path = os.path.join(folder, "relay.log")
    with open(log_path, "w", encoding="utf-8") as log:
        process = subprocess.Popen([relay_exe, "--config", ini, "--key-file", key, "--listen", "0",
                                    "--metrics", "127.0.0.1:0"], stdout=log, stderr=log)
    try:
        port = logged_port(log_path, process, "metrics", PATIENCE)
        for kind in ("readinessProbe", "livenessProbe"):
            path = relay[kind]["httpGet"]["path"]
            same(f"{kind} {path}", http_status(f"http://127.0.0.1:{port}{path}"), 200)
    finally:
        process.terminate()
        process.wait(timeout=PATIENCE + 20)


def main():
    source, relay_exe = sys.argv[1:3]
    found = manifests(os.path.join(source, "packaging", "kubernetes"))
    image = containerfile(os.path.join(source, "packaging", "container", "Containerfile"))
    pod = found["Deployment"]["spec"]["template"]["spec"]
    labels = found["Deployment"]["spec"]["template"]["metadata"]["labels"]
    same("selectors", found["Deployment"]["spec"]["selector"]["matchLabels"], labels,
         found["Service"]["spec"]["selector"])
    try:
        check_image_and_pod(image, pod, found["ConfigMap"], found["Secret"], found["Service"])
        with tempfile.TemporaryDirectory() as folder:
            ini, key = check_config(relay_exe, found["ConfigMap"], folder)
            check_probe_paths(relay_exe, pod, ini, key, folder)
    except Mismatch as mismatch:
        sys.exit(f"mismatch: {mismatch}")
    print("manifests and Containerfile agree with each other and the relay: "
          + shlex.join(json.loads(image["CMD"][0])))


if __name__ == "__main__":
    main()
