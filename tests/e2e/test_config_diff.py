"""config-diff: the project's pyproject.toml against the filled project template."""

import shutil

import pytest

from conftest import FIXTURES, run

CONFIG = FIXTURES / "config"
RULE = "=" * 38
TEMPLATE_EXCLUDE = "['.venv', 'build', 'dist', 'wheelhouse']"


def with_pyproject(project, fixture):
    shutil.copy(CONFIG / fixture, project / "pyproject.toml")
    return project


def test_matching_project_has_no_findings(project, env):
    with_pyproject(project, "matching.toml")
    result = run(["config-diff"], project, env)
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")
    assert not (project / ".venv").exists()


def test_project_is_found_in_an_ancestor(project, env):
    with_pyproject(project, "matching.toml")
    (project / "src" / "deep").mkdir(parents=True)
    result = run(["config-diff"], project / "src" / "deep", env)
    assert (result.returncode, result.stderr) == (0, "")


def test_unparsable_project_is_one_finding(project, env):
    with_pyproject(project, "broken.toml")
    result = run(["config-diff"], project, env)
    assert (result.returncode, result.stdout, result.stderr) == (
        1, "", "ERROR: pyproject.toml is invalid\n")


def test_several_findings_in_order(project, env):
    with_pyproject(project, "several.toml")
    result = run(["config-diff"], project, env)
    assert result.stdout == ""
    assert result.stderr == (
        "ERROR: 'pyproject.toml' does not specify a 'license' value.\n"
        "ERROR: 'pyproject.toml' does not specify a 'authors' value.\n"
        "ERROR: 'test' optional dependency group is missing.\n"
        "ERROR: build-system.requires: missing coverage for setuptools>=77, wheel\n"
        "ERROR: build-system.build-backend: expected setuptools.build_meta, got hatchling.build\n"
        f"ERROR: tool.ruff.exclude expected {TEMPLATE_EXCLUDE}, got ['dist', 'build/']\n")
    assert result.returncode == 6


def test_missing_requires_python_and_lists(project, env):
    (project / "pyproject.toml").write_text(
        '[build-system]\nrequires = ["setuptools>=77", "wheel"]\n'
        'build-backend = "setuptools.build_meta"\n'
        '[project]\nname = "p"\nlicense = "MIT"\nauthors = [{ name = "A" }]\n'
        "[tool]\n")
    result = run(["config-diff"], project, env)
    assert result.stderr == (
        "ERROR: 'pyproject.toml' does not specify a 'requires_python' value.\n"
        "ERROR: 'pyproject.toml' does not specify a 'requires-python' value.\n"
        f"ERROR: tool.pyright.exclude expected {TEMPLATE_EXCLUDE}, got None\n"
        f"ERROR: tool.ruff.exclude expected {TEMPLATE_EXCLUDE}, got None\n")
    assert result.returncode == 4


def test_value_that_breaks_the_template_shows_it(project, env):
    with_pyproject(project, "quote.toml")
    result = run(["config-diff"], project, env)
    head = ("ERROR: 'pyproject.toml' does not specify a 'license' value.\n"
            "ERROR: Generated invalid pyproject.toml\n"
            f"{RULE}\n")
    assert result.stderr.startswith(head), result.stderr
    assert result.stderr.endswith(f"\n{RULE}\n")
    dump = result.stderr[len(head):-len(RULE) - 1]
    assert 'description = "The "best" sample"\n' in dump
    assert 'license = "None"\n' in dump
    assert result.returncode == 2


def test_errors_that_are_not_findings(project, env):
    result = run(["config-diff"], project, env)
    assert (result.returncode, result.stderr) == (1, "pyproject.toml not found\n")

    (project / "pyproject.toml").write_text('[tool.ruff]\nexclude = []\n')
    result = run(["config-diff"], project, env)
    assert (result.returncode, result.stderr) == (1, "pyproject.toml has no [project] table\n")

    (project / "pyproject.toml").write_text('[project]\nname = 5\nversion = "1"\n\xe9 = 1\n',
                                            encoding="latin-1")
    result = run(["config-diff"], project, env)
    assert (result.returncode, result.stderr) == (1, "ERROR: pyproject.toml is invalid\n")


@pytest.mark.parametrize("licence", [
    'license = { text = "Apache-2.0" }',
    'license = { file = "LICENSE" }',
    "license = ['Apache-2.0', 2]",
])
def test_licence_of_another_kind_is_compared_like_text(project, env, licence):
    text = (CONFIG / "matching.toml").read_text()
    text = text.replace('license = "Apache-2.0"', licence)
    (project / "pyproject.toml").write_text(text.replace('"setuptools>=77", ', ""))
    result = run(["config-diff"], project, env)
    assert (result.returncode, result.stdout, result.stderr) == (
        1, "", "ERROR: build-system.requires: missing coverage for setuptools>=77\n")
