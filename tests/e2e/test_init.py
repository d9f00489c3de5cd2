"""init: the skeleton of a new project, from options or prompts, never overwriting."""

import os
import tomllib

import pytest

from conftest import run, run_pty

ALL_OPTIONS = ["init", "--name", "demo", "--description", "A demo project",
               "--author-name", "Ann Example", "--author-email", "ann@example.com"]
PROMPTS = (b"Project name: Description: Author name: Author email: "
           b"License spdx identifier: ")


def tree(root):
    """Every entry below `root` with its content (files) or None (directories)."""
    entries = {}
    for path in sorted(root.rglob("*")):
        rel = str(path.relative_to(root))
        entries[rel] = path.read_bytes() if path.is_file() else None
    return entries


def test_all_options_write_the_skeleton(project, env):
    result = run(ALL_OPTIONS, project, env)
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")
    assert sorted(tree(project)) == [".github", ".github/workflows", ".github/workflows/build.yml",
                                     "demo", "demo/__init__.py", "pyproject.toml"]
    assert (project / "demo" / "__init__.py").read_bytes() == b""

    data = tomllib.loads((project / "pyproject.toml").read_text())
    assert data["project"]["name"] == "demo"
    assert data["project"]["description"] == "A demo project"
    # The licence has no option of its own: the e-mail given stands in for it.
    assert data["project"]["license"] == "ann@example.com"
    assert data["project"]["requires-python"] == ">=3.11"
    assert data["project"]["authors"] == [{"name": "Ann Example", "email": "ann@example.com"}]
    assert "pytest" in data["project"]["optional-dependencies"]["test"]
    assert data["build-system"]["build-backend"]

    workflow = (project / ".github" / "workflows" / "build.yml").read_text()
    assert "${{ matrix.python }}" in workflow
    assert "{{{{" not in workflow and "{project_name}" not in workflow
    assert "dorvy test" in workflow and "dorvy build --sdist" in workflow


def test_fresh_project_passes_config_diff(project, env):
    assert run(ALL_OPTIONS, project, env).returncode == 0
    result = run(["config-diff"], project, env)
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")


def test_missing_value_off_a_terminal(project, env):
    for args in (["init"], ALL_OPTIONS[:1] + ["--name", ""] + ALL_OPTIONS[3:],
                 ALL_OPTIONS[:-2]):  # no e-mail, hence no licence either
        result = run(args, project, env)
        assert result.returncode == 1, args
        assert result.stdout.startswith("usage: dorvy "), result.stdout
        assert result.stdout.count("\n") == 1 and result.stderr == ""
        assert "Project name" not in result.stdout
        assert tree(project) == {}


def test_prompts_on_a_terminal(project, env):
    out, err, status = run_pty(["init"], project, env,
                               answers=b"demo\n\nAnn\nann@example.com\nMIT\n")
    assert (out, err, status) == (PROMPTS, "", 0)
    data = tomllib.loads((project / "pyproject.toml").read_text())
    assert data["project"]["description"] == ""
    assert data["project"]["license"] == "MIT"
    assert run(["config-diff"], project, env).returncode == 0


@pytest.mark.parametrize("args", [
    ["--name", "", "--description", "d", "--author-name", "a", "--author-email", "e@x"],
    # Joined to an empty value, an option must not take the next word as its value.
    ["--name=", "--description=d", "--author-name=a", "--author-email=e@x"],
])
def test_terminal_asks_only_for_what_is_missing(project, env, args):
    args = ["init", *args]
    out, err, status = run_pty(args, project, env, answers=b"asked\n")
    assert (out, err, status) == (b"Project name: ", "", 0)
    assert (project / "asked" / "__init__.py").is_file()


def test_empty_name_at_the_prompt_fails_after_pyproject(project, env):
    out, err, status = run_pty(["init"], project, env, answers=b"\nd\na\ne@x\nMIT\n")
    assert status == 1
    assert err == "cannot create directory '': No such file or directory\n"
    assert sorted(tree(project)) == ["pyproject.toml"]


def test_end_of_input_at_a_prompt_writes_nothing(project, env):
    # A terminal in its usual line mode, where ^D at the start of a line ends the input.
    out, err, status = run_pty(["init"], project, env, answers=b"demo\nd\n\x04", timeout=30,
                               raw=False)
    assert status == 1
    assert out.startswith(b"Project name: Description: Author name: ")
    assert err == "end of input at the prompt 'Author name': nothing was written\n"
    assert tree(project) == {}


def test_existing_pyproject_is_left_alone(project, env):
    (project / "pyproject.toml").write_text("# mine\n")
    result = run(ALL_OPTIONS, project, env)
    assert (result.returncode, result.stderr) == (0, "")
    assert (project / "pyproject.toml").read_text() == "# mine\n"
    assert (project / "demo" / "__init__.py").is_file()
    assert (project / ".github" / "workflows" / "build.yml").is_file()


def test_second_run_changes_nothing(project, env):
    assert run(ALL_OPTIONS, project, env).returncode == 0
    (project / "demo" / "__init__.py").write_text("x = 1\n")
    before = tree(project)
    stats = {p: os.stat(project / p).st_mtime_ns for p in before}
    other_values = ALL_OPTIONS[:4] + ["Other", "--author-name", "Bob", "--author-email", "b@x"]
    result = run(other_values, project, env)
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")
    assert tree(project) == before
    assert {p: os.stat(project / p).st_mtime_ns for p in before} == stats


def test_name_with_a_slash_makes_nested_directories(project, env):
    args = ALL_OPTIONS[:2] + ["pkg/sub"] + ALL_OPTIONS[3:]
    result = run(args, project, env)
    assert (result.returncode, result.stderr) == (0, "")
    assert (project / "pkg" / "sub" / "__init__.py").read_bytes() == b""
    assert 'name = "pkg/sub"' in (project / "pyproject.toml").read_text()


def test_directory_option_chooses_where_to_write(tmp_path, env):
    target = tmp_path / "elsewhere"
    target.mkdir()
    result = run(["-C", str(target), *ALL_OPTIONS], tmp_path, env)
    assert result.returncode == 0
    assert (target / "pyproject.toml").is_file()
    assert not (tmp_path / "pyproject.toml").exists()
