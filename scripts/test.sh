#!/usr/bin/env bash
# Installs what building and testing need, builds with warnings as errors and runs every test, then
# a short run of every fuzz harness.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test
bash scripts/build.sh -DLUMADEX_WERROR=ON -DLUMADEX_BUILD_TESTS=ON
cd build
ctest --output-on-failure -j"$(nproc 2>/dev/null || echo 2)" --timeout 600
bash ../scripts/test-windows.sh
# Every fuzz harness for a few seconds from the fixtures, with a fixed seed so that a failure repeats:
# a reader that crashes on a slightly damaged fixture is caught here. The sanitizer build of
# build-fuzz/ (8 minutes from scratch) and the runs (9 minutes) add at most 17 minutes on two cores.
FUZZ_OPTIONS=-seed=1 bash ../scripts/fuzz.sh 15
# A search over the fixtures with real workers, the CLI and the workers built with the sanitizers in
# build-fuzz/ as well (most of their objects are the harnesses' own); two runs, under a minute.
bash ../scripts/sanitize-search.sh
