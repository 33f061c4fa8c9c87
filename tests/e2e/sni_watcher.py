"""A StatusNotifierWatcher and host on the session bus, as a desktop's panel runs one.

    /usr/bin/python3 sni_watcher.py <bus address> [--refuse] [--no-host]

Owns org.kde.StatusNotifierWatcher, reports a host (with --no-host, none until told) and takes
item registrations (or, with --refuse, answers each with an error).
Writes one JSON object a line to its standard output: {"event": "ready"} once it owns the name,
then {"event": "registered", "sender": ..., "service": ...} for each item registration ("refused"
with --refuse) and {"event": "host-asked", "sender": ..., "registered": ...} for each question for
a host. Reads one command a line from its standard input: "host-registered" and
"host-unregistered" change the host it reports and send the matching signal, answered by
{"event": "host", "registered": ...}. Ends on SIGTERM, or when its standard input closes.
"""

import json
import os
import signal
import sys

from gi.repository import Gio, GLib

WATCHER = "org.kde.StatusNotifierWatcher"
INTERFACE = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>
"""


def say(**event):
    sys.stdout.write(json.dumps(event) + "\n")
    sys.stdout.flush()


def main():
    address = sys.argv[1]
    refuse = "--refuse" in sys.argv[2:]
    host = {"registered": "--no-host" not in sys.argv[2:]}
    loop = GLib.MainLoop()
    bus = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    items = []

    def method_call(connection, sender, path, interface, method, parameters, invocation):
        if method == "RegisterStatusNotifierItem" and refuse:
            invocation.return_dbus_error("org.kde.StatusNotifierWatcher.Error.Refused", "no more items here")
            say(event="refused", sender=sender, service=parameters.unpack()[0])
        elif method == "RegisterStatusNotifierItem":
            service = parameters.unpack()[0]
            items.append(service)
            invocation.return_value(None)
            connection.emit_signal(None, "/StatusNotifierWatcher", WATCHER, "StatusNotifierItemRegistered",
                                   GLib.Variant("(s)", (service,)))
            say(event="registered", sender=sender, service=service)
        else:
            invocation.return_value(None)

    def get_property(connection, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", items)
        if name == "IsStatusNotifierHostRegistered":
            # Told once the answer is on its way: the reply goes out when this returns.
            answer = host["registered"]
            GLib.idle_add(lambda: say(event="host-asked", sender=sender, registered=answer) and False)
            return GLib.Variant("b", answer)
        return GLib.Variant("i", 0)

    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
    bus.register_object("/StatusNotifierWatcher", info, method_call, get_property, None)
    Gio.bus_own_name_on_connection(bus, WATCHER, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                                   lambda *args: say(event="ready"), lambda *args: loop.quit())
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    pending = bytearray()

    def command(channel, condition):
        # Read unbuffered, so that no command waits in a buffer for the next wake-up.
        chunk = os.read(sys.stdin.fileno(), 4096)
        if not chunk:
            loop.quit()
            return False
        pending.extend(chunk)
        while b"\n" in pending:
            line, _, rest = bytes(pending).partition(b"\n")
            pending[:] = rest
            word = line.decode().strip()
            if word in ("host-registered", "host-unregistered"):
                host["registered"] = word == "host-registered"
                name = "StatusNotifierHostRegistered" if host["registered"] else "StatusNotifierHostUnregistered"
                bus.emit_signal(None, "/StatusNotifierWatcher", WATCHER, name, None)
                bus.flush_sync(None)
                say(event="host", registered=host["registered"])
        return True

    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.HUP | GLib.IOCondition.IN, command)
    loop.run()


if __name__ == "__main__":
    main()
