#!/usr/bin/env python3
"""Checks that the manual page names everything the schemas declare: every configuration key, every line type
and its fields, every manifest and events field, and the commands and standard-input words.

usage: manual_covers.py MANUAL_PAGE
"""
import os
import re
import shutil
import subprocess
import sys

import schemas

WORDS = ["list-sources", "list-devices", "screen-access", "version", "record", "levels", "--help", "--version",
         "stop", "pause", "resume"]


def names(node):
    """Every property name declared anywhere in a schema, and every "type" constant."""
    found = set()
    if isinstance(node, dict):
        for key, value in node.get("properties", {}).items():
            found.add(key)
            if key == "type" and isinstance(value, dict) and "const" in value:
                found.add(value["const"])
        for value in node.values():
            found |= names(value)
    elif isinstance(node, list):
        for value in node:
            found |= names(value)
    return found


def main():
    if not shutil.which("man"):
        print("man is missing (apt-get install man-db groff-base)")
        return 1 if os.environ.get("CI") == "true" else 77
    text = subprocess.run(["man", "-l", sys.argv[1]], capture_output=True, text=True, check=True,
                          env={**os.environ, "MANWIDTH": "200", "LC_ALL": "C.UTF-8"}).stdout
    words = set(re.findall(r"[A-Za-z-]+", text))
    wanted = set(WORDS)
    for name in schemas.NAMES:
        wanted |= names(schemas.load(name).schema)
    missing = sorted(word for word in wanted if word not in words)
    print(f"{len(wanted)} names from the schemas and the command line, {len(missing)} not in the manual")
    for word in missing:
        print(f"FAIL the manual page does not name {word}")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
