"""A notification service on the session bus whose answers the test controls, for what a real one
cannot be made to do: answer Notify only when the test releases the answers (a slow service), send
an activation token with a click, or not read body markup.

    scripted_notifier.py LOG [--plain]

It owns org.freedesktop.Notifications and writes one JSON object a line to LOG for each call it
receives ({"call": "Notify", "id", "replaces_id", "app_name", "summary", "body", "sender"} and
{"call": "CloseNotification", "id"}), and {"ready": true} once it owns the name. The test steers
it through the interface org.quorvelane.test.Control at /control:
  Hold(b)       hold the answers of Notify from now on (or not)
  Release()     answers every held Notify; gives how many
  Held() -> u   how many answers are held
  Click(u, s)   sends ActivationToken(id, s) (when s is not empty), then ActionInvoked(id, "default")
  Expire(u)     closes the notification as expired (NotificationClosed with reason 1); it stays in
                the service's history, from which a later Click may still come
Without --plain its capabilities include "body-markup"."""

import json
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"

XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
  </interface>
  <interface name="org.quorvelane.test.Control">
    <method name="Hold"><arg type="b" direction="in"/></method>
    <method name="Release"><arg type="u" direction="out"/></method>
    <method name="Held"><arg type="u" direction="out"/></method>
    <method name="Click"><arg type="u" direction="in"/><arg type="s" direction="in"/></method>
    <method name="Expire"><arg type="u" direction="in"/></method>
  </interface>
</node>
"""


def main():
    log_path = sys.argv[1]
    plain = "--plain" in sys.argv[2:]
    log = open(log_path, "a", buffering=1)
    state = {"next": 0, "hold": False, "held": [], "open": set()}
    node = Gio.DBusNodeInfo.new_for_xml(XML)

    def write(**entry):
        log.write(json.dumps(entry) + "\n")

    def emit(connection, signal, signature, values):
        connection.emit_signal(None, PATH, NAME, signal, GLib.Variant(signature, values))

    def on_call(connection, sender, path, interface, method, parameters, invocation):
        args = parameters.unpack()
        if method == "GetCapabilities":
            capabilities = ["body", "actions"] + ([] if plain else ["body-markup"])
            invocation.return_value(GLib.Variant("(as)", (capabilities,)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("scripted", "test", "1", "1.2")))
        elif method == "Notify":
            app_name, replaces_id, _, summary, body = args[:5]
            if replaces_id != 0 and replaces_id in state["open"]:
                number = replaces_id
            else:
                state["next"] += 1
                number = state["next"]
            state["open"].add(number)
            write(call="Notify", id=number, replaces_id=replaces_id, app_name=app_name, summary=summary, body=body,
                  sender=sender)
            if state["hold"]:
                state["held"].append((invocation, number))
            else:
                invocation.return_value(GLib.Variant("(u)", (number,)))
        elif method == "CloseNotification":
            write(call="CloseNotification", id=args[0])
            invocation.return_value(None)
            if args[0] in state["open"]:
                state["open"].discard(args[0])
                emit(connection, "NotificationClosed", "(uu)", (args[0], 3))
        elif method == "Hold":
            state["hold"] = args[0]
            invocation.return_value(None)
        elif method == "Release":
            held, state["held"] = state["held"], []
            for waiting, number in held:
                waiting.return_value(GLib.Variant("(u)", (number,)))
            invocation.return_value(GLib.Variant("(u)", (len(held),)))
        elif method == "Held":
            invocation.return_value(GLib.Variant("(u)", (len(state["held"]),)))
        elif method == "Click":
            number, token = args
            if token:
                emit(connection, "ActivationToken", "(us)", (number, token))
            emit(connection, "ActionInvoked", "(us)", (number, "default"))
            invocation.return_value(None)
        elif method == "Expire":
            state["open"].discard(args[0])
            emit(connection, "NotificationClosed", "(uu)", (args[0], 1))
            invocation.return_value(None)

    def on_bus(connection, name):
        connection.register_object(PATH, node.interfaces[0], on_call)
        connection.register_object("/control", node.interfaces[1], on_call)

    def on_name(connection, name):
        write(ready=True)

    def on_lost(connection, name):
        write(lost=True)
        loop.quit()

    loop = GLib.MainLoop()
    Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE, on_bus, on_name, on_lost)
    loop.run()


if __name__ == "__main__":
    main()
