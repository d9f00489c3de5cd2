"""Shared fixtures: the built dorvy, a scratch project directory, a controlled environment."""

import os
import pathlib
import pty
import select
import subprocess
import sys
import termios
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
    out = b""
    while True:
        ready, _, _ = select.select([master], [], [], timeout)
        if not ready:
            proc.kill()
            proc.wait()
            raise TimeoutError("dorvy did not finish")
        try:
            chunk = os.read(master, 65536)
        except OSError:  # EIO: the terminal's other side is closed
            break
        if not chunk:
            break
        out += chunk
    err = proc.stderr.read().decode()
    status = proc.wait(timeout=timeout)
    os.close(master)
    return out, err, status

