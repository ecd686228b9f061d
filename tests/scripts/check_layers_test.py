#!/usr/bin/env python3
"""The layer check on the real tree, and on a small tree with each fault it
must find: an include that points up, one between the two engines, a circle."""
import pathlib
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
CHECK = ROOT / "scripts" / "check-layers.py"


def run(src):
    return subprocess.run([sys.executable, str(CHECK), str(src)], capture_output=True,
                          text=True, timeout=60)


def write(src, name, *includes):
    path = src / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text("".join(f'#include "{include}"\n' for include in includes))


def main():
    real = run(ROOT / "src")
    if real.returncode != 0:
        print(real.stdout + real.stderr)
        return 1

    with tempfile.TemporaryDirectory() as folder:
        src = pathlib.Path(folder)
        write(src, "platform/net.h")
        write(src, "relay/contract.h", "platform/net.h", "relay/event/engine.h")  # up
        write(src, "relay/event/engine.h", "relay/threaded/engine.h")  # sibling
        write(src, "relay/threaded/engine.h")
        write(src, "seal/a.h", "seal/b.h")  # circle
        write(src, "seal/b.h", "seal/a.h")
        write(src, "framework/window.h", "framework/callbacks.h")  # an allowed circle
        write(src, "framework/callbacks.h", "framework/window.h")
        faulty = run(src)
        expected = [
            "relay/contract.h includes relay/event/engine.h",
            "relay/event/engine.h includes relay/threaded/engine.h",
            "circle: seal/a.h, seal/b.h",
        ]
        missing = [line for line in expected if line not in faulty.stdout]
        if faulty.returncode != 1 or missing or "framework" in faulty.stdout \
                or faulty.stdout.count("\n") != len(expected):
            print("the check missed or misreported faults:\n" + faulty.stdout, missing)
            return 1
    print(real.stdout.strip())
    return 0


if __name__ == "__main__":
    sys.exit(main())
