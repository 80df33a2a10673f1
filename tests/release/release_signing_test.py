#!/usr/bin/python3
"""A release signed with Authenticode, as a publisher with a certificate makes it: with a
throwaway self-signed certificate made here, scripts/make_release.py must give an exe
whose signature osslsigncode accepts (apart from the root, which nobody trusts) and
whose signature removed gives back the exe as built, byte for byte, so that a rebuild
still checks it; a zip that differs from the unsigned release's in the exe alone; and,
without a certificate, the release as it always was. The password reaches osslsigncode
from a file or from the environment, never on a command line. A time-stamp server on
this machine (openssl ts behind a small HTTP server) stands in for a real one.

    release_signing_test.py MAKE_RELEASE_PY SUMBRIGHT_EXE
"""

import hashlib
import http.server
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import unittest
import zipfile

MAKE_RELEASE, PROGRAM = sys.argv[1], sys.argv[2]
PASSWORD = "throwaway password, not for use"
PASSWORD_VARIABLE = "SUMBRIGHT_CERTIFICATE_PASSWORD"


def run(*command, **options):
    return subprocess.run(command, check=True, capture_output=True, text=True, **options)


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def authenticode_digest(program):
    """The SHA-256 Authenticode digest of an unsigned PE32 file: the whole file but the
    header's checksum and its certificate table entry, which signing changes."""
    header = struct.unpack_from("<I", program, 0x3C)[0]
    optional = header + 24
    checksum = optional + 64
    certificate_entry = optional + 96 + 4 * 8  # data directory 4
    return sha256(program[:checksum] + program[checksum + 4:certificate_entry]
                  + program[certificate_entry + 8:]).upper()


def make_certificate(work, name, extended_usage):
    """A self-signed certificate and its key, as PEM files; their paths."""
    key, cert = os.path.join(work, name + ".key"), os.path.join(work, name + ".pem")
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
        "-days", "2", "-subj", "/CN=Sumbright throwaway " + name,
        "-addext", "extendedKeyUsage=critical," + extended_usage,
        "-addext", "keyUsage=critical,digitalSignature")
    return key, cert


class TimeStampServer(http.server.ThreadingHTTPServer):
    """RFC 3161 over HTTP on the loopback: each request answered by `openssl ts -reply`."""

    def __init__(self, work):
        self.work = work
        key, cert = make_certificate(work, "time-stamp", "timeStamping")
        self.certificate = cert
        self.config = os.path.join(work, "tsa.cnf")
        with open(os.path.join(work, "tsa-serial"), "w") as f:
            f.write("01\n")
        with open(self.config, "w") as f:
            f.write("[tsa]\ndefault_tsa = local\n[local]\n"
                    f"serial = {work}/tsa-serial\nsigner_cert = {cert}\nsigner_key = {key}\n"
                    "signer_digest = sha256\ndefault_policy = 1.2.3.4.1\ndigests = sha256\n"
                    "ess_cert_id_chain = no\ness_cert_id_alg = sha256\n")
        self.requests = 0
        super().__init__(("127.0.0.1", 0), TimeStampHandler)

    def url(self):
        return "http://127.0.0.1:%d/" % self.server_address[1]


class TimeStampHandler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        server = self.server
        query = os.path.join(server.work, "query.tsq")
        reply = os.path.join(server.work, "reply.tsr")
        with open(query, "wb") as f:
            f.write(self.rfile.read(int(self.headers["Content-Length"])))
        run("openssl", "ts", "-reply", "-config", server.config, "-queryfile", query, "-out", reply)
        server.requests += 1
        answer = read(reply)
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def log_message(self, *arguments):
        pass


class ReleaseSigning(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="sumbright-signing-test.")
        key, cls.certificate_pem = make_certificate(cls.work, "publisher", "codeSigning")
        cls.certificate = os.path.join(cls.work, "publisher.p12")
        run("openssl", "pkcs12", "-export", "-inkey", key, "-in", cls.certificate_pem,
            "-out", cls.certificate, "-passout", "pass:" + PASSWORD)
        cls.password_file = os.path.join(cls.work, "password")
        with open(cls.password_file, "w") as f:
            f.write(PASSWORD + "\n")
        # Every osslsigncode command line is written down on its way to the real one.
        shim = os.path.join(cls.work, "bin")
        os.makedirs(shim)
        cls.command_log = os.path.join(cls.work, "osslsigncode-commands")
        with open(os.path.join(shim, "osslsigncode"), "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$*" >>"%s"\nexec "%s" "$@"\n'
                    % (cls.command_log, shutil.which("osslsigncode")))
        os.chmod(os.path.join(shim, "osslsigncode"), 0o755)
        environment = dict(os.environ, PATH=shim + os.pathsep + os.environ["PATH"])
        environment.pop(PASSWORD_VARIABLE, None)

        def release(folder, *options, password_in_environment=False):
            env = dict(environment)
            if password_in_environment:
                env[PASSWORD_VARIABLE] = PASSWORD
            out = os.path.join(cls.work, folder)
            run("/usr/bin/python3", MAKE_RELEASE, *options, PROGRAM, out, env=env)
            return out

        cls.unsigned = release("unsigned")
        cls.signed = release("signed", "--certificate", cls.certificate,
                             "--password-file", cls.password_file)
        cls.signed_again = release("signed again", "--certificate", cls.certificate,
                                   password_in_environment=True)
        cls.server = TimeStampServer(cls.work)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.time_stamped = release("time-stamped", "--certificate", cls.certificate,
                                   "--password-file", cls.password_file,
                                   "--timestamp-server", cls.server.url())
        cls.program = read(PROGRAM)

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()
        shutil.rmtree(cls.work)

    def exe(self, release):
        return os.path.join(release, "sumbright.exe")

    def verify(self, exe, *options):
        return subprocess.run(["osslsigncode", "verify", *options, "-in", exe],
                              capture_output=True, text=True)

    def test_signature_is_accepted_but_for_its_untrusted_root(self):
        # (release, what osslsigncode verify is told to trust besides the system's roots)
        rows = [(self.signed, ["-CAfile", self.certificate_pem]),
                (self.time_stamped, ["-CAfile", self.certificate_pem,
                                     "-TSA-CAfile", self.server.certificate])]
        for release, trust in rows:
            exe = self.exe(release)
            trusted = self.verify(exe, *trust)
            self.assertEqual(trusted.returncode, 0, f"{exe}:\n{trusted.stdout}{trusted.stderr}")
            self.assertIn("Signature verification: ok", trusted.stdout, exe)
            digests = re.findall(r"(?:Current|Calculated) message digest *: *([0-9A-F]+)", trusted.stdout)
            self.assertEqual(digests, [authenticode_digest(self.program)] * 2,
                             f"{exe}: the signed digest is not the Authenticode digest of the exe as built")
            # With the system's roots only, the one complaint is the self-signed root
            # (osslsigncode 2.5 writes it "Verify error: ...", 2.9 "Error: ..." too).
            untrusted = self.verify(exe)
            output = untrusted.stdout + untrusted.stderr
            self.assertNotEqual(untrusted.returncode, 0, exe)
            self.assertEqual(set(re.findall(r"[Ee]rror: ([^:\n]+)$", output, re.M)), {"self-signed certificate"},
                             f"{exe}:\n{output}")
        self.assertIn("Timestamp Server Signature verification: ok",
                      self.verify(self.exe(self.time_stamped), "-CAfile", self.certificate_pem,
                                  "-TSA-CAfile", self.server.certificate).stdout)
        self.assertEqual(self.server.requests, 1)

    def test_removing_the_signature_gives_the_exe_as_built(self):
        for release in (self.signed, self.time_stamped):
            removed = os.path.join(release, "removed.exe")
            run("osslsigncode", "remove-signature", "-in", self.exe(release), "-out", removed)
            self.assertTrue(read(removed) == self.program, f"{release}: not the exe as built")
            os.remove(removed)
            self.assertTrue(read(os.path.join(release, "sumbright-unsigned.exe")) == self.program, release)

    def test_signed_zip_differs_in_the_exe_alone(self):
        with zipfile.ZipFile(os.path.join(self.unsigned, zip_name(self.unsigned))) as plain, \
                zipfile.ZipFile(os.path.join(self.signed, zip_name(self.signed))) as signed:
            self.assertEqual(plain.namelist(), signed.namelist())
            for one, other in zip(plain.infolist(), signed.infolist()):
                fields = lambda m: (m.date_time, m.create_system, m.external_attr, m.compress_type)
                self.assertEqual(fields(one), fields(other), one.filename)
                if one.filename != "sumbright.exe":
                    self.assertTrue(plain.read(one) == signed.read(other), f"{one.filename} differs")
            self.assertTrue(signed.read("sumbright.exe") == read(self.exe(self.signed)))
            self.assertFalse(signed.read("sumbright.exe") == self.program)
        # Beside it, SHA256SUMS names the exe as built too, and checks.
        with open(os.path.join(self.signed, "SHA256SUMS")) as f:
            lines = f.read().splitlines()
        self.assertEqual([line.split("  ")[1] for line in lines],
                         [zip_name(self.signed), zip_name(self.signed)[:-4] + "-src.zip",
                          "sumbright.exe", "sumbright-unsigned.exe"])
        self.assertEqual(lines[3].split()[0], sha256(self.program))
        run("sha256sum", "--strict", "-c", "SHA256SUMS", cwd=self.signed)
        # One commit and one certificate give one signature, whichever way the password came.
        for name in os.listdir(self.signed):
            self.assertTrue(read(os.path.join(self.signed, name)) == read(os.path.join(self.signed_again, name)),
                            f"{name}: the two signed releases differ")

    def test_release_without_certificate_is_unsigned(self):
        self.assertEqual(sorted(os.listdir(self.unsigned)),
                         sorted([zip_name(self.unsigned), zip_name(self.unsigned)[:-4] + "-src.zip",
                                 "sumbright.exe", "SHA256SUMS"]))
        self.assertTrue(read(self.exe(self.unsigned)) == self.program)
        with zipfile.ZipFile(os.path.join(self.unsigned, zip_name(self.unsigned))) as plain:
            self.assertTrue(plain.read("sumbright.exe") == self.program)
        verified = self.verify(self.exe(self.unsigned))
        self.assertIn("No signature found", verified.stdout + verified.stderr)

    def test_password_is_never_on_a_command_line(self):
        with open(self.command_log) as f:
            commands = f.read()
        self.assertIn("sign -pkcs12", commands)
        self.assertNotIn(PASSWORD, commands)
        self.assertNotIn("-pass ", commands)


def zip_name(release):
    return next(name for name in os.listdir(release) if name.endswith(".zip") and not name.endswith("-src.zip"))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
