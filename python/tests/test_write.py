"""Writing: every kind of image comes back as it was written, through the
module and through the program; metadata and the output file's safety."""

import datetime
import io
import os
import stat
import struct
import threading

import numpy as np
import pytest

import ifftga
from conftest import program_pixels

RNG = np.random.default_rng(2026)


def image(kind, h=19, w=13):
    noise = RNG.integers(0, 256, (h, w, 4), dtype=np.uint8)
    noise[h // 2:] = noise[h // 2, 0]  # a flat half for run-length packets
    if kind == "grey":
        return noise[:, :, 0], None
    if kind == "grey+alpha":
        return noise[:, :, :2], None
    if kind == "rgb":
        return noise[:, :, :3], None
    if kind == "rgba":
        return noise, None
    entries = 200
    indices = (noise[:, :, 0].astype(np.int32) * entries // 256).astype(np.uint8)
    pal = RNG.integers(0, 256, (entries, 4 if kind == "palette+alpha" else 3), dtype=np.uint8)
    return indices, pal


KINDS = ["grey", "grey+alpha", "rgb", "rgba", "palette", "palette+alpha"]


def expected(kind, arr, pal):
    if kind == "grey":
        return arr[:, :, None]
    if kind == "grey+alpha":  # written as RGBA
        return arr[:, :, [0, 0, 0, 1]]
    if pal is not None:
        return pal[arr]
    return arr


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("rle", [None, True, False])
@pytest.mark.parametrize("origin", ["bottom-left", "top-left"])
def test_round_trip(kind, rle, origin, tmp_path):
    arr, pal = image(kind)
    path = tmp_path / "x.tga"
    ifftga.write(path, arr, rle=rle, origin=origin, palette=pal)
    back, info = ifftga.read(path)
    np.testing.assert_array_equal(back, expected(kind, arr, pal))
    assert info["origin"] == origin
    if rle is not None:
        assert (info["header"]["image_type"] >= 9) == rle
    if pal is not None:
        indices, info = ifftga.read(path, palette=True)
        np.testing.assert_array_equal(indices[:, :, 0], arr)
        np.testing.assert_array_equal(info["palette"][: len(pal)], pal)


@pytest.mark.parametrize("kind", KINDS)
def test_the_program_reads_what_was_written(kind, tga, tmp_path):
    arr, pal = image(kind)
    path = tmp_path / "x.tga"
    ifftga.write(path, arr, palette=pal)
    ref, _ = program_pixels(tga, path, tmp_path)
    np.testing.assert_array_equal(ref, expected(kind, arr, pal))


def test_automatic_compression_chooses_the_smaller_form():
    flat = np.full((64, 64, 3), 7, dtype=np.uint8)
    noise = RNG.integers(0, 256, (64, 64, 3), dtype=np.uint8)
    assert ifftga.info(ifftga.encode(flat))["header"]["image_type"] == 10
    assert ifftga.info(ifftga.encode(noise))["header"]["image_type"] == 2


def test_grey_is_written_without_a_colour_map_unless_asked():
    grey = np.arange(64, dtype=np.uint8).reshape(8, 8)
    assert ifftga.info(ifftga.encode(grey))["header"]["color_map_type"] == 0
    with_map = ifftga.encode(grey, grey_map=True)
    assert ifftga.info(with_map)["header"]["color_map_type"] == 1
    np.testing.assert_array_equal(ifftga.read(with_map)[0][:, :, 0], grey)


def test_image_id_and_extension_area_round_trip():
    meta = {
        "author": "A. Author", "comments": "first line\nsecond line", "job": "job 7",
        "software": "ifftga tests", "date_time": datetime.datetime(2026, 12, 31, 23, 59, 58),
        "job_time": (1, 2, 3), "software_version": "1.17b", "key_color": (1, 2, 3, 4),
        "pixel_aspect": (4, 3), "gamma": (22, 10), "attributes_type": 3,
    }
    rgba = RNG.integers(0, 256, (4, 5, 4), dtype=np.uint8)
    data = ifftga.encode(rgba, image_id=b"id\x00\xffbytes", metadata=meta)
    info = ifftga.info(data)
    assert info["image_id"] == b"id\x00\xffbytes"
    assert info["extension"] == meta
    assert info["footer"] and info["alpha_kind"] == 3


def test_footer_without_fields_and_attributes_type_by_alpha():
    rgb = np.zeros((2, 2, 3), dtype=np.uint8)
    info = ifftga.info(ifftga.encode(rgb, metadata={"footer": True}))
    assert info["footer"] and info["extension"]["attributes_type"] == 0
    assert ifftga.info(ifftga.encode(rgb))["footer"] is False


@pytest.mark.parametrize("array,options,error", [
    (np.zeros((2, 2, 5), np.uint8), {}, ValueError),
    (np.zeros((2,), np.uint8), {}, ValueError),
    (np.full((2, 2), 300), {}, ValueError),
    (np.zeros((2, 2), np.float32) + 0.5, {}, ValueError),
    (np.zeros((2, 2), np.uint8), {"origin": "bottom-right"}, ValueError),
    (np.zeros((2, 2), np.uint8), {"metadata": {"colour": 1}}, ValueError),
    (np.full((2, 2), 9, np.uint8), {"palette": np.zeros((4, 3), np.uint8)}, ValueError),
    (np.zeros((2, 2, 3), np.uint8), {"image_id": b"x" * 256}, ifftga.InvalidError),
    (np.zeros((2, 2, 3), np.uint8), {"metadata": {"author": "x" * 41}}, ifftga.InvalidError),
    (np.zeros((2, 2, 3), np.uint8), {"metadata": {"date_time": (2026, 13, 1, 0, 0, 0)}}, ifftga.InvalidError),
    (np.zeros((1, 65536, 3), np.uint8), {}, ifftga.UnsupportedError),
])
def test_refused_input(array, options, error, tmp_path):
    path = tmp_path / "x.tga"
    path.write_bytes(b"kept")
    with pytest.raises(error) as exc:
        ifftga.write(path, array, **options)
    if isinstance(exc.value, ifftga.Error):
        assert exc.value.name.startswith("IFFERR_") and exc.value.code >= 0x1001
    assert path.read_bytes() == b"kept"


def test_write_to_a_file_object_and_the_outputs_place(tmp_path):
    rgb = RNG.integers(0, 256, (3, 3, 3), dtype=np.uint8)
    buf = io.BytesIO()
    ifftga.write(buf, rgb)
    np.testing.assert_array_equal(ifftga.read(buf.getvalue())[0], rgb)

    target = tmp_path / "target.tga"
    target.write_bytes(b"old")
    os.chmod(target, 0o640)
    link = tmp_path / "link.tga"
    link.symlink_to(target.name)
    ifftga.write(link, rgb)
    assert link.is_symlink() and os.readlink(link) == target.name
    assert stat.S_IMODE(target.stat().st_mode) == 0o640
    np.testing.assert_array_equal(ifftga.read(target)[0], rgb)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["link.tga", "target.tga"]


def test_write_into_a_fifo_in_place(tmp_path):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    rgb = RNG.integers(0, 256, (3, 3, 3), dtype=np.uint8)
    writer = threading.Thread(target=ifftga.write, args=(fifo, rgb))
    writer.start()
    back, _ = ifftga.read(fifo)
    writer.join()
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode)
    np.testing.assert_array_equal(back, rgb)


@pytest.mark.parametrize("shape", [(0, 5, 3), (4, 0, 4), (0, 0)])
def test_empty_images(shape):
    # Writing one is refused (the module would write 1 for the 0); a file
    # whose header says 0 reads as an empty array.
    with pytest.raises(ValueError):
        ifftga.encode(np.zeros(shape, dtype=np.uint8))
    data = bytearray(ifftga.encode(np.zeros((max(shape[0], 1), max(shape[1], 1), 3), np.uint8), rle=False))
    data[12:16] = struct.pack("<HH", shape[1], shape[0])
    back, info = ifftga.read(bytes(data))
    assert back.shape == (shape[0], shape[1], 3) and (info["width"], info["height"]) == (shape[1], shape[0])


def test_bool_arrays_are_black_and_white():
    bits = np.array([[True, False, True], [False, False, True]])
    back, _ = ifftga.read(ifftga.encode(bits))
    np.testing.assert_array_equal(back[:, :, 0], bits * 255)
