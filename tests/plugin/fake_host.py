#!/usr/bin/env python3
"""A fake host photo manager: hands a copy of a real photo to glintwell-bridge as its external
editor, drives the window that opens as a user would (xdotool under a virtual X server of its
own), records the host signals on the session bus with dbus-monitor and checks what came back.
Run it on a session bus of its own (dbus-run-session).

  fake_host.py --bridge BRIDGE --app-exec PROGRAM --probe GWPROBE --photo JPEG --case apply|cancel|readonly
               [--quit-bound SECONDS]

The application is registered through a temporary XDG_DATA_DIRS as com.glintwell.na.desktop
with PROGRAM as its Exec line (the bridge appends the file and the plug-in flags). The host
copies the JPEG to work/edit.tif (as hosts hand over TIFF copies), runs
`BRIDGE -GWWait work/edit.tif`, waits until the photo is enhanced and its DONE button answers,
then:

  apply:    clicks DONE. Only "app_termination_ok"; the bridge ends soon after the window
            closes; edit.tif is now a TIFF of the photo's size whose pixels differ from the
            photo's (compared decoded, with `GWPROBE diff`).
  cancel:   clicks the window's close button. "app_termination_cancel" then
            "app_termination_ok"; edit.tif byte-identical.
  readonly: edit.tif is read-only; clicks DONE and answers the "Image cannot be saved" alert.
            Reported as a cancel, edit.tif byte-identical and nothing left beside it.

Every wait is on something that happens (a window, a log line, a signal, a process end) with
a generous deadline, so a loaded sanitizer run is slow but not flaky.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

INTERFACE = "com.glintwell.na.Plugin"
OK, CANCEL = "app_termination_ok", "app_termination_cancel"
WINDOW_TITLE = "^Glintwell$"
WINDOW_CLASS = "^glintwell$"
# Where the window's controls are, from its layout: the DONE button (123 x 44) sits 11 points
# from the bottom right corner; the close button's 12-point image is 14 points from the left
# edge, centred in the 38-point title bar.
DONE_FROM_BOTTOM_RIGHT = (11 + 123 // 2, 11 + 44 // 2)
CLOSE_FROM_TOP_LEFT = (10 + 4 + 6, 19)
# The photo is ready when the program logs this (the export controls answer clicks).
READY_LINE = "Export controls enabled"
# Deadlines for things that must happen; a sanitizer build on a loaded machine is slow.
DEADLINE_SECONDS = 420
# The bridge returns once the program has ended, about half a second after its window closes
# on an idle machine; a sanitizer build tearing down its large address space on a loaded
# machine is given more (--quit-bound).
QUIT_BOUND_SECONDS = 2.5
POLL_SECONDS = 0.05
# The photo only re-encoded as an 8-bit TIFF would stay within rounding (half a level of 255)
# of the original on average; an enhanced one moves further.
LEAST_MEAN_CHANGE = 0.5 / 255


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def wait_until(what, predicate, deadline=DEADLINE_SECONDS):
    """The predicate's first true answer, polled until the deadline; fails after it."""
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        answer = predicate()
        if answer:
            return answer
        time.sleep(POLL_SECONDS)
    fail("no %s within %d s" % (what, deadline))


class Monitor:
    """dbus-monitor on the host interface; each member with the time it was heard."""

    def __init__(self):
        self.process = subprocess.Popen(
            ["dbus-monitor", "--session", "type='signal',interface='%s'" % INTERFACE],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self.heard = []
        self.changed = threading.Condition()
        ready = threading.Event()

        def read():
            for line in self.process.stdout:
                if "member=" not in line:
                    continue
                member = line.rsplit("member=", 1)[1].strip()
                if member == "NameLost":  # the monitor's own set-up is over
                    ready.set()
                elif "interface=%s;" % INTERFACE in line:
                    with self.changed:
                        self.heard.append((member, time.monotonic()))
                        self.changed.notify_all()
            ready.set()

        self.thread = threading.Thread(target=read, daemon=True)
        self.thread.start()
        if not ready.wait(60):
            fail("dbus-monitor did not start")

    def members(self):
        with self.changed:
            return [m for m, _ in self.heard]

    def stop(self):
        self.process.terminate()
        self.process.wait()
        self.thread.join(5)
        return self.heard


class Display:
    """A virtual X server of this run's own, and xdotool on it."""

    def __init__(self, env):
        read_fd, write_fd = os.pipe()
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1440x900x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as r:
            number = r.readline().strip()  # written once the server accepts clients
        if not number:
            fail("Xvfb did not start")
        self.name = ":" + number
        env["DISPLAY"] = self.name
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("QT_QPA_PLATFORM", None)

    def xdotool(self, *words):
        result = subprocess.run(["xdotool"] + list(words), env=dict(os.environ, DISPLAY=self.name),
                                capture_output=True, text=True)
        return result.stdout if result.returncode == 0 else ""

    def visible_windows(self, name):
        return self.xdotool("search", "--onlyvisible", "--name", name).split()

    def visible_windows_of_class(self, name):
        return self.xdotool("search", "--onlyvisible", "--class", name).split()

    def geometry(self, window):
        """(x, y, width, height) of a window, or None once it is gone."""
        text = self.xdotool("getwindowgeometry", window)
        position = re.search(r"Position: (-?\d+),(-?\d+)", text)
        size = re.search(r"Geometry: (\d+)x(\d+)", text)
        if not position or not size:
            return None
        return tuple(int(v) for v in position.groups() + size.groups())

    def click(self, x, y):
        self.xdotool("mousemove", "--sync", str(x), str(y))
        self.xdotool("click", "1")

    def stop(self):
        self.server.terminate()
        self.server.wait()


def log_text(root):
    """What the program has written to its log so far."""
    text = ""
    for dirpath, _, files in os.walk(root):
        if "Log.log" in files:
            with open(os.path.join(dirpath, "Log.log"), errors="replace") as f:
                text += f.read()
    return text


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bridge", required=True)
    parser.add_argument("--app-exec", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--photo", required=True)
    parser.add_argument("--case", choices=["apply", "cancel", "readonly"], required=True)
    parser.add_argument("--quit-bound", type=float, default=QUIT_BOUND_SECONDS,
                        help="seconds the bridge may take to return after the window closed")
    args = parser.parse_args()
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        fail("no session bus: run under dbus-run-session")
    for tool in ("Xvfb", "xdotool", "dbus-monitor"):
        if not shutil.which(tool):
            fail("%s is not installed (scripts/install-deps installs it)" % tool)

    root = tempfile.mkdtemp(prefix="gw-fake-host-")
    display = None
    bridge = None
    try:
        env = dict(os.environ)
        for name in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"):
            env[name] = os.path.join(root, name)
            os.makedirs(env[name], mode=0o700)
        env["XDG_DATA_DIRS"] = os.path.join(root, "share")
        # Leaks of the toolkit's and the bus's libraries at exit are not this program's.
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "detect_leaks=0"]))
        os.makedirs(os.path.join(root, "share", "applications"))
        with open(os.path.join(root, "share", "applications", "com.glintwell.na.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Glintwell\nExec=%s %%F\n" % args.app_exec)
        display = Display(env)

        work = os.path.join(root, "work")
        os.makedirs(work)
        edit = os.path.join(work, "edit.tif")
        shutil.copyfile(args.photo, edit)
        if args.case == "readonly":
            os.chmod(edit, 0o444)
        with open(edit, "rb") as f:
            before = f.read()

        monitor = Monitor()
        bridge = subprocess.Popen([args.bridge, "-GWWait", edit], env=env)

        def bridge_ended_early():
            if bridge.poll() is not None:
                fail("the bridge ended (%d) before the host acted; heard %s" % (bridge.returncode, monitor.members()))

        def ready():
            bridge_ended_early()
            return READY_LINE in log_text(env["XDG_DATA_HOME"])

        wait_until("enhanced photo with its DONE button", ready)
        windows = wait_until("window", lambda: display.visible_windows(WINDOW_TITLE))
        window = windows[0]
        x, y, width, height = wait_until("window geometry", lambda: display.geometry(window))
        print("%s: window %s at %d,%d size %dx%d" % (args.case, window, x, y, width, height))

        if args.case == "cancel":
            display.click(x + CLOSE_FROM_TOP_LEFT[0], y + CLOSE_FROM_TOP_LEFT[1])
        else:
            display.click(x + width - DONE_FROM_BOTTOM_RIGHT[0], y + height - DONE_FROM_BOTTOM_RIGHT[1])
        if args.case == "readonly":
            # The alert is a window of its own over the main one; its default button is OK.
            def alert():
                bridge_ended_early()
                return [w for w in display.visible_windows_of_class(WINDOW_CLASS) if w != window]
            shown = wait_until("\"Image cannot be saved\" alert", alert)[0]
            print("%s: alert %s %r at %s" % (args.case, shown, display.xdotool("getwindowname", shown).strip(),
                                             display.geometry(shown)))
            display.xdotool("windowfocus", "--sync", shown)
            display.xdotool("key", "Return")

        # The window closes when the program quits; the bridge returns once it has ended.
        closed = None
        end = time.monotonic() + DEADLINE_SECONDS
        while bridge.poll() is None:
            if time.monotonic() > end:
                fail("the bridge did not return within %d s; heard %s" % (DEADLINE_SECONDS, monitor.members()))
            if closed is None and not display.visible_windows(WINDOW_TITLE):
                closed = time.monotonic()
            time.sleep(POLL_SECONDS)
        returned = time.monotonic()
        if closed is None:
            closed = returned
        heard = monitor.stop()
        members = [m for m, _ in heard]
        with open(edit, "rb") as f:
            after = f.read()
        leftovers = [n for n in os.listdir(work) if n != "edit.tif"]

        print("%s: bridge exit %d, signals %s" % (args.case, bridge.returncode, members))
        if OK in members:
            print("the bridge returned %.2f s after %s, %.2f s after the window closed"
                  % (returned - heard[members.index(OK)][1], OK, returned - closed))
        if bridge.returncode != 0:
            fail("the bridge exited with %d" % bridge.returncode)
        if leftovers:
            fail("files left beside the photo: %s" % leftovers)
        if args.case == "apply":
            if members != [OK]:
                fail("expected only %s, heard %s" % (OK, members))
            if returned - closed > args.quit_bound:
                fail("the bridge returned %.2f s after the window closed" % (returned - closed))
            if not after.startswith((b"II*\0", b"MM\0*")):
                fail("edit.tif is not a TIFF after Apply")
            probe = subprocess.run([args.probe, "diff", args.photo, edit], capture_output=True, text=True)
            if probe.returncode != 0:
                fail("gwprobe diff: %s %s" % (probe.stdout, probe.stderr))
            difference = json.loads(probe.stdout)
            print("edit.tif against the photo: %s" % difference)
            if (difference["width"], difference["height"]) != (difference["otherWidth"], difference["otherHeight"]):
                fail("edit.tif does not have the photo's size")
            if difference["meanAbsDiff"] <= LEAST_MEAN_CHANGE:
                fail("the pixels of edit.tif are the photo's")
        else:
            if members != [CANCEL, OK]:
                fail("expected %s then %s, heard %s" % (CANCEL, OK, members))
            if after != before:
                fail("edit.tif changed")
        print("PASS")
    finally:
        if bridge and bridge.poll() is None:
            bridge.kill()
            bridge.wait()
        if display:
            display.stop()
        for dirpath, _, _ in os.walk(root):
            os.chmod(dirpath, 0o755)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
