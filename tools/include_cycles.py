#!/usr/bin/env python3
"""Finds include circles among the program's own sources.

Every .cpp/.hpp/.h under the given folders (platform/, shell/, src/ and config/ by default) is
read; a header and the source of the same name count as one node, so "a.cpp includes b.hpp and
b.cpp includes a.hpp" is a circle. Quoted includes are resolved from the repository root, then
from the including file's folder; system headers and files outside the folders are left out.
Prints every circle found and exits with 1, or exits with 0 when there is none.

Usage: include_cycles.py [--root REPO] [FOLDER...]
"""

import argparse
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
SUFFIXES = {".cpp", ".hpp", ".h", ".cc"}


def node_of(path: pathlib.Path, root: pathlib.Path) -> str:
    return path.relative_to(root).with_suffix("").as_posix()


def graph(root: pathlib.Path, folders: list[str]) -> dict[str, set[str]]:
    files = [p for folder in folders for p in sorted((root / folder).rglob("*")) if p.suffix in SUFFIXES and p.is_file()]
    known = {p.resolve() for p in files}
    edges: dict[str, set[str]] = {node_of(p, root): set() for p in files}
    for path in files:
        source = node_of(path, root)
        for name in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            for candidate in (root / name, path.parent / name):
                target = candidate.resolve()
                if target in known:
                    node = node_of(target, root.resolve())
                    if node != source:
                        edges[source].add(node)
                    break
    return edges


def strongly_connected(edges: dict[str, set[str]]) -> list[list[str]]:
    """Tarjan's algorithm, without recursion so deep include chains cannot overflow the stack."""
    index: dict[str, int] = {}
    low: dict[str, int] = {}
    on_stack: set[str] = set()
    stack: list[str] = []
    found: list[list[str]] = []
    counter = 0
    for start in sorted(edges):
        if start in index:
            continue
        work = [(start, iter(sorted(edges[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(edges[child]))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    found.append(sorted(component))
    return found


def one_circle(edges: dict[str, set[str]], component: list[str]) -> list[str]:
    """A shortest way from the component's first node back to itself, inside the component."""
    members = set(component)
    start = component[0]
    previous: dict[str, str] = {}
    frontier = [start]
    while frontier:
        following = []
        for node in frontier:
            for child in sorted(edges[node] & members):
                if child == start:
                    way = [node]
                    while way[-1] != start:
                        way.append(previous[way[-1]])
                    return list(reversed(way)) + [start]
                if child not in previous:
                    previous[child] = node
                    following.append(child)
        frontier = following
    return component


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=pathlib.Path(__file__).resolve().parent.parent, type=pathlib.Path)
    parser.add_argument("folders", nargs="*", default=["platform", "shell", "src", "config"])
    args = parser.parse_args()
    root = args.root.resolve()
    missing = [folder for folder in args.folders if not (root / folder).is_dir()]
    if missing:
        print(f"include_cycles: no such folder under {root}: {', '.join(missing)}", file=sys.stderr)
        return 2
    edges = graph(root, args.folders)
    circles = strongly_connected(edges)
    for component in circles:
        print("include circle: " + " -> ".join(one_circle(edges, component)))
    if circles:
        return 1
    print(f"no include circles among {len(edges)} nodes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
