"""The toolkits as a user gets them: assembled from this build, unpacked somewhere else, each
packer finds the stub beside itself, and examples/cmake-app builds against the unpacked Linux
toolkit with a plain cmake and runs packed under Wine."""
import json
import os
import posixpath
import re
import shutil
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


# A project with a DLL of its own that both its program and its main library import, packed
# twice: the DLL given by a generator expression beside the program, by its target name beside
# the main library, which is itself given by a generator expression. CASE picks a mistake
# instead, which configuring must refuse.
OWN_DLL_PROJECT = r"""cmake_minimum_required(VERSION 3.21)
project(own C)
find_package(Peltra 0.1 REQUIRED)
add_library(helper SHARED helper.c)
add_executable(app2 app2.c)
add_library(appmain SHARED appmain.c)
foreach(target helper app2 appmain)
  target_link_options(${target} PRIVATE -static)
endforeach()
target_link_libraries(app2 PRIVATE helper)
target_link_libraries(appmain PRIVATE helper)
set_target_properties(appmain PROPERTIES PREFIX "" OUTPUT_NAME main)
if(NOT CASE)
  peltra_add_onefile(program_packed PROGRAM app2 FILES $<TARGET_FILE:helper> CONSOLE
                     OUTPUT app2-packed.exe)
  peltra_add_onefile(library_packed MAIN_LIBRARY $<TARGET_FILE:appmain> FILES helper
                     OUTPUT library-packed.exe)
elseif(CASE STREQUAL "program")
  peltra_add_onefile(p PROGRAM app2 FILES helper OUTPUT app2.exe)
elseif(CASE STREQUAL "dll")
  peltra_add_onefile(p PROGRAM app2 FILES helper OUTPUT libhelper.dll)
elseif(CASE STREQUAL "other target")
  peltra_add_onefile(p MAIN_LIBRARY appmain FILES helper OUTPUT app2.exe)
elseif(CASE STREQUAL "named later")
  peltra_add_onefile(p PROGRAM app2 FILES helper OUTPUT bin/app.exe)
  set_target_properties(app2 PROPERTIES RUNTIME_OUTPUT_DIRECTORY bin OUTPUT_NAME app)
elseif(CASE STREQUAL "directory")
  peltra_add_onefile(p MAIN_LIBRARY appmain DIRECTORY data
                     OUTPUT ${CMAKE_CURRENT_SOURCE_DIR}/data/p.exe)
elseif(CASE STREQUAL "gathered")
  peltra_add_onefile(p MAIN_LIBRARY appmain OUTPUT peltra/p/app/p.exe)
elseif(CASE STREQUAL "file")
  peltra_add_onefile(p MAIN_LIBRARY appmain FILES data/x.txt
                     OUTPUT ${CMAKE_CURRENT_SOURCE_DIR}/data/x.txt)
elseif(CASE STREQUAL "missing")
  peltra_add_onefile(p MAIN_LIBRARY appmain FILES helpr OUTPUT p.exe)
endif()
"""
OWN_DLL_SOURCES = {
    "helper.c": "__declspec(dllexport) int helper_value(void) { return 11; }\n",
    "app2.c": "__declspec(dllimport) int helper_value(void);\n"
              "int main(int argc, char **argv) { (void)argv; return helper_value() + argc; }\n",
    "appmain.c": "__declspec(dllimport) int helper_value(void);\n"
                 "__declspec(dllexport) int run_code(int argc, void *argv) {\n"
                 "  (void)argv; return 2 * helper_value() + argc; }\n",
    "data/x.txt": "x",
}


# Paths a shipped document cites as the toolkit's own: each must be in the archive.
TOOLKIT_PATHS = ("bin/peltra-", "lib/cmake/", "share/doc/")
# How a document marks the source repository's paths, which the toolkit does not hold: one
# sentence that names the folders, each in backquotes.
REPOSITORY_PATHS = re.compile(r"paths below ((?:`[^`]+`(?:,| and| or)?\s*)+)are the source "
                              r"repository's", re.I)


def cited_paths(text):
    """Every path-like word of a Markdown text's code (spans and blocks) and link targets, with
    whether it is a link: [(word, is_link)]."""
    code = re.findall(r"```.*?```", text, re.S)
    prose = re.sub(r"```.*?```", " ", text, flags=re.S)
    code += re.findall(r"`([^`\n]+)`", prose)
    words = [(w, False) for span in code for w in re.split(r"[\s()'\"=,;]+", span)]
    words += [(target, True) for target in re.findall(r"\]\(([^)\s]+)\)", prose)]
    return [(w.rstrip(".:"), link) for w, link in words if w.rstrip(".:")]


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

    def test_every_path_the_shipped_documents_cite_is_in_the_archive_or_marked(self):
        held = set()
        for platform in ("linux", "windows"):
            for root, dirs, files in os.walk(self.home(platform)):
                relative = os.path.relpath(root, self.home(platform)).replace(os.sep, "/")
                held.update(posixpath.normpath(posixpath.join(relative, n)) for n in files + dirs)
        repository_roots = {n for n in os.listdir(SOURCE) if not n.startswith(".")} | {"build"}
        documents = [n for n in held if n == "README.md" or
                     (n.startswith("share/doc/peltra/") and n.endswith(".md"))]
        self.assertEqual(len(documents), 4, documents)
        faults = []
        for document in sorted(documents):
            with open(os.path.join(self.home("linux"), document), encoding="utf-8") as f:
                text = f.read()
            marked = [m for found in REPOSITORY_PATHS.findall(" ".join(text.split()))
                      for m in re.findall(r"`([^`]+)`", found)]
            for word, link in cited_paths(text):
                if link:
                    if re.match(r"[a-z]+:|#", word):
                        continue
                    target = word.split("#")[0]
                    inside = posixpath.normpath(posixpath.join(posixpath.dirname(document),
                                                               target))
                    # Where the same link leads in the repository, from docs/.
                    word = posixpath.normpath(posixpath.join("docs", target))
                    if inside in held:
                        continue
                else:
                    root = word.split("/")[0]
                    if "/" not in word or not (root in repository_roots or
                                               word.startswith(TOOLKIT_PATHS)):
                        continue
                    if posixpath.normpath(word) in held:
                        continue
                if any(word.startswith(prefix) for prefix in marked) and (
                        word.startswith("build/") or "<" in word or
                        os.path.exists(os.path.join(SOURCE, word))):
                    continue
                faults.append("%s: %s" % (document, word))
        self.assertEqual(faults, [], "cited, neither in the archive nor marked as the "
                                     "repository's (that exist there)")

    def own_dll_project(self):
        project = os.path.join(self.scratch, "own dll")
        os.makedirs(os.path.join(project, "data"), exist_ok=True)
        for name, text in dict(OWN_DLL_SOURCES, **{"CMakeLists.txt": OWN_DLL_PROJECT}).items():
            with open(os.path.join(project, name), "w") as f:
                f.write(text)
        return project

    def configure(self, project, build, *options, generator="Ninja"):
        return subprocess.run(
            ["cmake", "-S", project, "-B", build, "-G", generator,
             "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(self.home("linux"), TOOLCHAIN),
             "-DCMAKE_PREFIX_PATH=" + self.home("linux"), *options],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    def test_a_cmake_project_packs_its_own_dll_beside_its_program_and_its_main_library(self):
        project = self.own_dll_project()
        # Make's generator is where a target's file as a plain path has no rule behind it.
        for generator in ("Unix Makefiles", "Ninja"):
            with self.subTest(generator):
                build = os.path.join(project, "build " + generator)
                configured = self.configure(project, build, generator=generator)
                self.assertEqual(configured.returncode, 0, configured.stdout.decode())
                run(["cmake", "--build", build])
                for exe, names, code in [("app2-packed.exe", ["app2.exe", "libhelper.dll"], 13),
                                         ("library-packed.exe", ["main.dll", "libhelper.dll"],
                                          24)]:
                    exe = os.path.join(build, exe)
                    listed = json.loads(run([pt.PACK, "list", "--json", exe]).stdout)
                    self.assertEqual([e["name"] for e in listed["entries"][:2]], names)
                    got = pt.run_process(pt.command_line(pt.to_windows_path(exe), "x"))
                    self.assertEqual(got[0], code, got)

    def test_an_output_that_would_replace_an_input_is_refused_when_configuring(self):
        project = self.own_dll_project()
        build = os.path.join(project, "refused")
        cases = [("program", "OUTPUT %s is the file of the target app2" % os.path.join(
                      build, "app2.exe")),
                 ("dll", "is the file of the target helper"),
                 ("other target", "is the file of the target app2"),
                 ("named later", "is the file of the target app2"),
                 ("directory", "lies in %s, which the package is made from" % os.path.join(
                     project, "data")),
                 ("gathered", "lies in %s" % os.path.join(build, "peltra", "p")),
                 ("file", "is %s, an input of the package" % os.path.join(
                     project, "data", "x.txt")),
                 ("missing", "FILES helpr is neither a target (defined before this call) nor "
                             "a file")]
        for case, fragment in cases:
            with self.subTest(case):
                configured = self.configure(project, build, "-DCASE=" + case)
                out = configured.stdout.decode()
                self.assertNotEqual(configured.returncode, 0, out)
                self.assertIn(fragment, " ".join(out.split()))
                self.assertIn("peltra_add_onefile(p)" if case != "missing" else "peltra_add_onefile",
                              out)
        # The project's inputs are as they were.
        self.assertEqual(os.listdir(os.path.join(project, "data")), ["x.txt"])

    def test_a_project_without_a_compiler_packs_a_program_built_elsewhere(self):
        built = os.path.join(pt.WIN_BUILD, "tests", "windows", "pack")
        project = os.path.join(self.scratch, "prebuilt")
        os.makedirs(os.path.join(project, "linux"), exist_ok=True)
        with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
            f.write("cmake_minimum_required(VERSION 3.21)\nproject(prebuilt NONE)\n"
                    "find_package(Peltra 0.1 REQUIRED)\nadd_executable(helper IMPORTED)\n"
                    "set_target_properties(helper PROPERTIES IMPORTED_LOCATION [[%s]])\n"
                    "peltra_add_onefile(p PROGRAM helper FILES [[%s]] OUTPUT helper.exe)\n"
                    # A program in a tree of its own, with its DLL beside it.
                    "peltra_add_onefile(q PROGRAM bin/helper_program.exe DIRECTORY tree "
                    "OUTPUT tree.exe)\n"
                    % (os.path.join(built, "helper_program.exe"),
                       os.path.join(built, "pack_helper.dll")))
        os.makedirs(os.path.join(project, "tree", "bin"), exist_ok=True)
        for name in ("helper_program.exe", "pack_helper.dll"):
            shutil.copy(os.path.join(built, name), os.path.join(project, "tree", "bin"))
        build = os.path.join(project, "build")
        # No toolchain: nothing is compiled.
        run(["cmake", "-S", project, "-B", build, "-DCMAKE_PREFIX_PATH=" + self.home("linux")])
        run(["cmake", "--build", build])
        for exe, first in [("helper.exe", "helper_program.exe"),
                           ("tree.exe", "bin\\helper_program.exe")]:
            exe = os.path.join(build, exe)
            listed = json.loads(run([pt.PACK, "list", "--json", exe]).stdout)
            self.assertEqual(listed["entries"][0]["name"], first)
            got = pt.run_process(pt.command_line(pt.to_windows_path(exe)))
            self.assertEqual(got[0], 11, got)
        # A project that compiles for Linux is refused, with the toolkit's own toolchain file.
        with open(os.path.join(project, "linux", "CMakeLists.txt"), "w") as f:
            f.write("cmake_minimum_required(VERSION 3.21)\nproject(linux C)\n"
                    "find_package(Peltra 0.1 REQUIRED)\nadd_executable(x x.c)\n"
                    "peltra_add_onefile(p PROGRAM x OUTPUT p.exe)\n")
        with open(os.path.join(project, "linux", "x.c"), "w") as f:
            f.write("int main(void) { return 0; }\n")
        configured = subprocess.run(
            ["cmake", "-S", os.path.join(project, "linux"), "-B", os.path.join(build, "linux"),
             "-DCMAKE_PREFIX_PATH=" + self.home("linux")],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        out = "".join(configured.stdout.decode().split())
        self.assertNotEqual(configured.returncode, 0)
        self.assertIn("mustbuildforWindowsx64(cross-compilingfromLinux:-DCMAKE_TOOLCHAIN_FILE="
                      + "".join(os.path.join(self.home("linux"), TOOLCHAIN).split()), out)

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
