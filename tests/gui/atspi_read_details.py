"""Reads the details dialog of a real image the way a screen reader does, over AT-SPI: fills
the window's path and masks fields and presses Scan through the accessibility interfaces, puts
the box's caret on the image's line, presses Alt+Enter, then finds the dialog and reads every
field by its name. Usage: atspi_read_details.py FOLDER IMAGE_NAME. Exits non-zero with the
reason when any of it fails."""
import sys
import time

import pyatspi

from atspi_common import application, find, find_all

folder, image = sys.argv[1], sys.argv[2]


def fail(reason):
    print("atspi_read_details: " + reason)
    try:  # what the application shows, to tell a dialog that never came from one misnamed
        print([(app.getChildAtIndex(i).getRoleName(), app.getChildAtIndex(i).name)
               for i in range(app.childCount)])
    except (NameError, AttributeError):
        pass
    sys.exit(1)


def wait(what, until, seconds=30):
    end = time.time() + seconds
    while time.time() < end:
        got = until()
        if got:
            return got
        time.sleep(0.2)
    fail("timed out waiting for " + what)


def is_text(node):
    return node.getRoleName() == "text"


def multi_line(node):
    return node.getState().contains(pyatspi.STATE_MULTI_LINE)


def read(node):
    text = node.queryText()
    return text.getText(0, text.characterCount)


app = application()
if app is None:
    fail("the window never showed up on the accessibility bus")

# The path and the masks, typed in as a reader's user would, and Scan pressed.
fields = {"Scan for jvm.dll and java.exe files under the following path:": folder,
          "Scan for (file masks separated by ; e.g. *.dll;*.exe )": "*.exe"}
for name, value in fields.items():
    field = find(app, lambda n: is_text(n) and n.name == name and not multi_line(n))
    if field is None:
        fail("no field named %r" % name)
    field.queryEditableText().setTextContents(value)
scan = find(app, lambda n: n.getRoleName() == "push button" and n.name == "Scan")
if scan is None:
    fail("no Scan button")
scan.queryAction().doAction(0)

box = find(app, lambda n: is_text(n) and multi_line(n) and n.name == "Results")
if box is None:
    fail("no box named Results")
whole = wait("the scan's lines",
             lambda: (lambda t: t if "Total files scanned" in t else None)(read(box)))
lines = whole.split("\n")
number = next((i for i, line in enumerate(lines) if ("/" + image + " - ") in line), None)
if number is None:
    fail("no line of %s in %r" % (image, whole[:400]))
# A click in the box gives it the focus (as a user's would); then the caret is put on the line.
extents = box.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
pyatspi.Registry.generateMouseEvent(extents.x + extents.width // 2,
                                    extents.y + extents.height - 30, "b1c")
wait("the box's focus", lambda: box.getState().contains(pyatspi.STATE_FOCUSED), 10)
box.queryText().setCaretOffset(sum(len(line) + 1 for line in lines[:number]) + 3)
time.sleep(0.3)

# Alt+Enter on the box (keycodes of the X server's default map: Alt_L 64, Return 36).
pyatspi.Registry.generateKeyboardEvent(64, None, pyatspi.KEY_PRESS)
pyatspi.Registry.generateKeyboardEvent(36, None, pyatspi.KEY_PRESSRELEASE)
pyatspi.Registry.generateKeyboardEvent(64, None, pyatspi.KEY_RELEASE)

title = "Details - " + image
dialog = wait("the dialog " + title,
              lambda: find(app, lambda n: n.getRoleName() in ("dialog", "frame", "window")
                           and n.name == title))
wait("the facts", lambda: find(dialog, lambda n: is_text(n) and n.name == "bits"))
facts = {}
for node in find_all(dialog, is_text):
    if not node.name:
        fail("a field without a name reads %r" % read(node))
    facts[node.name] = read(node)
expected = {"bits": "64", "machine": "x64", "runs_as": "64", "kind": "exe",
            "signature": "none"}
for name, value in expected.items():
    if facts.get(name) != value:
        fail("%s reads %r, expected %r (all: %r)" % (name, facts.get(name), value, facts))
if not facts.get("path", "").endswith(image):
    fail("path reads %r" % facts.get("path"))
imports = facts.get("imports", "").split("\n")
if not any(line.lower() == "kernel32.dll: system" for line in imports):
    fail("imports read %r" % imports)
for name in ["size", "created", "file_version", "company", "flags", "flags_exempt"]:
    if not facts.get(name):
        fail("no %s among %r" % (name, sorted(facts)))
shown = ", ".join("%s=%r" % (k, facts[k]) for k in ["bits", "machine", "kind", "company"])
print("atspi_read_details: %d named fields read from %r: %s" % (len(facts), dialog.name, shown))
