#!/bin/sh
# Runs the Python package's tests with the given interpreter against a build
# tree (the CTest test python_pytest):
#   run-pytest.sh PYTHON BUILD_DIR SOURCE_DIR TGA TESTDATA
# Exit 77 (skipped) with the reason as the last line when the interpreter
# lacks NumPy, Pillow or pytest.
set -eu
python=$1 build=$2 source=$3 tga=$4 testdata=$5
for m in numpy:python3-numpy PIL:python3-pil pytest:python3-pytest; do
  if ! "$python" -c "import ${m%%:*}" 2>/dev/null; then
    echo "skipped: $python has no ${m%%:*} (Debian ${m#*:}; scripts/install-deps test)"
    exit 77
  fi
done
cd "$source/python/tests"
export LD_LIBRARY_PATH="$build${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
export PYTHONPATH="$source/python${PYTHONPATH:+:$PYTHONPATH}"
export IFFTGA_TGA="$tga" IFFTGA_TESTDATA="$testdata" PYTHONDONTWRITEBYTECODE=1
unset IFFTGA_LIBRARY
exec "$python" -m pytest -q -rs -p no:cacheprovider .
