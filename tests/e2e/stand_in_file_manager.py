"""Stands in for the desktop's file manager on a session bus: owns org.freedesktop.FileManager1,
writes every call it gets as one line of JSON ({"method", "args"}) to the file named by its
argument, and answers each call with success, as the real service does.

It needs Debian's GObject bindings (python3-gi), which only the system's own interpreter has, so
it runs as a process of its own:  /usr/bin/python3 stand_in_file_manager.py RECORD
"""

import json
import sys

from gi.repository import Gio, GLib

INTERFACE = """<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItemProperties"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>"""


def main() -> None:
    record = sys.argv[1]
    interface = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
    loop = GLib.MainLoop()

    def on_call(_connection, _sender, _path, _interface, method, parameters, invocation) -> None:
        with open(record, "a", encoding="utf-8") as out:
            out.write(json.dumps({"method": method, "args": parameters.unpack()}) + "\n")
        invocation.return_value(None)

    def on_bus(connection, _name) -> None:
        # Registered before the name is taken, so no call can arrive for an object not yet there.
        connection.register_object("/org/freedesktop/FileManager1", interface, on_call, None, None)

    Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.FileManager1", Gio.BusNameOwnerFlags.NONE,
                     on_bus, None, lambda *_: loop.quit())
    loop.run()


if __name__ == "__main__":
    main()
