# Continuous integration for {project_name}: lint and test on every push and pull request,
# then build the source distribution and the wheels with dorvy.
name: build

on:
  push:
    branches: [main]
    tags: ["v*"]
  pull_request:

jobs:
  lint:
    runs-on: ubuntu-latest
    steps:
      - uses: actions/checkout@v4
      - uses: actions/setup-python@v5
        with:
          python-version: "3.11"
      - name: Install dorvy
        run: python -m pip install dorvy
      - name: Lint
        run: dorvy lint

  test:
    runs-on: ubuntu-latest
    strategy:
      fail-fast: false
      matrix:
        python: ["3.11", "3.12", "3.13"]
    steps:
      - uses: actions/checkout@v4
      - uses: actions/setup-python@v5
        with:
          python-version: ${{{{ matrix.python }}}}
      - name: Install dorvy
        run: python -m pip install dorvy
      - name: Test
        run: dorvy test

  sdist:
    needs: [lint, test]
    runs-on: ubuntu-latest
    steps:
      - uses: actions/checkout@v4
      - uses: actions/setup-python@v5
        with:
          python-version: "3.11"
      - name: Install dorvy
        run: python -m pip install dorvy
      - name: Build the source distribution
        run: dorvy build --sdist
      - uses: actions/upload-artifact@v4
        with:
          name: sdist
          path: dist/*.tar.gz

  wheels:
    needs: [lint, test]
    runs-on: ubuntu-latest
    strategy:
      fail-fast: false
      matrix:
        libc: [glibc, musl]
        python: ["3.11", "3.12", "3.13"]
    steps:
      - uses: actions/checkout@v4
      - uses: actions/setup-python@v5
        with:
          python-version: "3.11"
      - name: Install dorvy
        run: python -m pip install dorvy
      - name: Build the wheel
        run: dorvy build --native-wheel --libc ${{{{ matrix.libc }}}} --python ${{{{ matrix.python }}}}
      - name: Test the wheel
        run: dorvy test --wheel --libc ${{{{ matrix.libc }}}} --python ${{{{ matrix.python }}}}
      - uses: actions/upload-artifact@v4
        with:
          name: wheel-${{{{ matrix.libc }}}}-${{{{ matrix.python }}}}
          path: dist/*.whl
