"""The role decision through PELTRA_ONEFILE_PARENT, and the two roles' limits."""
import os

from e2e_support import LauncherTest, main, pt

INHERITED_START = "123456789012345678"


class RoleDecision(LauncherTest):
    def test_parent_role_keeps_or_removes_the_inherited_start(self):
        cases = {
            # value of PELTRA_ONEFILE_PARENT: whether PELTRA_ONEFILE_START survives
            None: True,
            "": True,
            "12abc": False,
            "12 ": False,
            " 12x": False,
            "99999999999": False,
            "-1": False,
            "run_process": False,  # a live process that runs another executable
        }
        exe = self.packed()
        for value, start_kept in cases.items():
            with self.subTest(parent=value):
                env = {"PELTRA_ONEFILE_START": INHERITED_START}
                if value == "run_process":
                    env["RUN_PROCESS_PUBLISH_PID"] = "PELTRA_ONEFILE_PARENT"
                elif value is not None:
                    env["PELTRA_ONEFILE_PARENT"] = value
                code, out, err, report = self.run_launcher(exe, env=env)
                self.assertEqual((code, out, err), (0, b"", b""))
                seen = report["env"]
                self.assertRegex(seen["PELTRA_ONEFILE_PARENT"], r"^\d+$")
                if start_kept:
                    self.assertEqual(seen["PELTRA_ONEFILE_START"], INHERITED_START)
                else:
                    self.assertNotEqual(seen["PELTRA_ONEFILE_START"], INHERITED_START)
                self.assertTrue(report["library"].endswith(
                    "onefile_%s_%s\\main.dll" % (seen["PELTRA_ONEFILE_PARENT"],
                                                 seen["PELTRA_ONEFILE_START"])))
                self.assertEqual(self.temp_entries_added(), [])

    def test_inherited_start_that_is_not_a_number_aborts(self):
        exe = self.packed()
        code, out, err, report = self.run_launcher(exe, env={"PELTRA_ONEFILE_START": "12x"})
        self.assertEqual((code, out, report), (3, b"", None))
        self.assertEqual(err, b"Error, couldn't runtime expand spec "
                              b"'{TEMP}\\onefile_{PID}_{TIME}'.\r\n")

    def test_launcher_started_by_the_application_takes_the_child_role(self):
        exe = self.packed()
        code, out, err, report = self.run_launcher(exe, "--run-launcher")
        self.assertEqual((code, out, err), (7, b"", b""))
        # The last report is the inner launcher's: it ran in the outer parent's directory.
        self.assertEqual(report["argv"], [pt.to_windows_path(exe), "--exit=7"])
        self.assertEqual(self.temp_entries_added(), [])

    def test_marker_that_is_not_plain_digits_names_no_parent(self):
        # The application starts the launcher again with the parent's id behind a blank or a
        # sign: that names no parent, so the new launcher makes a start of its own (a number
        # conversion would accept both, and the extraction directory's {PID} would not).
        exe = self.packed()
        for marker in (" #", "+#", "#\t"):
            with self.subTest(marker=marker):
                code, out, err, report = self.run_launcher(exe, "--run-launcher-marked=" + marker)
                self.assertEqual((code, out, err), (7, b"", b""))
                self.assertEqual(report["argv"], [pt.to_windows_path(exe), "--exit=7"])
                self.assertRegex(report["env"]["PELTRA_ONEFILE_PARENT"], r"^\d+$")
                self.assertEqual(self.temp_entries_added(), [])

    def test_empty_entry_list(self):
        exe = self.packed_payload(pt.payload_bytes([]))
        code, out, err, _ = self.run_launcher(exe)
        # The child has no library to load and does not start another child.
        self.assertEqual((code, out), (2, b""))
        self.assertTrue(err.startswith(b"Error, load DLL. ([Error 126] "), err)
        self.assertEqual(self.temp_entries_added(), [])

    def test_executable_path_too_long_for_the_identity_check(self):
        # A child could never recognise a parent whose path does not fit the check's buffer; the
        # parent finds that out itself and starts no child.
        deep = self.scratch
        while len(pt.to_windows_path(deep)) < 2100:
            deep = os.path.join(deep, "d" * 200)
        os.makedirs(deep)
        exe = self.packed(name="app.exe")
        long_exe = os.path.join(deep, "app.exe")
        os.rename(exe, long_exe)
        try:
            code, out, err, report = self.run_launcher(long_exe)
        except pt.NotStarted as e:
            # Wine 8 starts no program from a path this long (Windows does, with long paths
            # enabled); the parent's own check then has nothing to run in.
            self.skipTest("this system cannot start a program at such a path: %s" % e)
        self.assertEqual((code, out, report), (2, b"", None))
        self.assertTrue(err.startswith(b"Error, couldn't launch child ([Error "), err)
        self.assertEqual(self.temp_entries_added(), [])


if __name__ == "__main__":
    main()
