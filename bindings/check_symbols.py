"""Checks that every binding reaches only the library's C interface.

    python3 bindings/check_symbols.py include/vemo_encrypt.h build/libvemo_encrypt.so.1

Lists the functions each binding declares (from its source, as it looks them
up by name) and fails when one of them is not a function that a C compiler
sees in the header (the header preprocessed as C, where the std::string
functions and CX509 do not exist) and that the library exports (nm -D). A C++
symbol, a std::string function or a name the library lacks is reported.
"""

from __future__ import annotations

import os
import re
import subprocess
import sys
from typing import Dict, Set

HERE = os.path.dirname(os.path.abspath(__file__))


def declared() -> Dict[str, Set[str]]:
    def read(*parts: str) -> str:
        with open(os.path.join(HERE, *parts), encoding="utf-8") as f:
            return f.read()

    sys.path.insert(0, os.path.join(HERE, "python", "src"))
    from vemo_encrypt._library import DECLARATIONS  # the table the package binds

    node = read("node", "index.js")
    node_table = node[node.index("const DECLARATIONS = [") : node.index("];", node.index("const DECLARATIONS = ["))]
    return {
        "python": set(DECLARATIONS),
        "dotnet": set(re.findall(r'Bind<\w+>\(module, "(\w+)"\)', read("dotnet", "src", "Native.cs"))),
        "java": set(
            re.findall(
                r"^\s*(?:int|void|String)\s+(\w+)\(",
                read("java", "src", "main", "java", "vemo", "encrypt", "CLibrary.java"),
                re.MULTILINE,
            )
        ),
        "node": set(re.findall(r"'[^'(]*?\b(\w+)\(", node_table)),
    }


def main() -> int:
    header, library = sys.argv[1], sys.argv[2]
    as_c = subprocess.run(
        ["cc", "-E", "-P", "-x", "c", "-std=c99", header], check=True, capture_output=True, text=True
    ).stdout
    exported = set()
    for line in subprocess.run(["nm", "-D", "--defined-only", library], check=True, capture_output=True, text=True).stdout.splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[1] in "TtWi":
            exported.add(fields[2].split("@")[0])
    c_functions = {name for name in exported if not name.startswith("_Z") and re.search(rf"\b{name}\s*\(", as_c)}
    failed = False
    for binding, names in sorted(declared().items()):
        if not names:
            print(f"{binding}: no declarations found (the check's pattern no longer matches the source)")
            failed = True
            continue
        outside = sorted(names - c_functions)
        print(f"{binding}: {len(names)} functions: {' '.join(sorted(names))}")
        if outside:
            failed = True
            for name in outside:
                reason = "not exported by the library" if name not in exported else "not part of the C interface"
                print(f"  {name}: {reason}")
    print("every binding reaches only the C interface" if not failed else "a binding reaches outside the C interface")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
