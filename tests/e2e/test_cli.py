"""The command line as a user meets it: version, help, usage errors and --directory."""

import os
import signal
import subprocess

import pytest

from conftest import DORVY, SETTINGS, run

VERSION = SETTINGS["DORVY_VERSION"] or "dev"


def test_version_alone_and_before_a_command(project, env):
    for args in (["--version"], ["--version", "clean"], ["-C", "nowhere", "--version", "init"]):
        result = run(args, project, env)
        assert (result.returncode, result.stdout, result.stderr) == (0, f"dorvy {VERSION}\n", "")


@pytest.mark.parametrize("args", [
    ["--help"], ["-h"], ["requirements", "-h"], ["test", "--help"], ["build", "-h"],
    ["clean", "-h"], ["lint", "-h"], ["status", "-h"], ["init", "-h"], ["config-diff", "-h"],
])
def test_help_on_every_level(project, env, args):
    result = run(args, project, env)
    assert result.returncode == 0
    assert result.stderr == ""
    assert result.stdout.count("usage: dorvy") == 1


COMMANDS = [
    ("requirements", "Create .venv and install dependencies"),
    ("test", "Run tests (default: all tests in tests/)"),
    ("build", "Build wheel and source distribution"),
    ("clean", "Remove build artifacts"),
    ("lint", "Run linting"),
    ("status", "Output status information"),
    ("config-diff", "Compare project's pyproject.toml against template"),
    ("init", "Initialize a new project"),
]


def test_top_level_help_lists_every_command_with_its_text(project, env):
    out = run(["--help"], project, env).stdout
    assert "A Python module to replace Makefile workflows." in out
    assert "Change to DIRECTORY before doing anything" in out
    rows = []
    for word, text in COMMANDS:
        rows += [i for i, line in enumerate(out.splitlines())
                 if line.split()[:1] == [word] and text in line]
    assert rows == sorted(rows) and len(rows) == len(COMMANDS), out
    words = ",".join(word for word, _ in COMMANDS)
    assert f"{{{words}}} ..." in out.splitlines()[2]
    directory_row = [line for line in out.splitlines() if "DIRECTORY before" in line]
    assert directory_row[0].split()[:2] == ["--directory,-C", "DIRECTORY"]


@pytest.mark.parametrize("args, shows", [
    (["--help", "status"], "top"), (["-h", "--version"], "top"), (["-C", ".", "-h", "bogus"], "top"),
    (["--version", "-h"], "version"), (["status", "--help"], "status"),
])
def test_first_of_help_and_version_before_the_command_ends_the_run(project, env, args, shows):
    expected = {"top": run(["-h"], project, env).stdout, "version": f"dorvy {VERSION}\n",
                "status": run(["status", "-h"], project, env).stdout}[shows]
    result = run(args, project, env)
    assert (result.returncode, result.stdout, result.stderr) == (0, expected, "")


@pytest.mark.parametrize("args, usage, error", [
    (["status", "a", "b", "c"], "usage: dorvy status ", "unrecognized arguments: a b c"),
    (["--bogus", "status"], "usage: dorvy [-h]", "unrecognized arguments: --bogus"),
    (["build", "--libc="], "usage: dorvy build ",
     "--libc: invalid choice: '' (choose from 'glibc', 'musl')"),
    (["lint", "--fix="], "usage: dorvy lint ", "fix was given a disallowed flag override"),
    (["bogus"], "usage: dorvy [-h]",
     "argument command: invalid choice: 'bogus' (choose from " +
     ", ".join(f"'{word}'" for word, _ in COMMANDS) + ")"),
])
def test_usage_error_names_the_level_and_the_words(project, env, args, usage, error):
    result = run(args, project, env)
    assert result.returncode == 2
    first, second = result.stderr.splitlines()
    assert first.startswith(usage)
    assert second == "dorvy: error: " + error


@pytest.mark.parametrize("args", [
    [], ["bogus"], ["--bogus", "status"], ["clean", "--version"], ["status", "-C", "."],
    ["clean", "x"], ["status", "x"], ["config-diff", "x"], ["test", "a", "b"],
    ["test", "--libc", "bionic"], ["build", "--libc", "musl2"], ["build", "--python"],
    ["lint", "--fix=1"], ["lint", "--fix="], ["build", "--wheel=true"], ["test", "--libc="],
    ["--directory="], ["clean", "--", "x"],
    ["init", "--description", "d", "--author-name", "a", "--author-email", "e", "--name=", "--x"],
])
def test_usage_errors(project, env, args):
    (project / "dist").mkdir()
    result = run(args, project, env)
    assert result.returncode == 2
    assert result.stdout == ""
    lines = result.stderr.splitlines()
    assert lines[0].startswith("usage: dorvy")
    assert lines[-1].startswith("dorvy: error: ")
    assert "Traceback" not in result.stderr and "CLI::" not in result.stderr
    assert list(project.iterdir()) == [project / "dist"]  # no handler ran



def test_arch_is_any_word(project, env):
    # Accepted by the parser; what happens next belongs to the command.
    result = run(["build", "--arch", "ppc64le", "--help"], project, env)
    assert result.returncode == 0


def test_missing_directory_is_the_system_message(project, env):
    (project / "dist").mkdir()
    result = run(["-C", "missing", "clean"], project, env)
    assert result.returncode == 1
    assert result.stdout == ""
    assert result.stderr == f"[Errno 2] No such file or directory: '{project / 'missing'}'\n"
    assert (project / "dist").is_dir()


def test_directory_that_is_a_file(project, env):
    (project / "afile").write_text("")
    result = run(["--directory", "afile", "clean"], project, env)
    assert result.returncode == 1
    assert "Not a directory" in result.stderr and "afile" in result.stderr


def test_directory_is_normalised_by_text_and_children_start_there(project, env):
    sub = project / "sub"
    (sub / "dist").mkdir(parents=True)
    (project / "dist").mkdir()
    # "elsewhere" does not exist: ".." removes it by text alone.
    result = run(["-C", "elsewhere/../sub", "clean"], project, env)
    assert result.returncode == 0, result.stderr
    assert not (sub / "dist").exists()
    assert (project / "dist").is_dir()


@pytest.mark.parametrize("option", [["-C", ""], ["-C="], ["--directory="], ["--directory", ""]])
def test_empty_directory_is_the_current_one(project, env, option):
    (project / "dist").mkdir()
    result = run([*option, "clean"], project, env)
    assert result.returncode == 0, result.stderr
    assert not (project / "dist").exists()


@pytest.mark.parametrize("args", [["--version"], ["-h"], ["status", "--help"], ["clean"]])
def test_output_that_cannot_be_written_fails_the_run(project, env, args):
    with open("/dev/full", "w") as full:
        result = subprocess.run([str(DORVY), *args], cwd=project, env=env, stdout=full,
                                stderr=subprocess.PIPE, text=True, timeout=60)
    assert result.returncode == 1
    assert result.stderr == "Cannot write to standard output: No space left on device\n"


def test_error_output_that_cannot_be_written_fails_the_run(project, env):
    with open("/dev/full", "w") as full:
        result = subprocess.run([str(DORVY), "--version"], cwd=project, env=env, stdout=full,
                                stderr=full, timeout=60)
        assert result.returncode == 1
        usage = subprocess.run([str(DORVY), "bogus"], cwd=project, env=env, stderr=full,
                               timeout=60)
        assert usage.returncode == 1


@pytest.mark.parametrize("sigpipe, status", [(signal.SIG_DFL, -signal.SIGPIPE),
                                             (signal.SIG_IGN, 1)])
def test_a_closed_pipe_ends_the_run_quietly(project, env, sigpipe, status):
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        result = subprocess.run([str(DORVY), "-h"], cwd=project, env=env, stdout=write_end,
                                stderr=subprocess.PIPE, text=True, timeout=60,
                                preexec_fn=lambda: signal.signal(signal.SIGPIPE, sigpipe))
    finally:
        os.close(write_end)
    assert (result.returncode, result.stderr) == (status, "")
