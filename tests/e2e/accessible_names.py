#!/usr/bin/python3
"""Reads the accessibility tree as a screen reader does.

    accessible_names.py BUS_ADDRESS WINDOW_NAME ROLE SECONDS

Waits up to SECONDS for a top-level window named WINDOW_NAME among the applications registered
on the accessibility bus, then prints the names of the objects of ROLE (a role name such as
"push button") inside it, one per line, in tree order. Exit code 1 when no such window came.
"""
import sys
import time

import dbus

ACCESSIBLE = "org.a11y.atspi.Accessible"
REGISTRY_ROOT = ("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root")


class Tree:
    def __init__(self, address):
        self.bus = dbus.bus.BusConnection(address)

    def _object(self, ref):
        return self.bus.get_object(ref[0], ref[1], introspect=False)

    def name(self, ref):
        return str(self._object(ref).Get(ACCESSIBLE, "Name", dbus_interface=dbus.PROPERTIES_IFACE))

    def role(self, ref):
        return str(self._object(ref).GetRoleName(dbus_interface=ACCESSIBLE))

    def children(self, ref):
        return [(str(bus), str(path)) for bus, path in self._object(ref).GetChildren(dbus_interface=ACCESSIBLE)]

    def below(self, ref):
        for child in self.children(ref):
            yield child
            yield from self.below(child)

    def find_window(self, title):
        for application in self.children(REGISTRY_ROOT):
            try:
                for window in self.children(application):
                    if self.name(window) == title:
                        return window
            except dbus.exceptions.DBusException:
                pass  # an application that is going away
        return None


def main():
    address, title, role, seconds = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
    tree = Tree(address)
    deadline = time.monotonic() + seconds
    while True:
        try:
            window = tree.find_window(title)
            if window is not None:
                names = [tree.name(ref) for ref in tree.below(window) if tree.role(ref) == role]
                print("\n".join(names))
                return 0
        except dbus.exceptions.DBusException:
            pass  # the window is still being built, or changed while it was read
        if time.monotonic() > deadline:
            return 1
        time.sleep(0.2)


if __name__ == "__main__":
    sys.exit(main())
