"""The toolkits as a user gets them: assembled from this build, unpacked somewhere else, each
packer finds the stub beside itself, and examples/cmake-app builds against the unpacked Linux
toolkit with a plain cmake and runs packed under Wine."""
import json
import os
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile

import pefile

SOURCE = os.environ.get("PELTRA_SOURCE", "")
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
import peltra_testing as pt  # noqa: E402

ASSEMBLE = os.path.join(SOURCE, "tools", "toolkit", "assemble.py")
# The toolkit's own, in the Linux archive.
TOOLCHAIN = "lib/cmake/Peltra/mingw-w64-x86_64.cmake"
EXAMPLE = os.path.join(SOURCE, "examples", "cmake-app")


# A project whose program the toolkit packs: the program prints its arguments after its own
# path, then the file its first one names, and ends with its argument count.
PROGRAM_SOURCE = r"""#include <cstdio>
int wmain(int argc, wchar_t **argv) {
  for (int i = 1; i < argc; ++i)
    std::printf("%ls\n", argv[i]);
  if (FILE *f = _wfopen(argv[1], L"rb")) {
    char text[100] = {};
    std::fread(text, 1, sizeof text - 1, f);
    std::printf("%s\n", text);
  }
  return argc;
}
"""
PROGRAM_PROJECT = r"""cmake_minimum_required(VERSION 3.21)
project(tool LANGUAGES CXX)
find_package(Peltra 0.1 REQUIRED)
add_executable(tool tool.cpp)
target_link_options(tool PRIVATE -municode -static)
peltra_add_onefile(tool_packed PROGRAM tool OUTPUT tool-packed.exe DIRECTORY data
                   ARGUMENTS "{EXTRACTION_DIR}\\greeting.txt" "two words"
                   PACK_OPTIONS --level 3)
"""


def version():
    out = subprocess.run([pt.PACK, "--version"], stdout=subprocess.PIPE, text=True, check=True)
    return out.stdout.split()[1]


def run(command, **kwargs):
    result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, **kwargs)
    if result.returncode != 0:
        raise AssertionError("%s failed:\n%s" % (command, result.stdout.decode(errors="replace")))
    return result


class Toolkit(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._scratch = tempfile.TemporaryDirectory()
        cls.scratch = cls._scratch.name
        cls.dist = os.path.join(cls.scratch, "dist")
        run([sys.executable, ASSEMBLE, pt.BIN, cls.dist])
        cls.top = {p: "peltra-%s-%s-x64" % (version(), p) for p in ("linux", "windows")}
        # Unpacked where nothing of the source tree or the build is near.
        cls.unpacked = os.path.join(cls.scratch, "tools \u00fcnpacked")
        with tarfile.open(os.path.join(cls.dist, cls.top["linux"] + ".tar.gz")) as archive:
            archive.extractall(cls.unpacked)
        with zipfile.ZipFile(os.path.join(cls.dist, cls.top["windows"] + ".zip")) as archive:
            archive.extractall(cls.unpacked)
        cls.app = os.path.join(cls.scratch, "app")
        os.makedirs(os.path.join(cls.app, "data"))
        with open(os.path.join(pt.WIN_BUILD, "tests", "windows", "pack", "return_seven.dll"),
                  "rb") as f:
            main = f.read()
        for name, data in [("main.dll", main), ("data/x.txt", b"x")]:
            with open(os.path.join(cls.app, name), "wb") as f:
                f.write(data)

    @classmethod
    def tearDownClass(cls):
        cls._scratch.cleanup()

    def home(self, platform):
        return os.path.join(self.unpacked, self.top[platform])

    def test_each_archive_holds_packer_stub_cmake_package_and_documents(self):
        with tarfile.open(os.path.join(self.dist, self.top["linux"] + ".tar.gz")) as archive:
            linux = {m.name: m for m in archive.getmembers()}
        with zipfile.ZipFile(os.path.join(self.dist, self.top["windows"] + ".zip")) as archive:
            windows = set(archive.namelist())
        common = ["bin/peltra-stub.exe", "lib/cmake/Peltra/PeltraConfig.cmake",
                  "lib/cmake/Peltra/PeltraConfigVersion.cmake", "share/doc/peltra/packer.md",
                  "share/doc/peltra/guide.md", "share/doc/peltra/licenses/zstd.txt"]
        for name in common + ["bin/peltra-pack", TOOLCHAIN]:
            self.assertIn(self.top["linux"] + "/" + name, linux)
        for name in common + ["bin/peltra-pack.exe", "share/doc/peltra/licenses/mingw-w64.txt"]:
            self.assertIn(self.top["windows"] + "/" + name, windows)
        packer = linux[self.top["linux"] + "/bin/peltra-pack"]
        self.assertEqual((packer.mode & 0o777, packer.uid, packer.mtime), (0o755, 0, 315532800))
        # The same products make the same archives.
        again = os.path.join(self.scratch, "again")
        run([sys.executable, ASSEMBLE, pt.BIN, again])
        for name in os.listdir(self.dist):
            with open(os.path.join(self.dist, name), "rb") as a, \
                    open(os.path.join(again, name), "rb") as b:
                self.assertTrue(a.read() == b.read(), name)

    def test_each_packer_finds_the_stub_beside_itself(self):
        # Files of one name, which names the package.
        for folder in ("reference", "linux", "windows"):
            os.makedirs(os.path.join(self.scratch, folder))
        reference = os.path.join(self.scratch, "reference", "app.exe")
        run([pt.PACK, "pack", self.app, "-o", reference, "--quiet"])
        linux = os.path.join(self.scratch, "linux", "app.exe")
        run([os.path.join(self.home("linux"), "bin", "peltra-pack"), "pack", self.app, "-o",
             linux, "--quiet"], cwd="/")
        windows = os.path.join(self.scratch, "windows", "app.exe")
        run([pt.WINE64, os.path.join(self.home("windows"), "bin", "peltra-pack.exe"), "pack",
             pt.to_windows_path(self.app), "-o", pt.to_windows_path(windows), "--quiet"],
            env=pt.wine_env(), cwd="/")
        with open(reference, "rb") as f:
            expected = f.read()
        for made in (linux, windows):
            with open(made, "rb") as f:
                self.assertTrue(f.read() == expected, made)

    def test_a_cmake_project_packs_itself_with_the_toolkit(self):
        build = os.path.join(self.scratch, "cmake-app build")
        # Nothing but the toolkit: its toolchain file and its folder as the prefix.
        run(["cmake", "-S", EXAMPLE, "-B", build, "-G", "Ninja",
             "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(self.home("linux"), TOOLCHAIN),
             "-DCMAKE_PREFIX_PATH=" + self.home("linux")])
        run(["cmake", "--build", build])
        exe = os.path.join(build, "cmake-app.exe")
        listed = json.loads(run([pt.PACK, "list", "--json", exe]).stdout)
        self.assertEqual([entry["name"] for entry in listed["entries"]],
                         ["app.dll", "message.txt"])
        code, out, err = pt.run_process(pt.command_line(pt.to_windows_path(exe), "7"))
        self.assertEqual((code, err), (7, b""))
        # VERSION and PACK_OPTIONS reached the packer.
        image = pefile.PE(exe)
        strings = image.FileInfo[0][0].StringTable[0].entries
        self.assertEqual((strings[b"ProductName"], strings[b"CompanyName"],
                          strings[b"FileVersion"]), (b"CMake App", b"Example Makers", b"1.4.2.0"))
        image.close()
        self.assertIn("packed by CMake, \u00fcn\u00efc\u00f6d\u00e9 intact".encode(), out)

    def test_a_cmake_project_packs_its_program_with_the_toolkit(self):
        project = os.path.join(self.scratch, "program project")
        os.makedirs(os.path.join(project, "data"), exist_ok=True)
        with open(os.path.join(project, "data", "greeting.txt"), "w") as f:
            f.write("hello from the package")
        with open(os.path.join(project, "tool.cpp"), "w") as f:
            f.write(PROGRAM_SOURCE)
        with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
            f.write(PROGRAM_PROJECT)
        build = os.path.join(project, "build")
        run(["cmake", "-S", project, "-B", build, "-G", "Ninja",
             "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(self.home("linux"), TOOLCHAIN),
             "-DCMAKE_PREFIX_PATH=" + self.home("linux")])
        run(["cmake", "--build", build])
        exe = os.path.join(build, "tool-packed.exe")
        listed = json.loads(run([pt.PACK, "list", "--json", exe]).stdout)
        self.assertEqual([entry["name"] for entry in listed["entries"]],
                         ["tool.exe", "greeting.txt"])
        self.assertEqual((listed["package"]["program"], listed["package"]["arguments"]),
                         ("tool.exe", ["{EXTRACTION_DIR}\\greeting.txt", "two words"]))
        code, out, err = pt.run_process(pt.command_line(pt.to_windows_path(exe), "typed"))
        lines = out.decode().replace("\r", "").splitlines()
        self.assertEqual((code, err), (4, b""))
        self.assertEqual(lines[1:], ["two words", "typed", "hello from the package"])
        self.assertTrue(lines[0].endswith("\\greeting.txt"), lines)
        image = pefile.PE(exe)
        self.assertEqual(image.OPTIONAL_HEADER.Subsystem, 3)  # the program's own
        image.close()

    def test_the_version_file_takes_compatible_requests_only(self):
        project = os.path.join(self.scratch, "versions")
        os.makedirs(project, exist_ok=True)
        major, minor, patch = version().split(".")
        cases = [("%s.%s" % (major, minor), True), (version(), True),
                 ("%s.%d" % (major, int(minor) + 1), False), ("%d.0" % (int(major) + 1), False)]
        for request, found in cases:
            with self.subTest(request):
                with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
                    f.write("cmake_minimum_required(VERSION 3.21)\nproject(v NONE)\n"
                            "find_package(Peltra %s)\nmessage(STATUS \"found=${Peltra_FOUND}\")\n"
                            % request)
                out = run(["cmake", "-S", project, "-B", os.path.join(project, "b-" + request),
                           "-DCMAKE_PREFIX_PATH=" + self.home("linux")]).stdout.decode()
                self.assertIn("found=%s" % ("1" if found else "0"), out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
