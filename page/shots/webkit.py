#!/usr/bin/python3
"""Screenshot harness only: shows the built page (dist/) in a WebKitGTK view, served from a
custom URI scheme as the installer serves it, with stub.js standing in for the native side, and
saves one PNG per view state into shots/out/webkit-<view>.png.

    xvfb-run -a /usr/bin/python3 shots/webkit.py [view ...]

Needs the Debian packages python3-gi, python3-gi-cairo, gir1.2-webkit2-4.1 and xvfb.
"""
import os
import sys
import tempfile
import urllib.parse

# A HOME of its own and no session bus: GLib would otherwise start helpers that outlive the run.
os.environ['HOME'] = tempfile.mkdtemp(prefix='shots-home-')
os.environ.setdefault('DBUS_SESSION_BUS_ADDRESS', 'unix:path=/nonexistent')

import gi  # noqa: E402

gi.require_version('Gtk', '3.0')
gi.require_version('WebKit2', '4.1')
from gi.repository import Gio, GLib, Gtk, WebKit2  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
DIST = os.path.join(HERE, '..', 'dist')
OUT = os.path.join(HERE, 'out')
VIEWS = ['getInfo', 'download', 'install', 'error', 'success', 'dialog']
WAIT_MS = 3500


def serve(request):
    # Request paths arrive percent-encoded ("/font/Nunito%20Sans-Bold600.ttf").
    relative = urllib.parse.unquote(request.get_path()).lstrip('/')
    path = os.path.normpath(os.path.join(DIST, relative))
    if not path.startswith(os.path.normpath(DIST)) or not os.path.isfile(path):
        missing = GLib.Error.new_literal(
            Gio.io_error_quark(), 'no such file', Gio.IOErrorEnum.NOT_FOUND)
        request.finish_error(missing)
        return
    with open(path, 'rb') as f:
        data = f.read()
    request.finish(Gio.MemoryInputStream.new_from_bytes(GLib.Bytes.new(data)), len(data), None)


def photograph(view, out):
    context = WebKit2.WebContext.new_ephemeral()
    context.register_uri_scheme('app', serve)
    content = WebKit2.UserContentManager()
    with open(os.path.join(HERE, 'stub.js')) as f:
        content.add_script(WebKit2.UserScript.new(
            f.read(), WebKit2.UserContentInjectedFrames.TOP_FRAME,
            WebKit2.UserScriptInjectionTime.START, None, None))
    web = WebKit2.WebView(web_context=context, user_content_manager=content)
    window = Gtk.Window()
    window.set_default_size(588, 388)
    window.add(web)
    window.show_all()
    web.load_uri('app://page/index.html?view=' + view)

    def saved(webview, result):
        webview.get_snapshot_finish(result).write_to_png(out)
        window.destroy()
        Gtk.main_quit()

    def snap():
        web.get_snapshot(WebKit2.SnapshotRegion.VISIBLE, WebKit2.SnapshotOptions.NONE, None, saved)
        return False

    GLib.timeout_add(WAIT_MS, snap)
    Gtk.main()
    print(out)


def main():
    os.makedirs(OUT, exist_ok=True)
    for view in sys.argv[1:] or VIEWS:
        photograph(view, os.path.join(OUT, 'webkit-%s.png' % view))


if __name__ == '__main__':
    main()
