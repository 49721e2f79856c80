#!/usr/bin/env bash
# The generic filter header on a 32-bit build: every field at the filter
# interface's offset (compile-time checks; needs g++-multilib).
set -euo pipefail
cd "$(dirname "$0")/../.."
gcc -m32 -std=c11 -pedantic -Wall -Wextra -Werror -Iinclude -c tests/host/ifftga_layout.c -o /dev/null
echo "32-bit layout of the generic filter header: ok"
