#!/bin/sh
# Installs the build with `cmake --install` into a fresh prefix and the
# package with pip into a fresh virtual environment (system site packages,
# no index, no network), then reads a file through the installed package,
# which must find the installed module (the CTest test python_install):
#   install-test.sh PYTHON BUILD_DIR SOURCE_DIR WORK_DIR
# Exit 77 (skipped) with the reason as the last line when the interpreter
# lacks venv, pip or NumPy.
set -eu
python=$1 build=$2 source=$3 work=$4
skip() { echo "skipped: $*"; exit 77; }
"$python" -c "import numpy" 2>/dev/null || skip "$python has no numpy (Debian python3-numpy)"
"$python" -c "import ensurepip, venv" 2>/dev/null || skip "$python has no venv (Debian python3-venv)"

rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
"$python" -m venv --system-site-packages "$work/venv"
# A copy of the package, so that nothing is written into the source tree.
cp -R "$source/python" "$work/src"
rm -rf "$work/src/tests"
# No index and a proxy that answers nothing: the install must not need the network.
http_proxy=http://127.0.0.1:9 https_proxy=http://127.0.0.1:9 PIP_NO_INDEX=1 \
  PIP_DISABLE_PIP_VERSION_CHECK=1 "$work/venv/bin/pip" install -q --no-index "$work/src"
rm -rf "$work/src"

cd "$work"
unset LD_LIBRARY_PATH IFFTGA_LIBRARY PYTHONPATH
check='
import os, sys, ifftga
root = sys.argv[1]
assert ifftga.__file__.startswith(sys.prefix), ifftga.__file__
pixels, info = ifftga.read(sys.argv[2])
assert pixels.ndim == 3 and info["header"]["width"] == pixels.shape[1]
print(ifftga.library_path)
'
sample="$source/samples/sample.tga"
# The installed module, found beside the installed program on PATH unless
# the dynamic linker knows another one.
found=$(PATH="$work/prefix/bin:$PATH" "$work/venv/bin/python" -c "$check" "$work/prefix" "$sample")
linker=$("$work/venv/bin/python" -c 'import ctypes
try:
    ctypes.CDLL("libifftga.so.1"); print("yes")
except OSError:
    print("no")')
case $linker:$found in
  yes:*|no:"$work/prefix/"*) ;;
  *) echo "the installed package loaded $found, not the module in $work/prefix" >&2; exit 1 ;;
esac
# A build tree on LD_LIBRARY_PATH.
found=$(LD_LIBRARY_PATH="$build" "$work/venv/bin/python" -c "$check" "$build" "$sample")
case $found in
  "$build/"*) ;;
  *) echo "with LD_LIBRARY_PATH=$build the package loaded $found" >&2; exit 1 ;;
esac
echo "installed package: module $found"
