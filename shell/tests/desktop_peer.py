#!/usr/bin/python3
"""The desktop's side of trays and notifications on a private session bus,
for the window tests: a StatusNotifierWatcher that tray items register with,
a notification server, and a control object the test calls (org.novra.Peer)
to read what the program showed and to act as the user would.

Prints "ready" once every name is owned; runs until stdin closes."""
import json
import sys

from gi.repository import Gio, GLib

WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>"""

NOTIFY_XML = """<node><interface name="org.freedesktop.Notifications">
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
  </method>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
</interface></node>"""

PEER_XML = """<node><interface name="org.novra.Peer">
  <method name="Snapshot"><arg type="s" direction="out"/></method>
  <method name="Click"><arg type="s" direction="in"/><arg type="b" direction="out"/></method>
  <method name="InvokeAction"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="b" direction="out"/></method>
  <method name="Dismiss"><arg type="s" direction="in"/><arg type="b" direction="out"/></method>
</interface></node>"""

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
items = []  # (bus name, object path)
notifications = []  # dicts, in the order they came
next_id = [1]


def item_call(name, path, iface, method, args, reply):
    return bus.call_sync(name, path, iface, method, args, GLib.VariantType(reply) if reply else None,
                         Gio.DBusCallFlags.NONE, 5000, None)


def layout_of(node):
    ident, props, children = node
    out = {"id": ident}
    for key in ("label", "enabled", "visible", "toggle-type", "toggle-state", "type", "children-display"):
        if key in props:
            out[key] = props[key]
    kids = [layout_of(child) for child in children]
    if kids:
        out["children"] = kids
    return out


def describe_item(name, path):
    props = item_call(name, path, "org.freedesktop.DBus.Properties", "GetAll",
                      GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), "(a{sv})").unpack()[0]
    entry = {"service": name, "path": path}
    for key in ("Id", "Title", "Status", "IconName", "IconThemePath", "Category", "XAyatanaLabel"):
        if key in props:
            entry[key] = props[key]
    menu_path = props.get("Menu")
    if menu_path:
        entry["menu"] = layout_of(item_call(name, menu_path, "com.canonical.dbusmenu", "GetLayout",
                                            GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))").unpack()[1])
        entry["menuPath"] = menu_path
    return entry


def find_label(node, label):
    if node.get("label", "").replace("_", "") == label:
        return node["id"]
    for child in node.get("children", []):
        found = find_label(child, label)
        if found is not None:
            return found
    return None


def on_watcher(conn, sender, path, iface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        service = params.unpack()[0]
        # Items name their object path, or their bus name with the default path.
        if service.startswith("/"):
            items.append((sender, service))
        else:
            items.append((service, "/StatusNotifierItem"))
        conn.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                         "StatusNotifierItemRegistered", GLib.Variant("(s)", (service,)))
    invocation.return_value(None)


def on_watcher_get(conn, sender, path, iface, prop):
    if prop == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", [n + p for n, p in items])
    if prop == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def on_notify(conn, sender, path, iface, method, params, invocation):
    if method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["actions", "body", "sound"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("peer", "novra", "1", "1.2")))
    elif method == "Notify":
        app, replaces, icon, summary, body, actions, hints, timeout = params.unpack()
        nid = replaces or next_id[0]
        if not replaces:
            next_id[0] += 1
        notifications.append({"id": nid, "sender": sender, "app": app, "summary": summary, "body": body,
                              "actions": actions, "hints": {k: v for k, v in hints.items()
                                                            if isinstance(v, (bool, int, str))},
                              "closed": False})
        invocation.return_value(GLib.Variant("(u)", (nid,)))
    elif method == "CloseNotification":
        nid = params.unpack()[0]
        for n in notifications:
            if n["id"] == nid:
                n["closed"] = True
        conn.emit_signal(None, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                         "NotificationClosed", GLib.Variant("(uu)", (nid, 3)))
        invocation.return_value(None)


def latest(summary):
    for n in reversed(notifications):
        if n["summary"] == summary:
            return n
    return None


def on_peer(conn, sender, path, iface, method, params, invocation):
    if method == "Snapshot":
        described = []
        for name, item_path in items:
            try:
                described.append(describe_item(name, item_path))
            except GLib.Error as e:
                described.append({"service": name, "path": item_path, "error": e.message})
        invocation.return_value(GLib.Variant("(s)", (json.dumps({"items": described,
                                                                 "notifications": notifications}),)))
    elif method == "Click":
        label = params.unpack()[0]
        for name, item_path in items:
            entry = describe_item(name, item_path)
            ident = find_label(entry.get("menu", {}), label) if "menu" in entry else None
            if ident is not None:
                item_call(name, entry["menuPath"], "com.canonical.dbusmenu", "Event",
                          GLib.Variant("(isvu)", (ident, "clicked", GLib.Variant("s", ""), 0)), None)
                invocation.return_value(GLib.Variant("(b)", (True,)))
                return
        invocation.return_value(GLib.Variant("(b)", (False,)))
    elif method == "InvokeAction":
        summary, key = params.unpack()
        n = latest(summary)
        if n:
            conn.emit_signal(n["sender"], "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                             "ActionInvoked", GLib.Variant("(us)", (n["id"], key)))
        invocation.return_value(GLib.Variant("(b)", (n is not None,)))
    elif method == "Dismiss":
        n = latest(params.unpack()[0])
        if n:
            n["closed"] = True
            conn.emit_signal(n["sender"], "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                             "NotificationClosed", GLib.Variant("(uu)", (n["id"], 2)))
        invocation.return_value(GLib.Variant("(b)", (n is not None,)))


def register(xml, path, call, get=None):
    info = Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0]
    bus.register_object(path, info, call, get, None)


register(WATCHER_XML, "/StatusNotifierWatcher", on_watcher, on_watcher_get)
register(NOTIFY_XML, "/org/freedesktop/Notifications", on_notify)
register(PEER_XML, "/", on_peer)

loop = GLib.MainLoop()
owned = []


def acquired(conn, name):
    owned.append(name)
    if len(owned) == 3:
        print("ready", flush=True)


for wanted in ("org.kde.StatusNotifierWatcher", "org.freedesktop.Notifications", "org.novra.Peer"):
    Gio.bus_own_name_on_connection(bus, wanted, Gio.BusNameOwnerFlags.NONE, acquired, None)
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                  GLib.IO_IN | GLib.IO_HUP, lambda *a: loop.quit() or False)
loop.run()
