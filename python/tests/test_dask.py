"""The README's Dask example converts a small directory on a local
distributed cluster of two worker processes."""

import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

import ifftga
from conftest import REPO

pytest.importorskip("dask.bag", reason="Dask is not installed (Debian python3-dask)")
pytest.importorskip("dask.distributed", reason="Dask's distributed scheduler is not installed "
                                               "(Debian python3-distributed)")


def readme_example():
    text = (REPO / "README.md").read_text(encoding="utf-8")
    start = text.index("```python\n", text.index("(`tga2png.py`)")) + len("```python\n")
    return text[start:text.index("```", start)]


def test_readme_example_converts_a_directory(tmp_path):
    from PIL import Image
    script = tmp_path / "tga2png.py"
    script.write_text(readme_example(), encoding="utf-8")
    src, dst = tmp_path / "in", tmp_path / "out"
    src.mkdir()
    rng = np.random.default_rng(9)
    images = {
        "grey": rng.integers(0, 256, (12, 9), dtype=np.uint8)[:, :, None],
        "rgb": rng.integers(0, 256, (8, 15, 3), dtype=np.uint8),
        "rgba": rng.integers(0, 256, (10, 10, 4), dtype=np.uint8),
        "greyalpha": rng.integers(0, 256, (6, 7, 2), dtype=np.uint8),
    }
    for name, arr in images.items():
        ifftga.write(src / (name + ".tga"), arr, origin="top-left" if name == "rgb" else "bottom-left")
    (src / "ignored.png").write_bytes(b"")
    env = dict(os.environ)
    # The workers are processes of their own: they find the package and the
    # module the way this process did.
    env["PYTHONPATH"] = os.pathsep.join([str(pathlib.Path(ifftga.__file__).parent.parent)]
                                        + [p for p in env.get("PYTHONPATH", "").split(os.pathsep) if p])
    env.setdefault("IFFTGA_LIBRARY", ifftga.library_path)
    proc = subprocess.run([sys.executable, str(script), str(src), str(dst)], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=240)
    assert proc.returncode == 0, proc.stderr[-3000:]
    lines = sorted(proc.stdout.split("\n")[:-1])
    assert lines == ["grey.png none", "greyalpha.png alpha", "rgb.png none", "rgba.png alpha"]
    for name, arr in images.items():
        with Image.open(dst / (name + ".png")) as im:
            png = np.asarray(im)
        if name == "greyalpha":  # written as RGBA
            arr = arr[:, :, [0, 0, 0, 1]]
        np.testing.assert_array_equal(png.reshape(arr.shape), arr)
