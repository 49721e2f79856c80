#!/usr/bin/env bash
# Fuzzing: builds the libFuzzer targets (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, the `fuzz` preset) and runs each of them for a
# bounded time (IFFTGA_FUZZ_SECONDS, default 50 per target). Any crash,
# failed check, sanitizer report or leak fails the check; fuzz/run.sh prints
# the crashing input's path and a summary of executions per target.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds="${IFFTGA_FUZZ_SECONDS:-50}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzz_all
bash fuzz/run.sh build/fuzz "$seconds"
