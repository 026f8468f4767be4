#!/usr/bin/python3
"""gnome_mover.py TITLE: a GTK 3 window for bench/gnome_window.sh whose picture changes on every frame
of the compositor's frame clock (a counter over a colour that shifts), so that GNOME casts it as often
as it can. Prints "shown" once mapped; runs until killed."""
import sys

import gi
gi.require_version('Gtk', '3.0')
gi.require_version('Gdk', '3.0')
from gi.repository import Gdk, Gtk  # noqa: E402

window = Gtk.Window(title=sys.argv[1])
window.set_default_size(900, 600)
label = Gtk.Label()
window.add(label)
style = Gtk.CssProvider()
Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), style, Gtk.STYLE_PROVIDER_PRIORITY_USER)
frame = [0]


def tick(widget, clock):
    n = frame[0] = frame[0] + 1
    style.load_from_data(('window { background: rgb(%d,%d,%d); } label { color: white; }'
                          % (n * 7 % 200, n * 3 % 200, 120 + n * 5 % 100)).encode())
    label.set_markup('<span font="72">%06d</span>' % n)
    return True


window.add_tick_callback(tick)
window.connect('map-event', lambda *_: print('shown', flush=True))
window.connect('destroy', Gtk.main_quit)
window.show_all()
Gtk.main()
