"""What the AT-SPI scripts share: finding nodes in the accessible tree, and the application
itself on the accessibility bus."""
import time

import pyatspi


def find(node, wanted, depth=0):
    """The first node under node (itself included) that wanted accepts, or None."""
    if node is None or depth > 30:
        return None
    if wanted(node):
        return node
    for i in range(node.childCount):
        found = find(node.getChildAtIndex(i), wanted, depth + 1)
        if found is not None:
            return found
    return None


def find_all(node, wanted, depth=0, out=None):
    """Every node under node (itself included) that wanted accepts, in tree order."""
    out = [] if out is None else out
    if node is None or depth > 30:
        return out
    if wanted(node):
        out.append(node)
    for i in range(node.childCount):
        find_all(node.getChildAtIndex(i), wanted, depth + 1, out)
    return out


def application(name="quillon", seconds=30):
    """The application named name on the bus, once it shows up, or None after seconds."""
    desktop = pyatspi.Registry.getDesktop(0)
    deadline = time.time() + seconds
    while time.time() < deadline:
        for i in range(desktop.childCount):
            candidate = desktop.getChildAtIndex(i)
            if candidate is not None and (candidate.name or "").lower() == name:
                return candidate
        time.sleep(0.3)
    return None
