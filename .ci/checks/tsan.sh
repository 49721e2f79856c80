#!/usr/bin/env bash
# ThreadSanitizer: builds the tests that drive the module from many threads
# (the 16-thread stress test, the locked stack, the semaphores, the stream's
# shared references, code pages registered again while other threads convert
# and read text through them, the trace, the PNG writer's parallel bands) with the
# `tsan` preset and runs them. Any reported data race, lock-order inversion
# or failed test fails the check.
set -euo pipefail
cd "$(dirname "$0")/../.."

candidates=(test_cphandle test_reliability_stress test_cpstack test_sembase test_xiobase test_xiounc test_uncbase test_cptrace test_tga_png)
targets=()
paths=()
for t in "${candidates[@]}"; do
  for dir in tests tests/reliability; do
    if [ -e "$dir/$t.cpp" ]; then
      targets+=("$t")
      paths+=("build/tsan/$dir/$t")
    fi
  done
done

# clang links no sanitizer runtime into shared libraries, so the module
# itself (built beside the tests, linked with --no-undefined) takes the
# shared runtime; the tests link the static library and the static runtime.
cmake --preset tsan -DCMAKE_SHARED_LINKER_FLAGS=-shared-libsan >/dev/null
cmake --build --preset tsan --target "${targets[@]}"

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
# The program built here cannot load the module built here (the module takes
# the shared runtime, the program the static one), so the PNG tests that run
# the program stay with the other builds.
export GTEST_FILTER="-PngProgram.*"
failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  echo "== tsan: $t"
  start=$(date +%s)
  if ! timeout 900 "${paths[$i]}" --gtest_brief=1; then
    echo "tsan: $t FAILED"
    failed=1
  fi
  echo "   ($(( $(date +%s) - start ))s)"
done
exit $failed
