"""A GTK window holding one WebKit view of the given address, with WebKit's default settings and
the application window's default size: what showing a page costs without the application."""

import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gtk, WebKit2  # noqa: E402  (the versions must be chosen first)

window = Gtk.Window(title="bare web view")
window.set_default_size(1440, 900)
view = WebKit2.WebView()
window.add(view)
view.load_uri(sys.argv[1])
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
