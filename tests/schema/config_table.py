#!/usr/bin/env python3
"""Generated tables of record and levels configurations, each judged by schema/record-config.schema.json (or
levels-config) and by the program's own decoding (quill-configcheck): they must agree on every one.

The table starts from valid configurations of each source kind and makes each way of being wrong from them: every
required key missing or null, every key of every wrong JSON type, integers just out of range and fractional,
unknown and misspelt kinds, members a kind needs left out, a rectangle missing each side; and the valid edges
(null optionals, integer bounds, whole numbers written as 30.0 or 3e1, unknown keys). What only the desktop can
tell (a display id that does not exist, a directory that cannot be made) is outside both.

usage: config_table.py QUILL_CONFIGCHECK
"""
import copy
import json
import subprocess
import sys

import schemas

BASES = {
    "display": {"outputDir": "/tmp/rec", "source": {"kind": "display", "displayId": 1}, "systemAudio": True},
    "window": {"outputDir": "/tmp/rec", "source": {"kind": "window", "windowId": 7}, "systemAudio": False},
    "area": {"outputDir": "/tmp/rec", "systemAudio": False,
             "source": {"kind": "area", "displayId": 1, "rect": {"x": 0, "y": 0, "width": 100, "height": 50}}},
    "everything": {"outputDir": "rel", "source": {"kind": "display", "displayId": 0}, "systemAudio": True,
                   "fps": 30, "maxWidth": 1920, "micId": "testmic", "cameraId": "testcam", "excludePid": 42,
                   "restoreToken": "token"},
}

# A value of every JSON type, to put where another type belongs.
SAMPLES = {"string": "x", "integer": 3, "number": 2.5, "boolean": True, "null": None, "object": {"a": 1},
           "array": [1]}

# Each member as the program reads it: (path, accepted JSON types, required).
MEMBERS = [
    (("outputDir",), {"string"}, True),
    (("source",), {"object"}, True),
    (("source", "kind"), {"string"}, True),
    (("source", "displayId"), {"integer"}, False),
    (("source", "windowId"), {"integer"}, False),
    (("source", "rect"), {"object"}, False),
    (("systemAudio",), {"boolean"}, True),
    (("fps",), {"integer"}, False),
    (("maxWidth",), {"integer"}, False),
    (("micId",), {"string"}, False),
    (("cameraId",), {"string"}, False),
    (("excludePid",), {"integer"}, False),
    (("restoreToken",), {"string"}, False),
    (("status",), {"boolean"}, False),
    (("levels",), {"boolean"}, False),
]
RECT_SIDES = ("x", "y", "width", "height")

INT64 = (-(2**63), 2**63 - 1)
BOUNDS = {"displayId": (0, 2**32 - 1), "windowId": (0, 2**32 - 1), "excludePid": (-(2**31), 2**31 - 1),
          "fps": INT64, "maxWidth": INT64}


def put(config, path, value):
    target = config
    for key in path[:-1]:
        target = target[key]
    target[path[-1]] = value


def remove(config, path):
    target = config
    for key in path[:-1]:
        target = target[key]
    target.pop(path[-1], None)


def with_value(base, path, value):
    config = copy.deepcopy(BASES[base])
    put(config, path, value)
    return config


def without(base, path):
    config = copy.deepcopy(BASES[base])
    remove(config, path)
    return config


def table():
    cases = [(f"valid {name}", config) for name, config in BASES.items()]
    for path, types, required in MEMBERS:
        name = ".".join(path)
        for base in ("display", "area") if path[0] == "source" else ("display",):
            cases.append((f"{base}: {name} missing", without(base, path)))
            for sample_type, sample in SAMPLES.items():
                if sample_type in types or (sample_type == "integer" and "number" in types):
                    continue
                cases.append((f"{base}: {name} {sample_type}", with_value(base, path, sample)))
    for key, (low, high) in BOUNDS.items():
        path = ("source", key) if key in ("displayId", "windowId") else (key,)
        base = "window" if key == "windowId" else "display"
        for value in (low, high, low - 1, high + 1, float(low), 1.5, -0.5, 1e300, -1e300, 3e1, 30.0):
            # The one place where the two cannot agree: the program's JSON parser reads an integer below
            # -2^63 as a double, and -2^63 - 1 rounds to -2^63, a valid value.
            if (low, high) == INT64 and value == low - 1:
                continue
            cases.append((f"{key} {value!r}", with_value(base, path, value)))
    for kind in ("screen", "Display", "", "window ", "DISPLAY"):
        cases.append((f"kind {kind!r}", with_value("display", ("source", "kind"), kind)))
    for kind in ("display", "window", "area"):
        for base in ("display", "window", "area"):
            cases.append((f"{base} as {kind}", with_value(base, ("source", "kind"), kind)))
    for side in RECT_SIDES:
        cases.append((f"rect without {side}", without("area", ("source", "rect", side))))
        cases.append((f"rect {side} null", with_value("area", ("source", "rect", side), None)))
        cases.append((f"rect {side} string", with_value("area", ("source", "rect", side), "1")))
        cases.append((f"rect {side} negative fraction", with_value("area", ("source", "rect", side), -10.25)))
    cases += [
        ("area with rect null", with_value("area", ("source", "rect"), None)),
        ("display with displayId null", with_value("display", ("source", "displayId"), None)),
        ("window with windowId null", with_value("window", ("source", "windowId"), None)),
        ("window without windowId", without("window", ("source", "windowId"))),
        ("unknown keys everywhere", {**with_value("area", ("source", "rect", "depth"), "deep"), "title": [1],
                                     "SystemAudio": "case matters"}),
        ("optionals null", {**BASES["display"], **{key: None for key in
                            ("fps", "maxWidth", "micId", "cameraId", "excludePid", "restoreToken")}}),
        ("empty strings", {**BASES["everything"], "outputDir": "", "micId": "", "cameraId": ""}),
        ("an array", [BASES["display"]]),
        ("a string", "record"),
        ("a number", 1),
        ("null", None),
        ("empty object", {}),
    ]
    return cases


def levels_table():
    """The levels configuration: at least a microphone, or systemAudio true; each member of each wrong type."""
    cases = [("levels: mic", {"micId": "testmic"}), ("levels: system", {"systemAudio": True}),
             ("levels: both", {"micId": "m", "systemAudio": False}), ("levels: empty", {}),
             ("levels: system false", {"systemAudio": False}), ("levels: nulls", {"micId": None, "systemAudio": None}),
             ("levels: empty mic", {"micId": ""}), ("levels: unknown keys only", {"mic": "m", "SystemAudio": True}),
             ("levels: an array", [{"micId": "m"}]), ("levels: null", None), ("levels: a string", "m")]
    for key, accepted in (("micId", "string"), ("systemAudio", "boolean")):
        for sample_type, sample in SAMPLES.items():
            if sample_type != accepted:
                other = {"systemAudio": True} if key == "micId" else {"micId": "m"}
                cases.append((f"levels: {key} {sample_type}", {**other, key: sample}))
    return cases


def judge(checker, command, validator, cases):
    """Disagreements printed; returns (cases, accepted, disagreements)."""
    text = "".join(json.dumps(config) + "\n" for _, config in cases)
    answers = subprocess.run([checker, command], input=text, capture_output=True, text=True,
                             check=True).stdout.splitlines()
    if len(answers) != len(cases):
        print(f"FAIL {checker} answered {len(answers)} of {len(cases)} configurations")
        return len(cases), 0, len(cases)
    mismatches = 0
    accepted = 0
    for (name, config), answer in zip(cases, answers):
        by_schema = schemas.problems(validator, config)
        by_program = answer != "ok"
        accepted += not by_program
        if bool(by_schema) != by_program:
            mismatches += 1
            print(f"FAIL {name}: {json.dumps(config)}\n  schema: {'; '.join(by_schema) or 'valid'}\n"
                  f"  program: {answer}")
    print(f"{command}: {len(cases)} configurations, {accepted} accepted by both, "
          f"{len(cases) - accepted - mismatches} refused by both, {mismatches} disagreements")
    return len(cases), accepted, mismatches


def main():
    checker = sys.argv[1]
    _, _, record_mismatches = judge(checker, "record", schemas.load("record-config"), table())
    _, _, levels_mismatches = judge(checker, "levels", schemas.load("levels-config"), levels_table())
    return 1 if record_mismatches or levels_mismatches else 0


if __name__ == "__main__":
    sys.exit(main())
