#!/usr/bin/env bash
# Installs what building and testing need, builds with warnings as errors and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test
bash scripts/build.sh -DLUMADEX_WERROR=ON -DLUMADEX_BUILD_TESTS=ON
cd build
ctest --output-on-failure -j"$(nproc 2>/dev/null || echo 2)" --timeout 600
bash ../scripts/test-windows.sh
