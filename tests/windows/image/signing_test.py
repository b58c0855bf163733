"""A packed executable signed after packing verifies against its certificate authority, still
runs, and its signature covers the payload.

usage: signing_test.py MAIN_LIBRARY_DIR

The certificates are made afresh for each run; no key is kept anywhere.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import pe_image
from pe_image import PAYLOAD_ID, RT_RCDATA
from peltra_testing import command_line, pack, run_process, to_windows_path

MAIN_LIBRARY_DIR = sys.argv.pop(1)


def run(*command, check=True):
    return subprocess.run(command, check=check, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


def make_certificates(root):
    """A test certificate authority and a code-signing certificate that it issued."""
    ca_key, ca_cert = os.path.join(root, "ca.key"), os.path.join(root, "ca.pem")
    key, request = os.path.join(root, "signer.key"), os.path.join(root, "signer.csr")
    cert, extensions = os.path.join(root, "signer.pem"), os.path.join(root, "signer.ext")
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
        "-subj", "/CN=Peltra Test CA", "-keyout", ca_key, "-out", ca_cert,
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Peltra Test Signer",
        "-keyout", key, "-out", request)
    with open(extensions, "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=codeSigning\n")
    run("openssl", "x509", "-req", "-in", request, "-CA", ca_cert, "-CAkey", ca_key,
        "-CAcreateserial", "-days", "2", "-extfile", extensions, "-out", cert)
    return ca_cert, cert, key


def verify(path, ca_cert):
    return run("osslsigncode", "verify", "-CAfile", ca_cert, "-in", path, check=False)


class SigningTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        root = cls.tmp.name
        cls.ca_cert, cert, key = make_certificates(root)
        packed = os.path.join(root, "packed.exe")
        pack(pe_image.make_app_dir(root, MAIN_LIBRARY_DIR), packed)
        cls.signed = os.path.join(root, "signed.exe")
        run("osslsigncode", "sign", "-certs", cert, "-key", key, "-h", "sha256",
            "-n", "Peltra signing test", "-in", packed, "-out", cls.signed)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_signature_verifies(self):
        result = verify(self.signed, self.ca_cert)
        self.assertEqual(result.returncode, 0, result.stdout.decode(errors="replace"))

    def test_signed_executable_runs(self):
        code, out, err = run_process(command_line(to_windows_path(self.signed), "x"))
        self.assertEqual(code, 42, (out, err))

    def test_signature_covers_the_payload(self):
        tampered = os.path.join(self.tmp.name, "tampered.exe")
        shutil.copy(self.signed, tampered)
        start, size = pe_image.resource_span(self.signed, RT_RCDATA, PAYLOAD_ID)
        offset = start + size // 2
        with open(tampered, "r+b") as f:
            f.seek(offset)
            byte = f.read(1)[0]
            f.seek(offset)
            f.write(bytes([byte ^ 0x01]))
        self.assertNotEqual(verify(tampered, self.ca_cert).returncode, 0)


if __name__ == "__main__":
    unittest.main()
