"""The schemas of schema/ loaded as validators (draft 2020-12), shared by the checks beside this file."""
import json
import os
import pathlib
import sys

try:
    from jsonschema import Draft202012Validator
except ImportError:
    print("python3-jsonschema is missing (apt-get install python3-jsonschema)")
    sys.exit(1 if os.environ.get("CI") == "true" else 77)

SCHEMA_DIR = pathlib.Path(__file__).resolve().parents[2] / "schema"
NAMES = ("record-config", "levels-config", "output-line", "manifest", "events")


def load(name):
    schema = json.loads((SCHEMA_DIR / f"{name}.schema.json").read_text())
    Draft202012Validator.check_schema(schema)
    return Draft202012Validator(schema)


def problems(validator, value):
    """Every way `value` breaks the schema, one short line each (empty: it conforms)."""
    return [f"{'/'.join(str(p) for p in error.absolute_path) or '(top)'}: {error.message}"
            for error in validator.iter_errors(value)]
