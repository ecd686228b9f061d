#!/usr/bin/env python3
"""Runs the window's layout test (display_scale_test.exe) at 96, 144 and 192
dots per inch: a Wine prefix of its own, beside the run's, whose LogPixels is
set before each run, on the run's Xvfb display. Each process it starts, it
stops; the prefix's server ends with the last of them.
Usage: display_scale_under_wine.py WINE_RUN STATE_DIR TEST_EXE"""
import os
import shutil
import subprocess
import sys

SCALES = (96, 144, 192)
PATIENCE = 240
# Both places Wine reads the scale from.
LOG_PIXELS_KEYS = (r"HKCU\Control Panel\Desktop",
                   r"HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts")


def main():
    wine_run, state, test = sys.argv[1:4]
    scaled_state = state + "-scaled"
    os.makedirs(scaled_state, exist_ok=True)
    shutil.copy(os.path.join(state, "arch"), scaled_state)
    with open(os.path.join(state, "display")) as file:
        display = file.read().strip()
    environment = dict(os.environ, DISPLAY=display)
    failed = []
    for dpi in SCALES:
        for key in LOG_PIXELS_KEYS:
            subprocess.run([wine_run, scaled_state, "reg", "add", key, "/v", "LogPixels",
                            "/t", "REG_DWORD", "/d", str(dpi), "/f"], env=environment,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=PATIENCE, check=True)
        # The prefix's processes end (the scale is read as Wine starts up).
        subprocess.run(["wineserver", "-w"], env=dict(environment,
                       WINEPREFIX=os.path.join(scaled_state, "prefix")), timeout=PATIENCE)
        print(f"=== {dpi} dots per inch", flush=True)
        run = subprocess.run([wine_run, scaled_state, test],
                             env=dict(environment, VORLANE_TEST_DPI=str(dpi)), timeout=PATIENCE)
        if run.returncode != 0:
            failed.append(dpi)
    if failed:
        sys.exit(f"the layout failed at {failed} dots per inch")
    print("laid out right at " + ", ".join(f"{dpi}" for dpi in SCALES) + " dots per inch")


if __name__ == "__main__":
    main()
