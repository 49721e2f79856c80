"""Cost of the Python package's ctypes layer over the module.

    LD_LIBRARY_PATH=build/bench PYTHONPATH=python /usr/bin/python3 bench/python_overhead.py

Prints, best of several runs each: one attribute query through ctypes (the
price of every call into the module), ifftga.read and ifftga.info of a
small file (the fixed cost per file: the open, about twenty queries, the
array), and ifftga.read, ifftga.write and Pillow's own reader on a
4096 x 4096 RGB image (where the decode dominates).
"""

import ctypes
import io
import time

import numpy as np

import ifftga
from ifftga import _api, _native


def best(fn, number, repeat=5):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        for _ in range(number):
            fn()
        times.append((time.perf_counter() - t) / number)
    return min(times)


def main():
    rng = np.random.default_rng(1)
    small = ifftga.encode(rng.integers(0, 256, (64, 64, 4), dtype=np.uint8), rle=False)
    photo = rng.integers(0, 256, (4096, 4096, 3), dtype=np.uint8)
    photo[:, :2048] = photo[:, :2048] // 64 * 64  # half flat enough for run-length packets
    big_raw = ifftga.encode(photo, rle=False)
    big_rle = ifftga.encode(photo, rle=True)

    with _api._Source(small) as src, _api._Handle(src.fd, _api.IFFMODE_READ, "small") as h:
        v = ctypes.c_int32()
        attr = _api._A["WIDTH"]
        query = _native.lib.TgaQueryAttr
        per_query = best(lambda: query(h.h, attr, 4, ctypes.byref(v)), 200000)
    rows = [
        ("one attribute query (ctypes call)", per_query * 1e9, "ns"),
        ("ifftga.info, 64 x 64 RGBA", best(lambda: ifftga.info(small), 2000) * 1e6, "us"),
        ("ifftga.read, 64 x 64 RGBA", best(lambda: ifftga.read(small), 2000) * 1e6, "us"),
    ]
    from PIL import Image
    Image.init()

    def pillow_read(data):
        with Image.open(io.BytesIO(data)) as im:
            return np.asarray(im)

    for name, data in (("raw", big_raw), ("run-length", big_rle)):
        rows.append(("ifftga.read, 4096 x 4096 RGB, " + name, best(lambda: ifftga.read(data), 3) * 1e3, "ms"))
        rows.append(("Pillow 9.4 reader, same file", best(lambda: pillow_read(data), 3) * 1e3, "ms"))
    rows.append(("ifftga.encode, 4096 x 4096 RGB, raw", best(lambda: ifftga.encode(photo, rle=False), 3) * 1e3, "ms"))
    rows.append(("ifftga.encode, 4096 x 4096 RGB, run-length", best(lambda: ifftga.encode(photo, rle=True), 3) * 1e3, "ms"))
    print("module:", ifftga.library_path)
    for name, value, unit in rows:
        print("%-46s %10.1f %s" % (name, value, unit))


if __name__ == "__main__":
    main()
