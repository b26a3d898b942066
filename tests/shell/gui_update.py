"""An update of a real installation from the menu, driven as a person would.

The older build is installed from its own release package; the newer one is packaged and
published on the IDE simulator. The running application announces the new version in its menu,
asks, downloads, verifies and installs it when the item is chosen, and restarts into it: the
process then runs the installed new executable, which says it is up to date at the new version.

Run by in_namespace.sh under xvfb_run.sh and dbus-run-session, like gui_flow.py.
Usage: gui_update.py OLD_EXECUTABLE OLD_VERSION NEW_EXECUTABLE NEW_VERSION SECRET_KEY
The two executables are builds of the application that trust the public key of SECRET_KEY.
"""

import hashlib
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile

from gui_support import (SIM, application, close_from_menu, control, dialog_button, fail, find,
                         menus_of, prepare_home, received, step, wait_for_window, wait_until)

REPOSITORY = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TITLE = "zelto Desktop \u2014 mise à jour"


def package(executable, version, secret_key, out):
    """The release of this build made by scripts/package; the path of its tarball."""
    subprocess.run([os.path.join(REPOSITORY, "scripts", "package"),
                    "--secret-key", secret_key, "--base-url", SIM + "/desktop/files",
                    "--version", version, "--executable", executable, "--out", out],
                   check=True, stdout=subprocess.DEVNULL)
    names = [n for n in os.listdir(out) if n.endswith(".tar.gz")]
    if len(names) != 1:
        fail("scripts/package wrote %r" % names)
    return os.path.join(out, names[0])


def digest(read):
    return hashlib.sha256(read()).hexdigest()


def tarball_files(path):
    """Each regular file of a package, by its path in the application folder: mode and digest."""
    files = {}
    with tarfile.open(path) as archive:
        for member in archive.getmembers():
            if member.isfile():
                name = os.path.normpath(member.name)
                files[name] = (member.mode & 0o111 != 0,
                               digest(archive.extractfile(member).read))
    return files


def folder_files(root):
    files = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            # Like tarball_files, regular files only: npm's .bin entries are symbolic links.
            if os.path.islink(path):
                continue
            with open(path, "rb") as content:
                files[os.path.relpath(path, root)] = (os.access(path, os.X_OK),
                                                      digest(content.read))
    return files


def update_item(app, label):
    """The update item of the application menu, once it reads `label`."""
    def probe():
        try:
            return next((i for i in menus_of(app)[0].children if i.name == label), None)
        except Exception:  # the tree changes under the probe while the menu is rebuilt
            return None
    return wait_until("the menu item " + label, probe)


def choose_update_item(app, label):
    app_menu = menus_of(app)[0]
    app_menu.doActionNamed("click")
    update_item(app, label).doActionNamed("click")


def running_executable(pid):
    try:
        return os.stat("/proc/%d/exe" % pid).st_ino
    except OSError:
        return None


def main():
    old_executable, old_version, new_executable, new_version, secret = sys.argv[1:6]
    with tempfile.TemporaryDirectory() as root:
        # The package script wants its secret key outside the repository.
        key = os.path.join(root, "keys", "update.key")
        os.makedirs(os.path.dirname(key))
        shutil.copyfile(secret, key)

        step("version %s installed from its release package" % old_version)
        installed = os.path.join(root, "installation", "zelto-desktop")
        os.makedirs(installed)
        old_package = package(old_executable, old_version, key, os.path.join(root, "old"))
        subprocess.run(["tar", "-xzf", old_package, "-C", installed], check=True)
        executable = os.path.join(installed, "zelto-desktop")

        step("version %s published on the IDE" % new_version)
        published = os.path.join(root, "published")
        new_files = tarball_files(package(new_executable, new_version, key, published))
        control("PUT", "manifest", {"path": published})

        env, _ = prepare_home(root)
        process = subprocess.Popen([executable], env=env)
        try:
            wait_for_window()
            app = application()
            before = running_executable(process.pid)

            step("the menu announces the new version")
            announced = "Mettre à jour vers %s\u2026" % new_version
            update_item(app, announced)

            step("choosing it asks, then installs and restarts after Yes")
            choose_update_item(app, announced)
            find(app, "the question's title", roleName="label", name=TITLE)
            find(app, "the question", roleName="label", name=(
                "La version %s est disponible (installée : %s).\n\nTélécharger et installer "
                "maintenant ? L'application se fermera puis redémarrera."
                % (new_version, old_version)))
            if os.environ.get("ZELTO_GUI_SCREENSHOT"):
                subprocess.run(["import", "-window", "root", os.environ["ZELTO_GUI_SCREENSHOT"]])
            dialog_button(app, "Yes").doActionNamed("click")

            def restarted():
                if process.poll() is not None:
                    fail("the application ended with status %d instead of restarting"
                         % process.returncode)
                now = running_executable(process.pid)
                return now is not None and now != before and now == os.stat(executable).st_ino
            wait_until("the process running the installed new executable", restarted)

            if folder_files(installed) != new_files:
                fail("the installed folder is not the new package")
            leftovers = sorted(os.listdir(os.path.dirname(installed)))
            if leftovers != ["zelto-desktop"]:
                fail("the installation's folder holds %r" % leftovers)
            downloads = [i["method"] for i in received("package")]
            if downloads != ["GET"]:
                fail("package requests %r" % downloads)

            step("the restarted application is version %s and up to date" % new_version)
            wait_for_window()
            app = application()
            choose_update_item(app, "Mettre à jour\u2026")
            find(app, "the up-to-date box", roleName="label",
                 name="zelto Desktop est à jour (version %s)." % new_version)
            dialog_button(app, "OK").doActionNamed("click")

            step("Fenêtre > Close ends the new version")
            close_from_menu(app, process)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
    print("PASS", flush=True)


if __name__ == "__main__":
    main()
