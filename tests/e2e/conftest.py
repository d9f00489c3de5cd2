"""Shared fixtures: the built dorvy, a scratch project directory, a controlled environment, the
recording fakes and their log, and runs of dorvy on pipes or on a pseudo-terminal."""

import os
import pathlib
import pty
import select
import shlex
import subprocess
import sys
import termios
import time
import tty

import pytest

DORVY = pathlib.Path(os.environ.get("DORVY_BIN", "")).resolve()
# The settings compiled into DORVY, handed on by CTest; the defaults are those of a plain build.
SETTINGS = {
    "DORVY_VERSION": os.environ.get("DORVY_VERSION", ""),
    "BUILD_IMAGE_REGISTRY": os.environ.get("BUILD_IMAGE_REGISTRY", "quay.io"),
    "EMULATOR_IMAGE": os.environ.get("EMULATOR_IMAGE", "tonistiigi/binfmt"),
    "TEST_GIT_EMAIL": os.environ.get("TEST_GIT_EMAIL", "test-runner@example.com"),
}
FIXTURES = pathlib.Path(__file__).parent / "fixtures"
# The stand-ins for programs that dorvy runs, shared with the real-container image build.
FAKES = pathlib.Path(__file__).resolve().parent.parent / "fakes"
SYSTEM_PYTHON = "/usr/bin/python3"


def make_env(tmp_path: pathlib.Path, extra_path=(), **overrides) -> dict:
    """An environment that depends on nothing of the developer's own: Debian's python3 as
    `python`, dorvy itself on PATH, pip offline."""
    bindir = tmp_path / "_bin"
    bindir.mkdir(exist_ok=True)
    for name, target in (("python", SYSTEM_PYTHON), ("python3", SYSTEM_PYTHON), ("dorvy", DORVY)):
        link = bindir / name
        if not link.exists():
            link.symlink_to(target)
    env = {
        "PATH": os.pathsep.join([*map(str, extra_path), str(bindir), "/usr/bin", "/bin"]),
        "HOME": str(tmp_path / "_home"),
        "LANG": "C.UTF-8",
        "PIP_NO_INDEX": "1",
        "PIP_FIND_LINKS": "/usr/share/python-wheels",
        "PIP_DISABLE_PIP_VERSION_CHECK": "1",
        "PYTHONDONTWRITEBYTECODE": "1",
    }
    env.update(overrides)
    return {k: v for k, v in env.items() if v is not None}


@pytest.fixture
def project(tmp_path):
    """An empty project directory."""
    path = tmp_path / "project"
    path.mkdir()
    return path


@pytest.fixture
def env(tmp_path):
    return make_env(tmp_path)


def run(args, cwd, env, stdin=subprocess.DEVNULL, timeout=600, **kwargs):
    """Runs dorvy with `args`; returns the CompletedProcess with text outputs."""
    return subprocess.run([str(DORVY), *args], cwd=cwd, env=env, stdin=stdin,
                          capture_output=True, text=True, timeout=timeout, **kwargs)


def read_terminal(master: int, timeout: float, each_turn=lambda: None) -> bytes:
    """Reads what is written to a pseudo-terminal until its other side is closed, calling
    `each_turn` between reads; TimeoutError when that takes longer than `timeout` seconds."""
    out = b""
    deadline = time.monotonic() + timeout
    while True:
        each_turn()
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise TimeoutError("dorvy did not finish")
        ready, _, _ = select.select([master], [], [], min(remaining, 0.05))
        if not ready:
            continue
        try:
            chunk = os.read(master, 65536)
        except OSError:  # EIO: the terminal's other side is closed
            break
        if not chunk:
            break
        out += chunk
    return out


def run_pty(args, cwd, env, answers: bytes = b"", timeout=600, raw=True):
    """Runs dorvy with standard input and output on a pseudo-terminal (standard error stays a
    pipe). Returns (bytes written to the terminal, stderr text, exit status).

    In raw mode the bytes arrive as written (a line feed is not turned into a carriage return
    and a line feed). Otherwise the terminal keeps its usual line mode, where ^D at the start of
    a line ends the input; only the echo of the answers is off, so the bytes read are dorvy's."""
    master, slave = pty.openpty()
    if raw:
        tty.setraw(slave)
    else:
        attrs = termios.tcgetattr(slave)
        attrs[3] &= ~termios.ECHO
        termios.tcsetattr(slave, termios.TCSANOW, attrs)
    proc = subprocess.Popen([str(DORVY), *args], cwd=cwd, env=env, stdin=slave, stdout=slave,
                            stderr=subprocess.PIPE, close_fds=True)
    os.close(slave)
    if answers:
        os.write(master, answers)
    try:
        out = read_terminal(master, timeout)
    except TimeoutError:
        proc.kill()
        proc.wait()
        raise
    err = proc.stderr.read().decode()
    status = proc.wait(timeout=timeout)
    os.close(master)
    return out, err, status


# --- Recording fakes ---------------------------------------------------------------------------
# Every call of a recording fake appends one record to a log: the number of fields, then the
# program as it was started and each argument, every field followed by a NUL byte, so that
# arguments with line breaks survive whole. tests/fakes/docker writes the same records, so the
# calls of all fakes of one test can share one log, in the order they were made.

VERSION = ["docker", "--version"]
# What constructing the environment runs when .venv exists, and what it prints off a terminal.
CONSTRUCTION = [["python", "-um", "ensurepip"], ["pip", "install", "--upgrade", "pip"]]
CONSTRUCTION_LINES = "Ensuring pip is installed...\nUpgrading pip...\n"


@pytest.fixture
def log(tmp_path):
    return tmp_path / "calls.log"


def write_recording_fake(path: pathlib.Path, log: pathlib.Path, then: str = ""):
    """Makes `path` an executable that records each call in `log`, then runs the shell text
    `then` (which sees the call's arguments) and exits 0 unless `then` exits first."""
    path.write_text("#!/bin/sh\n"
                    f"printf '%s\\0' \"$(($# + 1))\" \"$0\" \"$@\" >> {shlex.quote(str(log))}\n"
                    f"{then}exit 0\n")
    path.chmod(0o755)


def read_log(log: pathlib.Path):
    """The calls recorded in `log`, in order: each a list [program, *args]."""
    if not log.exists():
        return []
    fields = log.read_bytes().split(b"\0")
    calls, index = [], 0
    while index < len(fields) and fields[index]:
        count = int(fields[index])
        calls.append([os.fsdecode(f) for f in fields[index + 1:index + 1 + count]])
        index += 1 + count
    return calls


class FakeVenv:
    """A .venv in `project` whose python and pip are recording fakes writing to `log`."""

    def __init__(self, project: pathlib.Path, log: pathlib.Path, then: str = ""):
        self.bindir = project.resolve() / ".venv" / "bin"
        self.log = log
        self.bindir.mkdir(parents=True)
        for program in ("python", "pip"):
            write_recording_fake(self.bindir / program, log, then)

    def calls(self):
        """The calls of `log`, in order. The environment's own programs, which dorvy starts by
        their absolute paths, are named by their base names; any other program as started."""
        prefix = f"{self.bindir}/"
        return [[program.removeprefix(prefix), *args] for program, *args in read_log(self.log)]


def docker_env(tmp_path, log, statuses=(), with_docker=True):
    """The controlled environment with the recording fake docker first on PATH (none at all
    without `with_docker`). `statuses` are the exit statuses of its calls, in order."""
    env = make_env(tmp_path, FAKE_DOCKER_LOG=str(log),
                   FAKE_DOCKER_STATUS=",".join(map(str, statuses)))
    path = [str(tmp_path / "_bin")]
    if with_docker:
        # The fake docker alone: the other stand-ins of tests/fakes stay off PATH.
        fakes = tmp_path / "_fakes"
        fakes.mkdir(exist_ok=True)
        if not (fakes / "docker").exists():
            (fakes / "docker").symlink_to(FAKES / "docker")
        path.insert(0, str(fakes))
    env["PATH"] = os.pathsep.join(path)
    return env
