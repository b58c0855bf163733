#!/usr/bin/python3
"""Mutation run of the packer's inputs: damaged and hostile copies of sound ones, each handed to
peltra-pack within a budget of processor time and memory.

Five families, every mutant decided by the seed and its index:
  manifest  --manifest FILE with every manifest option and the identity (--product, --version)
  icon      --icon FILE.ico
  splash    --splash FILE.bmp
  program   pack --program: a program whose resources (icon groups, icons, version block,
            manifest) are damaged, read for the package's identity
  stub      a packed file (settings, manifest, icons, version block, splash image; one in cache
            mode) damaged and used as the stub of attach or of pack
Damage is bytes flipped, set, cut, copied from elsewhere, inserted, removed or repeated, most of
it inside the input's structures (tags, the icon directory, the bitmap header, the resources).
One mutant in six is hostile instead: one piece repeated up to the input's size cap (attributes
or namespace declarations in one tag, a long namespace over many elements, icon entries or a
group's entries that name one image, data or names that many resource entries share).

Every case must end with exit code 0, or 1 and only messages "peltra-pack: ..." (no "out of
memory") with nothing left beside its inputs; never a signal, another exit code or a sanitizer's
report; within CPU_SECONDS of processor time and MEMORY_MIB of peak resident memory, measured for
the packer's own process (a hard limit of three times the budget ends it otherwise). What exit 0
writes must be a package that `verify --no-check` finds sound, no larger than its inputs allow,
and a stub that the packer takes again: the stub check finds it runs.

usage: mutate_inputs.py [--count N] [--seed S] [--jobs J] [--only INDEX] [--family NAME]...
                        [--keep DIR] [--verbose]
(needs PELTRA_BIN and PELTRA_SOURCE as ctest sets them; PELTRA_BIN's packer may be the
sanitized build, whose shadow memory the memory budget allows for)
"""
import argparse
import concurrent.futures
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pefile  # noqa: E402

import pe_builder  # noqa: E402
import resource_fixtures as rf  # noqa: E402
from pack_support import PACK, pt  # noqa: E402
from test_program import PROGRAM_RESOURCES, group  # noqa: E402
from test_progress import BITFIELDS, bmp  # noqa: E402

CPU_SECONDS = 5.0
MEMORY_MIB = 512
# A case that never ends is stopped here and judged; no sound case comes near it.
WALL_SECONDS = 600
FAMILIES = ("manifest", "icon", "splash", "program", "stub")
SANITIZER = (b"AddressSanitizer", b"LeakSanitizer", b"UndefinedBehaviorSanitizer",
             b"runtime error:")
MAIN = pe_builder.build_dll()
MANIFEST_OPTIONS = ["--product", "Widget", "--version", "2.1", "--execution-level",
                    "highestAvailable", "--dpi-awareness", "per-monitor-v2", "--utf8-code-page"]


def sanitized(packer):
    with open(packer, "rb") as f:
        return b"libasan" in f.read()


# Sound inputs -----------------------------------------------------------------------------

def launcher_manifest():
    with open(os.path.join(pt.SOURCE, "resources", "peltra.manifest"), "rb") as f:
        return f.read()


def resource_spans(image_bytes):
    """(offset, length) of the last resource section and of each resource's data in it."""
    image = pefile.PE(data=image_bytes)
    spans = []
    rsrc = [s for s in image.sections if s.Name.rstrip(b"\0") == b".rsrc"]
    if rsrc:
        spans.append((rsrc[-1].PointerToRawData, rsrc[-1].SizeOfRawData))
    tree = getattr(image, "DIRECTORY_ENTRY_RESOURCE", None)
    for kind in tree.entries if tree else ():
        for name in kind.directory.entries:
            for language in name.directory.entries:
                data = language.data.struct
                offset = image.get_offset_from_rva(data.OffsetToData)
                if offset is not None:
                    spans.append((offset, data.Size))
    image.close()
    return spans


class Inputs:
    """The sound inputs of every family, made once per run in `root`."""

    def __init__(self, root):
        self.root = root
        self.stub = self.write("stub.exe", rf.stub_image(manifest=launcher_manifest()))
        self.payload = self.write("payload.bin", pt.payload_bytes([("main.dll", MAIN)]))
        self.manifest = launcher_manifest()
        self.icon = rf.ico([(16, rf.png(16, 1)), (32, rf.bitmap(32)), (48, rf.bitmap(48, bits=8))])
        self.splashes = [bmp(width=40, height=20)[0],
                         bmp(width=33, height=-7, bits=32, compression=3, masks=BITFIELDS)[0],
                         bmp(width=16, height=16, bits=32, header=124, colour_space=b"DEBM")[0]]
        self.program = pe_builder.build_program(imports=("KERNEL32.dll",),
                                                resources=PROGRAM_RESOURCES, subsystem=3)
        self.program_spans = resource_spans(self.program)
        app = os.path.join(root, "app")
        os.makedirs(app)
        self.write(os.path.join("app", "main.dll"), MAIN)
        icon = self.write("icon.ico", self.icon)
        splash = self.write("splash.bmp", self.splashes[0])
        self.packed = []
        for name, options in [("packed.exe", ["--product", "Widget", "--company", "Acme",
                                              "--version", "2.5", "--directory",
                                              "{TEMP}\\{PRODUCT}\\run_{PID}_{TIME}",
                                              "--splash", splash, "--icon", icon,
                                              "--utf8-code-page"]),
                              ("cached.exe", ["--cache", "--keep-versions", "3", "--no-progress",
                                              "--execution-level", "requireAdministrator"])]:
            out = os.path.join(root, name)
            made = subprocess.run([PACK, "pack", app, "-o", out, "--stub", self.stub, "--quiet",
                                   "--level", "1", *options], stderr=subprocess.PIPE)
            assert made.returncode == 0, made.stderr
            with open(out, "rb") as f:
                data = f.read()
            self.packed.append((data, resource_spans(data)))

    def write(self, name, data):
        path = os.path.join(self.root, name)
        with open(path, "wb") as f:
            f.write(data)
        return path


# Damage ------------------------------------------------------------------------------------

def damage(rng, data, spans=()):
    """One to three pieces of damage to `data`, most of them at a place inside one of `spans`
    ((offset, length) pairs); returns (bytes, what)."""
    data, what = bytearray(data), []
    for _ in range(rng.choice((1, 1, 1, 2, 3))):
        if not data:
            break
        start, length = rng.choice(spans) if spans and rng.random() < 0.8 else (0, len(data))
        at = min(start + rng.randrange(max(length, 1)), len(data) - 1)
        kind = rng.choice(("flip", "flip", "set", "cut", "copy", "insert", "remove", "repeat"))
        if kind == "flip":
            bit = rng.randrange(8)
            data[at] ^= 1 << bit
            what.append("flip %d.%d" % (at, bit))
        elif kind == "set":
            value = rng.choice((0, 0xFF, 0x7F, 0x80, 0x3C, 0x22, 0x26, rng.randrange(256)))
            data[at] = value
            what.append("byte %d = %#x" % (at, value))
        elif kind == "cut":
            del data[at:]
            what.append("cut at %d" % at)
        elif kind == "copy":
            source, size = rng.randrange(len(data)), rng.randint(1, 64)
            piece = data[source:source + size]
            data[at:at + len(piece)] = piece
            what.append("copy %d bytes from %d to %d" % (len(piece), source, at))
        elif kind == "insert":
            piece = rng.randbytes(rng.randint(1, 32))
            data[at:at] = piece
            what.append("insert %d bytes at %d" % (len(piece), at))
        elif kind == "remove":
            size = rng.randint(1, 64)
            del data[at:at + size]
            what.append("remove %d bytes at %d" % (size, at))
        else:
            size, times = rng.randint(1, 32), rng.choice((2, 10, 100, 1000))
            data[at:at] = bytes(data[at:at + size]) * times
            what.append("repeat %d bytes at %d %d times" % (size, at, times))
    return bytes(data), "; ".join(what)


def tag_spans(text):
    """Every tag of an XML text, as (offset, length)."""
    spans, at = [], text.find(b"<")
    while at >= 0:
        end = text.find(b">", at)
        spans.append((at, (end if end >= 0 else len(text)) - at + 1))
        at = text.find(b"<", at + 1)
    return spans


def filled(text, at, piece, limit):
    """`text` with `piece` repeated at `at` until it reaches about `limit` bytes."""
    times = max(1, (limit - len(text)) // max(len(piece), 1))
    return text[:at] + piece * times + text[at:]


def hostile_manifest(rng, text):
    inside = text.index(b"<assemblyIdentity") + len(b"<assemblyIdentity")
    limit = rng.choice((1 << 16, (1 << 20) - 512))
    kind = rng.choice(("attributes", "declarations", "namespace", "nesting", "references",
                       "foreign identity"))
    if kind == "attributes":
        pieces = b"".join(b' a%d="%d"' % (i, i) for i in range(limit // 12))
        return text[:inside] + pieces[:limit - len(text)].rpartition(b" ")[0] + text[inside:], kind
    if kind == "declarations":
        pieces = b"".join(b' xmlns:p%d="urn:%d"' % (i, i) for i in range(limit // 20))
        return text[:inside] + pieces[:limit - len(text)].rpartition(b" ")[0] + text[inside:], kind
    if kind == "namespace":
        space = b"urn:" + b"n" * (limit // 2)
        body = b'<x xmlns="' + space + b'">' + b"<e/>" * (limit // 8) + b"</x>"
        at = text.index(b"<assemblyIdentity")
        return text[:at] + body + text[at:], kind
    if kind == "nesting":
        depth = rng.choice((255, 256, 10000))
        at = text.index(b"<assemblyIdentity")
        return text[:at] + b"<n>" * depth + b"</n>" * depth + text[at:], "nesting %d" % depth
    if kind == "references":
        at = text.index(b"<!--")
        return filled(text, at, b"<r>&#x41;&amp;&lt;</r>", limit), kind
    at = text.index(b"<assemblyIdentity")
    foreign = b'<assemblyIdentity xmlns="urn:other" name="Foreign" version="9.9.9.9"/>'
    return text[:at] + foreign * rng.choice((1, 5000)) + text[at:], kind


def hostile_icon(rng, icon):
    # A PNG image of 256 pixels a side with 256 KiB of bytes behind its end, which the packer
    # takes as they are.
    image = rf.png(256, 2) + rng.randbytes(256 << 10)
    count = rng.choice((2, 1000, 65535))
    head = 6 + 16 * count
    if rng.random() < 0.5:
        entries = [(0, 0, 0, 0, 1, 32, len(image), head)] * count
        return rf.ico([(0, image)], entries), "%d entries that name one image" % count
    entries = [(0, 0, 0, 0, 1, 32, len(image) - k % 64, head + k % 64) for k in range(count)]
    return rf.ico([(0, image)], entries), "%d entries that name overlapping images" % count


def hostile_program(rng):
    image = rf.png(20, 5)
    count = rng.choice((2, 1000, 65535))
    resources = {3: {11: {1033: image}, 12: {1033: image}},
                 14: {1: {1033: group([image] * count, [11 + (k % 2) for k in range(count)])}},
                 24: {1: {1033: hostile_manifest(rng, launcher_manifest())[0]}}}
    return pe_builder.build_program(imports=("KERNEL32.dll",), resources=resources,
                                    subsystem=3), "a group of %d entries naming two ids" % count


def hostile_stub(rng, packed):
    """A packed stub whose resource data entries all name one resource's data, or one name
    under many entries, or a flood of settings lines."""
    image = pefile.PE(data=packed)
    out = bytearray(packed)
    entries = [language for kind in image.DIRECTORY_ENTRY_RESOURCE.entries
               for name in kind.directory.entries for language in name.directory.entries]
    if rng.random() < 0.5:
        first = entries[0].data.struct
        for language in entries[1:]:
            at = language.data.struct.get_file_offset()
            out[at:at + 8] = (first.OffsetToData.to_bytes(4, "little") +
                              first.Size.to_bytes(4, "little"))
        image.close()
        return bytes(out), "every resource names the data of the first"
    spread = rng.choice((8, 64))
    first = entries[0].data.struct
    for k, language in enumerate(entries):
        at = language.data.struct.get_file_offset()
        out[at:at + 8] = ((first.OffsetToData + spread * k).to_bytes(4, "little") +
                          (1 << 20).to_bytes(4, "little"))
    image.close()
    return bytes(out), "resources whose data overlap, %d bytes apart" % spread


# Mutants -----------------------------------------------------------------------------------

def make_mutant(index, seed, inputs, families):
    """(family, {file name: bytes}, packer arguments with FILE names for the files, what)."""
    rng = random.Random("%d/%d" % (seed, index))
    family = families[index % len(families)]
    hostile = rng.random() < 1 / 6
    payload = ["PAYLOAD"]
    if family == "manifest":
        if hostile:
            text, what = hostile_manifest(rng, inputs.manifest)
        else:
            text, what = damage(rng, inputs.manifest, tag_spans(inputs.manifest))
        return family, {"in.manifest": text}, ["attach", "STUB", *payload, "--manifest",
                                               "in.manifest", *MANIFEST_OPTIONS], what
    if family == "icon":
        if hostile:
            data, what = hostile_icon(rng, inputs.icon)
        else:
            count = int.from_bytes(inputs.icon[4:6], "little")
            data, what = damage(rng, inputs.icon, [(0, 6 + 16 * count), (0, len(inputs.icon))])
        return family, {"in.ico": data}, ["attach", "STUB", *payload, "--icon", "in.ico"], what
    if family == "splash":
        base = rng.choice(inputs.splashes)
        data, what = damage(rng, base, [(0, 14 + 124), (0, len(base))])
        return family, {"in.bmp": data}, ["attach", "STUB", *payload, "--splash", "in.bmp"], what
    if family == "program":
        if hostile:
            data, what = hostile_program(rng)
        else:
            data, what = damage(rng, inputs.program, inputs.program_spans)
        return family, {"app/bin/tool.exe": data, "app/main.dll": MAIN}, [
            "pack", "app", "-o", "OUT", "--stub", "STUB", "--program", "bin/tool.exe",
            "--no-check", "--quiet", "--level", "1"], what
    packed, spans = rng.choice(inputs.packed)
    if hostile:
        data, what = hostile_stub(rng, packed)
    else:
        data, what = damage(rng, packed, spans)
    if rng.random() < 0.5:
        return family, {"stub.exe": data}, ["attach", "stub.exe", *payload], what
    return family, {"stub.exe": data, "app/main.dll": MAIN}, [
        "pack", "app", "-o", "OUT", "--stub", "stub.exe", "--quiet", "--level", "1"], what


# Running and judging -----------------------------------------------------------------------

class Run:
    """One process of the packer: exit code (negative: the signal that ended it), output, and
    its own processor time and peak memory. GNU time starts it and reports them: counted from
    here, the peak would include this interpreter's, which a child starts with."""

    def __init__(self, arguments, cwd, sanitizer):
        env = dict(os.environ)
        limits = ["--cpu=%d" % (3 * CPU_SECONDS)]
        if sanitizer:
            env["ASAN_OPTIONS"] = "hard_rss_limit_mb=%d" % (3 * MEMORY_MIB)
        else:
            limits.append("--as=%d" % (8 * MEMORY_MIB << 20))
        with tempfile.TemporaryDirectory() as measure:
            report = os.path.join(measure, "time")
            process = subprocess.Popen(
                ["prlimit", *limits, "--", "/usr/bin/time", "-f", "%U %S %M", "-o", report, PACK,
                 *arguments], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            timer = threading.Timer(WALL_SECONDS, process.kill)
            timer.start()
            try:
                self.out, self.err = process.communicate()
            finally:
                timer.cancel()
            with open(report) as f:
                lines = f.read().splitlines()
        user, system, kib = lines[-1].split()
        self.cpu = float(user) + float(system)
        self.memory_mib = int(kib) / 1024
        self.code = process.returncode
        for line in lines[:-1]:
            if line.startswith("Command terminated by signal "):
                self.code = -int(line.rsplit(" ", 1)[1])


def listing(directory):
    found = set()
    for folder, folders, names in os.walk(directory):
        for name in folders + names:
            found.add(os.path.relpath(os.path.join(folder, name), directory))
    return found


def judge(run, scratch, before, output, bound, checks=()):
    """"ok taken", "ok warned" (taken, with a warning), "ok refused" or "FAULT: why". `checks`:
    (name, Run) of what was run on an output: verify, and the output as a stub."""
    if any(mark in run.err for mark in SANITIZER):
        return "FAULT: a sanitizer's report: %r" % run.err[-600:]
    if run.code < 0:
        return "FAULT: ended by signal %d (%.1f s, %.0f MiB)" % (-run.code, run.cpu,
                                                                   run.memory_mib)
    if run.cpu > CPU_SECONDS:
        return "FAULT: %.1f s of processor time, more than %.0f" % (run.cpu, CPU_SECONDS)
    if run.memory_mib > MEMORY_MIB:
        return "FAULT: %.0f MiB at its peak, more than %d" % (run.memory_mib, MEMORY_MIB)
    if run.code not in (0, 1):
        return "FAULT: exit code %d: %r" % (run.code, run.err[-300:])
    lines = run.err.decode("utf-8", "replace").splitlines()
    if any(not line.startswith("peltra-pack: ") for line in lines):
        return "FAULT: output that is no message of the packer's: %r" % run.err[-300:]
    if b"out of memory" in run.err:
        return "FAULT: out of memory, which names no input: %r" % run.err[-300:]
    if run.code == 1:
        if not lines:
            return "FAULT: exit code 1 without a message"
        left = sorted(listing(scratch) - before)
        return "FAULT: a refusal left %s" % left if left else "ok refused"
    if not os.path.exists(output):
        return "FAULT: exit code 0 and no output"
    if os.path.getsize(output) > bound:
        return "FAULT: an output of %d bytes from inputs that allow %d" % (
            os.path.getsize(output), bound)
    for name, check in checks:
        if check.code != 0 and not (name == "verify" and b"not among its entries" in check.err):
            return "FAULT: %s of the output: exit code %d: %r" % (name, check.code,
                                                                  check.err[-300:])
    return "ok warned" if lines else "ok taken"


def run_mutant(index, seed, inputs, families, root, keep, sanitizer):
    family, files, arguments, what = make_mutant(index, seed, inputs, families)
    scratch = tempfile.mkdtemp(prefix="input-%d-" % index, dir=root)
    try:
        for name, data in files.items():
            path = os.path.join(scratch, *name.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        output = os.path.join(scratch, "out.exe")
        names = {"STUB": inputs.stub, "PAYLOAD": inputs.payload, "OUT": output}
        arguments = [names.get(a, a) for a in arguments]
        if arguments[0] == "attach":
            arguments += ["-o", output]
        before = listing(scratch)
        started = time.monotonic()
        run = Run(arguments, scratch, sanitizer)
        bound = 2 * sum(len(d) for d in files.values()) + os.path.getsize(inputs.stub) + (4 << 20)
        checks = []
        if run.code == 0 and os.path.exists(output):
            checks.append(("verify", Run(["verify", "--no-check", output], scratch, sanitizer)))
            checks.append(("attach with it as the stub", Run(
                ["attach", output, inputs.payload, "-o", os.path.join(scratch, "again.exe")],
                scratch, sanitizer)))
        verdict = judge(run, scratch, before, output, bound, checks)
        if verdict.startswith("FAULT") and keep:
            os.makedirs(keep, exist_ok=True)
            for name, data in files.items():
                with open(os.path.join(keep, "%d-%d-%s" % (seed, index, name.replace("/", "-"))),
                          "wb") as f:
                    f.write(data)
        return (index, family, what, verdict, run.cpu, run.memory_mib,
                time.monotonic() - started)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def run_guarded(index, *args):
    try:
        return run_mutant(index, *args)
    except Exception as e:  # a fault of this script, reported like the packer's own
        return index, "?", "?", "FAULT: the mutation run itself failed: %r" % e, 0, 0, 0


def run(count, seed, jobs=None, only=None, families=FAMILIES, keep=None, log=sys.stdout,
        verbose=False):
    root = tempfile.mkdtemp(prefix="peltra-inputs-")
    try:
        inputs = Inputs(root)
        sanitizer = sanitized(PACK)
        indices = [only] if only is not None else range(count)
        results = []
        with concurrent.futures.ThreadPoolExecutor(jobs or os.cpu_count()) as pool:
            futures = [pool.submit(run_guarded, i, seed, inputs, families, root, keep, sanitizer)
                       for i in indices]
            for future in concurrent.futures.as_completed(futures):
                result = future.result()
                results.append(result)
                index, family, what, verdict = result[:4]
                if verdict.startswith("FAULT") or only is not None or verbose:
                    print("mutant %d (%s: %s): %s" % (index, family, what[:200], verdict),
                          file=log)
        return sorted(results)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def summary(results):
    """{(family, outcome): count}, outcome "taken", "warned", "refused" or "FAULT"; and for each family
    the worst processor time and memory: {family: (seconds, index, MiB, index)}."""
    counts, worst = {}, {}
    for index, family, _, verdict, cpu, memory, _ in results:
        outcome = verdict[3:] if verdict.startswith("ok ") else "FAULT"
        counts[(family, outcome)] = counts.get((family, outcome), 0) + 1
        seconds, slow, mib, large = worst.get(family, (0, None, 0, None))
        if cpu >= seconds:
            seconds, slow = cpu, index
        if memory >= mib:
            mib, large = memory, index
        worst[family] = (seconds, slow, mib, large)
    return counts, worst


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--count", type=int, default=500)
    parser.add_argument("--seed", type=int, default=2034)
    parser.add_argument("--jobs", type=int, default=None)
    parser.add_argument("--only", type=int, default=None)
    parser.add_argument("--family", action="append", choices=FAMILIES,
                        help="only these families (as often as needed)")
    parser.add_argument("--keep", default=None, help="keep every faulty mutant's inputs here")
    parser.add_argument("--verbose", action="store_true", help="a line for every mutant")
    args = parser.parse_args()
    started = time.monotonic()
    families = tuple(args.family or FAMILIES)
    results = run(args.count, args.seed, args.jobs, args.only, families, args.keep,
                  verbose=args.verbose)
    counts, worst = summary(results)
    faults = sum(n for (_, outcome), n in counts.items() if outcome == "FAULT")
    print("%d mutants (seed %d, %s build) in %.0f s" % (
        len(results), args.seed, "sanitized" if sanitized(PACK) else "release",
        time.monotonic() - started))
    for family in families:
        seconds, slow, mib, large = worst.get(family, (0, None, 0, None))
        print("  %-8s taken %d, with a warning %d, refused %d, faults %d; at most %.2f s "
              "(mutant %s) and %.0f MiB (mutant %s)" % (
                  family, counts.get((family, "taken"), 0), counts.get((family, "warned"), 0),
                  counts.get((family, "refused"), 0), counts.get((family, "FAULT"), 0), seconds,
                  slow, mib, large))
    print("%d passed, %d failed" % (len(results) - faults, faults))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
