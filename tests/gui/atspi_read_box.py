"""Reads the window's result box the way a screen reader does, over AT-SPI: finds the
application and its multi-line text, reads the whole text and each line, moves the caret
and reads the caret's line, reads the names of the box and the fields, and waits for the
event a selection sends. Exits non-zero with the reason when any of it fails."""
import sys
import time

import pyatspi
from gi.repository import GLib

from atspi_common import application, find


def fail(reason):
    print("atspi_read_box: " + reason)
    sys.exit(1)


app = application()
if app is None:
    fail("the window never showed up on the accessibility bus")

box = find(app, lambda n: n.getRoleName() == "text" and n.getState().contains(pyatspi.STATE_MULTI_LINE))
if box is None:
    fail("no multi-line text in the window")
if not box.getState().contains(pyatspi.STATE_EDITABLE):
    fail("the box is not editable")
text = box.queryText()
count = text.characterCount
whole = text.getText(0, count)
if count < 100 or len(whole) != count:
    fail("the box's text has %d characters, %d read" % (count, len(whole)))
lines = whole.split("\n")
if "Quillon" not in whole:
    fail("the help text is not in the box: %r" % whole[:200])

# Every line, as a reader steps through them.
offset = 0
for number, line in enumerate(lines[:-1]):
    got, start, end = text.getTextAtOffset(offset, pyatspi.TEXT_BOUNDARY_LINE_START)
    if got.rstrip("\n") != line or start != offset:
        fail("line %d reads %r at %d, expected %r at %d" % (number, got, start, line, offset))
    offset += len(line) + 1

# The caret's line after the caret is put in the middle of the third non-empty line.
target = [i for i, line in enumerate(lines) if line][2]
caret = sum(len(line) + 1 for line in lines[:target]) + len(lines[target]) // 2
text.setCaretOffset(caret)
time.sleep(0.3)
if text.caretOffset != caret:
    fail("the caret is at %d, put at %d" % (text.caretOffset, caret))
got, _, _ = text.getTextAtOffset(text.caretOffset, pyatspi.TEXT_BOUNDARY_LINE_START)
if got.rstrip("\n") != lines[target]:
    fail("the caret's line reads %r, expected %r" % (got, lines[target]))

# The box and both fields are named, the fields by their labels.
if box.name != "Results":
    fail("the box is named %r" % box.name)
for label in ["Scan for jvm.dll and java.exe files under the following path:",
              "Scan for (file masks separated by ; e.g. *.dll;*.exe )"]:
    if find(app, lambda n: n.getRoleName() == "text" and n.name == label
            and not n.getState().contains(pyatspi.STATE_MULTI_LINE)) is None:
        fail("no field is named %r" % label)

# A selection is told as one, so a reader says "selected".
events = []
pyatspi.Registry.registerEventListener(events.append, "object:text-selection-changed")
context = GLib.MainContext.default()


def pump(seconds, until=lambda: False):
    end = time.time() + seconds
    while time.time() < end and not until():
        while context.iteration(False):
            pass
        time.sleep(0.05)


pump(1)  # the window hears that someone listens
text.addSelection(caret - 3, caret)
pump(10, lambda: events)
if not events or events[0].source.name != "Results":
    fail("no text-selection-changed event from the box after a selection (%r)" % events)
if text.getNSelections() != 1 or text.getSelection(0) != (caret - 3, caret):
    fail("the selection reads %r" % (text.getSelection(0),))
print("atspi_read_box: %d characters, %d lines read; the caret's line is %r; names and the "
      "selection event as expected" % (count, len(lines), lines[target]))
