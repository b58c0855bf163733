"""A real X display for the progress window's tests: peltra_testing's WindowSession (an Xvfb
server and a Wine prefix of its own whose desktop is made on it), with Wine's virtual desktop
(so that Wine draws the windows' frames itself, and does not wait for a window manager at every
window it hides: on a bare X server it waits 2 s, measured), a DPI of the test's choosing and a
persistent server."""
import os
import shutil
import subprocess
import tempfile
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


def artifact_path(name):
    """Where a test keeps a file for whoever reads the run: <build>/artifacts/progress/."""
    build = os.environ.get("PELTRA_BUILD") or os.path.dirname(pt.WIN_BUILD.rstrip(os.sep))
    return os.path.join(build, "artifacts", "progress", name)
