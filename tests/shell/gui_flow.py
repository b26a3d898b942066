"""The real application against the IDE simulator, driven as a person would.

Run by in_namespace.sh (the simulator on the built-in address, its CA trusted) under xvfb_run.sh
and dbus-run-session, so that the accessibility bus shows the window's menu, web page and dialogs.
Usage: gui_flow.py path/to/zelto-desktop
"""

import http.server
import os
import re
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

from gui_support import (BOUND, SIM, application, close_from_menu, control, dialog_button,
                         fail, find, menus_of, prepare_home, received, sign_in, step,
                         wait_for_window, wait_until)

USER = "gui-user"
CONNECT = SIM + "/desktop/connecter"


class Recorder(http.server.BaseHTTPRequestHandler):
    """A plain-HTTP site; the view must never reach it."""

    hits = []

    def do_GET(self):
        Recorder.hits.append(self.path)
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.end_headers()
        self.wfile.write(b"<title>http page</title>")

    def log_message(self, *args):
        pass


def start_recorder():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Recorder)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def opened_urls(path):
    if not os.path.exists(path):
        return []
    with open(path) as lines:
        return [line.rstrip("\n") for line in lines]


def check_menu(app):
    step("the menu bar has its three submenus and their items")
    menus = menus_of(app)
    expected = [
        ("zelto Desktop", ["About zelto Desktop", "Mettre à jour\u2026", "-",
                           "Hide zelto Desktop", "-", "Quit zelto Desktop"]),
        ("Édition", ["Undo", "Redo", "-", "Cut", "Copy", "Paste", "Select All"]),
        ("Fenêtre", ["Minimize", "Maximize", "-", "Close"]),
    ]
    got = [(m.name, ["-" if i.roleName == "separator" else i.name for i in m.children])
           for m in menus]
    if got != expected:
        fail("menu is %r" % got)
    return menus


def drag_onto_view(uri):
    """Drops `uri` on the web view from a small GTK drag source, as a person dragging a link."""
    source = subprocess.Popen(
        ["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "drag_source.py"), uri],
        stdout=subprocess.PIPE, text=True)
    try:
        if source.stdout.readline().strip() != "ready":
            fail("the drag source did not start")
        wait_for_window("^drag source$")
        subprocess.run(["xdotool", "mousemove", "1700", "200", "mousedown", "1"], check=True)
        for x in range(1690, 690, -50):
            subprocess.run(["xdotool", "mousemove", str(x), "500"], check=True)
            time.sleep(0.03)
        subprocess.run(["xdotool", "mouseup", "1"], check=True)
        source.wait(timeout=BOUND)
    except subprocess.TimeoutExpired:
        fail("the drop did not finish")
    finally:
        if source.poll() is None:
            source.kill()
            source.wait()


PROBE = """<!doctype html><html><head><meta charset="utf-8"><title>probe</title>
<style>body{margin:0} #blank{display:block;height:300px;background:#ddd}</style></head><body>
<a id="blank" target="_blank" href="%(connect)s?via=new-window">connecter</a>
<a id="http" href="http://127.0.0.1:%(port)d/http-link">http</a>
<a id="connect" href="%(connect)s?code=7#haut">connecter</a>
<script>
const report = (what) => fetch('/desktop/files/report-' + what);
const handlers = window.webkit && window.webkit.messageHandlers
  ? Object.keys(window.webkit.messageHandlers).join(',') : 'none';
report('loaded?handlers=' + encodeURIComponent(handlers) + '&ua=' +
  encodeURIComponent(navigator.userAgent));
// Each click waits for the previous decision; a page that had gone would report nothing more.
setTimeout(() => document.getElementById('http').click(), 500);
setTimeout(() => document.getElementById('connect').click(), 1500);
setTimeout(() => report('still-here'), 2500);
</script></body></html>"""

def reports():
    return [i["path"] for i in received("package")
            if i["path"].startswith("/desktop/files/report-")]


def check_navigation(opened):
    step("the navigation filter on real pages")
    port = start_recorder()
    control("POST", "faults", {"endpoint": "package", "kind": "notJson",
                               "text": PROBE % {"connect": CONNECT, "port": port}})
    # WebKit itself refuses file: URLs from a remote page, so only the table tests can show the
    # filter's answer for them.
    drag_onto_view(SIM + "/desktop/files/probe.html")

    loaded = wait_until("the probe page", lambda: [p for p in reports() if "loaded" in p])
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(loaded[0]).query)
    if query["handlers"] != ["none"]:
        fail("the page finds message handlers: %r" % query["handlers"])
    if not query["ua"][0].endswith("zelto-desktop/0.7.0"):
        fail("user agent %r" % query["ua"][0])

    wait_until("the connection page in the browser",
               lambda: CONNECT + "?code=7#haut" in opened_urls(opened))
    wait_until("the probe page staying after both links",
               lambda: "/desktop/files/report-still-here" in reports())

    step("a new window asked for by a click goes through the filter too")
    subprocess.run(["xdotool", "mousemove", "400", "150", "click", "1"], check=True)
    wait_until("the connection page from a new-window request",
               lambda: CONNECT + "?via=new-window" in opened_urls(opened))

    if Recorder.hits:
        fail("the view went to http: %r" % Recorder.hits)
    if opened_urls(opened) != [CONNECT + "?code=7#haut", CONNECT + "?via=new-window"]:
        fail("opened %r" % opened_urls(opened))


def check_update_item(app, menus):
    step("« Mettre à jour… » starts the manual update, whose box comes up")
    app_menu = menus[0]
    app_menu.doActionNamed("click")
    find(app_menu, "the update item", roleName="menu item",
         name="Mettre à jour\u2026").doActionNamed("click")
    # No release is published, so the manual update ends with the box saying it is up to date.
    dialog_button(app, "OK").doActionNamed("click")


def window_icon_sizes():
    """The sizes of the main window's icon as the window manager sees them (_NET_WM_ICON)."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^zelto Desktop$"],
                           check=True, capture_output=True, text=True).stdout.split()
    text = subprocess.run(["xprop", "-id", found[0], "_NET_WM_ICON"], check=True,
                          capture_output=True, text=True).stdout
    return sorted(set(re.findall(r"Icon \((\d+) x \d+\)", text)), key=int)


def check_icon(app, menus):
    step("the window carries the application's icon, and the About box shows it")
    # GDK hands the window manager only the sizes that fit its request limit.
    sizes = window_icon_sizes()
    if "32" not in sizes or "128" not in sizes:
        fail("window icon sizes %r" % sizes)
    app_menu = menus[0]
    app_menu.doActionNamed("click")
    find(app_menu, "the About item", roleName="menu item",
         name="About zelto Desktop").doActionNamed("click")
    about = find(app, "the About box", roleName="dialog", name="About zelto Desktop")
    if os.environ.get("ZELTO_GUI_ABOUT_SCREENSHOT"):
        subprocess.run(["import", "-window", "root", os.environ["ZELTO_GUI_ABOUT_SCREENSHOT"]])
    logo = find(about, "the About box's logo", roleName="icon")
    size = tuple(logo.queryImage().getImageSize())
    if size != (128, 128):
        fail("About logo of size %r" % (size,))
    find(about, "the About box's Close button", roleName="push button",
         name="Close").doActionNamed("click")
    wait_until("the About box gone", lambda: not about.showing)


def command(action, args):
    entry = control("POST", "commands", {"action": action, "args": args, "userId": USER})
    return entry["id"]


def command_acked(command_id):
    for entry in control("GET", "commands"):
        if entry.get("id") == command_id and entry.get("state") == "acked":
            return entry
    return None


def result_for(request_id):
    for item in received("result"):
        body = item.get("body") or {}
        if body.get("requestId") == request_id:
            return body.get("result") or {"ok": False}
    return None


def run_request(action, args):
    entry = control("POST", "requests", {"action": action, "args": args})
    return entry["requestId"]


def check_mission(app):
    step("a mission: folder, consent, files.list, terminal with « Pour cette mission »")
    folder = command("folder", {"desktop": True})
    acked = wait_until("the folder command", lambda: command_acked(folder))
    if acked.get("error"):
        fail("folder: %r" % acked["error"])
    authorize = command("authorize", {
        "availability": {"idleMinutes": 60, "activeMinutes": 0, "mode": "always",
                         "days": [0, 1, 2, 3, 4, 5, 6], "start": 480, "end": 1020,
                         "from": 0, "until": 0},
        "origins": [], "perimetre": "dossier", "files": True, "terminal": True,
        "documents": False, "browser": False, "browserMcp": False, "terminalAuto": False,
    })
    dialog_button(app, "Yes")
    if os.environ.get("ZELTO_GUI_SCREENSHOT"):
        subprocess.run(["import", "-window", "root", os.environ["ZELTO_GUI_SCREENSHOT"]])
    dialog_button(app, "Yes").doActionNamed("click")
    acked = wait_until("the authorize command", lambda: command_acked(authorize))
    if acked.get("error"):
        fail("authorize: %r" % acked["error"])
    wait_until("a heartbeat with a grant",
               lambda: any((i.get("body") or {}).get("grantId") for i in received("control")))

    task = control("PUT", "task", {"userId": USER, "status": "running"})
    listing = run_request("files.list", {"path": "."})
    result = wait_until("the files.list result", lambda: result_for(listing))
    if not result.get("ok"):
        fail("files.list: %r" % result)

    first = run_request("terminal.run", {"command": "echo one"})
    dialog_button(app, "Pour cette mission").doActionNamed("click")
    result = wait_until("the first terminal result", lambda: result_for(first))
    if not result.get("ok"):
        fail("terminal.run: %r" % result)
    # A second box would hold this result back until the bound gives up.
    second = run_request("terminal.run", {"command": "echo two"})
    result = wait_until("the second terminal result, with no box", lambda: result_for(second))
    if not result.get("ok"):
        fail("terminal.run: %r" % result)
    return task["sessionId"]


def main():
    application_path = sys.argv[1]
    with tempfile.TemporaryDirectory() as root:
        env, opened = prepare_home(root)
        process = subprocess.Popen([application_path], env=env)
        try:
            step("the window appears with its title")
            wait_for_window()
            app = application()
            menus = check_menu(app)
            sign_in(app, USER)
            check_navigation(opened)
            check_update_item(app, menus)
            check_icon(app, menus)
            session = check_mission(app)
            step("Fenêtre > Close destroys the window; the process exits 0 after the cancel")
            close_from_menu(app, process)
            cancels = [(i.get("body") or {}).get("sessionId") for i in received("cancel")]
            if cancels != [session]:
                fail("cancels %r, expected one for %r" % (cancels, session))
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
    print("PASS", flush=True)


if __name__ == "__main__":
    main()
