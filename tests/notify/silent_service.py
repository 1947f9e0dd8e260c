#!/usr/bin/python3
"""A notification service that takes Notify calls and never answers them.

    silent_service.py    on the bus that DBUS_SESSION_BUS_ADDRESS names

It owns org.freedesktop.Notifications and answers GetServerInformation and
GetCapabilities at once, so that a client gets as far as Notify; each Notify
call is written to standard output as one line, "Notify", the application
name and the summary separated by tabs, and left without a reply.

Needs Debian's dbus and gi modules, so it runs under /usr/bin/python3.
"""
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


class SilentService(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        # The reply callbacks of the calls left waiting, kept so that none
        # is answered when it is dropped.
        self.waiting = []

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("silent", "dovi tests", "1.0", "1.2")

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["body"]

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u",
                         async_callbacks=("reply", "error"))
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions,
               hints, expire_timeout, reply, error):
        print("Notify\t%s\t%s" % (app_name, summary), flush=True)
        self.waiting.append((reply, error))

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, notification_id):
        pass


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(os.environ["DBUS_SESSION_BUS_ADDRESS"])
    service = SilentService(bus)
    name = dbus.service.BusName(NAME, bus)
    GLib.MainLoop().run()
    return 0 if service and name else 1


if __name__ == "__main__":
    sys.exit(main())
