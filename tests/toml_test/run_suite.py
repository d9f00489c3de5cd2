"""Runs dorvy's TOML reader over the toml-test conformance files (TOML 1.0.0).

Usage: run_suite.py DRIVER SUITE_DIR. Every file of the suite's 1.0.0 list is given to the
driver on standard input: a valid file must be read, and its tagged JSON must equal the `.json`
beside it (numbers, dates and times compared by value); an invalid file must be refused with
exit status 1 and a one-line message. A crash, a hang or a sanitizer report fails the file.
Exits 1 when any file fails, or when the suite is missing.
"""

import concurrent.futures
import json
import math
import os
import re
import subprocess
import sys

TIMEOUT = 60


def datetime_key(text):
    match = re.fullmatch(
        r"(?:(\d{4})-(\d{2})-(\d{2}))?[Tt ]?(?:(\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?)?"
        r"([Zz]|[+-]\d{2}:\d{2})?", text)
    if not match:
        return ("unparsable", text)
    *fields, fraction, offset = match.groups()
    fraction = (fraction or "").rstrip("0")
    if offset in ("z", "Z", "-00:00"):
        offset = "+00:00"
    return (tuple(fields), fraction, offset)


def scalar_key(item):
    kind, value = item["type"], item["value"]
    if kind == "integer":
        return (kind, int(value))
    if kind == "float":
        number = float(value)
        return (kind, "nan") if math.isnan(number) else (kind, number)
    if kind in ("datetime", "datetime-local", "date-local", "time-local"):
        return (kind, datetime_key(value))
    return (kind, value)


def is_scalar(item):
    return isinstance(item, dict) and set(item) == {"type", "value"} and isinstance(
        item["type"], str) and isinstance(item["value"], str)


def difference(got, expected, path="$"):
    """The first place where the two documents differ, or None."""
    if is_scalar(expected):
        if not is_scalar(got) or scalar_key(got) != scalar_key(expected):
            return f"{path}: expected {expected}, got {got}"
        return None
    if isinstance(expected, list):
        if not isinstance(got, list) or len(got) != len(expected):
            return f"{path}: expected {expected}, got {got}"
        for index, (a, b) in enumerate(zip(got, expected)):
            found = difference(a, b, f"{path}[{index}]")
            if found:
                return found
        return None
    if not isinstance(got, dict) or is_scalar(got) or set(got) != set(expected):
        return f"{path}: expected {expected}, got {got}"
    for key in expected:
        found = difference(got[key], expected[key], f"{path}.{key}")
        if found:
            return found
    return None


SANITIZER_REPORT = re.compile(r"AddressSanitizer|LeakSanitizer|runtime error:")


def check(driver, suite, name):
    """None when the file gives what it should, else what went wrong."""
    with open(os.path.join(suite, name), "rb") as document:
        try:
            result = subprocess.run([driver], stdin=document, capture_output=True,
                                    timeout=TIMEOUT, check=False)
        except subprocess.TimeoutExpired:
            return f"no answer within {TIMEOUT} s"
    stderr = result.stderr.decode("utf-8", "replace")
    if SANITIZER_REPORT.search(stderr):
        return "sanitizer report:\n" + stderr
    if result.returncode < 0:
        return f"killed by signal {-result.returncode}"
    if name.startswith("invalid/"):
        lines = stderr.splitlines()
        if result.returncode != 1 or len(lines) != 1 or not lines[0].startswith("<stdin>:"):
            return f"not refused as it should be (status {result.returncode}): {stderr!r}"
        return None
    if result.returncode != 0:
        return f"refused (status {result.returncode}): {stderr.strip()}"
    with open(os.path.join(suite, name[:-len(".toml")] + ".json"), encoding="utf-8") as file:
        expected = json.load(file)
    try:
        got = json.loads(result.stdout.decode("utf-8"))
    except ValueError as error:
        return f"the driver wrote no JSON ({error}): {result.stdout[:200]!r}"
    return difference(got, expected)


def main():
    driver, suite = sys.argv[1], sys.argv[2]
    listing = os.path.join(suite, "files-toml-1.0.0")
    if not os.path.isfile(listing):
        print(f"toml-test suite not found: {listing} is missing")
        return 1
    with open(listing, encoding="utf-8") as file:
        names = [line.strip() for line in file
                 if line.strip().endswith(".toml") and
                 line.startswith(("valid/", "invalid/"))]
    missing = [name for name in names if not os.path.isfile(os.path.join(suite, name))]
    if not names or missing:
        print(f"toml-test suite incomplete in {suite}: {missing[:5] or 'no files listed'}")
        return 1
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        outcomes = list(pool.map(lambda name: (name, check(driver, suite, name)), names))
    failures = [(name, problem) for name, problem in outcomes if problem]
    for name, problem in failures:
        print(f"FAIL {name}: {problem}")
    valid = sum(1 for name in names if name.startswith("valid/"))
    failed_valid = sum(1 for name, _ in failures if name.startswith("valid/"))
    invalid = len(names) - valid
    print(f"valid: {valid - failed_valid}/{valid} read as expected; "
          f"invalid: {invalid - (len(failures) - failed_valid)}/{invalid} refused")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
