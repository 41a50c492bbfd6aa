#!/usr/bin/env bash
# Prints what the identify road stores for the shared test photos and generated 24 MP and
# 2048x1365 ones against a full-size decode of the same bytes: per box the focus score (full,
# road, change), focus label and top species; per photo the largest level difference of the
# identify and folder roads' thumbnails (one table per photo: each photo is a case of its own).
# Re-run it after touching decoding or resampling.
# Usage: bench/focus_scale_table.sh [BUILD_DIR]   (a test build: `make build`)
set -euo pipefail
dir=${1:-build}
"$dir/bin/s7_tests" --gtest_filter='*IdentifyFocusScale.*' 2>/dev/null |
    grep -E ' \| |^\[  (PASSED|FAILED) ' || true
