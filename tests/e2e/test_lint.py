"""`dorvy lint` end to end with the real pip and interpreter, offline. The five lint tools are
stub wheels built here into a find-links directory, each with the __main__ of
tests/fakes/lint_tool.py: it prints two lines and exits with the status in STUB_STATUS_<NAME>
(after STUB_SLEEP_<NAME> seconds)."""

import base64
import hashlib
import pathlib
import shutil
import zipfile

import pytest

from conftest import CONSTRUCTION_LINES, DORVY, FAKES, FIXTURES, make_env, run, run_pty

SAMPLE = FIXTURES / "env" / "sample"
STUBS = ["ruff", "vulture", "basedpyright", "dodgy", "pyroma"]
CHECKS = ["ruff", "basedpyright", "dodgy", "pyroma", "dorvy"]
FRAMES = ["\u280B", "\u2819", "\u2839", "\u2838", "\u283C",
          "\u2834", "\u2826", "\u2827", "\u2807", "\u280F"]
ERASE5 = "\x1b[2K\x1b[1A" * 5

STUB_MAIN = (FAKES / "lint_tool.py").read_text()


def build_stub_wheel(directory: pathlib.Path, name: str, version="0.0.1"):
    dist_info = f"{name}-{version}.dist-info"
    files = {
        f"{name}/__init__.py": "",
        f"{name}/__main__.py": STUB_MAIN,
        f"{dist_info}/METADATA": f"Metadata-Version: 2.1\nName: {name}\nVersion: {version}\n",
        f"{dist_info}/WHEEL": ("Wheel-Version: 1.0\nGenerator: dorvy-tests\n"
                               "Root-Is-Purelib: true\nTag: py3-none-any\n"),
    }
    record = []
    for path, text in files.items():
        data = text.encode()
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        record.append(f"{path},sha256={digest},{len(data)}")
    record.append(f"{dist_info}/RECORD,,")
    files[f"{dist_info}/RECORD"] = "\n".join(record) + "\n"
    with zipfile.ZipFile(directory / f"{name}-{version}-py3-none-any.whl", "w") as wheel:
        for path, text in files.items():
            wheel.writestr(path, text)


# The config-diff check of the real dorvy reports the sample's differences from the project
# template (Debian's setuptools cannot build a project that matches it). Where a test needs that
# check to pass, this dorvy stands first on PATH: it records the PYTHONPATH it got and passes.
SHIM = '''#!/bin/sh
if [ "$1" = config-diff ]; then
  echo "PYTHONPATH=${{PYTHONPATH-unset}}" > '{record}'
  exit 0
fi
exec '{dorvy}' "$@"
'''


@pytest.fixture(scope="module")
def lint_project(tmp_path_factory):
    root = tmp_path_factory.mktemp("lint")
    wheels = root / "wheels"
    wheels.mkdir()
    for name in STUBS:
        build_stub_wheel(wheels, name)
    project = root / "sample"
    shutil.copytree(SAMPLE, project)
    shim = root / "shim"
    shim.mkdir()
    (shim / "dorvy").write_text(SHIM.format(record=root / "shim-record", dorvy=DORVY))
    (shim / "dorvy").chmod(0o755)
    env = make_env(root, PIP_FIND_LINKS=f"/usr/share/python-wheels {wheels}")
    shim_env = make_env(root, extra_path=[shim], PIP_FIND_LINKS=env["PIP_FIND_LINKS"])
    return project, env, shim_env, root / "shim-record"


SETUP = CONSTRUCTION_LINES + "Installing lint tools...\nInstalling requirements...\n"


def test_all_checks_pass(lint_project):
    project, _env, shim_env, record = lint_project
    result = run(["lint"], project, {**shim_env, "PYTHONPATH": ""})
    assert result.returncode == 0, result.stdout + result.stderr
    # The first run creates the environment.
    assert result.stdout == ("Creating virtual environment...\n" + SETUP +
                             "Running linters...\n" +
                             "".join(f"{check}: PASS\n" for check in CHECKS))
    assert result.stderr == ""
    # The stubs are really installed in the environment.
    for name in STUBS:
        assert list((project / ".venv" / "lib").glob(f"python3*/site-packages/{name}/__main__.py"))
    assert record.read_text() == f"PYTHONPATH={DORVY.parent.parent}\n"


def test_config_diff_child_has_module_path_first(lint_project):
    project, _env, shim_env, record = lint_project
    result = run(["lint"], project, {**shim_env, "PYTHONPATH": "/one:/two"})
    assert result.returncode == 0, result.stdout + result.stderr
    assert record.read_text() == f"PYTHONPATH={DORVY.parent.parent}:/one:/two\n"


def test_two_failures_with_the_real_config_diff(lint_project):
    project, env, _shim_env, _record = lint_project
    result = run(["lint", "--fix"], project, {**env, "STUB_STATUS_BASEDPYRIGHT": "4"})
    assert result.returncode == 2, result.stdout + result.stderr
    out = result.stdout
    assert out.startswith(SETUP + "Running linters...\nruff: PASS\n"
                          "basedpyright: FAIL (4)\n"
                          "basedpyright stub ran with --project=pyproject.toml\n\n"
                          "dodgy: PASS\npyroma: PASS\ndorvy: FAIL (")
    assert out.endswith("2 failed\n")
    assert result.stderr.startswith("basedpyright stub diagnostics\n\n")
    # The real template comparison's findings, captured from its standard error.
    assert "ERROR: 'pyproject.toml' does not specify a 'license' value.\n" in result.stderr


def test_failing_stub_shows_what_it_was_given(lint_project):
    project, _env, shim_env, _record = lint_project
    result = run(["lint", "--fix"], project,
                 {**shim_env, "STUB_STATUS_RUFF": "1", "STUB_STATUS_PYROMA": "9"})
    assert result.returncode == 2, result.stdout + result.stderr
    assert result.stdout == (SETUP + "Running linters...\n"
                             "ruff: FAIL (1)\nruff stub ran with check --fix\n\n"
                             "basedpyright: PASS\ndodgy: PASS\n"
                             "pyroma: FAIL (9)\npyroma stub ran with .\n\n"
                             "dorvy: PASS\n2 failed\n")
    assert result.stderr == "ruff stub diagnostics\n\npyroma stub diagnostics\n\n"


def test_terminal_display(lint_project):
    project, _env, shim_env, _record = lint_project
    out, err, status = run_pty(["lint"], project,
                               {**shim_env, "STUB_SLEEP_PYROMA": "1.2", "STUB_STATUS_PYROMA": "3"})
    assert status == 1, out
    text = out.decode()
    assert "Running linters..." not in text
    start = text.index("\rruff: ")
    # The setup steps drew their spinner lines and erased them.
    assert text[:start].startswith("Ensuring pip is installed: [" + FRAMES[0] + "]")
    display, report = text[start:], ""
    passes = display.split(ERASE5)
    report = passes.pop()
    assert len(passes) >= 5, text
    for k, block in enumerate(passes, start=1):
        lines = block.split("\n")
        assert lines.pop() == ""
        assert [line.split(": ")[0] for line in lines] == ["\r" + c for c in CHECKS]
        pyroma = lines[3].split(": ", 1)[1]
        assert pyroma in ("[" + FRAMES[k % 10] + "]", "FAIL (3)"), (k, block)
    assert passes[0].split("\n")[3] == "\rpyroma: [" + FRAMES[1] + "]"
    assert report == ("ruff: PASS\nbasedpyright: PASS\ndodgy: PASS\npyroma: FAIL (3)\n"
                      "pyroma stub ran with .\n\n"
                      "dorvy: PASS\n1 failed\n")
    assert err == "pyroma stub diagnostics\n\n"


def test_missing_dorvy_on_the_search_path_is_an_error(lint_project, tmp_path):
    project, env, _shim_env, _record = lint_project
    # PATH without dorvy; the environment's own programs are found by their paths.
    bindir = tmp_path / "bin"
    bindir.mkdir()
    (bindir / "python").symlink_to("/usr/bin/python3")
    result = run(["lint"], project, {**env, "PATH": f"{bindir}:/usr/bin:/bin"})
    assert result.returncode == 1
    assert result.stdout == (SETUP + "Running linters...\nruff: PASS\nbasedpyright: PASS\n"
                             "dodgy: PASS\npyroma: PASS\n")
    assert result.stderr == "No such file or directory: 'dorvy'\n"
