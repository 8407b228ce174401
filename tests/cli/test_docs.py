"""Tests of the vemo tool: generate-docs: the manual page and the completion script.

Run by CTest, one test per class:  VEMO=path/to/vemo python3 test_docs.py CLASS
"""

import os
import re
import shutil
import subprocess
import unittest

from vemo_case import VemoCase, subcommands, help_options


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
            ("vemo sm4 encrypt --mode ", ["cbc", "ecb"]),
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
