"""Checks that every binding reaches only the library's C interface.

    python3 bindings/check_symbols.py include/vemo_encrypt.h build/libvemo_encrypt.so.1
    python3 bindings/check_symbols.py include/vemo_encrypt.h build-win32/vemo_encrypt.dll
    python3 bindings/check_symbols.py --names      (the names alone)
    python3 bindings/check_symbols.py HEADER LIBRARY --looked-up NAME LOG...

With --looked-up, the check is of what a binding's tests really looked up:
the logs are the dynamic loader's (LD_DEBUG=bindings,libs with LD_BIND_NOW=1,
so that the library's own relocations are all bound before its initialiser
runs), and every symbol bound in the library after that is one the binding
asked for by name (dlsym). Those must be C functions of the interface too.

Lists the functions each binding declares (from its source, as it looks them
up by name) and fails when one of them is not a function that a C compiler
sees in the header (the header preprocessed as C, where the std::string
functions and CX509 do not exist) and that the library exports under that
very name (nm -D; for a Windows DLL the names of its PE export table, where a
decorated name such as SM3@16 would not match). A C++ symbol, a std::string
function or a name the library lacks is reported.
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


def exports(library: str) -> Set[str]:
    """The function names a shared library or a Windows DLL exports."""
    with open(library, "rb") as f:
        dll = f.read(2) == b"MZ"
    if dll:
        table = subprocess.run(["objdump", "-p", library], check=True, capture_output=True, text=True).stdout
        names, inside = set(), False
        for line in table.splitlines():
            if "[Ordinal/Name Pointer] Table" in line:
                inside = True
            elif inside and not line.strip():
                inside = False
            elif inside:
                names.add(line.split()[-1])
        return names
    names = set()
    listing = subprocess.run(["nm", "-D", "--defined-only", library], check=True, capture_output=True, text=True).stdout
    for line in listing.splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[1] in "TtWi":
            names.add(fields[2].split("@")[0])
    return names


def check_looked_up(binding: str, logs: list, library: str, c_functions: Set[str], exported: Set[str]) -> int:
    bound = re.compile(rf"to \S*/{re.escape(library)} \[\d+\]: normal symbol `([^']+)'")
    names: Set[str] = set()
    for log in logs:
        initialised = False
        with open(log, encoding="utf-8", errors="replace") as f:
            for line in f:
                if not initialised:
                    initialised = "calling init:" in line and line.rstrip().endswith(library)
                    continue
                match = bound.search(line)
                if match:
                    names.add(match.group(1))
    if not names:
        print(f"{binding}: the loader's logs show no lookup in {library} (did the tests run?)")
        return 1
    outside = sorted(names - c_functions)
    print(f"{binding}: looked up {len(names)} functions at run time: {' '.join(sorted(names))}")
    for name in outside:
        print(f"  {name}: {'not exported by the library' if name not in exported else 'not part of the C interface'}")
    return 1 if outside else 0


def main() -> int:
    if sys.argv[1:] == ["--names"]:
        # Every name any binding looks up, one a line (for the Windows load check).
        print("\n".join(sorted(set().union(*declared().values()))))
        return 0
    header, library = sys.argv[1], sys.argv[2]
    as_c = subprocess.run(
        ["cc", "-E", "-P", "-x", "c", "-std=c99", header], check=True, capture_output=True, text=True
    ).stdout
    exported = exports(library)
    c_functions = {name for name in exported if not name.startswith("_Z") and re.search(rf"\b{name}\s*\(", as_c)}
    if len(sys.argv) > 4 and sys.argv[3] == "--looked-up":
        return check_looked_up(sys.argv[4], sys.argv[5:], os.path.basename(library), c_functions, exported)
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
