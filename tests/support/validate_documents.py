#!/usr/bin/env python3
"""Validates test documents against docs/test.schema.json with python3-jsonschema.

  validate_documents.py SCHEMA FILE...    a FILE may be a directory: every *.json below it

Prints one line per invalid document (its path and the first error) and exits 1 when any is
invalid, 2 when there is nothing to validate.
"""
import json
import os
import sys

import jsonschema


def files(paths):
    for p in paths:
        if os.path.isdir(p):
            for root, _, names in os.walk(p):
                for n in sorted(names):
                    if n.endswith(".json"):
                        yield os.path.join(root, n)
        else:
            yield p


def main():
    with open(sys.argv[1]) as f:
        schema = json.load(f)
    validator = jsonschema.Draft202012Validator(schema, format_checker=jsonschema.Draft202012Validator.FORMAT_CHECKER)
    count = bad = 0
    for path in files(sys.argv[2:]):
        count += 1
        try:
            with open(path, encoding="utf-8") as f:
                doc = json.load(f)
        except ValueError as e:
            print(f"{path}: not JSON: {e}")
            bad += 1
            continue
        errors = sorted(validator.iter_errors(doc), key=lambda e: list(e.path))
        if errors:
            e = errors[0]
            print(f"{path}: {'/'.join(map(str, e.path))}: {e.message}")
            bad += 1
    print(f"{count} documents, {bad} invalid")
    sys.exit(2 if count == 0 else 1 if bad else 0)


if __name__ == "__main__":
    main()
