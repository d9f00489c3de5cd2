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

from conftest import FIXTURES, SETTINGS, SYSTEM_PYTHON, make_env, run

SKIP_STATUS = 77
SAMPLES = FIXTURES / "docker_real"
# The same client dorvy finds on the PATH that make_env gives it.
DOCKER = shutil.which("docker", path="/usr/bin:/bin")
TEST_IMAGE = "python:3.11"
# Not an owner any test file has by chance: proves that the containers hand back what they write.
OWNER = (12345, 23456)
PURE_WHEEL = "dorvy_sample_pure-0.1.0-py3-none-any.whl"
NATIVE_WHEEL = "dorvy_sample_native-0.2.0-cp311-cp311-manylinux_2_34_x86_64.whl"
BUILD_SETUP = 'echo "setup ran before the build" > samplepure/built_by_setup.txt'
# Also writes into the project, which the test container must hand back too.
TEST_SETUP = ('echo "setup ran before the test" > /tmp/test-setup-marker\n'
              'mkdir -p written && echo "written by the test setup" > written/by_setup.txt')
BUILDING = "Building manylinux wheel for x86_64 (glibc) with Python 3.11..."
BUILT = "Manylinux wheel built for x86_64"


BUILD_IMAGE = f"{SETTINGS['BUILD_IMAGE_REGISTRY']}/pypa/manylinux_2_34_x86_64:latest"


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


def _sample(tmp_path_factory, name, source=None, venv=None):
    """A fresh copy of a sample project (or of an already built one, without its .venv),
    owned by OWNER like a user's checkout mounted into the container. With `venv`, its .venv
    is a link to that environment, which saves creating one for every build."""
    path = tmp_path_factory.mktemp(name) / "project"
    shutil.copytree(source or SAMPLES / name, path, symlinks=True,
                    ignore=shutil.ignore_patterns(".venv"))
    if venv is not None:
        (path / ".venv").symlink_to(venv)
    for entry in [path, *path.rglob("*")]:
        os.lchown(entry, *OWNER)
    return path


def _not_owned(path, leave=()):
    """Entries at and below `path` that OWNER does not own, links not followed. The project's
    .venv is made on the host by the user running these tests, so it is left out, and so are
    the entries in `leave`."""
    leave = {path / ".venv", *leave}
    entries = [path]
    for top, dirs, files in os.walk(path):
        top = pathlib.Path(top)
        dirs[:] = [d for d in dirs if top / d not in leave]
        entries += [top / name for name in [*dirs, *files] if top / name not in leave]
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


def _assert_built(result, project, wheel):
    """A build that succeeded: its lines, `wheel` alone in dist/, no wheelhouse/ left, and
    nothing in the project owned by anyone but its owner."""
    _assert_ok(result)
    lines = result.stdout.splitlines()
    assert BUILDING in lines
    assert lines[-1] == BUILT
    assert _wheel_names(project) == [wheel]
    assert not (project / "wheelhouse").exists()
    assert _not_owned(project) == []


@pytest.fixture(scope="module")
def venv(tmp_path_factory):
    """One environment that the builds share; dorvy brings it up to date for each."""
    path = tmp_path_factory.mktemp("venv") / "venv"
    subprocess.run([SYSTEM_PYTHON, "-m", "venv", "--system-site-packages", str(path)], check=True)
    return path


@pytest.fixture(scope="module")
def pure_built(tmp_path_factory, venv):
    """The pure sample after `dorvy build --wheel` with a setup text that adds package data."""
    project = _sample(tmp_path_factory, "purepkg", venv=venv)
    env = make_env(project.parent)
    result = run(["build", "--wheel", "--setup", BUILD_SETUP], cwd=project, env=env)
    return project, env, result


@pytest.fixture(scope="module")
def native_built(tmp_path_factory, venv):
    project = _sample(tmp_path_factory, "nativepkg", venv=venv)
    env = make_env(project.parent)
    result = run(["build", "--native-wheel"], cwd=project, env=env)
    return project, env, result


def test_pure_build_leaves_a_pure_wheel_owned_by_the_project_owner(pure_built):
    project, _, result = pure_built
    _assert_built(result, project, PURE_WHEEL)
    for built in (project / "dist", project / "build", project / "dorvy_sample_pure.egg-info"):
        assert built.is_dir(), built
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
    assert (project / "written" / "by_setup.txt").read_text() == "written by the test setup\n"
    assert _not_owned(project) == []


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
    assert (project / "written").exists() == (case == "failing test")
    assert _not_owned(project) == []


def test_status_reports_the_running_engine(pure_built):
    project, env, _ = pure_built
    result = run(["status"], cwd=project, env=env)
    _assert_ok(result)
    # Obtaining the environment may report its pip steps first; the status lines come last.
    assert result.stdout.splitlines()[-3:] == [
        "Project: dorvy-sample-pure-0.1.0", "Docker: installed", "Venv: installed"]


def test_native_build_puts_the_repaired_wheel_in_place_of_the_unrepaired_one(native_built):
    project, _, result = native_built
    # The repaired wheel is moved into dist/ last of all, and it too belongs to the owner.
    _assert_built(result, project, NATIVE_WHEEL)
    assert "Fixed-up wheel written to wheelhouse/" + NATIVE_WHEEL in result.stdout


def test_wheel_test_finds_and_tests_the_repaired_wheel(native_built):
    project, env, build = native_built
    _assert_ok(build)
    _hide_sources(project, "samplenative")
    result = run(["test", "--wheel"], cwd=project, env=env)
    _assert_ok(result)
    assert f"Testing wheel dist/{NATIVE_WHEEL} on python:3.11..." in result.stdout
    assert "1 passed" in result.stdout
    assert result.stdout.splitlines()[-1] == "Wheel tests passed"
    assert _not_owned(project) == []


INTREE = "dorvy_sample_intree-0.3.0"
BACKEND_CASES = [
    # (sample, switch, wheel, entries the build leaves, entries it does not)
    ("srcpkg", "--wheel", "dorvy_sample_src-0.4.0-py3-none-any.whl",
     ["build", "src/dorvy_sample_src.egg-info"], ["dorvy_sample_src.egg-info"]),
    ("intreepkg", "--wheel", f"{INTREE}-py3-none-any.whl", ["__pycache__"],
     ["build", f"{INTREE.replace('-', '_')}.egg-info"]),
    ("intreepkg", "--native-wheel", f"{INTREE}-cp311-cp311-manylinux_2_34_x86_64.whl",
     ["__pycache__"], ["build"]),
]


@pytest.mark.parametrize("sample,switch,wheel,made,absent", BACKEND_CASES)
def test_builds_without_an_egg_info_at_the_top_succeed(tmp_path_factory, venv, sample, switch,
                                                       wheel, made, absent):
    project = _sample(tmp_path_factory, sample, venv=venv)
    result = run(["build", switch], cwd=project, env=make_env(project.parent))
    _assert_built(result, project, wheel)
    assert [name for name in made if not (project / name).exists()] == []
    assert [name for name in absent if (project / name).exists()] == []


FAILING_BUILD = """from setuptools import setup
from setuptools.command.build_py import build_py


class FailingBuildPy(build_py):
    def run(self):
        super().run()
        raise SystemExit("the build fails after writing build/")


setup(cmdclass={"build_py": FailingBuildPy})
"""
FAILING_SETUP = 'mkdir -p made_by_setup && echo made > made_by_setup/file.txt && exit 3'


@pytest.mark.parametrize("case", ["failing build", "failing setup"])
def test_failed_builds_leave_nothing_owned_by_root(tmp_path_factory, venv, case):
    project = _sample(tmp_path_factory, "purepkg", venv=venv)
    args = ["build", "--wheel"]
    if case == "failing build":
        (project / "setup.py").write_text(FAILING_BUILD)
        made, status = ["build/lib/samplepure", "dorvy_sample_pure.egg-info"], 1
    else:
        args += ["--setup", FAILING_SETUP]
        made, status = ["made_by_setup/file.txt"], 3
    result = run(args, cwd=project, env=make_env(project.parent))
    assert result.returncode == 1, f"stdout:\n{result.stdout}\nstderr:\n{result.stderr}"
    assert BUILDING in result.stdout.splitlines()
    assert BUILT not in result.stdout
    # The script's own status comes through the hand-back on exit.
    assert result.stderr.endswith(f"returned non-zero exit status {status}.\n"), result.stderr
    assert [name for name in made if not (project / name).exists()] == []
    assert _not_owned(project) == []


@pytest.fixture
def mount():
    """Mounts with mount(1) for one test, and unmounts them all at its end."""
    if os.geteuid() != 0:
        pytest.skip("mounting needs root")
    points = []

    def do_mount(*args):
        done = subprocess.run(["mount", *map(str, args)], capture_output=True, text=True)
        if done.returncode != 0:
            pytest.skip(f"cannot mount here: {done.stderr.strip()}")
        points.append(args[-1])

    yield do_mount
    for point in reversed(points):
        subprocess.run(["umount", str(point)], check=True)


# Writes into both mounts and links to a file of another user, then fails.
MOUNT_SETUP = """echo new > 'bound dir/new.txt'
echo new > 't[m]p/new.txt'
ln -s kept.txt link-to-kept
exit 4"""


def test_hand_back_changes_links_only_and_stays_out_of_other_mounts(tmp_path_factory, mount):
    project = _sample(tmp_path_factory, "purepkg")
    (project / "dist").mkdir()
    (project / "dist" / PURE_WHEEL).write_text("")
    kept = project / "kept.txt"
    kept.write_text("another user's file\n")
    os.lchown(kept, 4242, 4242)
    # A directory outside the project, bound into it: on the same device, which -xdev alone
    # cannot tell from the project's own directories. Then a mount of another device.
    outside = project.parent / "outside"
    outside.mkdir()
    (outside / "root.txt").write_text("root's own\n")
    bound, scratch = project / "bound dir", project / "t[m]p"
    for point in (bound, scratch):
        point.mkdir()
        os.lchown(point, *OWNER)
    mount("--bind", outside, bound)
    mount("-t", "tmpfs", "-o", "mode=0755", "tmpfs", scratch)
    assert os.stat(bound).st_dev == os.stat(project).st_dev

    result = run(["test", "--wheel", "--setup", MOUNT_SETUP], cwd=project,
                 env=make_env(project.parent))
    assert result.returncode == 1, f"stdout:\n{result.stdout}\nstderr:\n{result.stderr}"
    assert result.stderr.endswith("returned non-zero exit status 4.\n"), result.stderr
    link = (project / "link-to-kept").lstat()
    assert (link.st_uid, link.st_gid) == OWNER
    assert (kept.stat().st_uid, kept.stat().st_gid) == (4242, 4242)
    inside_mounts = [bound, bound / "root.txt", bound / "new.txt", scratch, scratch / "new.txt"]
    assert [str(e) for e in inside_mounts if e.lstat().st_uid != 0] == []
    assert _not_owned(project, leave={kept, bound, scratch}) == [], result.stderr
