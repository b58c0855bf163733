#!/usr/bin/python3
"""Mutation run: damaged copies of one valid payload, each attached to the launcher and run.

Two families of mutants, all determined by the seed:
  frame    the packed payload's bytes (checksummed frame): bit flips, truncations, bytes
           copied from elsewhere, inserted or removed, with a bias towards the headers at
           the front and the checksum and trailer at the back;
  entries  the decoded entry list (names, terminators, size fields, the data of every entry
           but the main library; pieces such as "..\\", "/", ":" or "CON" put into names),
           compressed again without checksum, so that the entry loop itself sees the damage.

Every run must end in one of these ways, as payload_replay.py (the same decoder driven the
same way) and a small model of the file system predict for that mutant:
  - exit code 2 with exactly one of the launcher's messages, the one that fits where the
    payload breaks (an open failure may also come from a name the file system refuses);
  - the application runs (exit code 0) and finds exactly the files the mutant holds;
  - where the main library's own bytes changed, whatever that library does, crash included,
    with the parent passing the code on and cleaning up.
Whatever the end, the extraction directory is gone afterwards, names that the file system
alters (a ':' stream, trailing dots) included, and so is every other extraction directory in
the mutant's temporary folder, whichever process made it: the folder is looked at once no
process of the mutant runs any more. An application that runs does so in the directory of the
start that the run made, named after that start's process id. No process of the mutant
outlives its start unless the main library's own bytes changed; a mutant whose changed library
does not end is ended from outside (its processes one at a time, newest first), and its start
must then end and leave nothing. Never: an exception code from the launcher itself, an exit
code 3 (no payload can make the extraction directory's name fail), any change outside the
extraction directory other than the files of a name that climbs out with "..", which the
launcher uses as given by design.

Three ends that come of Wine or of the load beside it, not of the payload, are run again, and
the summary counts them: Wine refusing the child (its code 1359, the launcher's message, nothing
left), the host's loader line on standard error where all else is right, and a start that did
not end within its bound (with what had to be ended from outside in the note). A fault is one
that repeats.

With --no-checksum the valid payload is packed without the content checksum, so that the frame
family's damage reaches the entry loop and the main library too.

usage: mutate.py [--count N] [--seed S] [--jobs J] [--only INDEX] [--keep DIR] [--no-checksum]
(needs the environment that ctest gives the process tests, and a running Wine session)
"""
import argparse
import concurrent.futures
import json
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from reliability_support import (DECODE, EXTRACTION_DIRECTORY, HEADER, LOAD, NO_ENTRY,  # noqa: E402
                                  OPEN, REPORTER, WRITE, pt, tree)
from payload_replay import Replay  # noqa: E402
sys.path.insert(0, os.path.join(pt.SOURCE, "tests", "windows", "e2e"))
from e2e_support import HOLD_FILE  # noqa: E402

MAIN_LIMIT = 1023
# Wine refusing the second process (pt.refused_by_wine) has nothing to do with the payload, but
# it is one of the launcher's own ends; such a mutant is run again, and counted apart.
LAUNCH = pt.LAUNCH
# As a Wine process goes away, the host's dynamic linker may print this on standard error (once
# in a few thousand failing starts, never twice for the same input): Wine's Unix side, not the
# launcher. Where it is the only thing wrong, the mutant is run again, and a fault is one that
# repeats.
HOST_LOADER_LINE = (b"Inconsistency detected by ld.so: dl-fini.c: 87: _dl_fini: Assertion "
                    b"`ns != LM_ID_BASE || i == nloaded' failed!\n")
# How many times a mutant is run in all while Wine refuses its child.
WINE_REFUSALS = 3
DEVICES = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"} | {
    p + str(d) for p in ("COM", "LPT") for d in range(1, 10)}
BAD_CHARACTERS = set('<>:"/|?*') | {chr(c) for c in range(32)}
USER_FILES = ("notes.txt", os.path.join("sub", "draft.txt"))


def base_files():
    with open(REPORTER, "rb") as f:
        main = f.read()
    with open(HOLD_FILE, "rb") as f:
        hold = f.read()
    rng = random.Random(1)
    return [("main.dll", main), ("hold_file.exe", hold), ("data\\empty.txt", b""),
            ("data\\nested\\random.bin", rng.randbytes(40000)),
            ("data\\text.txt", b"line of text\r\n" * 300), ("Ünïcode ☃\\naïve.txt", b"u")]


def fnv1a(data):
    h = 1469598103934665603
    for b in data:
        h = ((h ^ b) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return "%016x" % h


# Mutants ---------------------------------------------------------------------------------

def biased_position(rng, size):
    region = rng.random()
    if region < 0.3:
        return rng.randrange(min(size, 96))
    if region < 0.5:
        return max(0, size - 1 - rng.randrange(min(size, 96)))
    return rng.randrange(size)


def mutate_bytes(rng, data, position=None):
    """One damage to `data`; returns (bytes, description)."""
    data = bytearray(data)
    if not data:
        return bytes(data), "nothing left to damage"
    # Earlier damage may have made the data shorter than the positions that were planned.
    pick = (lambda: min(position(), len(data) - 1)) if position else (
        lambda: biased_position(rng, len(data)))
    kind = rng.choice(["flip", "flip", "flip", "truncate", "copy", "insert", "remove", "byte"])
    if kind == "flip":
        flips = [(pick(), rng.randrange(8)) for _ in range(rng.randint(1, 4))]
        for at, bit in flips:
            data[at] ^= 1 << bit
        return bytes(data), "flip " + ",".join("%d.%d" % f for f in flips)
    if kind == "truncate":
        at = pick()
        return bytes(data[:at]), "truncate at %d" % at
    if kind == "byte":
        at, value = pick(), rng.choice([0, 0xFF, 0x5C, 0x2E, rng.randrange(256)])
        data[at] = value
        return bytes(data), "byte %d = %#x" % (at, value)
    length = rng.randint(1, 64)
    at = pick()
    if kind == "copy":
        source = rng.randrange(len(data))
        piece = data[source:source + length]
        data[at:at + len(piece)] = piece
        return bytes(data), "copy %d bytes from %d to %d" % (len(piece), source, at)
    if kind == "insert":
        piece = rng.randbytes(length)
        data[at:at] = piece
        return bytes(data), "insert %d bytes at %d" % (length, at)
    del data[at:at + length]
    return bytes(data), "remove %d bytes at %d" % (length, at)


def structure_positions(files):
    """Offsets in the entry list that belong to names, terminators, size fields and data of
    entries after the first: everything but the main library's own bytes."""
    spans, offset = [], 0
    for index, (name, data) in enumerate(files):
        head = len(name.encode("utf-16-le")) + 2 + 8
        spans.append((offset, head))
        if index > 0:
            spans.append((offset + head, len(data)))
        offset += head + len(data)
    spans.append((offset, 2))
    return [s for s in spans if s[1] > 0]


def make_mutant(index, seed, base_payload, files, entry_list):
    rng = random.Random("%d/%d" % (seed, index))
    if index % 2 == 0:
        body, what = mutate_bytes(rng, base_payload)
        if rng.random() < 0.2:
            body, more = mutate_bytes(rng, body)
            what += "; " + more
        return body, "frame: " + what
    spans = structure_positions(files)

    def position():
        start, length = rng.choice(spans)
        return start + rng.randrange(length)

    listing, what = entry_list, []
    for _ in range(1 + (rng.random() < 0.3)):
        offsets = [at for at in size_field_offsets(files) if at + 8 <= len(listing)]
        choice = rng.random()
        if choice < 0.25:
            listing, more = insert_token(rng, listing, files)
            what.append(more)
        elif offsets and choice < 0.45:
            # A size field made wrong on purpose: 0, one off, huge, or random.
            at = rng.choice(offsets)
            old = struct.unpack_from("<Q", listing, at)[0]
            new = rng.choice([0, old + 1, max(old, 1) - 1, 1 << 63, rng.randrange(1 << 24)])
            listing = listing[:at] + struct.pack("<Q", new) + listing[at + 8:]
            what.append("size at %d = %d" % (at, new))
        else:
            listing, more = mutate_bytes(rng, listing, position)
            what.append(more)
    frame = pt.compress_frame(listing, checksum=False, level=1)
    return pt.payload_bytes(frame=frame), "entries: " + "; ".join(what)


# Pieces of names that the file system reads in its own way.
NAME_TOKENS = ["..\\", "\\", "\\\\", "/", ":", ".", " ", "CON", "*", "\u00e9", "\U0001f600",
               "\ud800", "\0", "x" * 300]


def name_units(files):
    """Offsets of the UTF-16 units of every name in the entry list, and of the names' starts."""
    every, starts, offset = [], [], 0
    for name, data in files:
        length = len(name.encode("utf-16-le"))
        every.extend(range(offset, offset + length + 2, 2))
        starts.append(offset)
        offset += length + 2 + 8 + len(data)
    return every, starts


def insert_token(rng, listing, files):
    every, starts = name_units(files)
    at = rng.choice(starts if rng.random() < 0.5 else every)
    token = rng.choice(NAME_TOKENS)
    if at > len(listing):
        return listing, "nothing left to damage"
    encoded = token.encode("utf-16-le", "surrogatepass")
    return listing[:at] + encoded + listing[at:], "name token %r at %d" % (token, at)


def size_field_offsets(files):
    out, offset = [], 0
    for name, data in files:
        offset += len(name.encode("utf-16-le")) + 2
        out.append(offset)
        offset += 8 + len(data)
    return out


# Prediction ------------------------------------------------------------------------------

def units(name):
    return len(name.encode("utf-16-le", "surrogatepass")) // 2


def plain_name(name):
    """A name that every Windows file system takes as it is, inside the directory."""
    try:
        name.encode("utf-16-le")
    except UnicodeEncodeError:  # a lone surrogate
        return False
    for part in name.split("\\"):
        # Wine keeps names in UTF-8 on a Unix file system, whose limit is 255 bytes.
        if not part or part in (".", "..") or part[-1] in " ." or len(part.encode()) > 255:
            return False
        if any(c in BAD_CHARACTERS for c in part) or part.split(".")[0].upper() in DEVICES:
            return False
    return True


def climbs_out(name):
    return ".." in name.replace("/", "\\").split("\\")


class Prediction:
    """What a mutant may do. outcomes: the message categories or "child" allowed; files: the
    tree the application must find when it runs (None when that cannot be known)."""

    def __init__(self, replay, original_main, directory_lengths):
        self.outcomes, self.files, self.main_changed = set(), None, False
        self.escaping = [n for n in replay.names() if climbs_out(n)]
        if not replay.header_ok:
            self.outcomes.add("header")
            return
        written, kinds, certain = {}, {}, True
        cut_name = replay.cut[0] if replay.cut and replay.cut[1] == "data" else None
        steps = list(replay.entries) + ([(cut_name, None)] if cut_name is not None else [])
        for index, (name, data) in enumerate(steps):
            longest = max(directory_lengths) + 1 + units(name)
            shortest = min(directory_lengths) + 1 + units(name)
            if index == 0 and longest > MAIN_LIMIT:
                self.outcomes.add("open")
                if shortest > MAIN_LIMIT:
                    return
            if not plain_name(name):
                # The file system decides: it may refuse the name, or take it somewhere.
                self.outcomes.add("open")
                certain = False
            elif not self.fits_model(name, kinds):
                self.outcomes.add("open")
                if certain:
                    return
                continue
            if data is None:
                self.outcomes.add("decode")
                return
            written[name.upper()] = (name, data)
        if replay.cut is not None:
            self.outcomes.add("decode")
            return
        if not replay.entries:
            self.outcomes.add("load")  # nothing to load: the child says so
            return
        first = replay.entries[0][0]
        self.main_changed = not certain or written.get(first.upper(), (0, b""))[1] != original_main
        if self.main_changed or "." not in first.split("\\")[-1]:
            # Another library, or a name the loader completes with ".dll": its business.
            self.outcomes.add("child")
        else:
            self.outcomes.add("ran")
            if certain:
                self.files = self.tree_of(written)

    @staticmethod
    def fits_model(name, kinds):
        """Whether `name` can be created given what earlier entries made; records it."""
        parts = name.upper().split("\\")
        for depth in range(1, len(parts)):
            if kinds.get("\\".join(parts[:depth])) == "file":
                return False
        if kinds.get(name.upper()) == "dir":
            return False
        for depth in range(1, len(parts)):
            kinds["\\".join(parts[:depth])] = "dir"
        kinds[name.upper()] = "file"
        return True

    @staticmethod
    def tree_of(written):
        """The files as the application reports them: every one below the extraction
        directory, wherever the main library lies in it."""
        return {key: [len(data), fnv1a(data)] for key, (name, data) in written.items()}


# Processes -------------------------------------------------------------------------------

def processes_of(exe_windows):
    """The live processes that run the mutant's executable, oldest first, as (start tick, Unix
    process id, command line). Wine names a Windows process after its executable's file name
    and shows its Windows command line as its Unix one. ps finds those of that name: a search
    of /proc from here would take the interpreter's lock for every file it reads."""
    name = exe_windows.rpartition("\\")[2][:15]
    listed = subprocess.run(["ps", "-C", name, "-o", "pid="], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL).stdout.split()
    found = []
    for entry in listed:
        try:
            with open(b"/proc/%s/stat" % entry, "rb") as f:
                stat = f.read()
            started = int(stat[stat.rindex(b")") + 1:].split()[19])
            with open(b"/proc/%s/cmdline" % entry, "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except (OSError, ValueError, IndexError):
            continue
        if command.lstrip('"').startswith(exe_windows):
            found.append((started, int(entry), command))
    return sorted(found)


def wait_for_processes(exe_windows, seconds):
    deadline = time.monotonic() + seconds
    while True:
        live = processes_of(exe_windows)
        if not live or time.monotonic() >= deadline:
            return live
        time.sleep(0.05)


def settle_processes(exe_windows, wait):
    """Waits up to `wait` seconds until no process runs the mutant's executable, then ends the
    rest one at a time, newest first, as a user would end a hung application, each time giving
    the processes that wait for the ended one 5 s to clean up and end. Returns the command lines
    of those it ended."""
    live = wait_for_processes(exe_windows, wait)
    ended = []
    while live and len(ended) < 16:
        _, process, command = live[-1]
        try:
            os.kill(process, signal.SIGKILL)
        except OSError:
            pass
        ended.append(command)
        live = wait_for_processes(exe_windows, 5)
    return ended


# Running and judging ---------------------------------------------------------------------

def category(code, out, err, report):
    if code == 2 and err == b"" and out in (HEADER, DECODE, NO_ENTRY):
        return {HEADER: "header", DECODE: "decode", NO_ENTRY: "child"}[out]
    if code == 2 and out == b"":
        for pattern, name in ((OPEN, "open"), (WRITE, "write"), (LOAD, "load"),
                              (LAUNCH, "launch")):
            if pattern.match(err):
                return name
    if code == 0 and out == b"" and err == b"" and report is not None:
        return "ran"
    return None


def without_host_loader_line(err):
    """`err` without the host's loader line, where it stands on a line of its own; and
    whether it did."""
    at = err.find(HOST_LOADER_LINE)
    if at < 0 or (at > 0 and err[at - 1:at] != b"\n"):
        return err, False
    return err[:at] + err[at + len(HOST_LOADER_LINE):], True


def run_mutant(index, seed, base_payload, files, entry_list, root, keep):
    body, what = make_mutant(index, seed, base_payload, files, entry_list)
    replay = Replay(body)
    notes, refusals, loader_lines, hangs = [], 0, 0, 0
    while True:
        outcome = start_mutant(index, seed, body, replay, files, root, keep, notes)
        if outcome is None:
            return index, what, "FAULT: the runner did not start, three times", 0, None, b"", b""
        verdict, seconds, code, out, err, loader_line = outcome
        if verdict.startswith("FAULT: did not end") and hangs == 0:
            # A start that a loaded machine held past the bound, or a launcher that hangs on
            # this mutant: once more tells them apart, and what was ended is in the note.
            hangs += 1
            notes.append("run again after a start that %s" % verdict[len("FAULT: "):][:300])
            continue
        if loader_line and verdict.startswith("ok"):
            # Everything else was right: once more, and a second time is a fault.
            loader_lines += 1
            if loader_lines == 1:
                notes.append("run again after the host's loader line")
                continue
            verdict = "FAULT: the host's loader line again, for the same mutant: %r" % err[:300]
        elif loader_line:
            verdict += " (and the host's loader line)"
        elif verdict.startswith("ok launch") and refusals + 1 < WINE_REFUSALS:
            refusals += 1
            notes.append("run again after Wine refused the child")
            continue
        if notes:
            verdict += " (%s)" % "; ".join(notes)
        return index, what, verdict, seconds, code, out, err


def start_mutant(index, seed, body, replay, files, root, keep, notes):
    """One run of the mutant, its verdict and whether its standard error carried the host's
    loader line (which the verdict leaves out): (verdict, seconds, code, out, err, loader
    line), or None when the runner did not start, three times."""
    # Under load, Wine now and then fails to start the Windows-side runner at all; that says
    # nothing about the launcher, so such an attempt is repeated, in a fresh directory.
    for attempt in range(3):
        outcome = attempt_mutant(index, seed, body, replay, files, root, keep)
        if outcome is not None:
            if attempt:
                notes.append("runner restarted %d times" % attempt)
            return outcome
    return None


def attempt_mutant(index, seed, body, replay, files, root, keep):
    scratch = tempfile.mkdtemp(prefix="mutant-%d-" % index, dir=root)
    temp, work = os.path.join(scratch, "temp"), os.path.join(scratch, "work")
    os.makedirs(temp)
    os.makedirs(os.path.join(work, "sub"))
    for name in USER_FILES:
        with open(os.path.join(work, name), "w") as f:
            f.write("mine")
    # A name of its own, by which its processes can be told from those of other mutants.
    exe = os.path.join(scratch, "mutant%d.exe" % index)
    pt.attach_bytes(body, exe)
    report = os.path.join(scratch, "report.json")
    temp_windows = pt.to_windows_path(temp)
    directory_lengths = [len(temp_windows) + len("\\onefile_") + digits + 1 + 18
                         for digits in (2, 5)]
    prediction = Prediction(replay, files[0][1], directory_lengths)
    before = tree(scratch)
    env = {"PELTRA_TEST_REPORT": pt.to_windows_path(report), "RUN_PROCESS_SET_TMP": temp_windows,
           "RUN_PROCESS_SET_TEMP": temp_windows}
    started = time.monotonic()
    exe_windows = pt.to_windows_path(exe)
    start_id = None
    try:
        code, out, err, start_id = pt.run_process_with_id(
            pt.command_line(exe_windows, "mutant"), env=env, cwd=work, timeout=60,
            remove=("PELTRA_ONEFILE_PARENT", "PELTRA_ONEFILE_START"), retry_refused=False)
    except pt.NotStarted:
        settle_processes(exe_windows, 10)
        shutil.rmtree(scratch, ignore_errors=True)
        return None
    except Exception as e:  # a hang
        code, out, err = None, b"", repr(e).encode()
    seconds = time.monotonic() - started
    # A process that outlived the start could still make an extraction directory: the tree is
    # judged once every process of the mutant has ended. Processes that end together with
    # their start may take a moment to go; after a hang, the start is waiting already.
    ended = settle_processes(exe_windows, 10 if code is not None else 0)
    data = None
    if os.path.exists(report):
        try:
            with open(report, encoding="utf-8") as f:
                data = json.load(f)
        except ValueError:
            data = None
    err, loader_line = without_host_loader_line(err)
    verdict = judge(prediction, code, out, err, data, scratch, before, ended,
                    (temp_windows, start_id))
    if verdict.startswith("FAULT") and keep:
        os.makedirs(keep, exist_ok=True)
        shutil.copy(exe, os.path.join(keep, "mutant-%d-%d.exe" % (seed, index)))
    shutil.rmtree(scratch, ignore_errors=True)
    return verdict, seconds, code, out, err, loader_line


def run_guarded(index, *args):
    try:
        return run_mutant(index, *args)
    except Exception as e:  # a fault of this script, reported like the launcher's own
        return index, "?", "FAULT: the mutation run itself failed: %r" % e, 0, None, b"", b""


def judge(prediction, code, out, err, report, scratch, before, ended=(), start=(None, None)):
    """"ok <category>" or "FAULT: <why>". `ended`: the command lines of the mutant's processes
    that had to be ended from outside; `start`: the temporary folder's Windows path and the
    process id of the start that the run made."""
    changed = outside_changes(scratch, before, prediction.escaping)
    if changed:
        return "FAULT: changed outside the extraction directory: %s" % changed[:5]
    if b"couldn't runtime expand spec" in err:
        return "FAULT: the extraction directory's name failed: %r" % err
    # Every directory of the launcher's form, whichever process made it and whatever its name.
    left = sorted(n for n in os.listdir(os.path.join(scratch, "temp"))
                  if EXTRACTION_DIRECTORY.match(n))
    if code is None:
        if not prediction.main_changed:
            return "FAULT: did not end (ended from outside: %s): %s" % (ended, err.decode())
        # The start ends as its application does, also when that is ended from outside.
        if left:
            return ("FAULT: did not end, and once its processes were ended (%s), %s was left"
                    % (ended, left))
        return "ok child (did not end: %d processes ended from outside)" % len(ended)
    if ended and not prediction.main_changed:
        # The parent waits for its child, and nothing of an unchanged application outlives it:
        # a process that runs on is a launcher's that no start is waiting for.
        return "FAULT: exit code %#x, and processes outlived the start: %s; left: %s" % (
            code, ended, left)
    seen = category(code, out, err, report)
    if left:
        # Whatever the end, the parent deletes what it extracted: after the child, and after
        # a failure of its own; and no other process of the launcher's makes a directory.
        return "FAULT: exit code %#x and %s left (stdout %r, stderr %r)" % (
            code, left, out[:300], err[:300])
    if seen is None and "child" in prediction.outcomes:
        # The parent ended as its child did and cleaned up: the launcher survived.
        return "ok child (exit code %#x)" % code
    if seen is None:
        return "FAULT: exit code %s, stdout %r, stderr %r" % (
            "%#x" % code, out[:300], err[:300])
    if seen == "launch":
        # No payload changes how the launcher starts its child: only Wine's refusal is an end.
        if pt.refused_by_wine(code, out, err):
            return "ok launch (Wine refused the child)"
        return "FAULT: the child was not started: %r" % err[:300]
    if seen in ("load", "ran") and "child" in prediction.outcomes:
        seen = "child"
    if seen not in prediction.outcomes:
        return "FAULT: %s, expected one of %s (stdout %r, stderr %r)" % (
            seen, sorted(prediction.outcomes), out[:200], err[:200])
    if seen == "ran" and not prediction.main_changed:
        # The application runs in the start's own directory: a child that took the parent
        # role would have made a start of its own, in a directory named after itself.
        temp_windows, start_id = start
        variables = report["env"]
        own = "%s\\onefile_%s_%s" % (temp_windows, start_id, variables["PELTRA_ONEFILE_START"])
        if (variables["PELTRA_ONEFILE_PARENT"] != str(start_id)
                or variables["PELTRA_ONEFILE_EXTRACTION_DIRECTORY"] != own):
            return "FAULT: the application ran under another start than %s: %s" % (
                start_id, {k: variables[k] for k in ("PELTRA_ONEFILE_PARENT",
                                                     "PELTRA_ONEFILE_EXTRACTION_DIRECTORY")})
    if seen == "ran" and prediction.files is not None:
        found = {k.upper(): v for k, v in report["files"].items()}
        if found != prediction.files:
            return "FAULT: the application found other files: %s" % sorted(
                set((k, tuple(v)) for k, v in found.items()) ^
                set((k, tuple(v)) for k, v in prediction.files.items()))
    return "ok " + seen + (" (climbed out by name)" if prediction.escaping else "")


def outside_changes(scratch, before, escaping):
    """Changes in the mutant's scratch directory other than its extraction directories and
    the report. A name with ".." lands where it points, so while the mutant has one, files
    and directories named like its last component may appear (never disappear) elsewhere."""
    leaves = {n.replace("/", "\\").split("\\")[-1].upper() for n in escaping}
    after = tree(scratch)
    changes = []
    for path in sorted(after ^ before):
        parts = path.rstrip(os.sep).split(os.sep)
        if parts[0] == "temp" and len(parts) > 1 and EXTRACTION_DIRECTORY.match(parts[1]):
            continue
        if path == "report.json":
            continue
        if path in after and escaping and (path.endswith(os.sep) or parts[-1].upper() in leaves):
            continue
        changes.append(("+ " if path in after else "- ") + path)
    return changes


def base_payload(root, checksum=True):
    files = base_files()
    app = os.path.join(root, "base-app")
    for name, data in files:
        path = os.path.join(app, *name.split("\\"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    payload = os.path.join(root, "base.payload")
    pt.pack(app, os.path.join(root, "base.exe"), "--level", "3", "--payload-out", payload,
            *(() if checksum else ("--no-checksum",)))
    with open(payload, "rb") as f:
        body = f.read()
    replay = Replay(body)
    assert replay.complete, "the packer's payload does not decode"
    # The entry family starts from the packer's own order, so both families share one list.
    files = replay.entries
    return body, files, pt.entry_list(files)


def run(count, seed, jobs=None, only=None, keep=None, log=sys.stdout, verbose=False,
        checksum=True):
    root = tempfile.mkdtemp(prefix="peltra-mutate-")
    try:
        body, files, entry_list = base_payload(root, checksum)
        indices = [only] if only is not None else range(count)
        results = []
        with concurrent.futures.ThreadPoolExecutor(jobs or os.cpu_count()) as pool:
            futures = [pool.submit(run_guarded, i, seed, body, files, entry_list, root, keep)
                       for i in indices]
            for future in concurrent.futures.as_completed(futures):
                result = future.result()
                results.append(result)
                index, what, verdict, seconds, code, out, err = result
                if verdict.startswith("FAULT") or only is not None or verbose:
                    print("mutant %d (%s): %s" % (index, what, verdict), file=log)
        return sorted(results)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def summary(results):
    """{outcome: count}, and beside the outcomes how many mutants were run again and why."""
    counts = {}
    for _, _, verdict, _, _, _, _ in results:
        key = verdict.split(" (")[0] if verdict.startswith("ok") else "FAULT"
        counts[key] = counts.get(key, 0) + 1
        for note, name in (("runner restarted", "runner restarted"),
                           ("after the host's loader line", "rerun: host's loader line"),
                           ("after Wine refused the child", "rerun: Wine refused the child"),
                           ("after a start that did not end", "rerun: did not end")):
            if note in verdict:
                counts[name] = counts.get(name, 0) + 1
    return counts


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--count", type=int, default=200)
    parser.add_argument("--seed", type=int, default=2026)
    parser.add_argument("--jobs", type=int, default=None)
    parser.add_argument("--only", type=int, default=None)
    parser.add_argument("--keep", default=None, help="copy the .exe of every faulty mutant here")
    parser.add_argument("--verbose", action="store_true", help="a line for every mutant")
    parser.add_argument("--no-checksum", action="store_true",
                        help="pack the valid payload without the content checksum")
    args = parser.parse_args()
    started = time.monotonic()
    results = run(args.count, args.seed, args.jobs, args.only, args.keep, verbose=args.verbose,
                  checksum=not args.no_checksum)
    counts = summary(results)
    faults = counts.get("FAULT", 0)
    print("%d mutants (seed %d) in %.0f s: %s" % (
        len(results), args.seed, time.monotonic() - started,
        ", ".join("%s %d" % kv for kv in sorted(counts.items()))))
    print("%d passed, %d failed" % (len(results) - faults, faults))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
