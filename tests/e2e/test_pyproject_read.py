"""Reading pyproject.toml: whatever the file is or holds, a command that reads it ends with one
line on standard error and status 1, never a crash, a hang or memory filled up."""

import os
import resource

import pytest

from conftest import run

DEEP = "nested more than 256 levels deep (dotted keys, arrays and inline tables)"


def regular(text):
    def make(path):
        path.write_bytes(text.encode())
    return make


def fifo(path):
    os.mkfifo(path)


def zero_device(path):
    path.symlink_to("/dev/zero")


def large(path):
    with open(path, "wb") as file:
        file.truncate(17 << 20)


def limit_memory():
    resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))


@pytest.mark.parametrize("make,message", [
    (fifo, "cannot read {path}: not a regular file"),
    (zero_device, "cannot read {path}: not a regular file"),
    (large, "cannot read {path}: larger than 16 MiB"),
    (regular("[project]\nx = []\n[[project.x.y]]\n"),
     "{path}:3:17: Error while parsing table header: cannot redefine existing array "
     "'project.x.y' as array-of-tables"),
    (regular("a" + ".a" * 10_000 + " = 1\n"), "{path}:1:513: " + DEEP),
    (regular("a = " + "[" * 6000 + "]" * 6000 + "\n"), "{path}:1:261: " + DEEP),
    (regular("a = " + "{a = " * 3200 + "1" + "}" * 3200 + "\n"), "{path}:1:1281: " + DEEP),
])
def test_unreadable_pyproject_is_one_line_and_status_1(project, env, make, message):
    path = project / "pyproject.toml"
    make(path)
    # The memory limit shows that nothing is read without bound; the timeout, that nothing blocks.
    result = run(["status"], project, env, timeout=60, preexec_fn=limit_memory)
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr == message.format(path=path) + "\n"
