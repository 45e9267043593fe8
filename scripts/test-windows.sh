#!/usr/bin/env bash
# Cross-builds the Windows layer and its tests with mingw-w64 and runs them under wine inside Xvfb,
# in a wine prefix of their own that is made afresh on every run. Before that, every Qt source of the
# program is compiled the way a Windows build sees it (syntax only: there is no Qt for Windows here),
# so that the code behind Q_OS_WIN / _WIN32 is compiled at least once.
#   scripts/test-windows.sh [build folder]     (default: build-win)
# Exits with the suite's status (failing too when a Qt source does not compile for Windows); the last
# line is "N passed, N failed".
set -uo pipefail
# Wine wants an absolute prefix: a build folder given relative to the caller's folder is made absolute first.
build=${1:+$(realpath -m "$1")}
cd "$(dirname "$0")/.."
root=$PWD
build=${build:-$root/build-win}
limit=${LUMADEX_WIN_TIMEOUT:-600}

bash scripts/install-deps.sh windows || exit 1

cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DLUMADEX_WERROR=ON -DLUMADEX_BUILD_TESTS=ON >/dev/null || exit 1
cmake --build "$build" -j2 --target win32_tests window_child || exit 1

# The Qt sources as a Windows build sees them: mingw-w64 against Debian's Qt headers, with the compile
# lines, ui_*.h and moc files of a Linux configuration of its own, of which only moc and uic run.
bash scripts/install-deps.sh run || exit 1
qtlinux="$build/qt-linux"
qt_status=0
cmake -S "$root" -B "$qtlinux" -DLUMADEX_WERROR=ON -DLUMADEX_BUILD_TESTS=OFF >/dev/null || exit 1
for target in lumadex_core_base lumadex_widgets lumadex_app Lumadex lumadex-cli; do
  info=$(find "$qtlinux" -path "*/CMakeFiles/${target}_autogen.dir/AutogenInfo.json" | head -1)
  # What the <target>_autogen rule runs, without building the libraries that rule waits for.
  if [ -z "$info" ] || ! (cd "$(dirname "$info")/../.." && cmake -E cmake_autogen "$info" RelWithDebInfo >/dev/null); then
    echo "win32-qt-syntax: moc and uic failed for $target" >&2
    qt_status=1
  fi
done
if [ "$qt_status" -eq 0 ]; then
  qtlog="$build/win32-qt-syntax.log"
  /usr/bin/python3 scripts/win32-qt-syntax.py "$qtlinux" >"$qtlog" 2>&1 || qt_status=1
  grep -v '^ok ' "$qtlog" || true
fi

# A fresh prefix and home each run: nothing of an earlier run (or of the user's own wine) is seen,
# and wine's desktop folders do not lead into the real home.
export WINEPREFIX="$build/wineprefix"
export HOME="$build/winehome"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEARCH=win64
rm -rf "$WINEPREFIX" "$HOME"
mkdir -p "$HOME"

log="$build/win32_tests.log"
status=0
timeout --kill-after=10 "$limit" xvfb-run -a sh -c '
  wineboot -i >/dev/null 2>&1 && wineserver -w || exit 125
  wine "$0" >"$1" 2>&1
  rc=$?
  wineserver -k
  exit $rc
' "$build/tests-win32/win32_tests.exe" "$log" || status=$?
wineserver -k 2>/dev/null || true

# Wine's own chatter on stderr ("Read access denied for device ...") is left out.
grep -v -e 'Read access denied for device' -e 'syswow64' "$log" || true

summary=$(grep -E '^\[doctest\] test cases:' "$log" | tail -1)
if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
  echo "win32_tests: no result within ${limit} s" >&2
elif [ "$status" -eq 125 ]; then
  echo "win32_tests: the wine prefix could not be made" >&2
fi
passed=$(sed -nE 's/.*\| *([0-9]+) passed.*/\1/p' <<<"$summary")
failed=$(sed -nE 's/.*\| *([0-9]+) failed.*/\1/p' <<<"$summary")
if [ -z "$passed" ]; then
  passed=0
  failed=$([ "$status" -eq 0 ] && echo 0 || echo 1)
fi
if [ "$qt_status" -ne 0 ]; then
  echo "Qt sources: some do not compile for Windows (see above)" >&2
  [ "$status" -ne 0 ] || status=1
fi
echo "${passed} passed, ${failed} failed"
exit "$status"
