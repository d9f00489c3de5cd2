"""SIGINT, SIGTERM and SIGHUP while a step runs: the child gets the signal and ends first, then
dorvy ends with 128 + the signal, its progress lines flushed or its spinner line erased."""

import os
import pathlib
import pty
import shlex
import signal
import subprocess
import time

import pytest

from conftest import CONSTRUCTION, CONSTRUCTION_LINES, DORVY, FakeVenv, read_terminal

# What the environment's python and pip do after recording the call: quick, but the project's
# install waits to be interrupted, notes each signal it gets, then that it ended.
THEN = """on() {{ echo "$1" >> {notes}; kill $pid 2>/dev/null; sleep 0.3; echo ended >> {notes}; exit 1; }}
trap 'on INT' INT; trap 'on TERM' TERM; trap 'on HUP' HUP
if [ "$1 $2" = "install --quiet" ]; then
  touch {started}
  sleep 20 & pid=$!
  wait $pid
fi
"""
INSTALL = [["pip", "install", "--quiet", "--editable", "."]]


@pytest.fixture
def stub_project(tmp_path, log):
    project = tmp_path / "project"
    project.mkdir()
    (project / "pyproject.toml").write_text('[project]\nname = "demo"\nversion = "1.0"\n')
    notes, started = tmp_path / "notes", tmp_path / "started"
    then = THEN.format(notes=shlex.quote(str(notes)), started=shlex.quote(str(started)))
    fake = FakeVenv(project, log, then)
    env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}
    return project, env, fake, notes, started


def wait_for_file(path: pathlib.Path, timeout=20.0):
    deadline = time.monotonic() + timeout
    while not path.exists():
        assert time.monotonic() < deadline, f"{path} never appeared"
        time.sleep(0.02)


@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP])
def test_signal_off_a_terminal_reaches_the_child_and_keeps_the_log(stub_project, signum):
    project, env, fake, notes, started = stub_project
    proc = subprocess.Popen([str(DORVY), "requirements"], cwd=project, env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    try:
        wait_for_file(started)
        proc.send_signal(signum)
        out, err = proc.communicate(timeout=20)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    assert proc.returncode == 128 + signum
    assert out == CONSTRUCTION_LINES + "Installing requirements...\n"
    assert err == ""
    assert fake.calls() == CONSTRUCTION + INSTALL
    # The child had ended before dorvy did.
    assert notes.read_text() == f"{signum.name[3:]}\nended\n"


def test_ctrl_c_on_a_terminal_erases_the_spinner_line(stub_project):
    project, env, fake, notes, started = stub_project
    pid, master = pty.fork()
    if pid == 0:
        # The child is the terminal's foreground group: Ctrl-C reaches dorvy and its children.
        os.chdir(project)
        os.execve(str(DORVY), [str(DORVY), "requirements"], env)
    sent = []

    def interrupt_once_started():
        if not sent and started.exists():
            os.write(master, b"\x03")
            sent.append(True)

    status = None
    try:
        out = read_terminal(master, 20, interrupt_once_started)
        _, status = os.waitpid(pid, 0)
    finally:
        os.close(master)
        if status is None:  # not reaped yet: the pid is still dorvy's
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
    assert os.waitstatus_to_exitcode(status) == 130
    # The spinner line is erased last.
    text = out.decode()
    erase = "\r" + " " * len("Installing requirements: [x]") + "\r"
    assert text.startswith("Ensuring pip is installed: [")
    assert text.endswith(erase), repr(text)
    # The signal from the terminal reached the child once: dorvy did not pass on a second one.
    assert notes.read_text() == "INT\nended\n"
    assert fake.calls() == CONSTRUCTION + INSTALL
