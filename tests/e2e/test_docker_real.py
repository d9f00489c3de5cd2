"""Wheel builds and wheel tests in real containers, on the local engine of tests/docker/setup.sh.

The recording fake of test_wheel.py proves the argument vectors; these tests prove that the
container scripts do their job: the images are the Debian-built stand-ins that setup.sh tags
with the references dorvy uses, and the daemon has no network at all.

Without a running engine and both images the whole file ends with SKIP_STATUS, which CTest
reports as skipped; with DORVY_REQUIRE_DOCKER=1 (as in CI) that is a failure instead.
"""

import os
import pathlib
import shutil
import subprocess
import zipfile

import pytest

from conftest import DORVY, FIXTURES, make_env, run

SKIP_STATUS = 77
SAMPLES = FIXTURES / "docker_real"
# The same client dorvy finds on the PATH that make_env gives it.
DOCKER = shutil.which("docker", path="/usr/bin:/bin")
TEST_IMAGE = "python:3.11"
# Not an owner any test file has by chance: proves the chown at the end of the build script.
OWNER = (12345, 23456)
PURE_WHEEL = "dorvy_sample_pure-0.1.0-py3-none-any.whl"
NATIVE_WHEEL = "dorvy_sample_native-0.2.0-cp311-cp311-manylinux_2_34_x86_64.whl"
BUILD_SETUP = 'echo "setup ran before the build" > samplepure/built_by_setup.txt'
TEST_SETUP = 'echo "setup ran before the test" > /tmp/test-setup-marker'


def _build_image():
    registry = "quay.io"
    cache = DORVY.parent / "CMakeCache.txt"
    if cache.exists():
        for line in cache.read_text().splitlines():
            if line.startswith("BUILD_IMAGE_REGISTRY:"):
                registry = line.partition("=")[2]
    return f"{registry}/pypa/manylinux_2_34_x86_64:latest"


BUILD_IMAGE = _build_image()


def _engine_problem():
    """Why the real-container tests cannot run here, or None when they can."""
    if DOCKER is None:
        return "no docker client in /usr/bin"
    try:
        info = subprocess.run([DOCKER, "info", "--format", "{{.ServerVersion}}"],
                              capture_output=True, text=True, timeout=30)
    except subprocess.TimeoutExpired:
        return "the Docker engine does not answer"
    if info.returncode != 0:
        return "no Docker engine is running"
    for image in (BUILD_IMAGE, TEST_IMAGE):
        if subprocess.run([DOCKER, "image", "inspect", image], capture_output=True).returncode:
            return f"the image {image} is missing"
    return None


_problem = _engine_problem()
_line = f"real-container tests not run: {_problem} (start it with tests/docker/setup.sh as root)"
if _problem is not None and os.environ.get("DORVY_REQUIRE_DOCKER") == "1":
    raise RuntimeError(f"{_line}; DORVY_REQUIRE_DOCKER=1 makes this a failure")


@pytest.fixture(autouse=True, scope="module")
def _engine_running():
    # pytest.exit keeps its status only once tests run, not while the module is collected.
    if _problem is not None:
        pytest.exit(_line, returncode=SKIP_STATUS)


def _sample(tmp_path_factory, name, source=None):
    """A fresh copy of a sample project (or of an already built one, without its .venv),
    owned by OWNER like a user's checkout mounted into the container."""
    path = tmp_path_factory.mktemp(name) / "project"
    shutil.copytree(source or SAMPLES / name, path, symlinks=True,
                    ignore=shutil.ignore_patterns(".venv"))
    for entry in [path, *path.rglob("*")]:
        os.lchown(entry, *OWNER)
    return path


def _owned_by_owner(path):
    entries = [path, *path.rglob("*")]
    return [str(e) for e in entries if (e.lstat().st_uid, e.lstat().st_gid) != OWNER]


def _wheel_names(project):
    return sorted(p.name for p in (project / "dist").iterdir())


def _hide_sources(project, package):
    """Leaves the project's sources unusable, so a passing test can only have used the wheel."""
    (project / package / "__init__.py").write_text(
        'raise ImportError("the sources were imported instead of the installed wheel")\n')
    (project / package / "built_by_setup.txt").unlink(missing_ok=True)


def _assert_ok(result):
    assert result.returncode == 0, f"stdout:\n{result.stdout}\nstderr:\n{result.stderr}"


@pytest.fixture(scope="module")
def pure_built(tmp_path_factory):
    """The pure sample after `dorvy build --wheel` with a setup text that adds package data."""
    project = _sample(tmp_path_factory, "purepkg")
    env = make_env(project.parent)
    result = run(["build", "--wheel", "--setup", BUILD_SETUP], cwd=project, env=env)
    return project, env, result


@pytest.fixture(scope="module")
def native_built(tmp_path_factory):
    project = _sample(tmp_path_factory, "nativepkg")
    env = make_env(project.parent)
    result = run(["build", "--native-wheel"], cwd=project, env=env)
    return project, env, result


def test_pure_build_leaves_a_pure_wheel_owned_by_the_project_owner(pure_built):
    project, _, result = pure_built
    _assert_ok(result)
    lines = result.stdout.splitlines()
    assert "Building manylinux wheel for x86_64 (glibc) with Python 3.11..." in lines
    assert lines[-1] == "Manylinux wheel built for x86_64"
    assert _wheel_names(project) == [PURE_WHEEL]
    assert not (project / "wheelhouse").exists()
    for built in (project / "dist", project / "build", project / "dorvy_sample_pure.egg-info"):
        assert built.is_dir(), built
        assert _owned_by_owner(built) == []
    with zipfile.ZipFile(project / "dist" / PURE_WHEEL) as wheel:
        # The setup text ran in /src before the build: the file it wrote is in the wheel.
        assert wheel.read("samplepure/built_by_setup.txt") == b"setup ran before the build\n"
        assert b"Root-Is-Purelib: true" in wheel.read("dorvy_sample_pure-0.1.0.dist-info/WHEEL")


def test_wheel_test_installs_the_wheel_and_runs_the_tests_against_it(pure_built, tmp_path_factory):
    project = _sample(tmp_path_factory, "pure_pass", source=pure_built[0])
    _hide_sources(project, "samplepure")
    result = run(["test", "--wheel", "--setup", TEST_SETUP], cwd=project,
                 env=make_env(project.parent))
    _assert_ok(result)
    assert f"Testing wheel dist/{PURE_WHEEL} on python:3.11..." in result.stdout
    assert "3 passed" in result.stdout
    assert result.stdout.splitlines()[-1] == "Wheel tests passed"


@pytest.mark.parametrize("case", ["failing test", "setup text left out"])
def test_failing_wheel_tests_end_with_status_1(pure_built, tmp_path_factory, case):
    project = _sample(tmp_path_factory, "pure_fail", source=pure_built[0])
    args = ["test", "--wheel", "--setup", TEST_SETUP]
    if case == "failing test":
        (project / "tests" / "test_fails.py").write_text("def test_fails():\n    assert 1 == 2\n")
    else:
        # The sample's own test of the setup marker fails: the marker comes from --setup only.
        args = ["test", "--wheel"]
    result = run(args, cwd=project, env=make_env(project.parent))
    assert result.returncode == 1, f"stdout:\n{result.stdout}\nstderr:\n{result.stderr}"
    assert "1 failed" in result.stdout
    assert "Wheel tests passed" not in result.stdout


def test_status_reports_the_running_engine(pure_built):
    project, env, _ = pure_built
    result = run(["status"], cwd=project, env=env)
    _assert_ok(result)
    # Obtaining the environment may report its pip steps first; the status lines come last.
    assert result.stdout.splitlines()[-3:] == [
        "Project: dorvy-sample-pure-0.1.0", "Docker: installed", "Venv: installed"]


def test_native_build_puts_the_repaired_wheel_in_place_of_the_unrepaired_one(native_built):
    project, _, result = native_built
    _assert_ok(result)
    assert "Fixed-up wheel written to wheelhouse/" + NATIVE_WHEEL in result.stdout
    assert result.stdout.splitlines()[-1] == "Manylinux wheel built for x86_64"
    assert _wheel_names(project) == [NATIVE_WHEEL]
    assert not (project / "wheelhouse").exists()
    for built in (project / "build", project / "dorvy_sample_native.egg-info"):
        assert _owned_by_owner(built) == []
    dist = (project / "dist").lstat()
    assert (dist.st_uid, dist.st_gid) == OWNER


def test_wheel_test_finds_and_tests_the_repaired_wheel(native_built):
    project, env, build = native_built
    _assert_ok(build)
    _hide_sources(project, "samplenative")
    result = run(["test", "--wheel"], cwd=project, env=env)
    _assert_ok(result)
    assert f"Testing wheel dist/{NATIVE_WHEEL} on python:3.11..." in result.stdout
    assert "1 passed" in result.stdout
    assert result.stdout.splitlines()[-1] == "Wheel tests passed"
