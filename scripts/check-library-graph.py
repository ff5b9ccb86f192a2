#!/usr/bin/env python3
"""Fails when the project's libraries depend on each other in a cycle.

Usage: check-library-graph.py <build folder>. Writes `cmake --graphviz` of that build into a
temporary folder and walks the link edges between the project's own library targets (anything
that is not an imported target, an executable or a test program)."""
import re
import subprocess
import sys
import tempfile
from pathlib import Path


def main() -> int:
    build = Path(sys.argv[1])
    with tempfile.TemporaryDirectory() as tmp:
        dot = Path(tmp) / "graph.dot"
        subprocess.run(["cmake", f"--graphviz={dot}", str(build)], check=True, stdout=subprocess.DEVNULL)
        text = dot.read_text()
    shapes = {node: (label, shape) for node, label, shape in
              re.findall(r'"(node\d+)" \[ label = "([^"]+)", shape = (\w+) \]', text)}
    # The project's libraries: static, shared and interface targets that are not imported (no "::").
    libraries = {node for node, (label, shape) in shapes.items()
                 if shape in ("octagon", "doubleoctagon", "pentagon") and "::" not in label}
    edges = {}
    for a, b in re.findall(r'"(node\d+)" -> "(node\d+)"', text):
        if a in libraries and b in libraries and a != b:
            edges.setdefault(a, set()).add(b)

    state = {}
    def visit(node, path):
        state[node] = "open"
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == "open":
                cycle = path[path.index(nxt):] + [nxt]
                print("cycle:", " -> ".join(shapes[n][0] for n in cycle))
                return True
            if nxt not in state and visit(nxt, path + [nxt]):
                return True
        state[node] = "done"
        return False

    for node in sorted(libraries):
        if node not in state and visit(node, [node]):
            return 1
    print(f"{len(libraries)} libraries, no cycle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
