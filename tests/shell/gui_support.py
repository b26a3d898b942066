"""What the GUI runs share: the simulator's control API, a private home for the application,
and finding and pressing things through the accessibility bus and the X server.

The scripts run under in_namespace.sh (which sets ZELTO_SIM_URL and ZELTO_SIM_CA), xvfb_run.sh
and dbus-run-session. Every wait is for a condition, with a generous bound; the first failure
ends the run.
"""

import json
import os
import ssl
import subprocess
import sys
import time
import urllib.request

from dogtail.config import config as dogtail_config

dogtail_config.checkForA11y = False
dogtail_config.logDebugToFile = False
from dogtail import tree  # noqa: E402  (the configuration must come first)

BOUND = 90
SIM = os.environ["ZELTO_SIM_URL"]
CONTEXT = ssl.create_default_context(cafile=os.environ["ZELTO_SIM_CA"])


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def step(message):
    print("== " + message, flush=True)


def wait_until(what, probe, bound=BOUND):
    deadline = time.monotonic() + bound
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            fail("gave up waiting for " + what)
        time.sleep(0.2)


def control(method, path, body=None):
    request = urllib.request.Request(
        SIM + "/__control/" + path,
        method=method,
        data=None if body is None else json.dumps(body).encode(),
        headers={"Content-Type": "application/json"},
    )
    with urllib.request.urlopen(request, context=CONTEXT) as answer:
        return json.load(answer)


def received(endpoint):
    return control("GET", "received/" + endpoint)["items"]


def prepare_home(root):
    """A home of its own under root, and an xdg-open that records what it is asked to open.

    Returns the application's environment and the file where the opened addresses go."""
    home = os.path.join(root, "home")
    for folder in ("Desktop", ".local/share", ".config", ".cache"):
        os.makedirs(os.path.join(home, folder))
    bin_dir = os.path.join(root, "bin")
    os.makedirs(bin_dir)
    opened = os.path.join(root, "opened")
    opener = os.path.join(bin_dir, "xdg-open")
    with open(opener, "w") as script:
        script.write('#!/bin/sh\nprintf "%s\\n" "$*" >>"' + opened + '"\n')
    os.chmod(opener, 0o755)
    env = dict(os.environ)
    env.update(
        HOME=home,
        XDG_DATA_HOME=os.path.join(home, ".local/share"),
        XDG_CONFIG_HOME=os.path.join(home, ".config"),
        XDG_CACHE_HOME=os.path.join(home, ".cache"),
        PATH=bin_dir + ":" + os.environ["PATH"],
        LC_ALL="C.UTF-8",
    )
    env.pop("LANGUAGE", None)
    return env, opened


def find(parent, what, **criteria):
    return wait_until(what, lambda: parent.findChild(
        lambda n: all(getattr(n, k) == v for k, v in criteria.items()),
        retry=False, requireResult=False))


def application():
    return wait_until("the application on the accessibility bus",
                      lambda: next((a for a in tree.root.applications()
                                    if a.name == "zelto-desktop"), None))


def wait_for_window(title="^zelto Desktop$"):
    """One search after another: a search fails outright (BadWindow) when a window it looks at
    is destroyed meanwhile, as those of a process that has just ended are."""
    wait_until("the window " + title + " on screen", lambda: subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--name", title],
        capture_output=True).returncode == 0)


def click(node):
    """A real click at the middle of the node, through the X server as a person's would be."""
    (x, y), (width, height) = node.position, node.size
    subprocess.run(["xdotool", "mousemove", str(x + width // 2), str(y + height // 2),
                    "click", "1"], check=True)


def fill(app, name, text):
    """Clicks into the entry with this name and types, since WebKit gives no editable text.

    Typing starts only once the entry has the focus, and the call returns only once the page
    shows the whole text in it: on a busy machine the page may still move the focus (autofocus)
    after it is shown, and keys reach the page later than a press made through the bus."""
    field = find(app, "the field " + name, roleName="entry", name=name)
    click(field)
    wait_until("the focus in the field " + name, lambda: field.focused)
    subprocess.run(["xdotool", "type", "--delay", "20", text], check=True)
    wait_until("the text typed in the field " + name, lambda: field.text == text)


def signed_in_heartbeat(user, since=0):
    """Waits for a heartbeat of the account `user` received after the message `since`."""
    wait_until("a heartbeat of the signed-in account",
               lambda: any(i["userId"] == user and i["seq"] > since
                           for i in received("control")))


def sign_in(app, user):
    step("the IDE page loads and the form signs in")
    find(app, "the sign-in page", roleName="document web", name="zelto — connexion")
    # The page gives its first field the focus once loaded; clicks before that would be undone.
    email = find(app, "the field Adresse e-mail", roleName="entry", name="Adresse e-mail")
    wait_until("the page's own focus in its first field", lambda: email.focused)
    fill(app, "Adresse e-mail", user + "@example.test")
    fill(app, "Identifiant du compte (facultatif)", user)
    find(app, "the sign-in button", roleName="push button", name="Se connecter").doActionNamed(
        "press")
    find(app, "the IDE console", roleName="document web", name="zelto — IDE")
    signed_in_heartbeat(user)


def dialog_button(app, label):
    return find(app, "a dialog button " + label, roleName="push button", name=label)


def menus_of(app):
    """The submenus of the window's menu bar, in order."""
    bar = find(app, "the menu bar", roleName="menu bar")
    return [m for m in bar.children if m.roleName == "menu"]


def close_from_menu(app, process):
    """Fenêtre > Close destroys the window; the process must then exit 0."""
    window_menu = menus_of(app)[2]
    window_menu.doActionNamed("click")
    find(window_menu, "the Close item", roleName="menu item", name="Close").doActionNamed("click")
    try:
        status = process.wait(timeout=BOUND)
    except subprocess.TimeoutExpired:
        fail("the application did not exit")
    if status != 0:
        fail("exit status %d" % status)
