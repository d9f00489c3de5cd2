"""Differential test of dorvy's standards library against Python's packaging.

Generates a few thousand versions, specifiers, markers with environments and requirement
strings from a fixed seed, computes the reference answers with packaging, runs the C++ driver
(argv[1]) on the same cases and compares: validity, normal forms, parts, order, `contains`,
marker results and error kinds. Exits 1 on any unexpected difference.
"""

import random
import subprocess
import sys

from packaging import _parser, _tokenizer
from packaging.markers import Marker
from packaging.requirements import Requirement
from packaging.specifiers import Specifier, SpecifierSet
from packaging.version import Version

SEED = 20240501
rng = random.Random(SEED)

WS = ["", "", "", " ", "  ", "\t"]


def pick(seq):
    return rng.choice(seq)


def rcase(text):
    if rng.random() < 0.15:
        return "".join(c.upper() if rng.random() < 0.5 else c for c in text)
    return text


def number():
    r = rng.random()
    if r < 0.6:
        return str(rng.randint(0, 12))
    if r < 0.75:
        return "0" * rng.randint(1, 3) + str(rng.randint(0, 9))
    if r < 0.9:
        return str(rng.randint(0, 10**6))
    return str(rng.randint(10**18, 10**25))


def sep():
    return pick(["", "", ".", "-", "_"])


def release(min_parts=1):
    return ".".join(number() for _ in range(rng.randint(min_parts, max(min_parts, 4))))


def pre_part():
    label = pick(["a", "b", "c", "rc", "alpha", "beta", "pre", "preview"])
    return sep() + label + (sep() + number() if rng.random() < 0.7 else "")


def post_part():
    if rng.random() < 0.3:
        return "-" + number()
    label = pick(["post", "rev", "r"])
    return sep() + label + (sep() + number() if rng.random() < 0.7 else "")


def dev_part():
    return sep() + "dev" + (sep() + number() if rng.random() < 0.7 else "")


def local_part():
    segs = [pick(["ubuntu", "1", "01", "abc", "x9", "deb12u1", "0", "Z"]) for _ in range(rng.randint(1, 3))]
    out = "+" + segs[0]
    for s in segs[1:]:
        out += pick([".", "-", "_"]) + s
    return out


def version_text(local=True, wildcard=False, min_parts=1):
    out = ""
    if rng.random() < 0.1:
        out += pick(["v", "V"])
    if rng.random() < 0.1:
        out += number() + "!"
    out += release(min_parts)
    if wildcard and rng.random() < 0.3:
        return out + ".*"
    if rng.random() < 0.35:
        out += pre_part()
    if rng.random() < 0.25:
        out += post_part()
    if rng.random() < 0.25:
        out += dev_part()
    if local and rng.random() < 0.2:
        out += local_part()
    return rcase(out)


ALPHABET = "0123456789.-_+!*vVabcrpostdevlaphiew~=<>;() \t,'\"[]@"


def mutate(text):
    chars = list(text)
    for _ in range(rng.randint(1, 3)):
        op = rng.random()
        pos = rng.randint(0, len(chars))
        if op < 0.4:
            chars.insert(pos, pick(ALPHABET))
        elif op < 0.7 and chars:
            del chars[min(pos, len(chars) - 1)]
        elif chars:
            chars[min(pos, len(chars) - 1)] = pick(ALPHABET)
    return "".join(chars)


def maybe_mutate(text, p=0.25):
    return mutate(text) if rng.random() < p else text


OPS = ["~=", "==", "!=", "<=", ">=", "<", ">", "==="]


def specifier_text():
    op = pick(OPS)
    if op == "===":
        v = pick(["1.0", "foo", "1.0.*", "", "1.0+local", version_text()])
    elif op in ("==", "!="):
        v = version_text(local=True, wildcard=True)
    elif op == "~=":
        v = version_text(local=False, min_parts=rng.choice([1, 2, 2, 3]))
    else:
        v = version_text(local=rng.random() < 0.1)
    return pick(WS) + op + pick(WS) + v + pick(WS)


def specifier_set_text():
    n = rng.randint(0, 4)
    return ",".join(specifier_text() for _ in range(n)) + pick(["", "", ","])


VARIABLES = ["python_version", "python_full_version", "os_name", "os.name", "sys_platform",
             "sys.platform", "platform_release", "platform_system", "platform_version",
             "platform.version", "platform_machine", "platform.machine",
             "platform_python_implementation", "platform.python_implementation",
             "python_implementation", "implementation_name", "implementation_version", "extra"]
VALUES = ["3.8", "3.11", "2.7", "3.12.1", "3.11.0rc1", "linux", "win32", "darwin", "Linux",
          "Windows", "posix", "nt", "CPython", "cpython", "x86_64", "Foo_Bar", "foo-bar", "test",
          "", "1.0.*", "3", "3.*", "foo bar", "a\\nb", "\\x41", "\\u00e9"]
MARKER_OPS = ["==", "!=", "<", "<=", ">", ">=", "~=", "===", "in", "not in"]


def quoted(value):
    q = pick(["'", '"'])
    return q + value + q


def marker_atom(depth):
    if depth < 3 and rng.random() < 0.25:
        inner = marker_text(depth + 1)
        if rng.random() < 0.2:
            inner = "(" + inner + ")"
        return pick(WS) + "(" + pick(WS) + inner + pick(WS) + ")" + pick(WS)
    var = pick(VARIABLES)
    lhs, rhs = var, quoted(pick(VALUES))
    r = rng.random()
    if r < 0.15:
        lhs, rhs = rhs, lhs
    elif r < 0.18:
        rhs = pick(VARIABLES)
    elif r < 0.2:
        lhs = quoted(pick(VALUES))
    op = pick(MARKER_OPS)
    return pick(WS) + lhs + pick([" ", "", "  "]) + op + pick([" ", "", "  "]) + rhs + pick(WS)


def marker_text(depth=0):
    out = marker_atom(depth)
    for _ in range(rng.choice([0, 0, 1, 1, 2, 3])):
        out += pick([" and ", " or ", "and ", " or"]) + marker_atom(depth)
    return out


def environment():
    return {
        "python_version": pick(["3.8", "3.11", "2.7", "3.12", "foo", "3.11.0rc1"]),
        "python_full_version": pick(["3.8.10", "3.11.2", "3.12.0b1", "2.7.18+", "bad"]),
        "os_name": pick(["posix", "nt"]),
        "sys_platform": pick(["linux", "win32", "darwin"]),
        "platform_release": pick(["6.1.0-18-amd64", "10", "22.1.0"]),
        "platform_system": pick(["Linux", "Windows", "Darwin", "Win32"]),
        "platform_version": pick(["#1 SMP Debian", "10.0.19041"]),
        "platform_machine": pick(["x86_64", "arm64", "AMD64"]),
        "platform_python_implementation": pick(["CPython", "PyPy"]),
        "implementation_name": pick(["cpython", "pypy"]),
        "implementation_version": pick(["3.11.2", "7.3.11"]),
        "extra": pick(["", "test", "Foo_Bar", "foo-bar", "docs"]),
    }


def environment_keys():
    return ENVIRONMENT_KEYS


ENVIRONMENT_KEYS = list(environment())


def name_text():
    base = pick(["foo", "Foo_Bar", "foo.bar", "foo-bar", "pytest", "a", "A1", "requests",
                 "zope.interface", "x_y-z"])
    return rcase(base) if rng.random() < 0.2 else base


def requirement_text():
    out = pick(WS) + name_text() + pick(WS)
    if rng.random() < 0.3:
        extras = [pick(["a", "b", "test", "Security", "x_y", "a.b"]) for _ in range(rng.randint(0, 3))]
        out += "[" + pick(WS) + (pick([",", ", ", " ,"])).join(extras) + pick(WS) + "]" + pick(WS)
    if rng.random() < 0.15:
        url = pick(["https://example.com/foo.tar.gz", "file:///tmp/x.whl", "file:/tmp/x",
                    "git+https://github.com/a/b.git@main", "foo", "http://[::1]/x", "http://[::1/x",
                    "file://host/share/x", "https://example.com/x;y", "FILE:///x"])
        out += "@" + pick([" ", "", "  "]) + url
        if rng.random() < 0.4:
            out += pick([" ", " ; ", ";", " ;"]) + marker_text()
        return out
    spec = specifier_set_text()
    if rng.random() < 0.3 and spec:
        out += "(" + spec + ")"
    else:
        out += spec
    if rng.random() < 0.4:
        out += pick(WS) + ";" + pick(WS) + marker_text()
    return out + pick(["", "", "", " ", "\n"])


def error_name(exc, kind):
    name = type(exc).__name__
    if name == "KeyError":
        return "ERR UndefinedEnvironmentName"
    if name in ("SyntaxError", "ValueError"):
        return "ERR InvalidRequirement" if kind == "R" else "ERR InvalidMarker"
    return "ERR " + name


def fmt_opt(value):
    return "None" if value is None else str(value)


def describe_version(v):
    pre = "None" if v.pre is None else v.pre[0] + str(v.pre[1])
    return "|".join([str(v), str(v.epoch), ".".join(str(x) for x in v.release), pre,
                     fmt_opt(v.post), fmt_opt(v.dev), fmt_opt(v.local), v.public, v.base_version,
                     str(v.is_prerelease) + str(v.is_postrelease) + str(v.is_devrelease)])


def tristate(flag):
    return {"T": True, "F": False, "N": None}[flag]


def reference(case):
    kind, args = case[0], case[1:]
    try:
        if kind == "V":
            return "OK " + describe_version(Version(args[0]))
        if kind == "VC":
            a, b = Version(args[0]), Version(args[1])
            return str((a > b) - (a < b))
        if kind == "S":
            return "OK " + str(SpecifierSet(args[0]))
        if kind == "S1":
            s = Specifier(args[0])
            return "OK " + "|".join([str(s), s.operator, s.version])
        if kind == "SC":
            return str(Specifier(args[0]).contains(args[1], prereleases=tristate(args[2])))
        if kind == "SSC":
            return str(SpecifierSet(args[0]).contains(args[1], prereleases=tristate(args[2])))
        if kind == "M":
            return "OK " + str(Marker(args[0]))
        if kind == "ME":
            env = dict(zip(args[1::2], args[2::2]))
            return str(Marker(args[0]).evaluate(env))
        if kind == "R":
            r = Requirement(args[0])
            return "OK " + "|".join([str(r), r.name, ",".join(sorted(r.extras)), str(r.specifier),
                                     fmt_opt(r.url), fmt_opt(r.marker)])
    except Exception as exc:  # noqa: BLE001 - every failure is an answer here
        return error_name(exc, kind)
    raise AssertionError(kind)


def accepts_trailing_text(marker):
    """Whether the reference took only the front of `marker`: its Marker ignores what follows
    a complete marker expression, where we report an error."""
    tokenizer = _tokenizer.Tokenizer(marker, rules=_parser.DEFAULT_RULES)
    try:
        _parser._parse_marker(tokenizer)
    except Exception:  # noqa: BLE001
        return False
    return not tokenizer.check("END")


def order_dependent(spec_set):
    """Whether the reference's answer depends on the order it happens to iterate a set in: an
    arbitrary-equality clause that is no version raises when its pre-release flag is asked,
    and the reference stops asking at the first clause that decides."""
    for clause in spec_set.split(","):
        clause = clause.strip()
        if clause.startswith("==="):
            try:
                Version(clause[3:])
            except Exception:  # noqa: BLE001
                return True
    return False


def generate():
    cases = []
    versions = [maybe_mutate(version_text(), 0.3) for _ in range(2500)]
    versions += [pick(WS) + version_text() + pick(WS) for _ in range(300)]
    cases += [("V", v) for v in versions]
    valid = []
    for v in versions:
        try:
            Version(v)
            valid.append(v)
        except Exception:  # noqa: BLE001
            pass
    for _ in range(4000):
        cases.append(("VC", pick(valid), pick(valid)))
    # Near neighbours, where the order is decided by the later parts.
    for _ in range(1000):
        base = release()
        cases.append(("VC", base + version_text()[len(base):] if False else base + pick(["", "a1", "rc0", ".post1", ".dev0", "+1", "+a", ".0", "b2.dev1"]),
                      base + pick(["", "a1", "rc0", ".post1", ".dev0", "+1", "+a", ".0", "a1.post1", "+1.a"])))
    for _ in range(1500):
        cases.append(("S1", maybe_mutate(specifier_text(), 0.3)))
    for _ in range(1500):
        cases.append(("S", maybe_mutate(specifier_set_text(), 0.2)))
    for _ in range(4000):
        spec = specifier_text()
        cases.append(("SC", spec, pick(valid) if rng.random() < 0.7 else version_text(), pick("TFN")))
    for _ in range(1500):
        cases.append(("SSC", specifier_set_text(), pick(valid), pick("TFN")))
    for _ in range(2000):
        cases.append(("M", maybe_mutate(marker_text(), 0.25)))
    for _ in range(3000):
        env = environment()
        flat = []
        for k, v in env.items():
            flat += [k, v]
        cases.append(("ME", marker_text(), *flat))
    # Environments with variables left out: the reference fills them in from the running
    # interpreter, where we report the variable as undefined.
    for _ in range(500):
        env = environment()
        flat = []
        for k, v in env.items():
            if rng.random() < 0.7:
                flat += [k, v]
        cases.append(("ME", marker_text(), *flat))
    for _ in range(3000):
        cases.append(("R", maybe_mutate(requirement_text(), 0.25)))
    return cases


def main():
    driver = sys.argv[1]
    cases = generate()
    lines = "".join(c[0] + "".join("\t" + a.encode().hex() for a in c[1:]) + "\n" for c in cases)
    out = subprocess.run([driver], input=lines.encode(), capture_output=True, check=True).stdout
    ours = [bytes.fromhex(line).decode("utf-8", "replace") for line in out.decode().splitlines()]
    if len(ours) != len(cases):
        print(f"driver answered {len(ours)} of {len(cases)} cases")
        return 1
    unexpected, expected_diffs, counts = [], 0, {}
    trailing = order = undefined = 0
    for case, mine in zip(cases, ours):
        counts[case[0]] = counts.get(case[0], 0) + 1
        ref = reference(case)
        if ref == mine:
            continue
        # Our normal form keeps parentheses that the reference drops around a doubly
        # parenthesised group, which changes the meaning of its text.
        if (case[0] in ("M", "R") and ref.startswith("OK") and mine.startswith("OK")
                and ref.replace("(", "").replace(")", "") == mine.replace("(", "").replace(")", "")):
            expected_diffs += 1
            continue
        if case[0] in ("M", "ME") and mine == "ERR InvalidMarker" and accepts_trailing_text(case[1]):
            trailing += 1
            continue
        if (case[0] == "ME" and mine == "ERR UndefinedEnvironmentName"
                and len(case) - 2 < 2 * len(environment_keys())):
            undefined += 1
            continue
        if case[0] == "SSC" and "ERR InvalidVersion" in (ref, mine) and order_dependent(case[1]):
            order += 1
            continue
        unexpected.append((case, ref, mine))
    print("cases:", ", ".join(f"{k} {v}" for k, v in counts.items()), f"total {len(cases)}")
    print(f"expected differences (grouping kept): {expected_diffs}")
    print(f"expected differences (text after a complete marker rejected): {trailing}")
    print(f"expected differences (set iteration order): {order}")
    print(f"expected differences (variable left out of the environment): {undefined}")
    print(f"unexpected differences: {len(unexpected)}")
    for case, ref, mine in unexpected[:40]:
        print(f"  {case!r}\n    reference: {ref!r}\n    ours:      {mine!r}")
    return 1 if unexpected else 0


if __name__ == "__main__":
    sys.exit(main())
