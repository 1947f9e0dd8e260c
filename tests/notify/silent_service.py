#!/usr/bin/python3
"""A notification service that takes Notify calls and never answers them.

    silent_service.py    on the bus that DBUS_SESSION_BUS_ADDRESS names

It owns org.freedesktop.Notifications and answers GetServerInformation and
GetCapabilities at once, so that a client gets as far as Notify; each Notify
call is written to standard output as one line, "Notify", the application
name and the summary separated by tabs, and left without a reply.

Its Flood(count) method, on the interface org.dovi.Test, emits the signal
NotificationClosed `count` times to everyone and `count` times to the
sender of the last Notify, as a server does for each notification closed,
and answers once they are all sent.

Needs Debian's dbus and gi modules, so it runs under /usr/bin/python3.
"""
import os
import sys

import dbus
import dbus.lowlevel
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
                         async_callbacks=("reply", "error"), sender_keyword="sender")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions,
               hints, expire_timeout, reply, error, sender=None):
        print("Notify\t%s\t%s" % (app_name, summary), flush=True)
        self.waiting.append((reply, error))
        self.last_sender = sender

    @dbus.service.method("org.dovi.Test", in_signature="u", out_signature="")
    def Flood(self, count):
        bus = self.connection
        for destination in (None, getattr(self, "last_sender", None)):
            for i in range(count):
                signal = dbus.lowlevel.SignalMessage(PATH, NAME, "NotificationClosed")
                if destination is not None:
                    signal.set_destination(destination)
                signal.append(dbus.UInt32(i + 1), dbus.UInt32(2), signature="uu")
                bus.send_message(signal)
        bus.flush()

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
