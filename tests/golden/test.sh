
set -e
cd /src
owner=$(stat -c '%u:%g' .)
hand_back() {
  status=$?
  if [ "${owner%%:*}" != 0 ]; then
    set -f
    set -- $(awk 'index($5, "/src/") == 1 { gsub(/\\[0-7][0-7][0-7]|[[*?]/, "?", $5); print "-path", $5, "-prune", "-o" }' /proc/self/mountinfo)
    find /src -xdev "$@" -user 0 -exec chown -h "$owner" {} + || status=1
  fi
  exit "$status"
}
trap hand_back EXIT
@SETUP@
pip install --root-user-action=ignore "@WHEEL@"[test]
git config --global user.email '@EMAIL@'
git config --global user.name "Test Runner"
git config --global init.defaultBranch trunk
mkdir -p /tmp/test
cd /tmp/test;
cp -r /src/tests .
python -m pytest -vv tests
