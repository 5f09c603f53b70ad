#!/usr/bin/python3
"""Screenshot harness only: shows the built page (dist/) in a WebKitGTK view, served from a
custom URI scheme as the installer serves it, with stub.js standing in for the native side, and
saves one PNG per view state into shots/out/webkit-<view>[-<lang>][-x<scale>].png.

    xvfb-run -a -s '-screen 0 1280x800x24' /usr/bin/python3 shots/webkit.py [--lang=de] [view ...]

The desktop's text scale comes from GDK_DPI_SCALE (GDK_DPI_SCALE=1.5 for 150 %): the web view
zooms the page by it, and the window grows by it as the installer's own does, so the page keeps
its layout and every picture shows what a user at that scale sees. Without views, every view
state and every failure view is photographed (see stub.js for the names).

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

gi.require_version('Gdk', '3.0')
gi.require_version('Gtk', '3.0')
gi.require_version('WebKit2', '4.1')
from gi.repository import Gdk, Gio, GLib, Gtk, WebKit2  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
DIST = os.path.join(HERE, '..', 'dist')
OUT = os.path.join(HERE, 'out')
KINDS = ['busy', 'unreachable', 'host_error', 'bad_feed', 'untrusted', 'damaged', 'no_space',
         'bad_archive', 'denied', 'internal', 'sign_in', 'proxy_login']
VIEWS = (['getInfo', 'download', 'install', 'error', 'success', 'dialog', 'timeLeft', 'lost']
         + ['failure-' + kind for kind in KINDS]
         + ['failure-no_space-sized', 'failure-unreachable-details'])
WAIT_MS = 3500
# Scenes that need longer: the time left shows after 5 s of downloading, and the connection
# counts as lost 3 s after the last byte.
WAITS_MS = {'timeLeft': 7500, 'lost': 7000}
WIDTH, HEIGHT = 588, 388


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


def text_scale():
    # GDK reports -1 when the desktop sets no resolution; WebKit then draws at 96 dpi.
    dpi = Gdk.Screen.get_default().get_resolution()
    return dpi / 96.0 if dpi > 0 else 1.0


def photograph(view, lang, out):
    context = WebKit2.WebContext.new_ephemeral()
    context.register_uri_scheme('app', serve)
    content = WebKit2.UserContentManager()
    with open(os.path.join(HERE, 'stub.js')) as f:
        content.add_script(WebKit2.UserScript.new(
            f.read(), WebKit2.UserContentInjectedFrames.TOP_FRAME,
            WebKit2.UserScriptInjectionTime.START, None, None))
    web = WebKit2.WebView(web_context=context, user_content_manager=content)
    window = Gtk.Window()
    scale = text_scale()
    window.set_default_size(round(WIDTH * scale), round(HEIGHT * scale))
    window.add(web)
    window.show_all()

    def saved(webview, result):
        webview.get_snapshot_finish(result).write_to_png(out)
        window.destroy()
        Gtk.main_quit()

    def snap():
        web.get_snapshot(WebKit2.SnapshotRegion.VISIBLE, WebKit2.SnapshotOptions.NONE, None, saved)
        return False

    # Timed from the end of the page load, which a busy machine can take seconds over.
    def loaded(webview, event):
        if event == WebKit2.LoadEvent.FINISHED:
            GLib.timeout_add(WAITS_MS.get(view, WAIT_MS), snap)

    web.connect('load-changed', loaded)
    query = urllib.parse.urlencode({'view': view, **({'lang': lang} if lang else {})})
    web.load_uri('app://page/index.html?' + query)
    Gtk.main()
    print(out)


def main():
    lang = next((a[len('--lang='):] for a in sys.argv[1:] if a.startswith('--lang=')), '')
    views = [a for a in sys.argv[1:] if not a.startswith('--')] or VIEWS
    scale = text_scale()
    suffix = (('-' + lang) if lang else '') + ('-x%g' % scale if scale != 1 else '')
    os.makedirs(OUT, exist_ok=True)
    for view in views:
        photograph(view, lang, os.path.join(OUT, 'webkit-%s%s.png' % (view, suffix)))


if __name__ == '__main__':
    main()
