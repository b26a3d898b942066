"""The IDE sign-in kept across two starts of the real application.

The first start signs in through the IDE page; after the window is closed, the second start with
the same home shows the IDE console without any typing, and its heartbeats carry the account.
The web view's data stays in the user's private folder.

Run by in_namespace.sh under xvfb_run.sh and dbus-run-session, like gui_flow.py.
Usage: gui_session.py path/to/zelto-desktop APPLICATION_IDENTIFIER
"""

import os
import signal
import stat
import subprocess
import sys
import tempfile

from gui_support import (application, close_from_menu, fail, find, prepare_home, received,
                         sign_in, signed_in_heartbeat, step, wait_for_window, wait_until)

USER = "gui-session"


def start(path, env):
    process = subprocess.Popen([path], env=env)
    wait_for_window()
    return process, application()


def private(path):
    mode = stat.S_IMODE(os.stat(path).st_mode)
    if mode != 0o700:
        fail("%s has mode %o" % (path, mode))


def web_processes(parent):
    """The WebKit page processes that `parent` started."""
    found = set()
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open("/proc/%s/comm" % name) as f:
                command = f.read().strip()
        except OSError:
            continue
        if int(fields[1]) == parent and fields[0] != "Z" and command.startswith("WebKitWebProces"):
            found.add(int(name))
    return found


def gone_from_bus():
    from dogtail import tree
    return not any(a.name == "zelto-desktop" for a in tree.root.applications())


def main():
    application_path, identifier = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as root:
        env, _ = prepare_home(root)
        process = None
        try:
            step("the first start signs in")
            process, app = start(application_path, env)
            sign_in(app, USER)
            close_from_menu(app, process)

            step("the second start is signed in without typing")
            wait_until("the first process gone from the accessibility bus", gone_from_bus)
            last = max((i["seq"] for i in received("control")), default=0)
            process, app = start(application_path, env)
            find(app, "the IDE console", roleName="document web", name="zelto — IDE")
            signed_in_heartbeat(USER, since=last)

            step("a page whose web process dies is loaded again")
            first = web_processes(process.pid)
            if not first:
                fail("no web process under the application")
            for pid in first:
                os.kill(pid, signal.SIGKILL)
            wait_until("a new web process", lambda: web_processes(process.pid) - first)
            find(app, "the IDE console again", roleName="document web", name="zelto — IDE")
            close_from_menu(app, process)

            step("the data directory and the web view's folders are private")
            data_dir = os.path.join(env["XDG_DATA_HOME"], identifier)
            for folder in ("", "webview", "webview/data", "webview/cache"):
                private(os.path.join(data_dir, folder))
            if not os.path.isfile(os.path.join(data_dir, "webview", "cookies.sqlite")):
                fail("no cookie file")
        finally:
            if process is not None and process.poll() is None:
                process.kill()
                process.wait()
    print("PASS", flush=True)


if __name__ == "__main__":
    main()
