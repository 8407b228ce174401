"""Tests of the vemo tool: key pairs and outputs under faults, kills, races and
planted links. Every system call of `keygen --force` is failed in turn, runs
are killed at random moments, two processes race for one name, and another
user plants links in a shared folder; after each, the files are checked.

Run by CTest, one test per class:  VEMO=path/to/vemo python3 test_faults.py CLASS
"""

import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time
import unittest

from vemo_case import VEMO, WINDOWS, USAGE, INPUT, TRACED_ENV, VemoCase, sanitized

STRACE = shutil.which("strace")
# System calls whose failure strace cannot inject, or that end the process.
NOT_INJECTED = {"exit_group", "exit", "rt_sigreturn", "execve"}
CRASH_OUTSIDE_THE_TOOL = {"brk", "mmap", "futex"}


def report(text):
    """A line in the test's log (CTest shows it with --output-on-failure or -V)."""
    print(text, file=sys.stderr, flush=True)


class PairFiles:
    """For a VemoCase: a key pair in its folder, and how to tell whether its
    two files belong together."""

    KINDS = {
        "sm2": ["sm2", "keygen"],
        "rsa": ["rsa", "keygen", "--bits", "1024"],
    }

    def keygen_args(self, kind, force=True):
        return [*self.KINDS[kind], "--pub", "a.pub", "--priv", "a.key", *(["--force"] if force else [])]

    def start_pair(self, kind):
        """A fresh folder content: nothing but a new pair."""
        for name in os.listdir(self.dir):
            os.remove(self.path(name))
        self.vemo(*self.keygen_args(kind, force=False))

    def pair(self):
        return self.read("a.key"), self.read("a.pub")

    def together(self, kind):
        """Whether a.pub is the public half of a.key."""
        if kind == "sm2":
            proc = subprocess.run([VEMO, "sm2", "pub", "--priv", "a.key"], capture_output=True, cwd=self.dir)
            return proc.returncode == 0 and proc.stdout == self.read("a.pub")
        self.write("m.bin", b"message")
        sign = subprocess.run([VEMO, "rsa", "sign", "--priv", "a.key", "--in", "m.bin", "--out", "m.sig"],
                              capture_output=True, cwd=self.dir)
        if sign.returncode != 0:
            return False
        verify = subprocess.run([VEMO, "rsa", "verify", "--pub", "a.pub", "--sig", "m.sig", "--in", "m.bin"],
                                capture_output=True, cwd=self.dir)
        for name in ["m.bin", "m.sig"]:
            os.remove(self.path(name))
        return verify.returncode == 0

    def hidden(self):
        return sorted(n for n in os.listdir(self.dir) if ".vemo-" in n)

    def remove_hidden(self):
        for name in self.hidden():
            os.remove(self.path(name))

    def check_pair(self, kind, old, proc, what):
        """The pair is the old one, unchanged, or a new one whose halves
        belong together; exit 0 only with the new pair."""
        now = self.pair()
        if now == old:
            self.assertNotEqual(proc.returncode, 0, f"{what}: exit 0 but the old pair is still there")
            return "old"
        self.assertNotEqual(now[0], old[0], f"{what}: a new public key beside the old private key")
        self.assertNotEqual(now[1], old[1], f"{what}: a new private key beside the old public key")
        self.assertTrue(self.together(kind), f"{what}: the new files do not belong together")
        self.assertEqual(os.stat(self.path("a.key")).st_mode & 0o777, 0o600, what)
        return "new"


# Not under Windows: strace and its fault injection are Linux tools.
class KeygenInjectedFaults(PairFiles, VemoCase):
    def test_every_system_call_of_keygen_force_failed_in_turn(self):
        if WINDOWS:
            self.skipTest("strace and its fault injection are Linux tools")
        if os.environ.get("VEMO_FAULT_LOOPS") == "0":
            self.skipTest("VEMO_FAULT_LOOPS=0: this loop runs in one build of the test script only (the plain one)")
        if not STRACE:
            self.skipTest("strace is not installed: no system call can be failed")
        probe = subprocess.run([STRACE, "-qq", "-o", os.devnull, "-e", "inject=getpid:error=EIO:when=1000", "true"],
                               capture_output=True)
        if probe.returncode != 0:
            self.skipTest(f"strace cannot trace or inject here: {probe.stderr.decode().strip()}")
        if sanitized():
            self.skipTest("a sanitizer build: its run time makes system calls of its own and reports their "
                          "injected failures as its own errors (the plain build runs this test)")
        for kind in self.KINDS:
            with self.subTest(kind=kind):
                self.start_pair(kind)
                trace = self.path("trace.txt")
                subprocess.run([STRACE, "-f", "-qq", "-o", trace, VEMO, *self.keygen_args(kind)], cwd=self.dir,
                               check=True, capture_output=True, env=TRACED_ENV)
                calls = {}
                with open(trace) as f:
                    for line in f:
                        m = re.match(r"^\d+\s+([a-z0-9_]+)\(", line)
                        if m and m.group(1) not in NOT_INJECTED:
                            calls[m.group(1)] = calls.get(m.group(1), 0) + 1
                os.remove(trace)
                outcomes = {"old": 0, "new": 0}
                codes = {}
                for name, count in sorted(calls.items()):
                    for when in range(1, count + 1):
                        old = self.pair()
                        proc = subprocess.run([STRACE, "-f", "-qq", "-o", os.devnull,
                                               "-e", f"trace={name}", "-e", f"inject={name}:error=EIO:when={when}",
                                               VEMO, *self.keygen_args(kind)], capture_output=True, cwd=self.dir,
                                              timeout=60, env=TRACED_ENV)
                        what = f"{name} #{when} failed: exit {proc.returncode}, {proc.stderr[-300:]!r}"
                        outcomes[self.check_pair(kind, old, proc, what)] += 1
                        codes[proc.returncode] = codes.get(proc.returncode, 0) + 1
                        if proc.returncode < 0:
                            # The C library gives up when the program's memory
                            # or a lock cannot be set up (a failed brk or first
                            # mmap, a failed futex); nothing of the tool's runs
                            # there.
                            self.assertIn(name, CRASH_OUTSIDE_THE_TOOL, what)
                        else:
                            # 127: the loader could not start the program.
                            self.assertIn(proc.returncode, (0, INPUT, 127), what)
                        if proc.returncode == INPUT:
                            self.assertRegex(proc.stderr.decode(errors="replace"), r"^vemo[ :]", what)
                        self.remove_hidden()
                report(f"{kind} keygen --force: {sum(calls.values())} system calls failed in turn "
                       f"({len(calls)} kinds): old pair kept {outcomes['old']} times, new pair {outcomes['new']} times; "
                       f"exit codes {dict(sorted(codes.items()))}")


# Not under Windows: Windows programs get no POSIX signals.
class KeygenKills(PairFiles, VemoCase):
    RUNS = 100

    def test_killed_at_random_moments(self):
        if WINDOWS:
            self.skipTest("Windows programs get no POSIX signals")
        rng = random.Random(int(os.environ.get("VEMO_KILL_SEED", time.time())))
        for kind in self.KINDS:
            with self.subTest(kind=kind):
                self.start_pair(kind)
                start = time.monotonic()
                self.vemo(*self.keygen_args(kind))
                took = time.monotonic() - start
                outcomes = {}
                for run in range(self.RUNS):
                    sig = [signal.SIGKILL, signal.SIGTERM, signal.SIGINT][run % 3]
                    old = self.pair()
                    proc = subprocess.Popen([VEMO, *self.keygen_args(kind)], cwd=self.dir, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.PIPE)
                    time.sleep(rng.uniform(0, took * 1.2))
                    proc.send_signal(sig)
                    _, err = proc.communicate(timeout=60)
                    what = f"run {run}, {sig.name}: exit {proc.returncode}, {err!r}"
                    now = self.pair()
                    if sig == signal.SIGKILL and now[0] == old[0] and now[1] != old[1]:
                        # Killed between the two moves: the new public key is in
                        # place, the old private key untouched, and the new
                        # private key whole under its temporary name. No key is
                        # lost; the pair is completed by hand.
                        temps = [n for n in self.hidden() if n.startswith(".a.key.vemo-") and "-old-" not in n]
                        self.assertEqual(len(temps), 1, what)
                        os.replace(self.path(temps[0]), self.path("a.key"))
                        self.assertTrue(self.together(kind), what)
                        outcome = "between the moves"
                    else:
                        outcome = self.check_pair(kind, old, proc, what)
                    if sig != signal.SIGKILL:
                        self.assertEqual(self.hidden(), [], f"{what}: temporary files left behind")
                    key = f"{sig.name} {outcome}"
                    outcomes[key] = outcomes.get(key, 0) + 1
                    self.remove_hidden()
                report(f"{kind} keygen --force killed {self.RUNS} times: " +
                       ", ".join(f"{k}: {v}" for k, v in sorted(outcomes.items())))


# Not under Windows: Windows programs get no POSIX signals.
class CommitSignals(PairFiles, VemoCase):
    def test_a_signal_between_the_two_moves(self):
        """strace holds the second move (the private key's) for a second;
        the signal arrives while the public key is already in place."""
        if WINDOWS:
            self.skipTest("Windows programs get no POSIX signals")
        if not STRACE:
            self.skipTest("strace is not installed: nothing holds the program between the two moves")
        for kind in self.KINDS:
            for sig in [signal.SIGTERM, signal.SIGINT, signal.SIGKILL]:
                with self.subTest(kind=kind, signal=sig.name):
                    self.start_pair(kind)
                    old = self.pair()
                    proc = subprocess.Popen([STRACE, "-f", "-qq", "-o", os.devnull, "-e", "trace=rename",
                                             "-e", "inject=rename:delay_enter=1000000:when=2",
                                             VEMO, *self.keygen_args(kind)], cwd=self.dir,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=TRACED_ENV)
                    deadline = time.monotonic() + 30
                    while self.read("a.pub") == old[1] and time.monotonic() < deadline and proc.poll() is None:
                        time.sleep(0.005)
                    with open(f"/proc/{proc.pid}/task/{proc.pid}/children") as f:
                        child = int(f.read().split()[0])
                    os.kill(child, sig)
                    _, err = proc.communicate(timeout=60)
                    now = self.pair()
                    if sig == signal.SIGKILL:
                        # The one state no program can prevent: the new public
                        # key in place, the old private key untouched, the new
                        # one complete under its temporary name, the old public
                        # key kept under its second name. Nothing is lost.
                        self.assertEqual(now[0], old[0], err)
                        self.assertNotEqual(now[1], old[1], err)
                        temp = [n for n in self.hidden() if n.startswith(".a.key.vemo-") and "-old-" not in n]
                        kept = [n for n in self.hidden() if n.startswith(".a.pub.vemo-old-")]
                        self.assertEqual((len(temp), len(kept)), (1, 1), self.hidden())
                        self.assertEqual(self.read(kept[0]), old[1])
                        os.replace(self.path(temp[0]), self.path("a.key"))
                        self.assertTrue(self.together(kind))
                    else:
                        # Held until both moves are done: the new pair, and
                        # then the signal's own end.
                        self.assertNotEqual(now[0], old[0], err)
                        self.assertNotEqual(now[1], old[1], err)
                        self.assertTrue(self.together(kind), err)
                        self.assertEqual(self.hidden(), [])
                        # strace ends as its program did: of the signal.
                        self.assertEqual(proc.returncode, -sig, err)


class Races(PairFiles, VemoCase):
    def test_two_processes_for_one_name(self):
        """Both pass the early check (their commits are held back by strace
        where it is there), one wins, the other exits 3 naming the file."""
        slow = []
        if STRACE and not WINDOWS:
            slow = [STRACE, "-f", "-qq", "-o", os.devnull, "-e", "trace=fsync", "-e", "inject=fsync:delay_enter=300000"]
        commands = [
            ("sm2", self.keygen_args("sm2", force=False), ["a.key", "a.pub"]),
            ("rsa", self.keygen_args("rsa", force=False), ["a.key", "a.pub"]),
            ("sm2 key export", ["sm2", "key", "export", "--in", "k.key", "--out", "a.key"], ["a.key"]),
        ]
        subprocess.run([VEMO, "sm2", "keygen", "--pub", "k.pub", "--priv", "k.key"], cwd=self.dir, check=True)
        for name, args, targets in commands:
            for attempt in range(3):
                with self.subTest(command=name, attempt=attempt):
                    procs = [subprocess.Popen([*slow, VEMO, *args], cwd=self.dir, stdout=subprocess.DEVNULL,
                                              stderr=subprocess.PIPE, env=TRACED_ENV) for _ in range(2)]
                    results = [(p.wait(timeout=60), p.stderr.read().decode()) for p in procs]
                    for p in procs:
                        p.stderr.close()
                    codes = sorted(code for code, _ in results)
                    self.assertEqual(codes, [0, INPUT], results)
                    loser = next(err for code, err in results if code == INPUT)
                    self.assertRegex(loser, r"'a\.(key|pub)' exists")
                    if len(targets) == 2:
                        self.assertTrue(self.together(name), results)
                    self.assertEqual(self.hidden(), [], results)
                    for t in targets:
                        os.remove(self.path(t))


# Not under Windows: POSIX owners, sticky folders and symbolic links.
class Links(VemoCase):
    """Links planted by another user in a sticky, world-writable folder are
    never followed; other links are followed (the file named gets the
    content, the link stays)."""

    def test_links_by_owner_and_folder(self):
        if WINDOWS:
            self.skipTest("POSIX owners and sticky folders")
        setpriv = shutil.which("setpriv")
        if os.geteuid() != 0 or not setpriv:
            self.skipTest("needs root and setpriv to act as two other users")
        victim, attacker = 65534, 65533
        as_user = lambda uid: [setpriv, f"--reuid={uid}", f"--regid={uid}", "--clear-groups"]
        probe = subprocess.run([*as_user(victim), VEMO, "--help"], capture_output=True)
        if probe.returncode != 0:
            self.skipTest(f"the user {victim} cannot run {VEMO}: {probe.stderr.decode().strip()}")
        os.chmod(self.dir, 0o755)
        home = self.path("home")  # the victim's own folder and file
        os.mkdir(home)
        os.chown(home, victim, victim)
        startup = os.path.join(home, "startup")
        with open(startup, "wb") as f:
            f.write(b"mine")
        os.chown(startup, victim, victim)

        def folder(name, mode):
            path = self.path(name)
            os.mkdir(path)
            os.chmod(path, mode)
            return path

        sticky = folder("shared", 0o1777)         # like /tmp: owned by root
        open_dir = folder("open", 0o777)          # world-writable, not sticky
        group_sticky = folder("team", 0o1775)     # sticky, not world-writable
        cases = [
            # folder, owner of the link, link to, followed?
            ("another user's link in a sticky world-writable folder", sticky, attacker, startup, False),
            ("another user's link as a folder in the path", sticky, attacker, home, False),
            ("the user's own link there", sticky, victim, startup, True),
            ("the folder owner's link there", sticky, 0, startup, True),
            ("another user's link in a folder that is not sticky", open_dir, attacker, startup, True),
            ("another user's link in a sticky folder that is not world-writable", group_sticky, attacker, startup,
             True),
        ]
        for i, (about, where, owner, target, followed) in enumerate(cases):
            with self.subTest(about):
                link = os.path.join(where, f"link{i}")
                os.symlink(target, link)
                os.lchown(link, owner, owner)
                out = link if target == startup else os.path.join(link, "startup")
                with open(startup, "wb") as f:
                    f.write(b"mine")
                proc = subprocess.run([*as_user(victim), VEMO, "base64", "decode", "--out", out], input=b"ZXZpbA==",
                                      capture_output=True, cwd=self.dir)
                with open(startup, "rb") as f:
                    content = f.read()
                self.assertTrue(os.path.islink(link))
                if followed:
                    self.assertEqual((proc.returncode, content), (0, b"evil"), proc.stderr)
                else:
                    self.assertEqual((proc.returncode, content), (INPUT, b"mine"), proc.stderr)
                    self.assertRegex(proc.stderr.decode(), r"is a symbolic link that another user owns in the shared "
                                                           r"folder .*; it is not followed")
                    self.assertEqual([n for n in os.listdir(where) if ".vemo-" in n], [])
                    self.assertEqual(sorted(os.listdir(home)), ["startup"])

    def test_no_clobber_refuses_a_link_even_a_dangling_one(self):
        if WINDOWS:
            self.skipTest("a symbolic link made here is no Windows link for vemo.exe")
        for target in ["elsewhere.key", "nowhere.key"]:
            with self.subTest(target=target):
                if target == "elsewhere.key":
                    self.write(target, "old")
                os.symlink(target, self.path("a.key"))
                self.fails(INPUT, r"'a\.key' exists; give --force", "sm2", "keygen", "--pub", "a.pub",
                           "--priv", "a.key")
                self.assertFalse(os.path.exists(self.path("nowhere.key")))
                os.remove(self.path("a.key"))


class OutputIsInput(VemoCase):
    def test_an_output_never_replaces_a_key_input(self):
        self.vemo("sm2", "keygen", "--pub", "s.pub", "--priv", "s.key")
        self.vemo("rsa", "keygen", "--bits", "2048", "--pub", "r.pub", "--priv", "r.key")
        self.write("k.hex", "00" * 16)
        self.write("m.bin", "message")
        if not WINDOWS:
            os.symlink("s.key", self.path("s.link"))
        cases = [
            # (what, args, the file that must stay, exit code)
            ("sm2 decrypt --priv", ["sm2", "decrypt", "--priv", "s.key", "--out", "s.key"], "s.key", USAGE),
            ("sm2 sign --priv", ["sm2", "sign", "--priv", "s.key", "--in", "m.bin", "--out", "s.key"], "s.key", USAGE),
            ("sm2 sign --pub", ["sm2", "sign", "--priv", "s.key", "--pub", "s.pub", "--in", "m.bin", "--out", "s.pub"],
             "s.pub", USAGE),
            ("sm2 encrypt --pub", ["sm2", "encrypt", "--pub", "s.pub", "--in", "m.bin", "--out", "s.pub"], "s.pub",
             USAGE),
            ("sm2 pub --priv", ["sm2", "pub", "--priv", "s.key", "--out", "s.key"], "s.key", USAGE),
            ("sm2 key export --in", ["sm2", "key", "export", "--in", "s.key", "--out", "s.key", "--force"], "s.key",
             USAGE),
            ("rsa sign --priv", ["rsa", "sign", "--priv", "r.key", "--in", "m.bin", "--out", "r.key"], "r.key", USAGE),
            ("rsa decrypt --priv", ["rsa", "decrypt", "--priv", "r.key", "--out", "r.key"], "r.key", USAGE),
            ("rsa encrypt --pub", ["rsa", "encrypt", "--pub", "r.pub", "--in", "m.bin", "--out", "r.pub"], "r.pub",
             USAGE),
            ("sm4 --key-file", ["sm4", "encrypt", "--mode", "ecb", "--key-file", "k.hex", "--in", "m.bin", "--out",
                                "k.hex"], "k.hex", USAGE),
            ("container --priv", ["container", "create", "--priv", "r.key", "--pub", "r.pub", "--out", "r.key",
                                  "--force"], "r.key", INPUT),
            ("container --pub", ["container", "create", "--priv", "r.key", "--pub", "r.pub", "--out", "r.pub",
                                 "--force"], "r.pub", INPUT),
        ]
        if not WINDOWS:
            cases.append(("through a link", ["sm2", "decrypt", "--priv", "s.link", "--out", "s.key"], "s.key", USAGE))
            cases.append(("to a link", ["sm2", "decrypt", "--priv", "s.key", "--out", "s.link"], "s.key", USAGE))
        for what, args, kept, code in cases:
            with self.subTest(what):
                before = self.read(kept)
                stdin = self.vemo("sm2", "encrypt", "--pub", "s.pub", stdin=b"x").stdout if args[1] == "decrypt" else b""
                if args[0] == "rsa" and args[1] == "decrypt":
                    stdin = self.vemo("rsa", "encrypt", "--pub", "r.pub", stdin=b"x").stdout
                self.fails(code, r"is the input '.*' \(the same file\)", *args, stdin=stdin)
                self.assertEqual(self.read(kept), before)

    def test_a_message_may_still_be_replaced_by_its_result(self):
        self.vemo("rsa", "keygen", "--bits", "2048", "--pub", "r.pub", "--priv", "r.key")
        self.write("m.bin", "message")
        if WINDOWS:
            self.skipTest("replacing a file the tool holds open for reading is refused under wine")
        self.vemo("rsa", "encrypt", "--pub", "r.pub", "--in", "m.bin", "--out", "m.bin")
        self.vemo("rsa", "decrypt", "--priv", "r.key", "--in", "m.bin", "--out", "m.bin")
        self.assertEqual(self.read("m.bin"), b"message")


if __name__ == "__main__":
    unittest.main()
