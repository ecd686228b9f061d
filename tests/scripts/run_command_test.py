#!/usr/bin/env python3
"""The README's run command, scripts/run.sh, as a new user meets it: with a
display it shows the Vorlane window under Wine; without one it starts the
headless relay, which listens. Each is stopped by its own process id.
Usage: run_command_test.py window SOURCE_DIR STATE_DIR ARCH
       run_command_test.py relay SOURCE_DIR"""
import os
import re
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from loopback import Failure, read, wait_for, wait_until  # noqa: E402

SKIPPED = 77
# A first run makes the run folder's Wine prefix, which takes a while.
WINDOW_PATIENCE = 240
STOP_PATIENCE = 60


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=STOP_PATIENCE)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=STOP_PATIENCE)


def top_level_windows(display):
    """Names of the display's windows, as xwininfo lists them."""
    listing = subprocess.run(["xwininfo", "-root", "-tree", "-display", display],
                             capture_output=True, text=True, timeout=30).stdout
    return re.findall(r'^\s+0x[0-9a-f]+ "([^"]*)"', listing, re.M)


def window(source, state, arch):
    runnable = subprocess.run(["bash", os.path.join(source, "cmake/wine-arch.sh"), "check",
                               "win32"], capture_output=True).returncode == 0
    chosen = "win32" if runnable else "win64"
    if chosen != arch:
        print(f"run.sh shows the {chosen} window here; this is the {arch} build's test")
        return SKIPPED
    with open(os.path.join(state, "display")) as file:
        display = file.read().strip()
    with tempfile.TemporaryDirectory() as folder:
        log = os.path.join(folder, "log")
        environment = dict(os.environ, DISPLAY=display,
                           VORLANE_RUN_FOLDER=os.path.join(folder, "run"))
        with open(log, "wb") as out:
            script = subprocess.Popen(["bash", os.path.join(source, "scripts/run.sh")],
                                      cwd=folder, env=environment, stdout=out,
                                      stderr=subprocess.STDOUT)
        try:
            if not wait_until(lambda: "Vorlane" in top_level_windows(display), WINDOW_PATIENCE,
                              script):
                if script.poll() is not None:
                    raise Failure(f"run.sh ended with {script.returncode} and no window:\n"
                                  f"{read(log)}")
                raise Failure(f"no Vorlane window in {WINDOW_PATIENCE} s:\n{read(log)}")
            if f"run: Vorlane.exe, {arch}" not in read(log):
                raise Failure(f"run.sh did not say which program it shows:\n{read(log)}")
            for name in ("Vorlane.exe", "libgcrypt-20.dll", "libgpg-error-0.dll"):
                if not os.path.exists(os.path.join(folder, "run", name)):
                    raise Failure(f"{name} is not in the run folder")
        finally:
            stop(script)
    print(f"run.sh showed the {arch} window")
    return 0


def relay(source):
    with tempfile.TemporaryDirectory() as folder:
        log = os.path.join(folder, "log")
        environment = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        with open(log, "wb") as out:
            script = subprocess.Popen(["bash", os.path.join(source, "scripts/run.sh"),
                                       "--listen", "0", "--bind", "127.0.0.1"],
                                      cwd=folder, env=environment, stdout=out,
                                      stderr=subprocess.STDOUT)
        try:
            wait_for(r"level=info event=listening address=127\.0\.0\.1 port=\d+ ", log, script,
                     patience=WINDOW_PATIENCE)
        finally:
            stop(script)
        if script.returncode != 0:
            raise Failure(f"the relay ended with {script.returncode} on SIGTERM:\n{read(log)}")
    print("run.sh without a display started the relay, which listened")
    return 0


def main():
    try:
        if sys.argv[1] == "window":
            sys.exit(window(*sys.argv[2:5]))
        sys.exit(relay(sys.argv[2]))
    except (Failure, OSError, subprocess.TimeoutExpired) as error:
        sys.exit(str(error))


if __name__ == "__main__":
    main()
