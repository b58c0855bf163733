"""Names the packer refuses: each with its message, and no output file left behind."""
import os
import tempfile
import unittest

import pe_builder
from pack_support import WINDOWS, PackTestCase, for_packer, make_tree, run


def deep_name():
    """A path of 1104 UTF-16 units: five directories of 219 characters and a file."""
    return "/".join(["d" * 219] * 5) + "/file"


class Refusals(PackTestCase):
    def check_refused(self, build, shown, reason):
        case = tempfile.mkdtemp(dir=self.scratch)
        app = os.path.join(case, "app")
        make_tree(app, {"main.dll": b"m"})
        build(app)
        result = run("pack", app, "-o", os.path.join(case, "out.exe"), "--stub", self.stub,
                     "--payload-out", os.path.join(case, "p.bin"), "--quiet")
        self.assert_fails(result, 1, "refused '%s': " % shown, reason, "nothing was written")
        self.assertEqual(os.listdir(case), ["app"])

    def test_names_windows_cannot_hold(self):
        def files(*names):
            return lambda app: make_tree(app, {n: b"x" for n in names})

        def link(target, name="link"):
            return lambda app: os.symlink(target, os.path.join(app, name))

        def make_loop(app):
            os.makedirs(os.path.join(app, "sub"))
            os.symlink("..", os.path.join(app, "sub", "loop"))

        cases = [
            (files("aux.txt"), "aux.txt", "device name AUX"),
            (files("sub/CON"), "sub/CON", "device name CON"),
            (files("lpt3.log"), "lpt3.log", "device name lpt3"),
            (files("a<b"), "a<b", "'<'"),
            (files("a>b"), "a>b", "'>'"),
            (files("a:b"), "a:b", "':'"),
            (files('q"'), 'q"', "'\"'"),
            (files("p|q"), "p|q", "'|'"),
            (files("what?"), "what?", "'?'"),
            (files("st*r"), "st*r", "'*'"),
            (files(b"ctl\x01"), "ctl\\x01", "control character"),
            (files("dot."), "dot.", "ends in a dot"),
            (files("dir./x"), "dir.", "ends in a dot"),
            (files("blank "), "blank ", "ends in a blank"),
            (files("Foo.txt", "foo.txt"), "foo.txt", "same name as 'Foo.txt'"),
            (files("Lib", "lib/x"), "lib/x", "its directory is"),
            # Windows names are UTF-16 (Wine shows this one as U+FFFD).
            *([] if WINDOWS else [(files(b"\xff.txt"), "\\xFF.txt", "not valid UTF-8")]),
            (files("a\\b"), "a\\b", "backslash"),
            (files(deep_name()), deep_name(), "1104 UTF-16 units long"),
            (link("/etc/hostname"), "link", "outside the application directory"),
            (link("../../stub.exe"), "link", "outside the application directory"),
            # Wine does not list a Unix symbolic link that leads nowhere.
            *([] if WINDOWS else [(link("missing"), "link", "leads nowhere")]),
            (make_loop, "sub/loop", "leads back to a directory above it"),
        ]
        for build, shown, reason in cases:
            with self.subTest(shown[:40]):
                self.check_refused(build, shown, reason)

    def test_every_refused_name_is_reported_at_once(self):
        app = self.app({"main.dll": b"m", "aux": b"", "b?": b"", "c.": b""})
        result = self.pack(app)
        self.assert_fails(result, 1, "refused 'aux'", "refused 'b?'", "refused 'c.'")

    def test_a_missing_main_library_says_what_to_do(self):
        app = self.app({"other.dll": b"m", "sub/main.dll": b"m"})
        result = self.pack(app)
        self.assert_fails(result, 1, "the main library 'main.dll' is not a file directly in",
                          "--main")
        self.assertFalse(os.path.exists(self.path("out.exe")))

    def test_an_output_folder_that_is_not_there_is_named(self):
        app = self.app({"main.dll": b"m"})
        payload = self.write(self.path("p.bin"), b"QJZ")
        out = self.path("dist", "app.exe")
        before = sorted(os.listdir(self.scratch))
        for arguments in (["pack", app, "--stub", self.stub, "--no-check"],
                          ["attach", self.stub, payload]):
            with self.subTest(arguments[0]):
                result = run(*arguments, "-o", out)
                self.assert_fails(result, 1, "dist' for '", "app.exe' does not exist; make it "
                                  "first, nothing was written")
                self.assertEqual(sorted(os.listdir(self.scratch)), before)



def tree_state(root):
    """Every file below `root` with its bytes, and every directory."""
    state = {}
    for folder, directories, files in os.walk(root):
        for name in directories:
            state[os.path.relpath(os.path.join(folder, name), root)] = None
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                state[os.path.relpath(path, root)] = f.read()
    return state


class Outputs(PackTestCase):
    """An output that is one of the inputs, or lies inside the application directory, is
    refused before anything is read or written, whatever its spelling: the user's files stay
    as they were, and nothing is added beside them."""

    def test_an_output_that_would_replace_an_input_is_refused(self):
        app = self.app({"main.dll": pe_builder.build_dll(), "bin/tool.exe":
                        pe_builder.build_program(), "data.txt": b"the user's data"})
        for name in ("icon.ico", "app.manifest", "splash.bmp", "payload.bin"):
            self.write(self.path(name), b"the user's " + name.encode())
        os.link(os.path.join(app, "data.txt"), self.path("hard.txt"))
        os.symlink(app, self.path("linked"))
        inside = "lies inside the application directory '%s'" % for_packer(app)
        pack = ["pack", app, "--stub", self.stub]
        program = pack + ["--program", "bin/tool.exe"]
        attach = ["attach", self.stub, self.path("payload.bin")]
        cases = [
            (program, ["-o", os.path.join(app, "bin", "tool.exe")], inside),
            (pack, ["-o", os.path.join(app, "main.dll")], inside),
            (pack, ["-o", os.path.join(app, "bin", "new.exe")], inside),
            (pack, ["-o", os.path.join(app, "bin", "..", "..", "app", "x.exe")], inside),
            (pack, ["-o", self.path("linked", "bin", "x.exe")], inside),
            (pack, ["-o", self.path("out.exe"), "--payload-out", os.path.join(app, "p.bin")],
             "the output '%s' (--payload-out) lies inside" % for_packer(os.path.join(app, "p.bin"))),
            (pack, ["-o", self.path("hard.txt")],
             "is 'data.txt' of the application directory under another name"),
            (pack, ["-o", self.stub], "is the stub '%s' (the same file)" % for_packer(self.stub)),
            (pack, ["-o", self.path("icon.ico"), "--icon", self.path("icon.ico")],
             "is the icon file (--icon)"),
            (pack, ["-o", self.path("app.manifest"), "--manifest", self.path("app.manifest")],
             "is the manifest (--manifest)"),
            (pack, ["-o", self.path("splash.bmp"), "--splash", self.path("splash.bmp")],
             "is the splash image (--splash)"),
            (pack, ["-o", app], "(-o) is a directory"),
            (attach, ["-o", self.path("payload.bin")], "is the payload file"),
            (attach, ["-o", self.stub], "is the stub"),
            (attach, ["-o", self.path("icon.ico"), "--icon", self.path("icon.ico")],
             "is the icon file (--icon)"),
        ]
        if WINDOWS:  # names that differ only in case are one file there
            cases.append((program, ["-o", os.path.join(app, "BIN", "TOOL.EXE")], inside))
        before = tree_state(self.scratch)
        for command, options, fragment in cases:
            with self.subTest(command[0], options=options[1]):
                result = run(*command, *options)
                self.assert_fails(result, 1, fragment, "nothing was written")
                self.assertEqual(tree_state(self.scratch), before)

    def test_an_output_beside_its_inputs_is_fine_and_the_same_name_twice_is_not(self):
        app = self.app({"main.dll": pe_builder.build_dll()})
        self.assertEqual(run("pack", app, "-o", self.path("app.exe"), "--stub", self.stub,
                             "--quiet").returncode, 0)
        result = run("pack", app, "-o", self.path("app.exe"), "--stub", self.stub,
                     "--payload-out", os.path.join(self.scratch, ".", "app.exe"))
        self.assert_fails(result, 2, "--payload-out and -o name the same file")


if __name__ == "__main__":
    unittest.main()
