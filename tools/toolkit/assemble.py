#!/usr/bin/python3
"""Assembles the two toolkits from the products of a build:

  peltra-VERSION-windows-x64.zip     bin/peltra-pack.exe
  peltra-VERSION-linux-x64.tar.gz    bin/peltra-pack

each with bin/peltra-stub.exe beside the packer (where the packer looks for it), the CMake
package lib/cmake/Peltra (find_package(Peltra), peltra_add_onefile), the examples
examples/cmake-app and examples/node-app and the documents in share/doc/peltra (with the images they show and the
launcher's manifest), all below one folder named like the archive. The archives hold no time stamp,
owner or order of the machine that made them: the same products give the same bytes.

usage: assemble.py BIN_DIR OUT_DIR [--platforms windows,linux]
"""
import argparse
import gzip
import io
import os
import re
import subprocess
import sys
import tarfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
ZSTD_LICENSE = os.path.join(SOURCE, ".cache", "deps", "zstd-src", "LICENSE")
MINGW_COPYRIGHT = "/usr/share/doc/mingw-w64-x86-64-dev/copyright"
# 1980-01-01, the earliest time a zip entry can hold.
EPOCH = 315532800


def version_of(bin_dir):
    out = subprocess.run([os.path.join(bin_dir, "peltra-pack"), "--version"], check=True,
                         stdout=subprocess.PIPE, text=True).stdout
    match = re.fullmatch(r"peltra-pack (\d+)\.(\d+)\.(\d+)\n", out)
    if not match:
        sys.exit("assemble.py: cannot read the version from %r" % out)
    return match.groups()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def contents(platform, bin_dir, version):
    """{path in the toolkit: (bytes, executable)}."""
    packer = "peltra-pack.exe" if platform == "windows" else "peltra-pack"
    major, minor, patch = version
    version_file = read(os.path.join(HERE, "PeltraConfigVersion.cmake.in")).decode()
    version_file = (version_file.replace("@VERSION@", "%s.%s.%s" % version)
                    .replace("@MAJOR@", major).replace("@MINOR@", minor))
    files = {
        "bin/" + packer: (read(os.path.join(bin_dir, packer)), True),
        "bin/peltra-stub.exe": (read(os.path.join(bin_dir, "peltra-stub.exe")), True),
        "lib/cmake/Peltra/PeltraConfig.cmake": (read(os.path.join(HERE, "PeltraConfig.cmake")),
                                                False),
        "lib/cmake/Peltra/PeltraConfigVersion.cmake": (version_file.encode(), False),
        "README.md": (read(os.path.join(HERE, "README.md")), False),
        "share/doc/peltra/licenses/zstd.txt": (read(ZSTD_LICENSE), False),
    }
    for name in ("guide.md", "packer.md", "guarantees.md", "images/progress-window.png"):
        files["share/doc/peltra/" + name] = (read(os.path.join(SOURCE, "docs", name)), False)
    files["share/doc/peltra/peltra.manifest"] = (
        read(os.path.join(SOURCE, "resources", "peltra.manifest")), False)
    for example in ("cmake-app", "node-app"):
        top = os.path.join(SOURCE, "examples", example)
        for root, _, names in os.walk(top):
            for name in names:
                path = os.path.join(root, name)
                relative = os.path.relpath(path, top).replace(os.sep, "/")
                files["examples/%s/%s" % (example, relative)] = (read(path), False)
    if platform == "linux":
        # For a Linux project's cross build with Debian's mingw-w64.
        files["lib/cmake/Peltra/mingw-w64-x86_64.cmake"] = (
            read(os.path.join(HERE, "mingw-w64-x86_64.cmake")), False)
    if platform == "windows":
        # peltra-pack.exe carries mingw-w64's runtime (winpthreads among it).
        files["share/doc/peltra/licenses/mingw-w64.txt"] = (read(MINGW_COPYRIGHT), False)
    return files


def write_zip(path, top, files):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
        for name in sorted(files):
            data, executable = files[name]
            info = zipfile.ZipInfo(top + "/" + name, date_time=(1980, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = (0o100755 if executable else 0o100644) << 16
            info.create_system = 3
            archive.writestr(info, data)


def write_tar_gz(path, top, files):
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.PAX_FORMAT) as archive:
        directories = sorted({"/".join(name.split("/")[:i])
                              for name in files for i in range(1, name.count("/") + 1)})
        for directory in [""] + directories:
            info = tarfile.TarInfo(top + ("/" + directory if directory else ""))
            info.type, info.mode, info.mtime = tarfile.DIRTYPE, 0o755, EPOCH
            archive.addfile(info)
        for name in sorted(files):
            data, executable = files[name]
            info = tarfile.TarInfo(top + "/" + name)
            info.size, info.mode, info.mtime = len(data), 0o755 if executable else 0o644, EPOCH
            archive.addfile(info, io.BytesIO(data))
    with open(path, "wb") as f:
        with gzip.GzipFile(fileobj=f, mode="wb", mtime=EPOCH, filename="") as packed:
            packed.write(raw.getvalue())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("bin_dir")
    parser.add_argument("out_dir")
    parser.add_argument("--platforms", default="windows,linux")
    args = parser.parse_args()
    version = version_of(args.bin_dir)
    os.makedirs(args.out_dir, exist_ok=True)
    for platform in args.platforms.split(","):
        top = "peltra-%s.%s.%s-%s-x64" % (*version, platform)
        files = contents(platform, args.bin_dir, version)
        if platform == "windows":
            path = os.path.join(args.out_dir, top + ".zip")
            write_zip(path, top, files)
        else:
            path = os.path.join(args.out_dir, top + ".tar.gz")
            write_tar_gz(path, top, files)
        print(path)


if __name__ == "__main__":
    main()
