#!/usr/bin/env python3
"""vorlane-relay.exe copied alone into an empty folder, under Wine: without a
link key it needs no DLL and relays; with a key and the DLLs missing, built
for the other processor or too old, it exits 2 with one line naming the files
and the folder they belong in; with the right DLLs beside it the key is taken.
Usage: wine_relay_alone.py WINE_RUN STATE_DIR RELAY_EXE BITS OTHER_DLL_DIR OLD_GCRYPT_DLL"""
import base64
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from loopback import PATIENCE, EchoServer, Failure, read, round_trip, wait_for  # noqa: E402

DLLS = ("libgcrypt-20.dll", "libgpg-error-0.dll")


def windows_path(folder):
    return "Z:" + folder.replace("/", "\\") + "\\"


def remedy(folder):
    return (f"A sealed link (LinkKey) needs libgcrypt-20.dll and libgpg-error-0.dll from the same "
            f"zip as vorlane-relay.exe, beside it in {windows_path(folder)}.")


def expect_exit(run, arguments, code, line):
    done = subprocess.run(run + arguments, capture_output=True, text=True, timeout=PATIENCE)
    if done.returncode != code or done.stderr != f"vorlane-relay: {line}\n" or done.stdout:
        raise Failure(f"{' '.join(arguments)}: exit {done.returncode}, stderr {done.stderr!r}, "
                      f"stdout {done.stdout!r}; wanted exit {code} and {line!r}")


def relays_without_a_key(run, folder, echo):
    err = os.path.join(folder, "err")
    with open(err, "wb") as err_file:
        relay = subprocess.Popen(run + ["--listen", "0", "--bind", "127.0.0.1",
                                        "--target-port", str(echo.port)],
                                 stdout=subprocess.DEVNULL, stderr=err_file)
    try:
        port = int(wait_for(r"event=listening .*\bport=(\d+) .*link=plain", err, relay).group(1))
        if round_trip(port, b"copied alone") != b"copied alone":
            raise Failure("the relay changed the bytes")
    finally:
        relay.kill()
        relay.wait(timeout=30)
    if "error" in read(err):
        raise Failure(f"errors in the log:\n{read(err)}")


def main():
    wine_run, state, built_relay, bits, other_dlls, old_gcrypt = sys.argv[1:7]
    key = base64.b64encode(os.urandom(32)).decode()
    echo = EchoServer()
    try:
        with tempfile.TemporaryDirectory() as folder:
            relay = os.path.join(folder, "vorlane-relay.exe")
            shutil.copy(built_relay, relay)
            config = os.path.join(folder, "sealed.ini")
            with open(config, "w") as file:
                file.write(f"[Vorlane]\nLinkKey={key}\nEncodeServer=1\nLocalListenPort=0\n")
            os.chmod(config, 0o600)
            run = [wine_run, state, relay]

            relays_without_a_key(run, folder, echo)
            missing = f"libgcrypt-20.dll and libgpg-error-0.dll are missing. {remedy(folder)}"
            expect_exit(run, ["--config", config], 2, missing)
            expect_exit(run, ["--generate-key"], 1, f"--generate-key: {missing}")

            for dll in DLLS:
                shutil.copy(os.path.join(other_dlls, dll), folder)
            expect_exit(run, ["--config", config], 2,
                        f"{windows_path(folder)}libgpg-error-0.dll is not a {bits}-bit library. "
                        f"{remedy(folder)}")

            for dll in DLLS:
                shutil.copy(os.path.join(os.path.dirname(built_relay), dll), folder)
            shutil.copy(old_gcrypt, folder)
            expect_exit(run, ["--config", config], 2,
                        f"{windows_path(folder)}libgcrypt-20.dll is libgcrypt 1.8.9; 1.9.0 or "
                        f"later is needed. {remedy(folder)}")

            shutil.copy(os.path.join(os.path.dirname(built_relay), DLLS[0]), folder)
            checked = subprocess.run(run + ["--config", config, "--check-config"],
                                     capture_output=True, text=True, timeout=PATIENCE)
            if checked.returncode != 0 or "LinkKey=(set, not shown)" not in checked.stdout:
                raise Failure(f"with the DLLs: exit {checked.returncode}, {checked.stderr!r}")
    except (Failure, OSError, subprocess.TimeoutExpired) as error:
        sys.exit(str(error))
    finally:
        echo.close()
    print("alone it relays without a key; with a key the missing or foreign DLLs are named")


if __name__ == "__main__":
    main()
