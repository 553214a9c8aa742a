#!/usr/bin/env python3
"""Checks that every include under src/ points the way the layers allow, that
no units (a header with its source) and no folders include each other in a
circle, and that each test folder includes only its own headers, the tests'
support library and the product's headers.

Usage: check_includes.py <src folder> [<tests folder>]. Prints each fault and
exits 1 when there is one.
"""

import re
import sys
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
UI_HEADER = re.compile(r"^ui_(\w+)\.h$")
CORE = ("base", "store", "settings", "birthday", "dial", "vcard", "sync")
# What each part of the core builds on: the book's store knows nothing of the
# settings, the birthdays or the cards that are made of its entries.
CORE_USES = {
    "store": ("base",),
    "settings": ("base", "store"),
    "birthday": ("base", "store", "settings"),
    "dial": ("base",),
    "vcard": ("base", "store"),
    "sync": ("base", "store", "vcard"),
}


def area(path):
    """The part of the layout a file or include path belongs to."""
    parts = Path(path).parts
    top = parts[0] if parts else ""
    if top == "platform":
        return "platform/qt" if len(parts) > 2 and parts[1] == "qt" else "platform"
    if top == "widgets":
        return "widgets"
    if len(parts) > 2 and parts[1] in ("tool", "module") and top in ("vcard", "sync"):
        return "app"  # a command's entry point, like app/main.cpp
    if len(parts) > 2 and parts[1] == "ui":
        return top + "/ui"
    if top in CORE:
        return top
    if top == "app":
        return "app"
    return top


def allowed(source, target):
    """Nothing when an include from area source to area target is allowed,
    otherwise the reason why not."""
    if source == target:
        return None
    if source == "base":
        return "base includes only base/"
    if source in CORE_USES:
        if target in CORE_USES[source]:
            return None
        if target in CORE:
            return f"{source}/ builds on {', '.join(p + '/' for p in CORE_USES[source])} only"
        return f"{source}/ is plain C++: it includes no {target}/"
    if source == "app":
        if target in CORE:
            return None
        if source == "app" and target == "platform":
            return None
        return f"{source}/ is plain C++: it includes no {target}/"
    if source == "platform":
        return None if target == "base" else "platform/ includes only base/"
    if source == "platform/qt":
        return None if target in ("base", "platform") else \
            "platform/qt/ includes only base/ and platform/"
    if source == "widgets":
        return None if target in CORE or target.startswith("platform") else \
            f"widgets/ includes no {target}/"
    if source.endswith("/ui") and source != "app/ui":
        if target.endswith("/ui"):
            return f"only app/ui/ includes another folder's ui/ ({target}/)"
        return None
    return None


def qt_allowed(source):
    return source.endswith("/ui") or source in ("widgets", "platform/qt")


def cycles(graph):
    """The circles of a graph {node: {node}}, each as a list of its nodes."""
    found, state, stack = [], {}, []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for succ in sorted(graph.get(node, ())):
            if state.get(succ) == 1:
                found.append(stack[stack.index(succ):] + [succ])
            elif succ not in state:
                visit(succ)
        stack.pop()
        state[node] = 2

    for node in sorted(graph):
        if node not in state:
            visit(node)
    return found


def unit(rel):
    """A header and its source are one unit: the path without its suffix."""
    return str(Path(rel).with_suffix(""))


def test_faults(src, tests):
    """The includes of a test folder that reach into another test folder:
    each test folder includes its own headers, support/ and the product."""
    faults = []
    for path in sorted(tests.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        rel = path.relative_to(tests).as_posix()
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m or m.group(1) == "<":
                continue
            name = m.group(2)
            if name == path.stem + ".moc" or (path.parent / name).is_file() and "/" not in name:
                continue
            if name.startswith("support/") and (tests / name).is_file():
                continue
            if "/" in name and (src / name).is_file():
                continue
            faults.append(f"tests/{rel}:{number}: #include \"{name}\": a test folder includes "
                          "its own headers, support/ and the product's, nothing else")
    return faults


def main():
    src = Path(sys.argv[1])
    faults = []
    files = {}
    units = {}
    folders = {}
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        rel = path.relative_to(src).as_posix()
        source = area(rel)
        files.setdefault(rel, set())
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            quote, name = m.groups()
            where = f"{rel}:{number}: #include {quote}{name}{'>' if quote == '<' else quote}"
            if quote == "<":
                if re.match(r"Q[A-Za-z]|qt", name) and not qt_allowed(source):
                    faults.append(f"{where}: {source}/ does not include Qt")
                continue
            if name == Path(rel).stem + ".moc" and qt_allowed(source):
                continue  # moc's output for the classes of this very file
            layout = UI_HEADER.match(name)
            if layout:
                # Made by uic from a window's layout beside its code.
                if not source.endswith("/ui"):
                    faults.append(f"{where}: only a window's ui/ folder includes a layout")
                elif not (path.parent / (layout.group(1) + ".ui")).is_file():
                    faults.append(f"{where}: no layout {layout.group(1)}.ui beside it")
                continue
            target = area(name)
            if name.startswith(("support/", "tests/")):
                faults.append(f"{where}: the product never includes the tests' code")
                continue
            if not (src / name).is_file():
                faults.append(f"{where}: no such file under src/ (name it from src/)")
                continue
            reason = allowed(source, target)
            if reason:
                faults.append(f"{where}: {reason}")
            if unit(name) != unit(rel):
                units.setdefault(unit(rel), set()).add(unit(name))
            here, there = str(Path(rel).parent), str(Path(name).parent)
            if here != there:
                folders.setdefault(here, set()).add(there)

    for circle in cycles(units):
        faults.append("units include each other in a circle: " + " -> ".join(circle))
    if len(sys.argv) > 2:
        faults += test_faults(src, Path(sys.argv[2]))
    for circle in cycles(folders):
        faults.append("folders include each other in a circle: " + " -> ".join(circle))

    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include fault(s)")
        return 1
    print(f"includes of {len(files)} files point the allowed way, without circles")
    return 0


if __name__ == "__main__":
    sys.exit(main())
