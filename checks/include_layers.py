#!/usr/bin/env python3
"""Fails when a file of the program includes across the layers it may not.

The product folders form a stack, each standing only on those before it:
os, support, desktop, postprocess, features, app. tools/, tests/, bench/ and
fuzz/ sit outside the stack and may include anything. On top of the order:

- os/virtual/ is one platform behind the contracts in os/*.h; nothing of the
  program outside it may include it (the tests, benchmarks and tools that
  script the virtual desktop may).
- Each feature folder (features/<name>/) stands on its own: besides itself it
  may include only features/*.h and the shared folder features/shared/.

Prints one line per include that breaks a rule and exits 1; silent when all
hold. Usage: include_layers.py [repository root]
"""

import os
import re
import sys

LAYERS = ["os", "support", "desktop", "postprocess", "features", "app"]
PLATFORM_FOLDER = "os/virtual/"
FEATURE_SHARED_FOLDER = "features/shared/"
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".mm", ".inc")


INCLUDE = re.compile(r'^\s*#\s*(?:include|import)\s*(?:"([^"]+)"|<([^>]+)>)')


def resolve(root, including, written, quoted):
    """The repository path an include names, or None for one from outside."""
    first = written.split("/", 1)[0]
    if "/" in written and first in LAYERS:
        return os.path.normpath(written)
    if quoted:
        beside = os.path.normpath(os.path.join(os.path.dirname(including), written))
        if not beside.startswith("..") and os.path.isfile(os.path.join(root, beside)):
            return beside
    return None


def feature_folder(path):
    """'features/<name>/' for a file in a feature folder, else None."""
    parts = path.split("/")
    if len(parts) > 2 and parts[0] == "features":
        return "features/%s/" % parts[1]
    return None


def broken_rule(including, included):
    """Why `including` may not include `included`, or None when it may."""
    layer = including.split("/", 1)[0]
    target = included.split("/", 1)[0]
    if LAYERS.index(target) > LAYERS.index(layer):
        return "%s may include only %s" % (layer, ", ".join(LAYERS[: LAYERS.index(layer) + 1]))
    if included.startswith(PLATFORM_FOLDER) and not including.startswith(PLATFORM_FOLDER):
        return "only os/virtual/ includes the virtual platform; the rest goes through the contracts os/*.h"
    if layer == "features" and target == "features":
        own = feature_folder(including) or FEATURE_SHARED_FOLDER
        theirs = feature_folder(included)
        if theirs in (None, own, FEATURE_SHARED_FOLDER):
            return None
        return "a feature folder includes only itself, features/*.h and %s" % FEATURE_SHARED_FOLDER
    return None


def product_files(root):
    for layer in LAYERS:
        for folder, _, names in os.walk(os.path.join(root, layer)):
            for name in sorted(names):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(folder, name), root)


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    broken = 0
    for path in sorted(product_files(root)):
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
            for number, line in enumerate(source, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                written = match.group(1) or match.group(2)
                included = resolve(root, path, written, match.group(1) is not None)
                if included is None or included.split("/", 1)[0] not in LAYERS:
                    continue
                rule = broken_rule(path, included)
                if rule:
                    print("layering: %s:%d includes %s: %s" % (path, number, included, rule))
                    broken += 1
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
