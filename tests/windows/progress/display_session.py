"""A real X display for the progress window's tests: peltra_testing's WindowSession (an Xvfb
server and a Wine prefix of its own whose desktop is made on it), with Wine's virtual desktop
(so that Wine draws the windows' frames itself, and does not wait for a window manager at every
window it hides: on a bare X server it waits 2 s, measured), a DPI of the test's choosing and a
persistent server."""
import os
import shutil
import subprocess
import tempfile
import time
import unittest

import peltra_testing as pt

WINESERVER = "/usr/lib/wine/wineserver"
# Wine's virtual desktop: the whole of WindowSession's screen.
DESKTOP = "1024x768"


class DisplaySession(pt.WindowSession):
    def __init__(self, dpi=96):
        """Raises unittest.SkipTest with the reason when no display can be made."""
        missing = [tool for tool in ("Xvfb", "xwininfo", "import") if shutil.which(tool) is None]
        if missing:
            raise unittest.SkipTest("no display can be made here: %s missing (Debian packages "
                                    "xvfb, x11-utils, imagemagick)" % ", ".join(missing))
        self.directory = tempfile.mkdtemp(prefix="peltra-display-")
        try:
            super().__init__(self.directory)
        except BaseException:
            shutil.rmtree(self.directory, ignore_errors=True)
            raise
        self.env.update({"WINEDEBUG": "-all",
                         "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d"})
        self.server_command("-w")
        for key, name, value in ((r"HKCU\Software\Wine\Explorer", "Desktop", "Default"),
                                 (r"HKCU\Software\Wine\Explorer\Desktops", "Default", DESKTOP)):
            pt.wine("reg", "add", key, "/v", name, "/d", value, "/f", env=self.env)
        pt.wine("reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t", "REG_DWORD",
                "/d", str(dpi), "/f", env=self.env)
        self.server_command("-w")
        # A persistent server with no pipes attached, as scripts/lib/wine.sh makes for the suite.
        self.server_command("-p")
        subprocess.run([pt.WINE64, "cmd", "/c", "exit", "0"], env=pt.wine_env(self.env),
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=120)

    def server_command(self, flag):
        subprocess.run([WINESERVER, flag], env=pt.wine_env(self.env), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)

    def stop(self):
        super().stop()
        self.server_command("-w")
        shutil.rmtree(self.directory, ignore_errors=True)

    def screenshot(self, path):
        """The whole screen as a PNG file at `path`."""
        os.makedirs(os.path.dirname(path), exist_ok=True)
        done = self.run("import", "-window", "root", path)
        if done.returncode != 0:
            raise AssertionError("import failed: %r" % done.stderr)
        return path


class WindowWatch:
    """The visible windows of a session over a run, as one Windows-side process sees them
    (window_tool watch): every appearance, change of place and disappearance, with the host's
    wall-clock time. Started before what it watches, stopped after; what it saw in between is
    there to be waited for and read."""

    def __init__(self, session, tool, directory):
        self.log = os.path.join(directory, "windows.log")
        self.stop_file = os.path.join(directory, "windows.stop")
        for path in (self.log, self.stop_file):
            if os.path.exists(path):
                os.remove(path)
        self.process = subprocess.Popen(
            [pt.WINE64, tool, "watch", pt.to_windows_path(self.log),
             pt.to_windows_path(self.stop_file)], env=pt.wine_env(session.env),
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Nothing that the test starts after this can be missed: the first look is taken.
        self.wait_until(lambda events: bool(events), "the window watch to start", 180)

    def events(self):
        """[(wall-clock seconds, "shown" or "hidden", title, (pid, left, top, width, height)
        or None)], in order."""
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as f:
            lines = f.read().splitlines(keepends=True)
        found = []
        for line in lines:
            if not line.endswith("\n"):
                break  # the line being written
            at, kind, rest = (line.rstrip("\n").split(" ", 2) + [""])[:3]
            if kind == "shown":
                pid, left, top, width, height, title = rest.split(" ", 5)
                place = tuple(int(v) for v in (pid, left, top, width, height))
                found.append((int(at) / 1000, kind, title, place))
            elif kind == "hidden":
                found.append((int(at) / 1000, kind, rest, None))
            elif kind == "watching":
                found.append((int(at) / 1000, kind, "", None))
        return found

    def shown_now(self):
        """{title: place} of the windows visible at the last look."""
        visible = {}
        for _, kind, title, place in self.events():
            if kind == "shown":
                visible[title] = place
            elif kind == "hidden":
                visible.pop(title, None)
        return visible

    def intervals(self, title):
        """[(shown at, hidden at or None)] of the window titled `title`, in wall-clock seconds."""
        spans = []
        for at, kind, seen, _ in self.events():
            if seen != title:
                continue
            if kind == "shown" and (not spans or spans[-1][1] is not None):
                spans.append((at, None))
            elif kind == "hidden" and spans and spans[-1][1] is None:
                spans[-1] = (spans[-1][0], at)
        return spans

    def ever_shown(self, title):
        return any(seen == title and kind == "shown" for _, kind, seen, _ in self.events())

    def wait_until(self, condition, what, timeout, alive=lambda: True):
        """Waits until `condition(events)` is true; fails with what was seen once `timeout` s
        have passed or `alive()` turned false."""
        began = time.monotonic()
        while True:
            events = self.events()
            if condition(events):
                return
            if self.process.poll() is not None:
                raise AssertionError("the window watch ended (exit code %s) waiting for %s"
                                     % (self.process.returncode, what))
            if not alive() or time.monotonic() - began > timeout:
                raise AssertionError("no %s within %.1f s (still running: %s); seen: %s" % (
                    what, time.monotonic() - began, alive(), events[-20:]))
            time.sleep(0.05)

    def wait_for(self, title, timeout, alive=lambda: True):
        """The place of the window titled `title` once it is visible."""
        self.wait_until(lambda events: title in self.shown_now(), "window '%s'" % title,
                        timeout, alive)
        return self.shown_now()[title]

    def stop(self):
        """Ends the watch after one more look: what it saw is complete up to this call."""
        if self.process.poll() is None:
            with open(self.stop_file, "w"):
                pass
            try:
                self.process.wait(120)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def artifact_path(name):
    """Where a test keeps a file for whoever reads the run: <build>/artifacts/progress/."""
    build = os.environ.get("PELTRA_BUILD") or os.path.dirname(pt.WIN_BUILD.rstrip(os.sep))
    return os.path.join(build, "artifacts", "progress", name)
