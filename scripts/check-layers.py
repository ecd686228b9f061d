#!/usr/bin/env python3
"""Checks that src/ keeps its layers: every project include points to the
file's own room or to a lower layer, and no files include each other in a
circle (the window framework's callbacks aside).

Usage: check-layers.py [SRC_DIR]. Prints each fault on a line of its own and
exits 1 if there is any, else prints a one-line summary and exits 0.
"""
import pathlib
import re
import sys

# Rooms, bottom up: a room may include its own files and any lower layer's.
# The two engines are siblings above the engine contract, so neither may
# include the other, and the contract neither.
LAYERS = {
    "platform": 0,
    "stats": 1,
    "settings": 1,
    "framework": 1,
    "seal": 2,
    "relay": 3,
    "relay/event": 4,
    "relay/threaded": 4,
    "ui": 5,
    "server": 5,
    "app": 6,
}
# The framework calls back into the windows built on it by design.
CYCLES_ALLOWED_IN = {"framework"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def room_of(path):
    """The longest room name that is a leading part of the path."""
    parts = pathlib.PurePosixPath(path).parts
    for length in range(len(parts) - 1, 0, -1):
        name = "/".join(parts[:length])
        if name in LAYERS:
            return name
    return None


def read_includes(src):
    graph = {}
    for file in sorted(src.rglob("*")):
        if file.suffix not in (".h", ".cpp", ".rc") or not file.is_file():
            continue
        name = file.relative_to(src).as_posix()
        text = file.read_text(encoding="utf-8", errors="replace")
        graph[name] = [
            include for include in INCLUDE.findall(text) if (src / include).is_file()
        ]
    return graph


def layer_faults(graph):
    faults = []
    for file, includes in graph.items():
        room = room_of(file)
        if room is None:
            faults.append(f"{file}: in no known room")
            continue
        for include in includes:
            other = room_of(include)
            if other is None or other == room:
                continue
            if LAYERS[other] >= LAYERS[room]:
                faults.append(f"{file} includes {include}: {room} may not include {other}")
    return faults


def cycles(graph):
    """Strongly connected groups of more than one file (Tarjan's, iterative)."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = 0
    for root in graph:
        if root in index:
            continue
        work = [(root, iter(graph.get(root, [])))]
        index[root] = low[root] = counter
        counter += 1
        stack.append(root)
        on_stack.add(root)
        while work:
            node, children = work[-1]
            child = next(children, None)
            if child is not None:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(graph.get(child, []))))
                elif child in on_stack:
                    low[node] = min(low[node], index[child])
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                group = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.append(member)
                    if member == node:
                        break
                if len(group) > 1:
                    found.append(sorted(group))
    return found


def main():
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "src").resolve()
    graph = read_includes(src)
    faults = layer_faults(graph)
    for group in cycles(graph):
        if all(room_of(file) in CYCLES_ALLOWED_IN for file in group):
            continue
        faults.append("files include each other in a circle: " + ", ".join(group))
    if faults:
        print("\n".join(faults))
        return 1
    print(f"layers kept: {len(graph)} files, no include points up, no circles")
    return 0


if __name__ == "__main__":
    sys.exit(main())
