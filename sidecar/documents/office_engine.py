"""The office engine's driver: starts one headless soffice.bin with a private profile and pipe,
then carries out one JSON-line request at a time over UNO. Run with /usr/bin/python3 (the
interpreter that has Debian's uno module). The driver and soffice.bin are killed by the kernel
when their parent dies (PR_SET_PDEATHSIG), and the driver ends the engine when its standard input
closes, so nothing outlives the worker, however it ends."""

import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import traceback
import uuid

SOFFICE_BIN = "/usr/lib/libreoffice/program/soffice.bin"
START_LIMIT_SECONDS = 60
# soffice.bin ends with this status after making a new profile and expects to be started again.
RESTART_STATUS = 81


class EngineLost(Exception):
    pass


PR_SET_PDEATHSIG = 1


def die_with_parent():
    """Asks the kernel to kill this process when its parent dies, however the parent ends."""
    import ctypes

    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def spawn_engine(work, profile_url, pipe):
    env = dict(os.environ, SAL_USE_VCLPLUGIN="svp", LC_ALL="C.UTF-8")
    return subprocess.Popen(
        [
            SOFFICE_BIN,
            "-env:UserInstallation=" + profile_url,
            "--headless",
            "--invisible",
            "--nologo",
            "--nodefault",
            "--norestore",
            "--nolockcheck",
            "--accept=pipe,name=%s;urp;StarOffice.ComponentContext" % pipe,
        ],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
        cwd=work,
        env=env,
        preexec_fn=die_with_parent,
    )


def profile_template():
    """A complete profile kept between missions, so that a new engine skips LibreOffice's
    first-start setup; only ever copied, never used in place."""
    version = int(os.stat(SOFFICE_BIN).st_mtime)
    return os.path.join(tempfile.gettempdir(), "zelto-profil-libreoffice-%d-%d" % (os.getuid(), version))


def usable_template(path):
    try:
        st = os.lstat(path)
    except OSError:
        return False
    return stat.S_ISDIR(st.st_mode) and st.st_uid == os.getuid() and stat.S_IMODE(st.st_mode) == 0o700


def keep_template(profile):
    template = profile_template()
    staging = "%s.%s" % (template, uuid.uuid4().hex)
    try:
        shutil.copytree(profile, staging, symlinks=True)
        os.chmod(staging, 0o700)
        os.rename(staging, template)
    except OSError:
        shutil.rmtree(staging, ignore_errors=True)


def connect(proc, work, profile_url, pipe):
    """Waits until soffice.bin takes UNO connections. A new profile makes it exit once with
    RESTART_STATUS; it is then started again. Returns the process, the context and whether the
    profile was new."""
    # Loaded only now: soffice.bin starts while the UNO bridge loads.
    import uno
    from com.sun.star.connection import NoConnectException

    made_profile = False
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    deadline = time.monotonic() + START_LIMIT_SECONDS
    while True:
        if proc.poll() == RESTART_STATUS:
            made_profile = True
            proc = spawn_engine(work, profile_url, pipe)
        elif proc.poll() is not None:
            raise EngineLost("soffice.bin exited at start (%s)" % proc.returncode)
        try:
            return proc, resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe), made_profile
        except NoConnectException:
            if time.monotonic() > deadline:
                proc.kill()
                raise EngineLost("soffice.bin did not answer in time")
            time.sleep(0.005)


def desktop_of(ctx):
    return ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)


def start_engine(work, pipe, profile_url):
    """Starts the engine on the profile `work`/profil (given as `profile_url`) and the UNO pipe
    `pipe`, both named by the worker, which knows the sockets they make."""
    profile = os.path.join(work, "profil")
    template = profile_template()
    if usable_template(template) and not os.path.exists(profile):
        shutil.copytree(template, profile, symlinks=True)
    proc, ctx, made_profile = connect(spawn_engine(work, profile_url, pipe), work, profile_url, pipe)
    if made_profile:
        # The profile is complete only once LibreOffice has ended normally with it.
        try:
            desktop_of(ctx).terminate()
        except Exception:
            pass
        try:
            proc.wait(timeout=START_LIMIT_SECONDS)
            keep_template(profile)
        except subprocess.TimeoutExpired:
            proc.kill()
        proc, ctx, _ = connect(spawn_engine(work, profile_url, pipe), work, profile_url, pipe)
    return proc, desktop_of(ctx)


def reply(obj):
    try:
        sys.stdout.write(json.dumps(obj, ensure_ascii=False) + "\n")
        sys.stdout.flush()
    except OSError:
        # The worker is gone; so must be everything this driver started.
        os.kill(os.getpid(), signal.SIGKILL)


def main():
    work = sys.argv[1]
    parent = os.getppid()
    die_with_parent()
    if os.getppid() != parent:
        os._exit(0)
    proc = None

    def end(*_):
        if proc is not None and proc.poll() is None:
            proc.kill()
        os._exit(0)

    signal.signal(signal.SIGTERM, end)
    try:
        proc, desktop = start_engine(work, sys.argv[2], sys.argv[3])
    except Exception as err:  # reported to the worker, which tells the agent
        reply({"ready": False, "error": str(err)})
        end()
    reply({"ready": True, "pid": proc.pid})
    from com.sun.star.lang import DisposedException
    from com.sun.star.uno import RuntimeException

    import office_changes
    import office_macros
    import office_reading
    from office_documents import Documents, Refusal, engine_text, is_bridge_error

    operations = {
        "workbook_info": office_reading.workbook_info,
        "presentation_info": office_reading.presentation_info,
        "text_info": office_reading.text_info,
        "range": office_reading.cell_range_page,
        "analyze": office_reading.analyze,
        "patch": office_changes.patch,
        "recalc": office_changes.recalc,
        "pivot": office_changes.pivot,
        "chart": office_changes.chart,
        "macro": office_macros.macro,
    }
    docs = Documents(desktop)
    for line in sys.stdin:
        if not line.strip():
            continue
        request = json.loads(line)
        try:
            operation = operations.get(request.get("op"))
            if operation is None:
                raise Refusal("Opération inconnue du moteur : %s" % request.get("op"))
            reply({"ok": True, "result": operation(docs, request)})
        except Refusal as err:
            reply({"ok": False, "error": str(err)})
        except (DisposedException, RuntimeException, EngineLost) as err:
            if proc.poll() is None and not is_bridge_error(err):
                reply({"ok": False, "error": engine_text(err)})
                continue
            reply({"ok": False, "lost": True, "error": str(err)})
            end()
        except Exception as err:
            traceback.print_exc(file=sys.stderr)
            reply({"ok": False, "error": engine_text(err)})
    end()


if __name__ == "__main__":
    main()
