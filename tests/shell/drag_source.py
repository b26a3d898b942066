"""A small window whose button drags one URI, for dropping links on the application's web view.

Usage: drag_source.py URI   (prints "ready" once the window is shown, ends when the drag ends)
"""

import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

URI = sys.argv[1]


def give_data(_widget, _context, selection, _info, _time):
    if selection.get_target().name() == "text/uri-list":
        selection.set_uris([URI])
    else:
        selection.set_text(URI, -1)


window = Gtk.Window(title="drag source")
# Right of the application's 1440-pixel-wide window, on a 1920 x 1080 screen without a manager.
window.move(1600, 100)
button = Gtk.Button(label="drag")
button.set_size_request(200, 200)
button.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
button.drag_source_add_uri_targets()
button.drag_source_add_text_targets()
button.connect("drag-data-get", give_data)
button.connect("drag-end", lambda *_: Gtk.main_quit())
window.add(button)
window.connect("destroy", Gtk.main_quit)
window.show_all()
print("ready", flush=True)
Gtk.main()
