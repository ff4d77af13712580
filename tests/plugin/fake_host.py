#!/usr/bin/env python3
"""A fake host photo manager: hands a copy of a real photo to glintwell-bridge as its external
editor, records the host signals on the session bus with dbus-monitor and checks what came
back. Run it on a session bus of its own (dbus-run-session).

  fake_host.py --bridge BRIDGE --app-exec 'PROGRAM ARGS' --photo JPEG --case apply|cancel|readonly [--xvfb]

The application is registered through a temporary XDG_DATA_DIRS as com.glintwell.na.desktop
with the given Exec line (the bridge appends the file and the plug-in flags). The host copies
the JPEG to work/edit.tif (as hosts hand over TIFF copies) and runs `BRIDGE -GWWait work/edit.tif`.

  apply:    only "app_termination_ok"; the bridge ends soon after it; edit.tif is now a TIFF.
  cancel:   "app_termination_cancel" then "app_termination_ok"; edit.tif byte-identical.
  readonly: edit.tif is read-only; Apply is reported as a cancel, edit.tif byte-identical and
            nothing is left beside it.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

INTERFACE = "com.glintwell.na.Plugin"
OK, CANCEL = "app_termination_ok", "app_termination_cancel"
# The bridge returns once the application has quit, 1 s after "app_termination_ok"; the bound
# only tells a slow quit from one that never comes.
QUIT_BOUND_SECONDS = 5.0
RUN_TIMEOUT_SECONDS = 600


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


class Monitor:
    """dbus-monitor on the host interface; each member with the time it was seen."""

    def __init__(self):
        self.process = subprocess.Popen(
            ["dbus-monitor", "--session", "type='signal',interface='%s'" % INTERFACE],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self.seen = []
        ready = threading.Event()

        def read():
            for line in self.process.stdout:
                if "member=" not in line:
                    continue
                member = line.rsplit("member=", 1)[1].strip()
                if member == "NameLost":  # the monitor's own set-up is over
                    ready.set()
                elif "interface=%s;" % INTERFACE in line:
                    self.seen.append((member, time.monotonic()))
            ready.set()

        self.thread = threading.Thread(target=read, daemon=True)
        self.thread.start()
        if not ready.wait(30):
            fail("dbus-monitor did not start")

    def stop(self):
        self.process.terminate()
        self.process.wait()
        self.thread.join(5)
        return self.seen


def start_xvfb(env):
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1440x900x24", "-nolisten", "tcp"],
                            pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as r:
        display = r.readline().strip()
    if not display:
        fail("Xvfb did not start")
    env["DISPLAY"] = ":" + display
    env.pop("WAYLAND_DISPLAY", None)
    env.pop("QT_QPA_PLATFORM", None)
    return xvfb


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bridge", required=True)
    parser.add_argument("--app-exec", required=True)
    parser.add_argument("--photo", required=True)
    parser.add_argument("--case", choices=["apply", "cancel", "readonly"], required=True)
    parser.add_argument("--xvfb", action="store_true")
    args = parser.parse_args()
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        fail("no session bus: run under dbus-run-session")

    root = tempfile.mkdtemp(prefix="gw-fake-host-")
    xvfb = None
    try:
        env = dict(os.environ)
        for name in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
            env[name] = os.path.join(root, name)
            os.makedirs(env[name])
        env["XDG_DATA_DIRS"] = os.path.join(root, "share")
        os.makedirs(os.path.join(root, "share", "applications"))
        with open(os.path.join(root, "share", "applications", "com.glintwell.na.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Glintwell\nExec=%s %%F\n" % args.app_exec)
        if args.xvfb:
            xvfb = start_xvfb(env)

        work = os.path.join(root, "work")
        os.makedirs(work)
        edit = os.path.join(work, "edit.tif")
        shutil.copyfile(args.photo, edit)
        if args.case == "readonly":
            os.chmod(edit, 0o444)
        with open(edit, "rb") as f:
            before = f.read()

        monitor = Monitor()
        bridge = subprocess.run([args.bridge, "-GWWait", edit], env=env, timeout=RUN_TIMEOUT_SECONDS)
        ended = time.monotonic()
        seen = monitor.stop()
        members = [m for m, _ in seen]
        with open(edit, "rb") as f:
            after = f.read()
        leftovers = [n for n in os.listdir(work) if n != "edit.tif"]

        print("%s: bridge exit %d, signals %s" % (args.case, bridge.returncode, members))
        if bridge.returncode != 0:
            fail("the bridge exited with %d" % bridge.returncode)
        if leftovers:
            fail("files left beside the photo: %s" % leftovers)
        if args.case == "apply":
            if members != [OK]:
                fail("expected only %s, heard %s" % (OK, members))
            quit_after = ended - seen[0][1]
            print("the bridge returned %.2f s after %s" % (quit_after, OK))
            if quit_after > QUIT_BOUND_SECONDS:
                fail("the bridge returned %.2f s after %s" % (quit_after, OK))
            if not after.startswith((b"II*\0", b"MM\0*")):
                fail("edit.tif is not a TIFF after Apply")
            if after == before:
                fail("edit.tif was not rewritten")
        else:
            if members != [CANCEL, OK]:
                fail("expected %s then %s, heard %s" % (CANCEL, OK, members))
            if after != before:
                fail("edit.tif changed")
        print("PASS")
    finally:
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
        for dirpath, _, _ in os.walk(root):
            os.chmod(dirpath, 0o755)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
