#!/usr/bin/python3
"""Talks to the notification service of a private session bus.

    bus_client.py ADDRESS wait     waits until org.freedesktop.Notifications
                                   has an owner (exit 1 after 30 seconds)
    bus_client.py ADDRESS calls    prints the Notify calls the mock service
                                   recorded, as a JSON array of objects
    bus_client.py ADDRESS clear    forgets the recorded calls
    bus_client.py ADDRESS flood N  has silent_service.py emit its signals
                                   (Flood), N of each kind

Needs Debian's dbus module, so it runs under /usr/bin/python3.
"""
import json
import sys
import time

import dbus

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
MOCK = "org.freedesktop.DBus.Mock"


def plain(value):
    """D-Bus values as JSON ones; byte strings kept as lists of numbers."""
    if isinstance(value, (dbus.String, dbus.ObjectPath, dbus.Signature)):
        return str(value)
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Byte, dbus.Int16, dbus.UInt16, dbus.Int32,
                          dbus.UInt32, dbus.Int64, dbus.UInt64)):
        return int(value)
    if isinstance(value, dbus.Double):
        return float(value)
    if isinstance(value, dict):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    return value


def main():
    address, command = sys.argv[1], sys.argv[2]
    bus = dbus.bus.BusConnection(address)
    if command == "wait":
        deadline = time.monotonic() + 30
        while not bus.name_has_owner(NAME):
            if time.monotonic() > deadline:
                print("no owner for " + NAME, file=sys.stderr)
                return 1
            time.sleep(0.05)
        return 0
    if command == "flood":
        bus.get_object(NAME, PATH).Flood(dbus.UInt32(int(sys.argv[3])),
                                         dbus_interface="org.dovi.Test", timeout=300)
        return 0
    mock = dbus.Interface(bus.get_object(NAME, PATH), MOCK)
    if command == "clear":
        mock.ClearCalls()
        return 0
    if command == "calls":
        names = ["app_name", "replaces_id", "app_icon", "summary", "body",
                 "actions", "hints", "expire_timeout"]
        calls = [dict(zip(names, plain(args)))
                 for _, method, args in mock.GetCalls() if method == "Notify"]
        json.dump(calls, sys.stdout)
        return 0
    print("unknown command " + command, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
