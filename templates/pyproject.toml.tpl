[build-system]
# A licence given as an SPDX expression needs setuptools 77 or later.
requires = ["setuptools>=77", "wheel"]
build-backend = "setuptools.build_meta"

[project]
name = "{name}"
version = "0.1.0"
description = "{description}"
license = "{license_spdx}"
requires-python = "{python_version}"
authors = [
    {{ name = "{author_name}", email = "{author_email}" }},
]
dependencies = []

[project.optional-dependencies]
test = ["pytest"]

[tool.setuptools]
packages = ["{name}"]

[tool.pyright]
exclude = [".venv", "build", "dist", "wheelhouse"]

[tool.ruff]
exclude = [".venv", "build", "dist", "wheelhouse"]
