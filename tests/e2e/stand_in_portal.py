"""Stands in for the desktop portal's settings on a session bus: owns org.freedesktop.portal.Desktop
and answers org.freedesktop.portal.Settings at /org/freedesktop/portal/desktop from one setting,
org.freedesktop.appearance color-scheme, which starts at the value given on the command line.
Its org.freedesktop.portal.ProxyResolver finds no proxy for any address.

Every call it gets is written as one line of JSON ({"method", "args"}) to the file named by its
first argument, once it has arrived (a held call too). The tests steer it through a second
interface on the same object, app.mivon.test.StandInPortal:

- Change(namespace, key, value): stores the setting and emits SettingChanged for it;
- Alternate(namespace, key, first, second, count): a flapping setting: `count` changes, first,
  second, first, ... as fast as they can be sent; the setting keeps the last;
- Release(): answers the calls held so far (see --hold).

Options:
  --color-scheme N   the value of color-scheme (default 0)
  --version 1        an older portal: no ReadOne, and Read wraps its answer in one more variant
  --without-scheme   a portal whose backend has no such setting: reads end in its NotFound error
  --hold             keeps every read unanswered until Release()

It needs Debian's GObject bindings (python3-gi), which only the system's own interpreter has, so
it runs as a process of its own:  /usr/bin/python3 stand_in_portal.py RECORD [options]
"""

import argparse
import json

from gi.repository import Gio, GLib

SETTINGS = """
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadAll"><arg type="as" direction="in"/><arg type="a{sa{sv}}" direction="out"/></method>
    <method name="Read">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
    </method>
    {read_one}
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>"""
READ_ONE = """<method name="ReadOne">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
    </method>"""
# The engine's sandboxed web process asks the portal for proxies (GIO does so inside a sandbox);
# without an answer its inspector could not reach the program.
PROXY_RESOLVER = """
  <interface name="org.freedesktop.portal.ProxyResolver">
    <method name="Lookup"><arg type="s" direction="in"/><arg type="as" direction="out"/></method>
    <property name="version" type="u" access="read"/>
  </interface>"""
CONTROL = """
  <interface name="app.mivon.test.StandInPortal">
    <method name="Change"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="in"/></method>
    <method name="Alternate">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="in"/>
      <arg type="v" direction="in"/><arg type="u" direction="in"/>
    </method>
    <method name="Release"/>
  </interface>"""
PATH = "/org/freedesktop/portal/desktop"
NOT_FOUND = "org.freedesktop.portal.Error.NotFound"


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("record")
    parser.add_argument("--color-scheme", type=int, default=0)
    parser.add_argument("--version", type=int, default=2, choices=(1, 2))
    parser.add_argument("--without-scheme", action="store_true")
    parser.add_argument("--hold", action="store_true")
    options = parser.parse_args()

    xml = "<node>" + SETTINGS.replace("{read_one}", READ_ONE if options.version >= 2 else "") + PROXY_RESOLVER + CONTROL + "</node>"
    node = Gio.DBusNodeInfo.new_for_xml(xml)
    settings = {} if options.without_scheme else {
        ("org.freedesktop.appearance", "color-scheme"): GLib.Variant("u", options.color_scheme)}
    held = []
    loop = GLib.MainLoop()

    def record(method: str, parameters: GLib.Variant) -> None:
        with open(options.record, "a", encoding="utf-8") as out:
            out.write(json.dumps({"method": method, "args": parameters.unpack()}) + "\n")

    def answer(method: str, parameters: GLib.Variant, invocation: Gio.DBusMethodInvocation) -> None:
        if method == "ReadAll":
            found: dict = {}
            for (namespace, key), value in settings.items():
                if not parameters[0] or namespace in parameters[0]:
                    found.setdefault(namespace, {})[key] = value
            invocation.return_value(GLib.Variant("(a{sa{sv}})", (found,)))
            return
        value = settings.get(tuple(parameters.unpack()))
        if value is None:
            invocation.return_dbus_error(NOT_FOUND, "Requested setting not found")
        elif method == "ReadOne":
            invocation.return_value(GLib.Variant("(v)", (value,)))
        else:
            invocation.return_value(GLib.Variant("(v)", (GLib.Variant("v", value),)))

    def on_settings_call(_connection, _sender, _path, _interface, method, parameters, invocation) -> None:
        record(method, parameters)
        if options.hold:
            held.append((method, parameters, invocation))
        else:
            answer(method, parameters, invocation)

    def on_control_call(connection, _sender, _path, _interface, method, parameters, invocation) -> None:
        if method in ("Change", "Alternate"):
            namespace = parameters.get_child_value(0).get_string()
            key = parameters.get_child_value(1).get_string()
            if method == "Change":
                values = [parameters.get_child_value(2).get_variant()]
            else:
                pair = [parameters.get_child_value(i).get_variant() for i in (2, 3)]
                values = [pair[i % 2] for i in range(parameters.get_child_value(4).get_uint32())]
            # Emitted before the reply, so the caller's reply comes after every listener's signal.
            for value in values:
                settings[(namespace, key)] = value
                connection.emit_signal(None, PATH, "org.freedesktop.portal.Settings", "SettingChanged",
                                       GLib.Variant("(ssv)", (namespace, key, value)))
        else:
            options.hold = False
            for call in held:
                answer(*call)
            held.clear()
        invocation.return_value(None)

    def on_get_property(*_args) -> GLib.Variant:
        return GLib.Variant("u", options.version)

    def on_proxy_call(_connection, _sender, _path, _interface, _method, _parameters, invocation) -> None:
        invocation.return_value(GLib.Variant("(as)", (["direct://"],)))

    def on_bus(connection, _name) -> None:
        # Registered before the name is taken, so no call can arrive for an object not yet there.
        connection.register_object(PATH, node.lookup_interface("org.freedesktop.portal.Settings"),
                                   on_settings_call, on_get_property, None)
        connection.register_object(PATH, node.lookup_interface("org.freedesktop.portal.ProxyResolver"),
                                   on_proxy_call, on_get_property, None)
        connection.register_object(PATH, node.lookup_interface("app.mivon.test.StandInPortal"),
                                   on_control_call, None, None)

    Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE,
                     on_bus, None, lambda *_: loop.quit())
    loop.run()


if __name__ == "__main__":
    main()
