
set -e
manylinux-interpreters ensure "@TAG@"
PATH="/opt/python/@TAG@/bin:$PATH"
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
rm -rf build/
python -m pip install --upgrade build
python -m build --wheel 
auditwheel repair dist/*_@ARCH@.whl
rm -f dist/*_@ARCH@.whl
mv wheelhouse/* dist/
rm -rf wheelhouse/
