"""Shared helpers of the process tests: run Windows programs under Wine, pack payloads.

The tests are started by ctest (tests/windows/...), which sets PELTRA_BIN (products:
peltra-pack, peltra-stub.exe), PELTRA_WIN_BUILD (the Windows build directory) and
PELTRA_SOURCE; scripts/test sets WINEPREFIX to the run's own prefix.
"""
import glob
import os
import re
import struct
import subprocess
import tempfile

BIN = os.environ.get("PELTRA_BIN", "")
WIN_BUILD = os.environ.get("PELTRA_WIN_BUILD", "")
SOURCE = os.environ.get("PELTRA_SOURCE", "")
WINE64 = "/usr/lib/wine/wine64"
PACK = os.path.join(BIN, "peltra-pack")
STUB = os.path.join(BIN, "peltra-stub.exe")
RUN_PROCESS = os.path.join(WIN_BUILD, "tests", "windows", "support", "run_process.exe")


def wine_env(extra=None, remove=()):
    env = dict(os.environ)
    env.setdefault("WINEDEBUG", "-all")
    for name in remove:
        env.pop(name, None)
    if extra:
        env.update(extra)
    return env


def wine(exe, *args, env=None, remove=(), cwd=None, timeout=120, stdin=subprocess.DEVNULL):
    """Runs `exe` under Wine; returns a CompletedProcess with bytes output. Its returncode is
    only the low byte of the Windows exit code: use run_process for the whole code."""
    return subprocess.run([WINE64, exe, *args], env=wine_env(env, remove), cwd=cwd,
                          stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=timeout)


# Under a full run's load Wine now and then fails to start a process at all: no output, and for
# the test tools whose code was seen, exit code 1. A tool run through wine_tool is then started
# again; its own exit codes, and anything it said, are never tried again.
TOOL_STARTS = 3


def wine_tool(exe, *args, own_codes, not_started=(), **kwargs):
    """`wine` for a test tool whose own exit codes are `own_codes`: a start that ended with
    another code and said nothing never ran, and is tried again, up to TOOL_STARTS times; so is
    one whose failing tool said only one of `not_started` (its report that Wine refused to start
    what the tool starts)."""
    for _ in range(TOOL_STARTS):
        done = wine(exe, *args, **kwargs)
        never_ran = done.returncode not in own_codes and not done.stdout and not done.stderr
        refused = done.returncode != 0 and done.stderr.strip() in not_started
        if not never_ran and not refused:
            break
    return done


class NotStarted(Exception):
    """The Windows-side runner could not start the command at all."""


RUNNER_CODES = {0, 100, 101, 102, 103}
# Under load Wine now and then refuses to create a process with ERROR_INTERNAL_ERROR, whoever
# asks: the runner (the command never ran) or a launcher starting its child or its program.
WINE_REFUSAL = 1359
COMMAND_NOT_STARTED_BY_WINE = b"run_process: CreateProcessW failed: %d" % WINE_REFUSAL
# The launcher's end when the system refuses its child or its program.
LAUNCH = re.compile(rb"\AError, couldn't launch child \(\[Error (\d+)\] .*\r\n\)\r\n\Z", re.S)


def refused_by_wine(code, out, err):
    """Whether a launcher's end is the one it has when Wine refuses to create its child or its
    program: exit code 2 and its message with Wine's code, nothing else."""
    match = LAUNCH.match(err)
    return code == 2 and out == b"" and match is not None and int(match.group(1)) == WINE_REFUSAL


def run_process(command_line, env=None, remove=(), cwd=None, timeout=120, unchanged=None):
    """Starts `command_line` (a Windows command line, str) from a Windows-side runner that
    reports the full 32-bit exit code. Returns (exit_code, stdout bytes, stderr bytes)."""
    return run_process_with_id(command_line, env, remove, cwd, timeout, unchanged)[:3]


def run_process_with_id(command_line, env=None, remove=(), cwd=None, timeout=120,
                        unchanged=None, retry_refused=True):
    """run_process, and the Windows process id that the started process had:
    (exit_code, stdout bytes, stderr bytes, process id).
    A launcher that Wine refused its child or its program (refused_by_wine) never ran the
    application: it is started again, up to TOOL_STARTS times, unless `retry_refused` is false,
    and only where `unchanged` (a function whose answer must be the same before and after such
    a start: what it may not leave behind) allows it. Where a test's seam makes the creation
    fail, the end is the test's."""
    retry = retry_refused and "PELTRA_SEAM_FAIL" not in (env or {})
    for _ in range(TOOL_STARTS):
        before = unchanged() if unchanged else None
        result = run_process_once(command_line, env, remove, cwd, timeout)
        if not (retry and refused_by_wine(*result[:3])
                and (unchanged is None or unchanged() == before)):
            break
    return result


def run_process_once(command_line, env, remove, cwd, timeout):
    with tempfile.TemporaryDirectory() as tmp:
        result_file = os.path.join(tmp, "exit_code.txt")
        done = wine_tool(RUN_PROCESS, to_windows_path(result_file), command_line,
                         own_codes=RUNNER_CODES, not_started=(COMMAND_NOT_STARTED_BY_WINE,),
                         env=env, remove=remove, cwd=cwd, timeout=timeout)
        if not os.path.exists(result_file):
            raise NotStarted(done.stderr.decode(errors="replace").strip())
        with open(result_file) as f:
            code, process_id = f.read().split()
        return int(code, 16), done.stdout, done.stderr, int(process_id)


def to_windows_path(path):
    """A Linux path as Wine's drive Z: shows it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def quote_argument(argument):
    """Quotes one argument for a Windows command line so that it splits back unchanged."""
    if argument and not any(c in argument for c in ' \t\n\v"'):
        return argument
    out, backslashes = ['"'], 0
    for c in argument:
        if c == "\\":
            backslashes += 1
            continue
        if c == '"':
            out.append("\\" * (2 * backslashes + 1))
        else:
            out.append("\\" * backslashes)
        backslashes = 0
        out.append(c)
    out.append("\\" * (2 * backslashes))
    out.append('"')
    return "".join(out)


def command_line(*arguments):
    return " ".join(quote_argument(a) for a in arguments)


def windows_temp_dir():
    """The Linux path of the prefix's user temporary folder (GetTempPathW's answer)."""
    prefix = os.environ["WINEPREFIX"]
    found = [p for p in glob.glob(os.path.join(prefix, "drive_c", "users", "*", "Temp"))
             if not p.endswith(os.sep + "Public" + os.sep + "Temp")]
    if not found:
        raise RuntimeError("no user Temp folder in " + prefix)
    return found[0]


def pack(app_dir, out, *extra, check=True):
    """Packs without the packer's main library check: the launcher's tests pack main libraries
    that fail on purpose (tests/windows/pack tests the check)."""
    return subprocess.run([PACK, "pack", app_dir, "-o", out, "--quiet", "--no-check", *extra],
                          check=check, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def attach(payload_file, out, stub=None, check=True):
    return subprocess.run([PACK, "attach", stub or STUB, payload_file, "-o", out], check=check,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def entry_list(entries):
    """The decoded entry list for [(name, bytes), ...], end marker included."""
    out = bytearray()
    for name, data in entries:
        out += name.encode("utf-16-le") + b"\0\0" + struct.pack("<Q", len(data)) + data
    out += b"\0\0"
    return bytes(out)


def compress_frame(data, checksum=True, level=3):
    """One zstd frame of `data`, made by the zstd command-line tool."""
    args = ["zstd", "-q", "-c", "-%d" % level, "--check" if checksum else "--no-check"]
    return subprocess.run(args, input=data, stdout=subprocess.PIPE, check=True).stdout


def payload_bytes(entries=None, frame=None, trailer=True, checksum=True):
    """A payload resource: "QJZ", one frame of the entry list (or `frame` as given), and the
    11 trailing bytes of the payloads in use."""
    body = b"QJZ" + (frame if frame is not None else
                     compress_frame(entry_list(entries), checksum=checksum))
    if trailer:
        body += b"\0\0\0" + struct.pack("<Q", len(body) + 11 - 8)
    return body


def attach_bytes(payload, out, stub=None):
    """Attaches raw payload bytes to the stub as RCDATA 27."""
    raw = out + ".payload"
    with open(raw, "wb") as f:
        f.write(payload)
    attach(raw, out, stub=stub)
    os.remove(raw)


def windows_temp_path():
    """The user temporary folder as the launcher sees it: C:\\users\\<user>\\Temp."""
    return "C:\\users\\%s\\Temp" % os.path.basename(os.path.dirname(windows_temp_dir()))


# Real programs nobody here wrote (scripts/lib/real-programs builds them; scripts/test runs it).
REAL_PROGRAMS = os.path.join(SOURCE, ".cache", "real-programs")


def real_program(name):
    """The folder of a real program built by scripts/lib/real-programs."""
    folder = os.path.join(REAL_PROGRAMS, name)
    if not os.path.exists(os.path.join(REAL_PROGRAMS, "." + name + ".built")):
        raise AssertionError("%s is not built: scripts/test builds it with "
                             "scripts/lib/real-programs %s %s" % (folder, REAL_PROGRAMS, name))
    return folder


class WindowSession:
    """Wine with a display of its own, for window programs: an Xvfb server on a free number and
    a prefix of its own in `directory`, whose desktop is made on that display (a prefix's
    desktop is shared by all its processes, and the test run's is made without one). Pass
    `env` to run_process; stop() ends the prefix's server and the display. Raises
    unittest.SkipTest when no display can be made."""

    def __init__(self, directory):
        import unittest
        read, write = os.pipe()
        try:
            self.server = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                pass_fds=(write,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL)
        except OSError as e:
            os.close(read)
            os.close(write)
            raise unittest.SkipTest("no display can be made here (Xvfb: %s)" % e)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            self.server.kill()
            raise unittest.SkipTest("Xvfb started but gave no display number")
        self.name = ":" + number
        self.env = {"DISPLAY": self.name, "WINEPREFIX": os.path.join(directory, "prefix")}
        made = wine("wineboot", "--init", env=self.env, timeout=300)
        if made.returncode != 0:
            self.stop()
            raise AssertionError("wineboot --init failed: %r" % made.stderr)

    def run(self, *command, timeout=60):
        return subprocess.run(command, env=dict(os.environ, DISPLAY=self.name), timeout=timeout,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)

    def stop(self):
        subprocess.run(["/usr/lib/wine/wineserver", "-k"], env=wine_env(self.env),
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        self.server.terminate()
        self.server.wait(10)
