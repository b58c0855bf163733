#!/usr/bin/python3
"""Builds a benchmark corpus: an application tree, the same from the same seed on every
machine with the same Wine package.

  app    about 1000 files in about 50 directories, ~90 MB: real PE binaries (Wine's
         x86_64 Windows DLLs and programs), source-like text, data (record tables and
         incompressible blobs); --scale N makes N times the directories, files and bytes
  tiny   many tiny files (16-512 bytes), --scale N times 10000 files in 100 directories
  modules  a script runtime's library tree, node_modules' shape: 250 packages side by side in
         one folder (a few of them scopes with packages of their own), each a small tree of
         folders with small text files; about 7000 files in about 2300 folders, 30 MiB
         (--scale N: N times the packages)

The main library is not part of the corpus: bench/run puts bench_main.dll beside it as
main.dll. The last line printed is a summary with a digest of names and contents, so that two
runs can be compared as being on the same corpus.

usage: make_corpus.py {app|tiny|modules} OUT_DIR [--seed N] [--scale N]
"""
import argparse
import hashlib
import os
import random
import struct
import sys

PE_POOL = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"
# Per scale unit.
APP_DIRECTORIES = 50
APP_PE_FILES = 150
APP_LARGE_PE_FILES = 3  # the application's big libraries, 2-8 MB each
APP_TEXT_FILES = 620
APP_DATA_FILES = 230
TINY_DIRECTORIES = 100
TINY_FILES = 10000
MODULE_PACKAGES = 250
MODULE_SCOPES = 8  # of the packages, folders of a scope that hold several packages each
MODULE_FOLDER_NAMES = ("lib", "dist", "src", "build", "esm", "cjs", "types", "utils", "test",
                       "internal", "helpers", "plugins", "locale", "bin", "docs", "es", "umd")
MODULE_EXTENSIONS = (".js", ".js", ".js", ".js", ".d.ts", ".d.ts", ".json", ".map", ".md",
                     ".mjs", ".cjs", ".ts")

SYLLABLES = ("ka", "lo", "mi", "nu", "pe", "ra", "si", "to", "va", "ze", "dor", "fen", "gil",
             "han", "jor", "kel", "lum", "mar", "nox", "qua", "rin", "sul", "tek", "vor", "wex")
KEYWORDS = ("def", "return", "if", "else", "for", "while", "class", "import", "from", "with",
            "yield", "raise", "try", "except", "lambda", "not", "and", "or", "in", "is", "None")
TEXT_EXTENSIONS = (".py", ".py", ".py", ".txt", ".json", ".cfg", ".h", ".c", ".xml", ".md")
DATA_EXTENSIONS = (".dat", ".bin", ".db", ".pak", ".png", ".zip", ".idx")


class Corpus:
    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.words = self._make_words(600)
        self.lines = self._make_lines(6000)
        self.records = self._make_records(1 << 18)

    # -- material -------------------------------------------------------------------------

    def _make_words(self, count):
        words = set()
        while len(words) < count:
            words.add("".join(self.rng.choice(SYLLABLES) for _ in range(self.rng.randint(1, 3))))
        return sorted(words)

    def identifier(self):
        parts = self.rng.randint(1, 3)
        return "_".join(self.rng.choice(self.words) for _ in range(parts))

    def _make_lines(self, count):
        rng, lines = self.rng, []
        for _ in range(count):
            indent = "    " * rng.choice((0, 1, 1, 2, 2, 2, 3, 4))
            kind = rng.random()
            if kind < 0.15:
                line = "# " + " ".join(rng.choice(self.words) for _ in range(rng.randint(3, 12)))
            elif kind < 0.25:
                line = "def %s(%s):" % (self.identifier(), ", ".join(
                    self.identifier() for _ in range(rng.randint(0, 4))))
            elif kind < 0.3:
                line = ""
            elif kind < 0.4:
                line = '%s = "%s"' % (self.identifier(), " ".join(
                    rng.choice(self.words) for _ in range(rng.randint(1, 6))))
            elif kind < 0.5:
                line = "%s %s" % (rng.choice(KEYWORDS), self.identifier())
            else:
                line = "%s = %s(%s) %s %d" % (
                    self.identifier(), self.identifier(),
                    ", ".join(self.identifier() for _ in range(rng.randint(0, 3))),
                    rng.choice(("+", "-", "*", "//", "or", "and")), rng.randint(0, 4096))
            lines.append((indent + line).rstrip() + "\n")
        return lines

    def _make_records(self, count):
        # A table of fixed-size little-endian records, as data files and caches hold them:
        # rising keys, small counters, a few flags, a hash-like field.
        rng, out, key = self.rng, bytearray(), 0
        for _ in range(count):
            key += rng.randint(1, 40)
            out += struct.pack("<IHHIf", key, rng.randint(0, 300), rng.choice((0, 1, 1, 3, 8)),
                               rng.getrandbits(32), rng.random() * 100)
        return bytes(out)

    def text(self, size):
        rng, parts, total = self.rng, [], 0
        while total < size:
            # Code repeats itself in runs: a stretch of consecutive lines of the pool.
            start = rng.randrange(len(self.lines))
            run = self.lines[start:start + rng.randint(1, 12)]
            chunk = "".join(run)
            parts.append(chunk)
            total += len(chunk)
        return "".join(parts).encode()[:size]

    def data(self, size):
        rng, out = self.rng, bytearray()
        while len(out) < size:
            length = min(size - len(out), rng.randint(4096, 262144))
            if rng.random() < 0.35:
                out += rng.randbytes(length)  # already compressed: images, archives
            else:
                start = rng.randrange(len(self.records) - length) & ~15
                out += self.records[start:start + length]
        return bytes(out)

    # -- layout ---------------------------------------------------------------------------

    def directories(self, count):
        """`count` directories below the root as relative paths, depth 1 to 4, shallow ones
        more likely to have children."""
        dirs, depth, names = [""], {"": 0}, {"": set()}
        while len(dirs) < count + 1:
            parent = self.rng.choice([d for d in dirs if depth[d] < 4 and
                                      self.rng.random() < 1.0 / (1 + depth[d])] or [""])
            name = self.rng.choice(self.words)
            if name in names[parent]:
                continue
            names[parent].add(name)
            path = os.path.join(parent, name) if parent else name
            dirs.append(path)
            depth[path] = depth[parent] + 1
            names[path] = set()
        return dirs

    def size(self, median, low, high):
        return int(min(high, max(low, self.rng.lognormvariate(0, 1.1) * median)))


def pe_pool():
    files = []
    for name in sorted(os.listdir(PE_POOL)):
        path = os.path.join(PE_POOL, name)
        if os.path.isfile(path) and not os.path.islink(path):
            files.append((name.lower(), path, os.path.getsize(path)))
    return files


class Tree:
    """Writes files below `out`, keeping names unique per directory without regard to case."""

    def __init__(self, out):
        self.out, self.taken, self.files, self.bytes = out, set(), 0, 0
        self.digest = hashlib.sha256()

    def add(self, directory, name, data):
        stem, extension = os.path.splitext(name)
        candidate, number = name, 1
        while os.path.join(directory, candidate).lower() in self.taken:
            number += 1
            candidate = "%s_%d%s" % (stem, number, extension)
        relative = os.path.join(directory, candidate)
        self.taken.add(relative.lower())
        target = os.path.join(self.out, relative)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(data)
        self.files += 1
        self.bytes += len(data)

    def directory_count(self):
        below_root = set()
        for relative in self.taken:
            parent = os.path.dirname(relative)
            while parent:
                below_root.add(parent)
                parent = os.path.dirname(parent)
        return len(below_root)

    def summary(self):
        # Names and contents, in sorted order, so that the digest does not depend on the order
        # the files were written in.
        for relative in sorted(self.taken):
            path = os.path.join(self.out, relative)
            self.digest.update(relative.encode() + b"\0")
            with open(path, "rb") as f:
                self.digest.update(hashlib.sha256(f.read()).digest())
        return self.digest.hexdigest()[:16]


def make_app(corpus, tree, scale):
    rng = corpus.rng
    dirs = corpus.directories(APP_DIRECTORIES * scale)
    # Files gather unevenly: a few directories hold many.
    weights = [rng.paretovariate(1.2) for _ in dirs]
    pick = lambda: rng.choices(dirs, weights)[0]  # noqa: E731
    pool = pe_pool()
    small = [p for p in pool if p[2] <= 1536 * 1024]
    large = [p for p in pool if 2 << 20 <= p[2] <= 8 << 20]
    for _ in range(APP_LARGE_PE_FILES * scale):
        name, path, _ = rng.choice(large)
        with open(path, "rb") as f:
            tree.add(rng.choice(dirs[:4]), name, f.read())
    for _ in range(APP_PE_FILES * scale):
        name, path, _ = rng.choice(small)
        with open(path, "rb") as f:
            tree.add(pick(), name, f.read())
    for _ in range(APP_TEXT_FILES * scale):
        name = corpus.identifier() + rng.choice(TEXT_EXTENSIONS)
        tree.add(pick(), name, corpus.text(corpus.size(9000, 40, 400000)))
    for _ in range(APP_DATA_FILES * scale):
        name = corpus.identifier() + rng.choice(DATA_EXTENSIONS)
        tree.add(pick(), name, corpus.data(corpus.size(30000, 16, 4 << 20)))


def make_tiny(corpus, tree, scale):
    rng = corpus.rng
    dirs = corpus.directories(TINY_DIRECTORIES * scale)
    for _ in range(TINY_FILES * scale):
        name = corpus.identifier() + rng.choice(TEXT_EXTENSIONS)
        tree.add(rng.choice(dirs), name, corpus.text(rng.randint(16, 512)))


def module_tree(corpus, tree, package):
    """One package: its manifest and readme, and files in a small tree of folders (most
    packages have a few, some many)."""
    rng = corpus.rng
    tree.add(package, "package.json", corpus.text(corpus.size(900, 200, 6000)))
    tree.add(package, rng.choice(("readme.md", "license", "changelog.md")),
             corpus.text(corpus.size(2500, 300, 40000)))
    folders = [package]
    for _ in range(min(60, int(rng.paretovariate(1.5) * 4.5) - 1)):
        parent = rng.choice(folders)
        if parent.count(os.sep) - package.count(os.sep) >= 4:
            parent = package
        folders.append(os.path.join(parent, rng.choice(MODULE_FOLDER_NAMES + tuple(corpus.words[:40]))))
    folders = sorted(set(folders))
    for _ in range(min(400, int(rng.paretovariate(1.5) * 9))):
        name = corpus.identifier() + rng.choice(MODULE_EXTENSIONS)
        tree.add(rng.choice(folders), name, corpus.text(corpus.size(1800, 20, 200000)))


def make_modules(corpus, tree, scale):
    rng = corpus.rng
    root = "node_modules"
    names = set()
    while len(names) < MODULE_PACKAGES * scale - MODULE_SCOPES * scale:
        names.add("-".join(rng.choice(corpus.words) for _ in range(rng.randint(1, 2))))
    packages = [os.path.join(root, n) for n in sorted(names)]
    for index in range(MODULE_SCOPES * scale):
        scope = os.path.join(root, "@" + corpus.words[index % len(corpus.words)] + str(index))
        packages += [os.path.join(scope, w) for w in rng.sample(corpus.words, rng.randint(3, 12))]
    for package in packages:
        module_tree(corpus, tree, package)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("kind", choices=("app", "tiny", "modules"))
    parser.add_argument("out")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--scale", type=int, default=1)
    args = parser.parse_args()
    if os.path.exists(args.out):
        sys.exit(f"{args.out} exists; remove it first")
    os.makedirs(args.out)
    corpus, tree = Corpus(args.seed), Tree(args.out)
    make = {"app": make_app, "tiny": make_tiny, "modules": make_modules}[args.kind]
    make(corpus, tree, args.scale)
    print("%s: %d files, %d directories, %.1f MiB, seed %d, digest %s" % (
        args.out, tree.files, tree.directory_count(), tree.bytes / 2**20, args.seed,
        tree.summary()))


if __name__ == "__main__":
    main()
