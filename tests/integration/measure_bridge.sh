#!/usr/bin/env bash
# Prints how long the main thread is held, and how much memory the program keeps, while a page
# posts eight 100 MiB bodies to the command bridge (ungranted, then granted).
# Usage: tests/integration/measure_bridge.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: measure_bridge.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
bash "$here/run_with_display.sh" "$build/tests/integration/shell_test" \
  --gtest_also_run_disabled_tests --gtest_filter='Pages/BridgeLoad.*' 2>&1 | grep -E '^\[ (figures|  FAILED|  PASSED)'
