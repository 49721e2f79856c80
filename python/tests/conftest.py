"""Shared fixtures: the conformance set, the command-line program and its
PAM output, which the tests take as the reference for pixels and alpha."""

import os
import pathlib
import shutil
import subprocess

import numpy as np
import pytest

HERE = pathlib.Path(__file__).resolve().parent
REPO = HERE.parent.parent


def conformance_dir():
    d = pathlib.Path(os.environ.get("IFFTGA_TESTDATA", REPO.parent / "shared" / "testdata"))
    return d / "tga" if (d / "tga").is_dir() else d


def conformance_files():
    d = conformance_dir()
    return sorted(d.glob("*.tga")) if d.is_dir() else []


def tga_program():
    explicit = os.environ.get("IFFTGA_TGA")
    if explicit:
        return explicit if os.access(explicit, os.X_OK) else None
    built = REPO / "build" / "default" / "tools" / "tga"
    if built.is_file():
        return str(built)
    return shutil.which("tga")


@pytest.fixture(scope="session")
def tga():
    prog = tga_program()
    if prog is None:
        pytest.skip("the program tga is not built (set IFFTGA_TGA)")
    return prog


@pytest.fixture(scope="session")
def conformance():
    files = conformance_files()
    if not files:
        pytest.skip("conformance set not found at %s (set IFFTGA_TESTDATA)" % conformance_dir())
    return files


def read_pam(path):
    """H x W x C uint8 array of a PAM file (the program's output)."""
    data = pathlib.Path(path).read_bytes()
    end = data.index(b"ENDHDR\n") + len(b"ENDHDR\n")
    fields = {}
    for line in data[:end].decode("ascii").splitlines()[1:-1]:
        key, _, value = line.partition(" ")
        fields[key] = value
    w, h, depth = int(fields["WIDTH"]), int(fields["HEIGHT"]), int(fields["DEPTH"])
    assert fields["MAXVAL"] == "255"
    return np.frombuffer(data[end:end + w * h * depth], dtype=np.uint8).reshape(h, w, depth), fields["TUPLTYPE"]


def program_pixels(tga, src, tmp_path):
    """What `tga convert SRC x.pam` gives: (array, tupltype)."""
    out = tmp_path / (pathlib.Path(src).stem + ".pam")
    proc = subprocess.run([tga, "convert", "--force", str(src), str(out)], capture_output=True, text=True)
    assert proc.returncode == 0, proc.stderr
    return read_pam(out)


def have(program):
    return shutil.which(program) is not None
