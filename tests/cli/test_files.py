"""Tests of the vemo tool: output files: refusing, replacing, modes, owners, limits and signals.

Run by CTest, one test per class:  VEMO=path/to/vemo python3 test_files.py CLASS
"""

import os
import resource
import shutil
import signal
import stat
import subprocess
import tempfile
import time
import unittest

from vemo_case import VEMO, WINDOWS, USAGE, INPUT, TRACED_ENV, VemoCase, mode


class Files(VemoCase):
    """How outputs replace files, and what an interruption leaves behind."""

    def test_keygen_refuses_existing_files_unless_forced(self):
        keys = tempfile.mkdtemp(prefix="vemo-files-")
        self.addCleanup(shutil.rmtree, keys)
        subprocess.run([VEMO, "rsa", "keygen", "--priv", "r.key", "--pub", "r.pub"], cwd=keys, check=True)
        cases = [
            ("sm2", ["sm2", "keygen", "--pub", "k.pub", "--priv", "k.key"], ["k.key", "k.pub"]),
            ("rsa", ["rsa", "keygen", "--bits", "1024", "--pub", "k.pub", "--priv", "k.key"], ["k.key", "k.pub"]),
            ("container", ["container", "create", "--priv", os.path.join(keys, "r.key"), "--pub",
                           os.path.join(keys, "r.pub"), "--out", "k.key"], ["k.key"]),
        ]
        for name, args, targets in cases:
            for existing in targets:
                with self.subTest(command=name, existing=existing):
                    for t in targets:
                        if os.path.exists(self.path(t)):
                            os.remove(self.path(t))
                    self.write(existing, "old key")
                    self.fails(INPUT, f"'{existing}' exists; give --force", *args)
                    self.assertEqual(self.read(existing), b"old key")
                    self.vemo(*args, "--force")
                    self.assertNotEqual(self.read(existing), b"old key")
                    self.assertOwnerOnly(self.path("k.key"))

    def test_replacing_keeps_the_mode_and_new_files_follow_the_umask(self):
        if WINDOWS:
            self.skipTest("Windows files have no POSIX permission bits or umask")
        for before in [0o600, 0o640, 0o604]:
            with self.subTest(mode=oct(before)):
                self.write("out.txt", "old")
                os.chmod(self.path("out.txt"), before)
                self.vemo("base64", "encode", "--out", "out.txt", stdin=b"new")
                self.assertEqual((self.read("out.txt"), mode(self.path("out.txt"))), (b"bmV3\n", before))
        old = os.umask(0o027)
        try:
            self.vemo("base64", "encode", "--out", "new.txt", stdin=b"x")
            self.vemo("rand", "4", "--out", "new.key")
        finally:
            os.umask(old)
        self.assertEqual(mode(self.path("new.txt")), 0o640)
        self.assertEqual(mode(self.path("new.key")), 0o600)
        # A secret replacing a readable file does not inherit its readers.
        os.chmod(self.path("new.key"), 0o644)
        self.vemo("rand", "4", "--out", "new.key")
        self.assertEqual(mode(self.path("new.key")), 0o600)

    def test_replacing_keeps_owner_and_group(self):
        if WINDOWS:
            self.skipTest("Windows files have no POSIX owner and group")
        if os.geteuid() != 0:
            self.skipTest("needs root to give a file to another user")
        self.write("theirs.txt", "old")
        os.chown(self.path("theirs.txt"), 65534, 65534)
        os.chmod(self.path("theirs.txt"), 0o640)
        self.vemo("base64", "encode", "--out", "theirs.txt", stdin=b"new")
        st = os.stat(self.path("theirs.txt"))
        self.assertEqual((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)), (65534, 65534, 0o640))
        self.assertEqual(self.read("theirs.txt"), b"bmV3\n")

    def test_hard_linked_target_is_refused(self):
        if WINDOWS:
            self.skipTest("the tool reads no hard-link count on Windows")
        self.write("a.txt", "shared")
        os.link(self.path("a.txt"), self.path("b.txt"))
        self.fails(INPUT, r"'a.txt' has 1 other hard link", "base64", "encode", "--out", "a.txt", stdin=b"x")
        self.assertEqual((self.read("a.txt"), os.stat(self.path("a.txt")).st_nlink), (b"shared", 2))

    def test_unprivileged_user_cannot_replace_a_read_only_file(self):
        setpriv = shutil.which("setpriv")
        if os.geteuid() != 0 or not setpriv:
            self.skipTest("needs root and setpriv to run as another user")
        os.chmod(self.dir, 0o777)
        self.write("ro.txt", "keep me")
        os.chown(self.path("ro.txt"), 65534, 65534)
        os.chmod(self.path("ro.txt"), 0o444)
        as_nobody = [setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"]
        probe = subprocess.run([*as_nobody, VEMO, "--help"], capture_output=True)
        if probe.returncode != 0:
            self.skipTest(f"the user 65534 cannot run {VEMO}: {probe.stderr.decode().strip()}")
        for args in [["base64", "encode"], ["sm4", "encrypt", "--mode", "ecb", "--key", "00" * 16]]:
            with self.subTest(args=args):
                proc = subprocess.run([*as_nobody, VEMO, *args, "--out", "ro.txt"], input=b"data",
                                      capture_output=True, cwd=self.dir)
                self.assertEqual(proc.returncode, INPUT, proc.stderr)
                self.assertIn(b"cannot write 'ro.txt': Permission denied", proc.stderr)
                self.assertEqual(self.read("ro.txt"), b"keep me")
        self.assertEqual(sorted(os.listdir(self.dir)), ["ro.txt"])
        # A writable file in a folder that takes no new file.
        os.mkdir(self.path("ro"))
        self.write("ro/w.txt", "keep me too")
        os.chmod(self.path("ro/w.txt"), 0o666)
        os.chmod(self.path("ro"), 0o555)
        self.addCleanup(os.chmod, self.path("ro"), 0o755)
        proc = subprocess.run([*as_nobody, VEMO, "base64", "encode", "--out", "ro/w.txt"], input=b"data",
                              capture_output=True, cwd=self.dir)
        self.assertEqual(proc.returncode, INPUT, proc.stderr)
        self.assertIn(b"its folder takes no new file", proc.stderr)
        self.assertEqual(self.read("ro/w.txt"), b"keep me too")

    def test_names_up_to_the_longest_the_folder_takes(self):
        self.vemo("sm2", "keygen", "--pub", "k.pub", "--priv", "k.key")
        for length in [200, 244, 250, 255]:
            with self.subTest(length=length):
                name = "n" * length
                for args in [["base64", "encode", "--out", name], ["sm2", "keygen", "--pub", name + "p"[:255 - length],
                                                                   "--priv", name[:-1] + "k", "--force"]]:
                    self.vemo(*args, stdin=b"x")
                self.assertEqual(sorted(n for n in os.listdir(self.dir) if ".vemo-" in n), [])
                for n in os.listdir(self.dir):
                    if n.startswith("nnn"):
                        os.remove(self.path(n))

    def test_an_input_that_shrinks_while_mapped(self):
        if WINDOWS:
            self.skipTest("inputs are read, not mapped, on Windows")
        strace = shutil.which("strace")
        if not strace:
            self.skipTest("strace is not installed: nothing holds the reader between the mapping and the reading")
        with open(self.path("big.bin"), "wb") as f:
            f.write(os.urandom(1 << 20))
        # The reader (sm2 encrypt maps its message; the digests stream
        # theirs) is held for two seconds right after it mapped the file (its
        # madvise call); once the mapping shows, the file is cut to nothing.
        self.vemo("sm2", "keygen", "--pub", "k.pub", "--priv", "k.key")
        proc = subprocess.Popen([strace, "-qq", "-o", os.devnull, "-e", "trace=madvise",
                                 "-e", "inject=madvise:delay_exit=2000000", VEMO, "sm2", "encrypt", "--pub", "k.pub",
                                 "--in", "big.bin", "--out", "out.bin"],
                                cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=TRACED_ENV)
        big = os.path.realpath(self.path("big.bin")).encode()
        deadline = time.monotonic() + 30
        mapped = False
        while not mapped and time.monotonic() < deadline and proc.poll() is None:
            try:
                with open(f"/proc/{proc.pid}/task/{proc.pid}/children", "rb") as f:
                    children = f.read().split()
                for child in children:
                    with open(b"/proc/" + child + b"/maps", "rb") as f:
                        mapped = mapped or big in f.read()
            except OSError:
                pass
            time.sleep(0.01)
        if not mapped:
            proc.kill()
            proc.communicate()
            self.skipTest("the mapping of the input could not be seen in /proc")
        os.truncate(self.path("big.bin"), 0)
        out, err = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, INPUT, err)
        self.assertEqual(err.decode(), "vemo: cannot read 'big.bin': the file shrank while it was read\n")
        self.assertEqual(out, b"")

    def test_two_inputs_on_standard_input(self):
        self.write("p.bin", "x")
        cases = [
            ["aes", "encrypt", "--mode", "ecb", "--key-file", "-"],
            ["sm4", "encrypt", "--mode", "ecb", "--key-file", "-"],
            ["sm2", "verify", "--pub", "-", "--sig", "p.bin"],
        ]
        for args in cases:
            with self.subTest(args=args):
                self.fails(USAGE, "standard input is given for two inputs", *args, stdin="00" * 32)

    def test_inputs_too_large_are_refused_before_reading(self):
        # Sparse files: the sizes cost no disk, and the message with the size
        # is given only by the check made before reading.
        # (aes, des, sm3 and md5 stream their input and take any size.)
        cases = [
            ("sm2", ["sm2", "encrypt", "--pub", "k.pub"], 2**30 + 1, 2**30),
        ]
        self.vemo("sm2", "keygen", "--pub", "k.pub", "--priv", "k.key")
        for name, args, size, limit in cases:
            with self.subTest(command=name):
                with open(self.path("big.bin"), "wb") as f:
                    f.truncate(size)
                files = ["big.bin"] if name == "sm3" else ["--in", "big.bin", "--out", "out.bin"]
                self.fails(INPUT, rf"'big.bin' is too large \({size} bytes; at most {limit} bytes here\)", *args,
                           *files, out="out.bin")
                os.remove(self.path("big.bin"))

    def test_file_size_limit_is_a_write_error(self):
        if WINDOWS:
            self.skipTest("file-size limits (RLIMIT_FSIZE) are POSIX")
        limit = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
        proc = subprocess.run([VEMO, "base64", "encode", "--out", "big.txt"], input=os.urandom(100000),
                              capture_output=True, cwd=self.dir, preexec_fn=limit)
        self.assertEqual(proc.returncode, INPUT, proc.stderr)
        self.assertIn(b"cannot write", proc.stderr)
        self.assertEqual(os.listdir(self.dir), [])

    def wait_for_temp_file(self, proc):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            temps = [n for n in os.listdir(self.dir) if ".vemo-" in n]
            if temps:
                return temps[0]
            self.assertIsNone(proc.poll(), "vemo ended before it opened its output")
            time.sleep(0.01)
        self.fail("no temporary file appeared")

    def test_a_signal_mid_write_leaves_nothing(self):
        """The command is held half-way by a standard input that stays open."""
        if WINDOWS:
            self.skipTest("Windows programs get no POSIX signals")
        for sig in [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE]:
            for command in [["hex", "dump"], ["base64", "encode"],
                            ["sm4", "decrypt", "--mode", "ecb", "--key", "00" * 16]]:
                with self.subTest(signal=sig.name, command=command):
                    proc = subprocess.Popen([VEMO, *command, "--out", "out.txt"], stdin=subprocess.PIPE,
                                            stderr=subprocess.PIPE, cwd=self.dir)
                    proc.stdin.write(os.urandom(300000))
                    proc.stdin.flush()
                    temp = self.wait_for_temp_file(proc)
                    self.assertEqual(mode(self.path(temp)), 0o600)
                    proc.send_signal(sig)
                    proc.wait(timeout=30)
                    proc.stdin.close()
                    proc.stderr.close()
                    self.assertEqual(proc.returncode, -sig, "did not end of the signal")
                    self.assertEqual(os.listdir(self.dir), [], "files left behind")


if __name__ == "__main__":
    unittest.main()
