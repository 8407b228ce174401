"""Tests of the vemo tool: generate-docs: the manual page and the completion script.

Run by CTest, one test per class:  VEMO=path/to/vemo python3 test_docs.py CLASS
"""

import os
import re
import shutil
import subprocess
import unittest

from vemo_case import VEMO, WINDOWS, VemoCase, subcommands, help_options


class Docs(VemoCase):
    """The manual page and the completion script against the help of every command."""

    def command_paths(self):
        paths, pending = {}, [[]]
        while pending:
            path = pending.pop()
            text = self.vemo(*path, "--help").stdout.decode()
            subs = subcommands(text)
            paths[" ".join(path)] = (subs, help_options(text))
            pending.extend(path + [name] for name in subs)
        return paths

    def built(self, name):
        docs = os.environ.get("VEMO_DOCS_DIR")
        if not docs or not os.path.exists(os.path.join(docs, name)):
            self.skipTest("VEMO_DOCS_DIR does not hold the generated files (run through CTest after a build)")
        with open(os.path.join(docs, name), "rb") as f:
            return f.read()

    def test_built_files_are_what_the_program_writes(self):
        self.assertEqual(self.built("vemo.1"), self.vemo("generate-docs", "man").stdout)
        self.assertEqual(self.built("vemo.bash"), self.vemo("generate-docs", "bash").stdout)

    def test_manual_page_examples_run(self):
        """Each EXAMPLES block, run by the shell on files made for it, exits 0
        (and the decrypted letter comes back)."""
        if WINDOWS:
            self.skipTest("the examples are shell lines for a POSIX shell")
        page = self.vemo("generate-docs", "man").stdout.decode()
        self.assertIn(".SH SEE ALSO\n", page)
        examples = page.split(".SH EXAMPLES\n", 1)[1].split("\n.SH ", 1)[0]
        blocks = [b.replace("\\-", "-") for b in re.findall(r"^\.nf\n(.*?)\n\.fi$", examples, flags=re.S | re.M)]
        self.assertGreaterEqual(len(blocks), 3)
        bin_dir = self.path("bin")
        os.mkdir(bin_dir)
        os.symlink(VEMO, os.path.join(bin_dir, "vemo"))
        for name, data in [("letter.txt", b"Dear Bob"), ("report.pdf", b"%PDF"), ("a.tar", b"a"), ("data.tar", b"d")]:
            self.write(name, data)
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"])
        for block in blocks:
            with self.subTest(block=block):
                proc = subprocess.run(["sh", "-e", "-c", block], capture_output=True, cwd=self.dir, env=env)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                if "sm2 decrypt" in block:
                    self.assertEqual(proc.stdout, b"Dear Bob")

    def test_sm4_pages_carry_the_timing_note(self):
        page = self.vemo("generate-docs", "man").stdout.decode()
        self.assertEqual(page.count("Timing: SM4 here looks up no table"), 1)
        for args in [["sm4"], ["sm4", "encrypt"], ["sm4", "decrypt"]]:
            with self.subTest(args=args):
                self.assertIn("Timing: SM4 here looks up no table", self.vemo(*args, "--help").stdout.decode())

    def test_manual_page_documents_every_command_and_option(self):
        page = self.vemo("generate-docs", "man").stdout.decode()
        self.assertTrue(page.startswith(".TH VEMO 1 "))
        sections = re.split(r"^\.SS ", page, flags=re.M)
        by_path = {re.match(r'"vemo ([^"]*)"', sec).group(1): sec for sec in sections[1:]}
        for path, (subs, options) in self.command_paths().items():
            with self.subTest(path=path):
                if path:
                    self.assertIn(path, by_path)
                section = by_path[path] if path else sections[0]
                for opt in options - {"-h", "--help"}:
                    self.assertIn(opt.replace("-", "\\-"), section, f"{opt} of '{path}'")

    def complete(self, line):
        words = line.split(" ")
        script = self.vemo("generate-docs", "bash").stdout.decode()
        program = script + "\nCOMP_WORDS=(%s)\nCOMP_CWORD=%d\n_vemo\nprintf '%%s\\n' \"${COMPREPLY[@]}\"\n" % (
            " ".join("'%s'" % w for w in words), len(words) - 1)
        proc = subprocess.run(["bash", "-c", program], capture_output=True, cwd=self.dir, check=True)
        return sorted(w for w in proc.stdout.decode().splitlines() if w)

    def test_completion_offers_commands_options_and_values(self):
        if not shutil.which("bash"):
            self.skipTest("bash not installed")
        self.write("data.bin", "x")
        self.write("data.txt", "x")
        cases = [
            ("vemo s", ["sm2", "sm3", "sm4"]),
            ("vemo sm2 key ", ["export", "import"]),
            ("vemo sm4 encrypt --mo", ["--mode"]),
            ("vemo sm4 encrypt --mode ", ["cbc", "ctr", "ecb", "gcm"]),
            ("vemo sm2 key export --format ", ["der", "hex", "pem"]),
            ("vemo aes encrypt --in data.", ["data.bin", "data.txt"]),
            ("vemo sm3 data.t", ["data.txt"]),
            ("vemo aes encrypt --key ", []),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                self.assertEqual(self.complete(line), expected)
        for path, (subs, options) in self.command_paths().items():
            with self.subTest(path=path):
                prefix = "vemo " + (path + " " if path else "")
                if subs:
                    self.assertEqual(self.complete(prefix), sorted(subs))
                self.assertEqual(self.complete(prefix + "-"), sorted(options))


if __name__ == "__main__":
    unittest.main()
