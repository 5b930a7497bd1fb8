#!/usr/bin/python3
"""What assistive technology reads of a running program, for the end-to-end
tests: run with Debian's Python (its pyatspi), on the test's session bus.

    /usr/bin/python3 accessible_tree.py PID

Prints "ready", then answers every line on standard input with one JSON line,
a snapshot of the accessible application of process PID:
{"found", "name", "menus": [{"name", "items", "open"}], "page": [{"role",
"name", "focused"}], "native": [{"role", "name", "focused"}]}; `page` lists
the headings, entries and push buttons of the web document, `native` the
showing labels and push buttons of the window outside the menu bar and the
document, `open` tells whether the menu's items are showing.
"""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
import pyatspi  # noqa: E402
from gi.repository import Atspi  # noqa: E402

PAGE_ROLES = {pyatspi.ROLE_HEADING: "heading", pyatspi.ROLE_ENTRY: "entry",
              pyatspi.ROLE_PUSH_BUTTON: "push button"}
NATIVE_ROLES = {pyatspi.ROLE_LABEL: "label", pyatspi.ROLE_PUSH_BUTTON: "push button"}
NOT_NATIVE = (pyatspi.ROLE_MENU_BAR, pyatspi.ROLE_DOCUMENT_WEB)
MAX_DEPTH = 40


def children(node):
    try:
        return [c for c in node if c is not None]
    except Exception:  # the object went away while being read
        return []


def find(node, role, depth=0):
    if depth > MAX_DEPTH:
        return None
    for child in children(node):
        try:
            if child.getRole() == role:
                return child
        except Exception:
            continue
        found = find(child, role, depth + 1)
        if found is not None:
            return found
    return None


def states(node):
    try:
        return node.getState()
    except Exception:
        return None


def menus_of(menu_bar):
    menus = []
    for menu in children(menu_bar):
        items, showing = [], False
        for item in children(menu):
            state = states(item)
            showing = showing or bool(state and state.contains(pyatspi.STATE_SHOWING))
            try:
                if item.getRole() != pyatspi.ROLE_SEPARATOR:
                    items.append(item.name)
            except Exception:
                continue
        menus.append({"name": menu.name, "items": items, "open": showing})
    return menus


def page_of(document, out, depth=0):
    if depth > MAX_DEPTH:
        return out
    for child in children(document):
        try:
            role = child.getRole()
        except Exception:
            continue
        if role in PAGE_ROLES:
            state = states(child)
            out.append({"role": PAGE_ROLES[role], "name": child.name,
                        "focused": bool(state and state.contains(pyatspi.STATE_FOCUSED))})
        page_of(child, out, depth + 1)
    return out


def native_of(node, pid, out, depth=0):
    if depth > MAX_DEPTH:
        return out
    for child in children(node):
        try:
            # The web content's objects are another process's: a page still
            # loading would keep the walk waiting on it.
            if child.get_process_id() != pid:
                continue
            role = child.getRole()
        except Exception:
            continue
        if role in NOT_NATIVE:
            continue
        state = states(child)
        if not (state and state.contains(pyatspi.STATE_SHOWING)):
            continue
        if role in NATIVE_ROLES:
            out.append({"role": NATIVE_ROLES[role], "name": child.name,
                        "focused": bool(state.contains(pyatspi.STATE_FOCUSED))})
        native_of(child, pid, out, depth + 1)
    return out


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in children(desktop):
        try:
            if app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def snapshot(pid):
    app = application(pid)
    if app is None:
        return {"found": False}
    # Read afresh: states and names change while the test drives the window.
    app.clear_cache()
    menu_bar = find(app, pyatspi.ROLE_MENU_BAR)
    document = find(app, pyatspi.ROLE_DOCUMENT_WEB)
    return {"found": True, "name": app.name,
            "menus": menus_of(menu_bar) if menu_bar is not None else [],
            "page": page_of(document, []) if document is not None else [],
            "native": native_of(app, pid, [])}


def main():
    pid = int(sys.argv[1])
    # An application a test ended a moment ago can stay listed for a while;
    # a call to it must fail soon instead of holding the snapshot.
    Atspi.set_timeout(3000, 15000)
    print("ready", flush=True)
    for _ in sys.stdin:
        try:
            answer = snapshot(pid)
        except Exception as error:  # report it; the test decides
            answer = {"found": False, "error": repr(error)}
        print(json.dumps(answer), flush=True)


if __name__ == "__main__":
    main()
