"""The environment commands (requirements, test, build --sdist, clean) end to end: first with a
fake .venv whose programs record their argument vectors, then with the real Python tools,
offline, on a small setuptools project."""

import os
import pathlib
import shutil
import tarfile

import pytest

from conftest import CONSTRUCTION, CONSTRUCTION_LINES, FIXTURES, FakeVenv, make_env, run

SAMPLE = FIXTURES / "env" / "sample"


def copy_sample(to: pathlib.Path) -> pathlib.Path:
    shutil.copytree(SAMPLE, to)
    return to


def tree(root: pathlib.Path) -> set:
    return {str(p.relative_to(root)) for p in root.rglob("*")}


# --- A fake environment: every call of .venv/bin/python or .venv/bin/pip is logged -------------

# Its test and build runs say that they ran and end with the status the test chooses.
FAKE_RUNS = (
    "if [ \"$1 $2\" = '-um pytest' ]; then echo 'pytest ran'; exit ${FAKE_PYTEST_STATUS:-0}; fi\n"
    "if [ \"$1 $2\" = '-um build' ]; then echo 'frontend ran'; exit ${FAKE_BUILD_STATUS:-0}; fi\n")


@pytest.fixture
def fake(project, log):
    return FakeVenv(project, log, then=FAKE_RUNS)


@pytest.mark.parametrize("status", [0, 1, 3])
def test_test_returns_the_status_of_pytest(project, env, fake, status):
    # No pyproject.toml at all: `test` reads no configuration.
    result = run(["test"], project, {**env, "FAKE_PYTEST_STATUS": str(status)})
    assert result.returncode == status, result.stderr
    assert fake.calls() == CONSTRUCTION + [
        ["pip", "install", "-e", ".[test]"],
        ["python", "-um", "pytest", "-vv", "tests"],
    ]
    assert result.stdout == CONSTRUCTION_LINES + "Installing test tools...\npytest ran\n"


def test_build_without_a_switch_installs_the_build_tools_only(project, env, fake):
    result = run(["build"], project, env)
    assert result.returncode == 0, result.stderr
    assert fake.calls() == CONSTRUCTION + [["pip", "install", "build", "wheel"]]
    assert result.stdout == CONSTRUCTION_LINES + "Installing build tools...\n"
    assert not (project / "dist").exists()


@pytest.mark.parametrize("status", [0, 1])
def test_build_sdist_runs_the_frontend(project, env, fake, status):
    result = run(["build", "--sdist"], project, {**env, "FAKE_BUILD_STATUS": str(status)})
    assert fake.calls() == CONSTRUCTION + [
        ["pip", "install", "build", "wheel"],
        ["python", "-um", "build", "--sdist"],
    ]
    lines = CONSTRUCTION_LINES + "Installing build tools...\nBuilding sdist...\nfrontend ran\n"
    assert (project / "dist").is_dir()
    if status == 0:
        assert (result.returncode, result.stdout, result.stderr) == (
            0, lines + "sdist built successfully\n", "")
    else:
        assert (result.returncode, result.stdout, result.stderr) == (
            1, lines, "sdist build failed\n")


def test_clean_never_touches_the_environment(project, tmp_path):
    # Not even a python on the search path: clean must not need one.
    env = make_env(tmp_path, PATH="/nonexistent")
    (project / "build" / "lib").mkdir(parents=True)
    result = run(["clean"], project, env)
    assert (result.returncode, result.stdout, result.stderr) == (
        0, "Cleaning build artifacts...\nClean complete\n", "")
    assert tree(project) == set()


def test_clean_refuses_a_linked_dist_and_leaves_its_target(project, env, tmp_path):
    outside = tmp_path / "outside"
    (outside / "__pycache__").mkdir(parents=True)
    (outside / "keep.pyc").write_bytes(b"\x00bytes")
    before = {p: p.read_bytes() if p.is_file() else None for p in outside.rglob("*")}
    (project / "dist").symlink_to(outside)
    result = run(["clean"], project, env)
    assert result.returncode == 1
    assert result.stdout == "Cleaning build artifacts...\n"
    assert result.stderr == "Cannot remove 'dist': it is a symbolic link\n"
    assert {p: p.read_bytes() if p.is_file() else None for p in outside.rglob("*")} == before


def test_missing_python_on_the_search_path(project, tmp_path):
    copy_sample(project / "p")
    env = make_env(tmp_path, PATH="/nonexistent")
    result = run(["requirements"], project / "p", env)
    assert result.returncode == 1
    assert result.stdout == "Creating virtual environment...\n"
    assert result.stderr == "No such file or directory: 'python'\n"


@pytest.fixture
def sample_with_fake(tmp_path, log):
    project = copy_sample(tmp_path / "sample")
    return project, FakeVenv(project, log, then=FAKE_RUNS)


@pytest.mark.parametrize("groups, item", [
    ([], "."),
    (["web"], ".[web]"),
    (["web", "test"], ".[web,test]"),
    (["test", "test"], ".[test,test]"),
])
def test_requirements_installs_the_groups(sample_with_fake, env, groups, item):
    project, fake = sample_with_fake
    result = run(["requirements", *groups], project, env)
    assert result.returncode == 0, result.stderr
    assert fake.calls() == CONSTRUCTION + [["pip", "install", "--quiet", "--editable", item]]
    assert result.stdout == CONSTRUCTION_LINES + "Installing requirements...\n"


@pytest.mark.parametrize("groups, message", [
    (["Web"], "Unknown extra 'Web'. Available: test, web"),
    (["web", "docs", "nope"], "Unknown extra 'docs'. Available: test, web"),
])
def test_requirements_with_an_unknown_group_starts_nothing(sample_with_fake, env, groups,
                                                            message):
    project, fake = sample_with_fake
    result = run(["requirements", *groups], project, env)
    assert (result.returncode, result.stdout, result.stderr) == (1, "", message + "\n")
    assert fake.calls() == []


def test_requirements_without_pyproject_starts_nothing(project, env, fake):
    result = run(["requirements"], project, env)
    assert result.returncode == 1
    assert result.stdout == ""
    assert "pyproject.toml not found" in result.stderr
    assert fake.calls() == []


def test_lint_obtains_the_environment_before_the_configuration(project, env, fake):
    result = run(["lint"], project, env)
    assert result.returncode == 1
    assert fake.calls() == CONSTRUCTION
    assert result.stdout == CONSTRUCTION_LINES
    assert "pyproject.toml not found" in result.stderr


# --- The real tools, offline: one environment for the whole module, built by the first test ---

@pytest.fixture(scope="module")
def real(tmp_path_factory):
    root = tmp_path_factory.mktemp("real")
    project = copy_sample(root / "sample")
    return project, make_env(root)


def test_requirements_creates_the_environment_and_installs_the_project(real):
    project, env = real
    result = run(["requirements", "test"], project, env)
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout == ("Creating virtual environment...\n" + CONSTRUCTION_LINES +
                             "Installing requirements...\n")
    python = project / ".venv" / "bin" / "python"
    assert (project / ".venv" / "bin" / "pip").exists()
    # Installed in editable mode: importable from elsewhere, and found in the project.
    probe = run_python(python, ["-c", "import sample, pytest; print(sample.__file__)"], env)
    assert probe.returncode == 0, probe.stderr
    assert probe.stdout.strip() == str(project / "sample" / "__init__.py")


def run_python(python, args, env):
    import subprocess
    return subprocess.run([str(python), *args], cwd="/", env=env, capture_output=True,
                          text=True, timeout=120)


def test_test_passes_with_the_projects_tests(real):
    project, env = real
    result = run(["test"], project, env)
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout.startswith(CONSTRUCTION_LINES + "Installing test tools...\n")
    assert "tests/test_sample.py::test_add PASSED" in result.stdout
    assert "1 passed" in result.stdout


def test_test_returns_the_failure_of_pytest(real):
    project, env = real
    failing = project / "tests" / "test_failing.py"
    failing.write_text("def test_wrong():\n    assert 1 + 1 == 3\n")
    try:
        result = run(["test"], project, env)
    finally:
        failing.unlink()
    assert result.returncode == 1
    assert "1 failed, 1 passed" in result.stdout


def test_build_sdist_leaves_a_source_archive_in_dist(real):
    project, env = real
    result = run(["build", "--sdist"], project, env)
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout.startswith(CONSTRUCTION_LINES + "Installing build tools...\n"
                                    "Building sdist...\n")
    assert result.stdout.endswith("sdist built successfully\n")
    archive = project / "dist" / "sample-0.1.0.tar.gz"
    with tarfile.open(archive) as tar:
        names = tar.getnames()
    assert "sample-0.1.0/pyproject.toml" in names
    assert "sample-0.1.0/sample/__init__.py" in names


def test_clean_removes_everything_built(real):
    project, env = real
    assert (project / ".venv").is_dir() and (project / "dist").is_dir()
    assert (project / "sample.egg-info").is_dir()
    (project / "sample" / "__pycache__").mkdir(exist_ok=True)
    (project / "sample" / "__pycache__" / "__init__.cpython-311.pyc").write_bytes(b"\x00")
    (project / "tests" / "stray.pyc").write_bytes(b"\x00")
    (project / "build" / "lib").mkdir(parents=True, exist_ok=True)
    result = run(["clean"], project, env)
    assert (result.returncode, result.stdout, result.stderr) == (
        0, "Cleaning build artifacts...\nClean complete\n", "")
    left = {p for p in tree(project) if not p.startswith(".pytest_cache")}
    assert left == {"pyproject.toml", "sample", "sample/__init__.py", "tests",
                    "tests/test_sample.py"}
