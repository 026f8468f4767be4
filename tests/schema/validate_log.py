#!/usr/bin/env python3
"""Checks everything the end-to-end tests saw the program write against schema/.

The test support code writes, when QUILL_SCHEMA_LOG names a directory, every standard-output line of the program
into <test process>-<n>.lines and copies every manifest.json and events.json that a "stopped" line names
(<...>.manifest.json, <...>.events.json). This runs after those tests (a CTest fixture's cleanup) and fails on
anything that does not conform, naming the file, the line and the reason. It also checks that the schemas
themselves are valid and that every property they declare is described.

usage: validate_log.py LOG_DIR
"""
import json
import os
import pathlib
import sys

import schemas


def undescribed(node, where="#"):
    """Properties without a description anywhere in a schema ("type" constants need none)."""
    missing = []
    if isinstance(node, dict):
        for key, value in node.get("properties", {}).items():
            if key != "type" and isinstance(value, dict) and "description" not in value:
                missing.append(f"{where}/properties/{key}")
        for key, value in node.items():
            # Conditions restate declared properties; the declarations carry the words.
            if key not in ("if", "then", "else", "anyOf", "allOf", "not"):
                missing += undescribed(value, f"{where}/{key}")
    elif isinstance(node, list):
        for i, value in enumerate(node):
            missing += undescribed(value, f"{where}/{i}")
    return missing


def main():
    log = pathlib.Path(sys.argv[1])
    validators = {name: schemas.load(name) for name in schemas.NAMES}
    failures = []
    for name, validator in validators.items():
        failures += [f"{name}.schema.json: {path}: no description" for path in undescribed(validator.schema)]

    counts = {"lines": 0, "manifest": 0, "events": 0}
    for path in sorted(log.glob("*")) if log.is_dir() else []:
        if path.suffix == ".lines":
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                counts["lines"] += 1
                try:
                    value = json.loads(line)
                except ValueError as error:
                    failures.append(f"{path.name}:{number}: not JSON ({error}): {line[:200]}")
                    continue
                for problem in schemas.problems(validators["output-line"], value):
                    failures.append(f"{path.name}:{number}: {problem}: {line[:300]}")
        elif path.name.endswith(".manifest.json") or path.name.endswith(".events.json"):
            kind = "manifest" if path.name.endswith(".manifest.json") else "events"
            counts[kind] += 1
            try:
                value = json.loads(path.read_text())
            except ValueError as error:
                failures.append(f"{path.name}: not JSON ({error})")
                continue
            for problem in schemas.problems(validators[kind], value)[:20]:
                failures.append(f"{path.name}: {problem}")

    print(f"schema log {log}: {counts['lines']} output lines, {counts['manifest']} manifests, "
          f"{counts['events']} events files")
    if os.environ.get("CI") == "true" and counts["lines"] == 0:
        failures.append("no output line was logged: the end-to-end tests did not write the schema log")
    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
