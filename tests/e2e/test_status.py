"""`dorvy status`: configuration first, then the environment, then one line per finding.

The environment is a fake .venv whose python and pip only log their calls, and docker is the
recording fake (or absent); PATH holds nothing else, so no real client is ever asked.
"""

import pytest

from conftest import (CONSTRUCTION, CONSTRUCTION_LINES, VERSION, FakeVenv, docker_env, read_log,
                      run)


def write_project(project, text):
    (project / "pyproject.toml").write_text(text)


@pytest.mark.parametrize("project_table,shown", [
    ('name = "demo"\nversion = "1.2.3"\n', "demo-1.2.3"),
    ('version = "1.0"\n', "None-1.0"),
    ('name = "Odd Name"\nversion = "0.1.dev0"\n', "Odd Name-0.1.dev0"),
    # A name of another kind is shown in its TOML form.
    ('name = 5\nversion = "1.0"\n', "5-1.0"),
])
def test_status_reports_project_docker_and_venv(project, tmp_path, log, project_table, shown):
    write_project(project, "[project]\n" + project_table)
    fake = FakeVenv(project, log)
    result = run(["status"], project, docker_env(tmp_path, log))
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout == (CONSTRUCTION_LINES + f"Project: {shown}\nDocker: installed\n"
                             "Venv: installed\n")
    assert fake.calls() == CONSTRUCTION + [VERSION]


@pytest.mark.parametrize("with_docker,statuses", [(False, []), (True, [1]), (True, [127])])
def test_status_without_working_docker(project, tmp_path, log, with_docker, statuses):
    write_project(project, '[project]\nname = "demo"\nversion = "1.0"\n')
    fake = FakeVenv(project, log)
    env = docker_env(tmp_path, log, statuses=statuses, with_docker=with_docker)
    result = run(["status"], project, env)
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout == (CONSTRUCTION_LINES +
                             "Project: demo-1.0\nDocker: missing\nVenv: installed\n")
    assert fake.calls() == CONSTRUCTION + ([VERSION] if with_docker else [])


def test_status_without_pyproject_starts_nothing(project, tmp_path, log):
    FakeVenv(project, log)
    result = run(["status"], project, docker_env(tmp_path, log))
    assert result.returncode == 1
    assert result.stdout == ""
    assert result.stderr == "pyproject.toml not found\n"
    assert read_log(log) == []


def test_status_without_version_prints_no_line(project, tmp_path, log):
    write_project(project, '[project]\nname = "demo"\n')
    fake = FakeVenv(project, log)
    result = run(["status"], project, docker_env(tmp_path, log))
    assert result.returncode == 1
    # The environment was obtained before the configuration failed; no status line follows.
    assert result.stdout == CONSTRUCTION_LINES
    assert "version" in result.stderr
    assert fake.calls() == CONSTRUCTION


def test_status_does_not_create_a_missing_venv_when_configuration_fails(project, tmp_path, log):
    result = run(["status"], project, docker_env(tmp_path, log))
    assert result.returncode == 1
    assert not (project / ".venv").exists()
