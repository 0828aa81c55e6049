#!/usr/bin/python3
"""Validates quillon-scan's reports against the published schemas kept in tests/cli/schemas:
JUnit XML with xmllint (Debian's libxml2-utils) against Jenkins' junit-4.xsd, SARIF with
Debian's python3-jsonschema against the SARIF 2.1.0 JSON schema. Exit 0 when every file
validates, 1 with the errors, 77 (skipped) when a validator is missing.

usage: report_schemas.py [--junit FILE]... [--sarif FILE]...
"""
import json
import os
import shutil
import subprocess
import sys

SCHEMAS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "schemas")


def main(argv):
    try:
        import jsonschema
    except ImportError:
        print("report_schemas: python3-jsonschema is not installed", file=sys.stderr)
        return 77
    if shutil.which("xmllint") is None:
        print("report_schemas: xmllint (libxml2-utils) is not installed", file=sys.stderr)
        return 77
    pairs = list(zip(argv[0::2], argv[1::2]))
    if not pairs or len(argv) % 2 or any(kind not in ("--junit", "--sarif") for kind, _ in pairs):
        print(__doc__, file=sys.stderr)
        return 2
    with open(os.path.join(SCHEMAS, "sarif-2.1.0-rtm.5.json"), encoding="utf-8") as f:
        sarif = jsonschema.Draft4Validator(json.load(f), format_checker=jsonschema.FormatChecker())
    failed = False
    for kind, path in pairs:
        if kind == "--junit":
            run = subprocess.run(["xmllint", "--noout", "--schema", os.path.join(SCHEMAS, "junit-4.xsd"), path],
                                 capture_output=True, text=True, errors="replace")
            if run.returncode != 0:
                failed = True
                print(run.stderr, end="", file=sys.stderr)
        else:
            with open(path, encoding="utf-8") as f:
                document = json.load(f)
            for error in sarif.iter_errors(document):
                failed = True
                print("%s: %s: %s" % (path, "/".join(map(str, error.absolute_path)), error.message), file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
