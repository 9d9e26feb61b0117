#!/usr/bin/env python3
"""Checks that every #include "..." of the firmware and the ports names a header of the file's own
layer or of a layer it may use, as firmware/layers.cmake lists them.

A quoted include is looked up as the compiler would: next to the including file first, then in
the folders of the layers. It is an error when the header is found only in a layer the file may
not use, when it is found nowhere, or when two layers hold a header of that name (an include
path alone would then pick one silently).

usage: check_layers.py ROOT [TABLE]   (TABLE defaults to ROOT/firmware/layers.cmake)
Prints one line per violation and exits 1 when there is any.
"""
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cpp")
LAYER_CALL = re.compile(r"^\s*lockfirm_layer\(([^)]*)\)", re.M)
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.M)
# Made by the build, not part of any layer.
GENERATED = {"lockfirm_identity.h"}
# Layers that are only a target of includes here: the simulated board's own includes are its business.
UNCHECKED = {"simboard"}


def read_table(path):
    """{layer: (dirs, uses)} from the lockfirm_layer calls of PATH."""
    text = re.sub(r"#.*", "", open(path).read())
    layers = {}
    for call in LAYER_CALL.finditer(text):
        words = call.group(1).split()
        name, part, dirs, uses = words[0], None, [], []
        for w in words[1:]:
            if w in ("DIRS", "USES"):
                part = w
            elif part == "DIRS":
                dirs.append(w.rstrip("/"))
            elif part == "USES":
                uses.append(w)
            else:
                raise SystemExit(f"{path}: lockfirm_layer({name}): '{w}' before DIRS or USES")
        layers[name] = (dirs, uses)
    for name, (_, uses) in layers.items():
        for u in uses:
            if u not in layers:
                raise SystemExit(f"{path}: layer {name} uses unknown layer {u}")
    return layers


class Tree:
    def __init__(self, root, layers):
        self.root = root
        self.layers = layers
        # Longest folder first, so that a folder inside another belongs to its own layer.
        self.folders = sorted(((d, n) for n, (ds, _) in layers.items() for d in ds), key=lambda x: -len(x[0]))
        self.headers = {}  # header name -> {layer: [paths]}
        for rel in self.files():
            if rel.endswith((".h", ".hpp")):
                self.headers.setdefault(os.path.basename(rel), {}).setdefault(self.layer_of(rel), []).append(rel)

    def layer_of(self, rel):
        for d, n in self.folders:
            if rel == d or rel.startswith(d + "/"):
                return n
        return None

    def files(self):
        for d, _ in self.folders:
            top = os.path.join(self.root, d)
            for base, _, names in os.walk(top):
                for f in sorted(names):
                    rel = os.path.relpath(os.path.join(base, f), self.root).replace(os.sep, "/")
                    if f.endswith(SOURCE_SUFFIXES) and self.layer_of(rel) == self.layer_of(d + "/x"):
                        yield rel

    def check(self, checked_layers=None):
        problems = []
        for name, per_layer in sorted(self.headers.items()):
            if len(per_layer) > 1:
                where = ", ".join(f"{l} ({', '.join(p)})" for l, p in sorted(per_layer.items()))
                problems.append(f"header {name} is in more than one layer: {where}")
        for rel in self.files():
            layer = self.layer_of(rel)
            if checked_layers is not None and layer not in checked_layers:
                continue
            allowed = {layer, *self.layers[layer][1]}
            text = open(os.path.join(self.root, rel), errors="replace").read()
            for m in INCLUDE.finditer(text):
                inc = m.group(1)
                line = text.count("\n", 0, m.start()) + 1
                beside = os.path.normpath(os.path.join(os.path.dirname(rel), inc)).replace(os.sep, "/")
                if os.path.isfile(os.path.join(self.root, beside)) and self.layer_of(beside) == layer:
                    continue
                found = self.headers.get(os.path.basename(inc), {})
                if not found:
                    if os.path.basename(inc) not in GENERATED:
                        problems.append(f"{rel}:{line}: \"{inc}\" is in no layer")
                    continue
                if not any(l in allowed for l in found):
                    owners = ", ".join(sorted(found))
                    problems.append(f"{rel}:{line}: {layer} may not include \"{inc}\" of {owners}")
        return problems


def main(argv):
    if len(argv) not in (2, 3):
        raise SystemExit(__doc__)
    root = argv[1]
    table = argv[2] if len(argv) == 3 else os.path.join(root, "firmware", "layers.cmake")
    tree = Tree(root, read_table(table))
    problems = tree.check({n for n in tree.layers if n not in UNCHECKED})
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
