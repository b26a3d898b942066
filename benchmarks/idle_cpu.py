"""The application's CPU while signed in on the IDE simulator and idle, beside its floor: a bare
GTK window holding one WebKit view of the same console, signed in on the same account, on a
display of its own. Both pages redraw each second from the same heartbeats, so the difference is
what the application itself spends while it waits.

Runs under the GUI tests' wrappers, on a release build:
  tests/shell/in_namespace.sh tests/gtk/xvfb_run.sh dbus-run-session -- \
      /usr/bin/python3 benchmarks/idle_cpu.py build/release/src/shell/zelto-desktop
"""

import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "shell"))
from gui_support import (  # noqa: E402  (the path above comes first)
    SIM, application, prepare_home, sign_in, step, tree, wait_for_window, wait_until)

USER = "idle"
SETTLE_SECONDS = 20  # the update check made once after start is over by then
WINDOW_SECONDS = 60
HZ = os.sysconf("SC_CLK_TCK")


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def second_display():
    """An Xvfb display of the same size as the first, so that both windows are wholly shown."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = os.read(read_end, 64).decode().strip()
    os.close(read_end)
    if not number:
        sys.exit("Xvfb did not start")
    return server, ":" + number


def start_bare_view(display):
    env, _ = prepare_home(tempfile.mkdtemp())
    env["DISPLAY"] = display
    view = subprocess.Popen(
        ["/usr/bin/python3", os.path.join(HERE, "bare_web_view.py"), SIM + "/"], env=env)
    first_display = os.environ["DISPLAY"]
    # The sign-in helpers click and type through the display of this process.
    os.environ["DISPLAY"] = display
    try:
        wait_for_window("^bare web view$")
        node = wait_until("the bare view on the accessibility bus", lambda: next(
            (a for a in tree.root.applications() if a.name == "bare_web_view.py"), None))
        sign_in(node, USER)
    finally:
        os.environ["DISPLAY"] = first_display
    return view


def main():
    app_path = sys.argv[1]
    env, _ = prepare_home(tempfile.mkdtemp())
    app = subprocess.Popen([app_path], env=env)
    wait_for_window()
    sign_in(application(), USER)
    server, display = second_display()
    view = start_bare_view(display)
    step("both signed in; idle for %d s before measuring" % SETTLE_SECONDS)
    time.sleep(SETTLE_SECONDS)
    for run in (1, 2):
        app_start, view_start = cpu_ticks(app.pid), cpu_ticks(view.pid)
        began = time.monotonic()
        time.sleep(WINDOW_SECONDS)
        span = time.monotonic() - began
        app_used = cpu_ticks(app.pid) - app_start
        view_used = cpu_ticks(view.pid) - view_start
        percent = lambda ticks: 100.0 * ticks / HZ / span  # noqa: E731
        print("run %d over %.0f s: application %d ticks = %.2f%% of a core; bare web view %d ticks"
              " = %.2f%%; the application's own share %.2f%%" % (
                  run, span, app_used, percent(app_used), view_used, percent(view_used),
                  percent(app_used - view_used)), flush=True)
    for process in (view, app, server):
        process.kill()
        process.wait()


main()
