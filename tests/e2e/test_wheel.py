"""Container wheel builds and tests, against a recording fake docker client.

No Docker engine runs here, so every docker call goes to tests/fakes/docker, which logs its
argument vector. PATH holds only the fake and dorvy's own bin directory, so a real client that
happens to be installed is never reached.
"""

import pathlib

import pytest

from conftest import (CONSTRUCTION, CONSTRUCTION_LINES, SETTINGS, VERSION, FakeVenv, docker_env,
                      read_log, run)


EMULATOR = ["docker", "run", "--privileged", "--rm", SETTINGS["EMULATOR_IMAGE"], "--install",
            "all"]

MUSL_RUST = "apk add --no-cache gcc musl-dev python3-dev libffi-dev openssl-dev cargo pkgconfig;"
APT_RUST = 'apt-get update;DEBIAN_FRONTEND="noninteractive" apt-get install -y rustc cargo;'
MUSL_GIT = "apk add --no-cache git;"


# What obtaining the environment with its build tools runs and prints.
VENV_CALLS = CONSTRUCTION + [["pip", "install", "build", "wheel"]]
VENV_LINES = CONSTRUCTION_LINES + "Installing build tools...\n"


GOLDEN = pathlib.Path(__file__).parent.parent / "golden"


def golden(name, setup, **values):
    """A golden script of tests/golden with its markers filled in; the setup text goes in last,
    unchanged."""
    text = (GOLDEN / name).read_text()
    for marker, value in values.items():
        text = text.replace(f"@{marker}@", value)
    return text.replace("@SETUP@", setup or "")


def build_script(native, arch, tag, setup):
    return golden("build_native.sh" if native else "build_pure.sh", setup, TAG=tag, ARCH=arch)


def build_call(project, image, script):
    return ["docker", "run", "--rm", "-v", f"{project.resolve()}:/src",
            f"{SETTINGS['BUILD_IMAGE_REGISTRY']}/pypa/{image}:latest", "/bin/bash", "-ec", script]


def script_body(wheel, setup):
    return golden("test.sh", setup, WHEEL=wheel, EMAIL=SETTINGS["TEST_GIT_EMAIL"])


# --- build --wheel / --native-wheel ----------------------------------------------------------

BUILD_CASES = [
    # (flags, arch, libc, python, tag, setup, image, emulator)
    (["--wheel"], None, None, None, "cp311-cp311", None, "manylinux_2_34_x86_64", False),
    (["--native-wheel"], "x86_64", "glibc", "3.11", "cp311-cp311", None, "manylinux_2_34_x86_64",
     False),
    (["--native-wheel"], "aarch64", "glibc", "3.12", "cp312-cp312",
     "yum install -y libffi-devel\ncc --version", "manylinux_2_34_aarch64", True),
    (["--wheel"], "X86_64", "glibc", "3.11", "cp311-cp311", None, "manylinux_2_34_X86_64", True),
    (["--wheel"], "amd64", "glibc", "3.11", "cp311-cp311", "", "manylinux_2_34_amd64", True),
    (["--native-wheel"], "armv7l", "musl", "3.13.1", "cp3131-cp3131", None,
     "musllinux_1_2_armv7l", True),
    (["--native-wheel"], "armv7l", "glibc", "3.10", "cp310-cp310", None, "manylinux_2_35_armv7l",
     True),
    (["--wheel"], "riscv64", "glibc", "3.12", "cp312-cp312", None, "manylinux_2_39_riscv64", True),
    (["--native-wheel"], "riscv64", "musl", "3.12", "cp312-cp312", None, "musllinux_1_2_riscv64",
     True),
    (["--native-wheel"], "i686", "musl", "3.9", "cp39-cp39", "apk add libffi-dev",
     "musllinux_1_2_i686", True),
]


@pytest.mark.parametrize("flags,arch,libc,python,tag,setup,image,emulator", BUILD_CASES)
def test_build(project, tmp_path, log, flags, arch, libc, python, tag, setup, image, emulator):
    fake = FakeVenv(project, log)
    args = ["build", *flags]
    for option, value in (("--arch", arch), ("--libc", libc), ("--python", python),
                          ("--setup", setup)):
        if value is not None:
            args += [option, value]
    result = run(args, project, docker_env(tmp_path, log))
    assert result.stderr == ""
    assert result.returncode == 0

    arch, libc, python = arch or "x86_64", libc or "glibc", python or "3.11"
    script = build_script("--native-wheel" in flags, arch, tag, setup)
    docker_runs = ([EMULATOR] if emulator else []) + [build_call(project, image, script)]
    assert fake.calls() == VENV_CALLS + [VERSION] + docker_runs

    container_lines = "".join(f"fake docker run {n}\n" for n in range(2, 2 + len(docker_runs)))
    assert result.stdout == (VENV_LINES +
                             f"Building manylinux wheel for {arch} ({libc}) with Python {python}"
                             "...\n" + container_lines + f"Manylinux wheel built for {arch}\n")


def test_build_pure_then_native(project, tmp_path, log):
    fake = FakeVenv(project, log)
    result = run(["build", "--native-wheel", "--wheel"], project, docker_env(tmp_path, log))
    assert result.returncode == 0, result.stderr
    image = "manylinux_2_34_x86_64"
    assert fake.calls() == VENV_CALLS + [
        VERSION, build_call(project, image, build_script(False, "x86_64", "cp311-cp311", None)),
        VERSION, build_call(project, image, build_script(True, "x86_64", "cp311-cp311", None)),
    ]
    assert result.stdout.count("Manylinux wheel built for x86_64\n") == 2


def test_build_with_no_switch_builds_nothing(project, tmp_path, log):
    fake = FakeVenv(project, log)
    result = run(["build"], project, docker_env(tmp_path, log))
    assert (result.returncode, result.stdout, result.stderr) == (0, VENV_LINES, "")
    assert fake.calls() == VENV_CALLS


def test_build_failing_container(project, tmp_path, log):
    fake = FakeVenv(project, log)
    # --version, the emulator step, then the build container fails.
    result = run(["build", "--wheel", "--arch", "aarch64"], project,
                 docker_env(tmp_path, log, statuses=[0, 0, 1]))
    script = build_script(False, "aarch64", "cp311-cp311", None)
    call = build_call(project, "manylinux_2_34_aarch64", script)
    assert fake.calls() == VENV_CALLS + [VERSION, EMULATOR, call]
    assert result.returncode == 1
    assert result.stdout == (VENV_LINES + "Building manylinux wheel for aarch64 (glibc) with "
                             "Python 3.11...\nfake docker run 2\nfake docker run 3\n")
    assert result.stderr == ("fake docker run 3 failed\n"
                             f"Command '{' '.join(call)}' returned non-zero exit status 1.\n")


def test_build_failing_emulator_step_starts_no_build(project, tmp_path, log):
    fake = FakeVenv(project, log)
    result = run(["build", "--native-wheel", "--arch", "s390x"], project,
                 docker_env(tmp_path, log, statuses=[0, 7]))
    assert fake.calls() == VENV_CALLS + [VERSION, EMULATOR]
    assert result.returncode == 1
    assert "Building manylinux wheel for s390x" in result.stdout
    assert "Manylinux wheel built" not in result.stdout
    assert result.stderr.endswith(f"Command '{' '.join(EMULATOR)}' returned non-zero exit "
                                  "status 7.\n")


@pytest.mark.parametrize("version_status", [None, 1])
def test_build_without_docker(project, tmp_path, log, version_status):
    fake = FakeVenv(project, log)
    if version_status is None:
        env = docker_env(tmp_path, log, with_docker=False)
        expected_calls = VENV_CALLS
    else:
        env = docker_env(tmp_path, log, statuses=[version_status])
        expected_calls = VENV_CALLS + [VERSION]
    result = run(["build", "--wheel", "--arch", "aarch64"], project, env)
    assert result.returncode == 1
    assert result.stderr == "Error: Docker is not available\n"
    assert result.stdout == VENV_LINES
    assert fake.calls() == expected_calls


# --- test --wheel ----------------------------------------------------------------------------

TEST_CASES = [
    # (arch, libc, python, setup, image, platform, prefix, emulator)
    (None, None, None, None, "python:3.11", "linux/x86_64", "", False),
    ("x86_64", "musl", "3.12", None, "python:3.12-alpine", "linux/x86_64", MUSL_GIT, False),
    ("aarch64", "glibc", "3.12", "apt-get install -y libxml2\nexport A=1", "python:3.12",
     "linux/aarch64", "", True),
    ("X86_64", "glibc", "3.11", None, "python:3.11", "linux/X86_64", "", True),
    ("i686", "musl", "3.11", None, "python:3.11-alpine", "linux/386", MUSL_RUST + MUSL_GIT, True),
    ("i686", "glibc", "3.10", "", "python:3.10", "linux/386", APT_RUST, True),
    ("s390x", "glibc", "3.11", None, "python:3.11", "linux/s390x", APT_RUST, True),
    ("riscv64", "musl", "3.11", None, "python:3.11-alpine", "linux/riscv64",
     MUSL_RUST + MUSL_GIT, True),
    ("riscv64", "glibc", "3.12", None, "python:3.12", "linux/riscv64", APT_RUST, True),
    ("ppc64le", "glibc", "3.11", None, "python:3.11", "linux/ppc64le", "", True),
    ("ppc64le", "musl", "3.11", None, "python:3.11-alpine", "linux/ppc64le",
     MUSL_RUST + MUSL_GIT, True),
    ("armv7l", "glibc", "3.11", None, "python:3.11", "linux/arm/v7", "", True),
    ("armv7l", "musl", "3.13", None, "python:3.13-alpine", "linux/arm/v7", MUSL_RUST + MUSL_GIT,
     True),
]


def wheel_args(arch, libc, python, setup):
    args = ["test", "--wheel"]
    for option, value in (("--arch", arch), ("--libc", libc), ("--python", python),
                          ("--setup", setup)):
        if value is not None:
            args += [option, value]
    return args


def wheel_test_call(project, platform, image, script):
    return ["docker", "run", "--rm", "--volume", f"{project.resolve()}:/src",
            f"--platform={platform}", image, "/bin/sh", "-ec", script]


@pytest.mark.parametrize("arch,libc,python,setup,image,platform,prefix,emulator", TEST_CASES)
def test_wheel_test(project, tmp_path, log, arch, libc, python, setup, image, platform, prefix,
                    emulator):
    wheel = "dist/pkg-1.0-py3-none-any.whl"
    (project / "dist").mkdir()
    (project / wheel).write_text("")
    result = run(wheel_args(arch, libc, python, setup), project, docker_env(tmp_path, log))
    assert result.stderr == ""
    assert result.returncode == 0

    script = prefix + script_body(wheel, setup)
    calls = [VERSION] + ([EMULATOR] if emulator else []) + [wheel_test_call(project, platform, image,
                                                                      script)]
    assert read_log(log) == calls
    emulator_line = "fake docker run 2\n" if emulator else ""
    assert result.stdout == (emulator_line + f"Testing wheel {wheel} on {image}...\n"
                             f"fake docker run {len(calls)}\nWheel tests passed\n")
    # The container test never touches the environment.
    assert not (project / ".venv").exists()


def test_wheel_test_prefers_wheelhouse_and_architecture(project, tmp_path, log):
    for name in ("wheelhouse/pkg-1.0-py3-none-any.whl",
                 "wheelhouse/pkg-1.0-cp311-cp311-manylinux_2_34_aarch64.whl",
                 "dist/pkg-1.0-cp311-cp311-linux_aarch64.whl"):
        (project / name).parent.mkdir(exist_ok=True)
        (project / name).write_text("")
    result = run(["test", "--wheel", "--arch", "aarch64"], project, docker_env(tmp_path, log))
    assert result.returncode == 0, result.stderr
    wheel = "wheelhouse/pkg-1.0-cp311-cp311-manylinux_2_34_aarch64.whl"
    assert read_log(log)[-1] == wheel_test_call(project, "linux/aarch64", "python:3.11",
                                          script_body(wheel, None))
    assert f"Testing wheel {wheel} on python:3.11...\n" in result.stdout


def test_wheel_test_takes_any_wheel_as_a_fallback(project, tmp_path, log):
    wheel = "dist/pkg-1.0-cp311-cp311-manylinux_2_34_x86_64.whl"
    (project / "dist").mkdir()
    (project / wheel).write_text("")
    result = run(["test", "--wheel", "--arch", "ppc64le"], project, docker_env(tmp_path, log))
    assert result.returncode == 0, result.stderr
    assert read_log(log)[-1] == wheel_test_call(project, "linux/ppc64le", "python:3.11",
                                          script_body(wheel, None))


def test_wheel_test_riscv64_glibc_311_is_skipped(project, tmp_path, log):
    (project / "dist").mkdir()
    (project / "dist" / "pkg-1.0-py3-none-any.whl").write_text("")
    result = run(["test", "--wheel", "--arch", "riscv64"], project, docker_env(tmp_path, log))
    assert result.returncode == 0
    assert result.stdout == ""
    assert result.stderr == ("WARNING: python image does not support "
                             "cp311-manylinux_2_39_riscv64, exiting without error\n")
    assert read_log(log) == [VERSION]


@pytest.mark.parametrize("layout", [[], ["wheelhouse/"], ["dist/pkg.tar.gz", "dist/sub/x.whl"]])
def test_wheel_test_without_wheel(project, tmp_path, log, layout):
    for name in layout:
        path = project / name
        if name.endswith("/"):
            path.mkdir(parents=True)
        else:
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text("")
    result = run(["test", "--wheel", "--arch", "aarch64"], project, docker_env(tmp_path, log))
    assert result.returncode == 1
    assert result.stdout == ""
    assert result.stderr == "Error: No wheel found for architecture aarch64\n"
    assert read_log(log) == [VERSION]


def test_wheel_test_failing_container(project, tmp_path, log):
    wheel = "dist/pkg-1.0-py3-none-any.whl"
    (project / "dist").mkdir()
    (project / wheel).write_text("")
    result = run(["test", "--wheel"], project, docker_env(tmp_path, log, statuses=[0, 1]))
    call = wheel_test_call(project, "linux/x86_64", "python:3.11", script_body(wheel, None))
    assert read_log(log) == [VERSION, call]
    assert result.returncode == 1
    assert result.stdout == f"Testing wheel {wheel} on python:3.11...\nfake docker run 2\n"
    assert result.stderr == ("fake docker run 2 failed\n"
                             f"Command '{' '.join(call)}' returned non-zero exit status 1.\n")


def test_wheel_test_failing_emulator_step(project, tmp_path, log):
    (project / "dist").mkdir()
    (project / "dist" / "pkg-1.0-py3-none-any.whl").write_text("")
    result = run(["test", "--wheel", "--arch", "aarch64"], project,
                 docker_env(tmp_path, log, statuses=[0, 1]))
    assert read_log(log) == [VERSION, EMULATOR]
    assert result.returncode == 1
    assert "Testing wheel" not in result.stdout
    assert "Wheel tests passed" not in result.stdout


@pytest.mark.parametrize("with_docker", [False, True])
def test_wheel_test_without_docker(project, tmp_path, log, with_docker):
    # No wheel either: the docker check comes before the search.
    env = docker_env(tmp_path, log, statuses=[1], with_docker=with_docker)
    result = run(["test", "--wheel"], project, env)
    assert result.returncode == 1
    assert result.stdout == ""
    assert result.stderr == "Error: Docker is not available\n"
    assert read_log(log) == ([VERSION] if with_docker else [])
