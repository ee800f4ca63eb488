#!/usr/bin/env python3
"""Fails when the program needs from a platform more than its contracts.

Builds ondrix_without_platform (app/CMakeLists.txt: the program linked with
no platform behind the contracts os/*.h) in a build folder of the virtual
platform. That link must fail, and every symbol it leaves undefined must be
one that os/virtual/ defines in a file named for the contract it implements
(os/virtual/keyboard.cpp implements os/keyboard.h). A symbol that only a
device of the virtual desktop defines (os/virtual/keyboard_device.cpp), or
that no platform file defines, means code outside the platform reaches into
it.

Prints one line per symbol that breaks the rule and exits 1; silent when the
rule holds. Usage: platform_none_link.py <build folder>
"""

import glob
import os
import re
import subprocess
import sys

TARGET = "ondrix_without_platform"
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))

# ld.lld: "error: undefined symbol: _ZN2os..." then ">>> referenced by file.cpp:12";
# GNU ld: "file.cpp:12: undefined reference to `_ZN2os...'".
LLD_UNDEFINED = re.compile(r"error: undefined symbol: (\S+)")
LLD_REFERENCED = re.compile(r">>> referenced by (\S+)")
BFD_UNDEFINED = re.compile(r"^(?:.*/)?([^/:]+):?[^:]*: undefined reference to `([^']+)'")


def fail(message):
    print("platform-none link: %s" % message)
    return 1


def undefined_symbols(output):
    """{mangled symbol: the first place that refers to it}"""
    symbols = {}
    lines = output.splitlines()
    for index, line in enumerate(lines):
        match = LLD_UNDEFINED.search(line)
        if match:
            where = "?"
            if index + 1 < len(lines):
                referenced = LLD_REFERENCED.search(lines[index + 1])
                if referenced:
                    where = referenced.group(1)
            symbols.setdefault(match.group(1), where)
            continue
        match = BFD_UNDEFINED.search(line)
        if match:
            symbols.setdefault(match.group(2), match.group(1))
    return symbols


def platform_definitions(build):
    """{mangled symbol: os/virtual/<file>.cpp} from the virtual platform's objects."""
    objects = sorted(glob.glob(os.path.join(build, "os", "CMakeFiles", "ondrix_os_virtual.dir", "virtual", "*.o")))
    if not objects:
        return None
    defined = {}
    for path in objects:
        listing = subprocess.run(["nm", "--defined-only", "--format=posix", path],
                                 capture_output=True, text=True, check=True).stdout
        source = "os/virtual/" + os.path.basename(path)[: -len(".o")]
        for line in listing.splitlines():
            fields = line.split()
            if len(fields) >= 2 and fields[1] not in ("U", "w", "v"):
                defined.setdefault(fields[0], source)
    return defined


def demangled(symbols):
    if not symbols:
        return {}
    out = subprocess.run(["c++filt"], input="\n".join(symbols), capture_output=True, text=True).stdout.splitlines()
    return dict(zip(symbols, out)) if len(out) == len(symbols) else {s: s for s in symbols}


def is_contract_file(source):
    stem = os.path.basename(source)[: -len(".cpp")]
    return os.path.isfile(os.path.join(ROOT, "os", stem + ".h"))


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1])
        return 2
    build = os.path.abspath(sys.argv[1])
    link = subprocess.run(["cmake", "--build", build, "--target", TARGET], capture_output=True, text=True)
    output = link.stdout + link.stderr
    if link.returncode == 0:
        return fail("%s linked with no platform behind the contracts; the platform reaches the program "
                    "some other way (os/CMakeLists.txt)" % TARGET)
    undefined = undefined_symbols(output)
    if not undefined:
        tail = [line for line in output.splitlines() if line.strip()][-1:]
        return fail("building %s failed before its link: %s" % (TARGET, tail[0] if tail else "no output"))
    defined = platform_definitions(build)
    if defined is None:
        return fail("no objects of ondrix_os_virtual under %s" % build)
    names = demangled(sorted(undefined))
    broken = 0
    for symbol in sorted(undefined):
        source = defined.get(symbol)
        if source and is_contract_file(source):
            continue
        if source:
            why = "only %s defines it, a device of the virtual desktop, not a contract's implementation" % source
        else:
            why = "no platform file defines it"
        print("platform-none link: %s needs %s: %s" % (undefined[symbol], names[symbol], why))
        broken += 1
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
