"""A real X display for window tests: an Xvfb server of the test's own and a Wine session in a
prefix of its own that draws its windows on it, inside a virtual desktop (so that Wine draws
the windows' frames itself: there is no window manager), at a given DPI.

The session must be its own: a Wine session makes its desktop once, with the display its first
window found, and the other tests' session has none."""
import os
import shutil
import subprocess
import tempfile
import unittest

import peltra_testing as pt

WINESERVER = "/usr/lib/wine/wineserver"
XVFB = shutil.which("Xvfb")
IMPORT = shutil.which("import")
# At 96 DPI; both grow with the session's DPI.
SCREEN = (1024, 768)
DESKTOP = (800, 500)


class DisplaySession:
    def __init__(self, dpi=96):
        self.dpi = dpi
        self.xvfb = None
        self.prefix = None
        self.env = None

    def start(self):
        """Starts Xvfb and the Wine session; raises unittest.SkipTest with the reason when no
        display can be made."""
        if XVFB is None or IMPORT is None or shutil.which("xwininfo") is None:
            raise unittest.SkipTest("no X display can be made: Xvfb, xwininfo or import is "
                                    "missing (Debian packages xvfb, x11-utils, imagemagick)")
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            [XVFB, "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % self.scaled(SCREEN),
             "-nolisten", "tcp"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number.isdigit():
            problem = self.xvfb.stderr.read().decode(errors="replace").strip() if \
                self.xvfb.poll() is not None else "no display number"
            self.stop()
            raise unittest.SkipTest("no X display can be made: Xvfb did not start (%s)" % problem)
        self.prefix = tempfile.mkdtemp(prefix="peltra-display-")
        self.env = {"WINEPREFIX": self.prefix, "DISPLAY": ":" + number, "WINEDEBUG": "-all",
                    "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d"}
        self.wine("wineboot", "--init")
        self.server("-w")
        self.wine("reg", "add", r"HKCU\Software\Wine\Explorer", "/v", "Desktop", "/d", "Default",
                  "/f")
        self.wine("reg", "add", r"HKCU\Software\Wine\Explorer\Desktops", "/v", "Default", "/d",
                  "%dx%d" % self.scaled(DESKTOP), "/f")
        self.wine("reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t",
                  "REG_DWORD", "/d", str(self.dpi), "/f")
        self.server("-w")
        # A persistent server with no pipes attached, as scripts/lib/wine.sh makes for the suite.
        subprocess.run([WINESERVER, "-p"], env=pt.wine_env(self.env), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.wine("cmd", "/c", "exit", "0")
        return self

    def scaled(self, size):
        return tuple(side * self.dpi // 96 for side in size)

    def wine(self, *args, timeout=120):
        return subprocess.run([pt.WINE64, *args], env=pt.wine_env(self.env),
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=timeout)

    def server(self, flag):
        subprocess.run([WINESERVER, flag], env=pt.wine_env(self.env), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)

    def stop(self):
        if self.env is not None:
            self.server("-k")
            self.server("-w")
        if self.xvfb is not None:
            self.xvfb.kill()
            self.xvfb.wait()
            self.xvfb.stderr.close()
        if self.prefix is not None:
            shutil.rmtree(self.prefix, ignore_errors=True)
        self.xvfb = self.prefix = self.env = None

    def screenshot(self, path):
        """The whole screen as a PNG file at `path`."""
        os.makedirs(os.path.dirname(path), exist_ok=True)
        subprocess.run([IMPORT, "-window", "root", path], env=dict(os.environ, **self.env),
                       check=True, timeout=60)
        return path


def artifact_path(name):
    """Where a test keeps a file for whoever reads the run: <build>/artifacts/progress/."""
    build = os.environ.get("PELTRA_BUILD") or os.path.dirname(pt.WIN_BUILD.rstrip(os.sep))
    return os.path.join(build, "artifacts", "progress", name)
