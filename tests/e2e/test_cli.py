"""The command line as a user meets it: version, help, usage errors and --directory."""

import os

import pytest

from conftest import SETTINGS, run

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


def test_top_level_help_lists_every_command_with_its_text(project, env):
    out = run(["--help"], project, env).stdout
    assert "A Python module to replace Makefile workflows." in out
    assert "Change to DIRECTORY before doing anything" in out
    for word, text in [
        ("requirements", "Create .venv and install dependencies"),
        ("test", "Run tests (default: all tests in tests/)"),
        ("build", "Build wheel and source distribution"),
        ("clean", "Remove build artifacts"),
        ("lint", "Run linting"),
        ("status", "Output status information"),
        ("init", "Initialize a new project"),
        ("config-diff", "Compare project's pyproject.toml against template"),
    ]:
        assert any(line.split()[:1] == [word] and text in line for line in out.splitlines()), word


@pytest.mark.parametrize("args", [
    [], ["bogus"], ["--bogus", "status"], ["clean", "--version"], ["status", "-C", "."],
    ["clean", "x"], ["status", "x"], ["config-diff", "x"], ["test", "a", "b"],
    ["test", "--libc", "bionic"], ["build", "--libc", "musl2"], ["build", "--python"],
    ["lint", "--fix=1"],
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
    assert (project / "dist").is_dir()  # no handler ran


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


def test_empty_directory_is_the_current_one(project, env):
    (project / "dist").mkdir()
    result = run(["-C", "", "clean"], project, env)
    assert result.returncode == 0, result.stderr
    assert not (project / "dist").exists()
