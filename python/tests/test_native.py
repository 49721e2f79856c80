"""Finding the module, the trace's place, and calls from several threads."""

import os
import pathlib
import stat
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import ifftga

PACKAGE_ROOT = str(pathlib.Path(ifftga.__file__).resolve().parent.parent)


def run_python(code, env_changes, cwd):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("CPTRACE", "XDG_STATE_HOME"))}
    env.update({"PYTHONPATH": PACKAGE_ROOT, "IFFTGA_LIBRARY": ifftga.library_path})
    for key, value in env_changes.items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = value
    return subprocess.run([sys.executable, "-c", code], env=env, cwd=cwd, capture_output=True, text=True)


def test_a_missing_module_says_how_to_provide_it(tmp_path):
    proc = run_python("import ifftga", {"IFFTGA_LIBRARY": str(tmp_path / "libifftga.so.1")}, tmp_path)
    assert proc.returncode != 0
    assert "ImportError" in proc.stderr and "LD_LIBRARY_PATH" in proc.stderr and "cmake --install" in proc.stderr


def test_the_dynamic_linkers_search_finds_a_build_tree(tmp_path):
    build = str(pathlib.Path(ifftga.library_path).parent)
    proc = run_python("import ifftga; print(ifftga.library_path)",
                      {"IFFTGA_LIBRARY": None, "LD_LIBRARY_PATH": build}, tmp_path)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip().startswith(build + "/")


BAD_READ = """
import os, ifftga, numpy as np
# A colour map beyond the module's table: the open fails and leaves a record.
data = bytearray(ifftga.encode(np.zeros((4, 4), np.uint8), palette=np.zeros((3, 3), np.uint8)))
data[3:7] = (16380).to_bytes(2, "little") + (100).to_bytes(2, "little")
try:
    ifftga.read(bytes(data) + bytes(1000))
except ifftga.UnsupportedError:
    pass
print(os.environ.get("CPTRACEPATH", ""), os.environ.get("CPTRACE", ""))
"""


def test_the_trace_goes_to_the_users_state_directory(tmp_path):
    home = tmp_path / "home"
    home.mkdir()
    proc = run_python(BAD_READ, {"HOME": str(home)}, tmp_path)
    assert proc.returncode == 0, proc.stderr
    state = home / ".local" / "state" / "ifftga"
    assert proc.stdout.split() == [str(state)]
    assert stat.S_IMODE(state.stat().st_mode) == 0o700
    assert (state / "ifftga.trc").stat().st_size > 0
    xdg = tmp_path / "xdg"
    proc = run_python(BAD_READ, {"HOME": str(home), "XDG_STATE_HOME": str(xdg)}, tmp_path)
    assert proc.stdout.split() == [str(xdg / "ifftga")]
    assert (xdg / "ifftga" / "ifftga.trc").exists()
    proc = run_python(BAD_READ, {"HOME": str(home), "CPTRACEPATH": str(tmp_path)}, tmp_path)
    assert proc.stdout.split() == [str(tmp_path)]


def test_a_planted_link_switches_the_trace_off(tmp_path):
    home = tmp_path / "home"
    (home / ".local" / "state").mkdir(parents=True)
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    (home / ".local" / "state" / "ifftga").symlink_to(elsewhere)
    proc = run_python(BAD_READ, {"HOME": str(home)}, tmp_path)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.split() == ["11"]
    assert list(elsewhere.iterdir()) == []


def test_reads_and_writes_from_several_threads_at_once():
    rng = np.random.default_rng(4)
    images = [rng.integers(0, 256, (31 + i, 17 + i, 1 + i % 4), dtype=np.uint8) for i in range(32)]

    def round_trip(arr):
        return ifftga.read(ifftga.encode(arr, rle=bool(arr.shape[0] % 2)))[0]

    with ThreadPoolExecutor(8) as pool:
        results = list(pool.map(round_trip, images * 4))
    for arr, back in zip(images * 4, results):
        expected = arr[:, :, [0, 0, 0, 1]] if arr.shape[2] == 2 else arr
        np.testing.assert_array_equal(back, expected)
