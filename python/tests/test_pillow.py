"""The Pillow plug-in opens what the module opens, and saves through it."""

import io

import numpy as np
import pytest
from PIL import Image, UnidentifiedImageError

import ifftga
import ifftga.pillow
from conftest import conformance_files

ifftga.pillow.register()

MODES = {1: "L", 2: "LA", 3: "RGB", 4: "RGBA"}


def pixels(im, channels):
    arr = np.asarray(im.convert(MODES[channels]))
    return arr[:, :, None] if arr.ndim == 2 else arr


@pytest.mark.parametrize("path", conformance_files() or [None], ids=lambda p: p.name if p else "absent")
def test_opens_what_the_module_opens(path, conformance):
    arr, info = ifftga.read(path)
    with Image.open(path) as im:
        assert im.format == "TGA" and im.size == (arr.shape[1], arr.shape[0])
        assert im.info["alpha_kind"] == info["alpha_kind"]
        assert im.info.get("extension") == info["extension"]
        assert im.info.get("id_section", b"") == info["image_id"]
        if info["header"]["image_type"] in (1, 9):
            assert im.mode == "P"
            assert ("transparency" in im.info) == (arr.shape[2] == 4)
        else:
            assert im.mode == MODES[arr.shape[2]]
        np.testing.assert_array_equal(pixels(im, arr.shape[2]), arr)


def test_opens_the_32_bit_colour_map_pillows_own_reader_fails_on(conformance):
    path = [p for p in conformance if p.name == "rgb32_top_left_rle_colormap.tga"]
    if not path:
        pytest.skip("rgb32_top_left_rle_colormap.tga is not in the conformance set")
    with Image.open(path[0]) as im:
        rgba = np.asarray(im.convert("RGBA"))
    np.testing.assert_array_equal(rgba, ifftga.read(path[0])[0])
    assert (rgba[:, :, 3] != 255).any()


def source(mode):
    rng = np.random.default_rng(3)
    rgba = rng.integers(0, 256, (17, 21, 4), dtype=np.uint8)
    rgba[8:] = (12, 200, 40, 90)
    im = Image.fromarray(rgba, "RGBA")
    if mode == "P":
        return im.convert("RGB").quantize(30)
    if mode == "P+transparency":
        p = im.convert("RGB").quantize(30)
        p.info["transparency"] = 3
        return p
    return im.convert(mode)


@pytest.mark.parametrize("mode", ["1", "L", "LA", "P", "P+transparency", "PA", "RGB", "RGBA", "I", "CMYK"])
@pytest.mark.parametrize("options", [{}, {"rle": True}, {"compression": "tga_rle", "orientation": -1}])
def test_save_through_the_module(mode, options):
    im = source(mode)
    buf = io.BytesIO()
    im.save(buf, format="TGA", **options)
    arr, info = ifftga.read(buf.getvalue())
    reference = {"1": "L", "L": "L", "LA": "RGBA", "I": "RGB", "CMYK": "RGB", "RGB": "RGB"}.get(mode, "RGBA")
    if mode == "P":
        reference = "RGB"
    expected = np.asarray(im.convert(reference))
    np.testing.assert_array_equal(arr.reshape(expected.shape), expected)
    if options.get("rle") or options.get("compression"):
        assert info["header"]["image_type"] >= 9
    if options.get("orientation") == -1:
        assert info["origin"] == "top-left"
    if mode.startswith("P") and mode != "PA":
        assert info["header"]["image_type"] in (1, 9)


def test_save_keeps_image_id_and_metadata(tmp_path):
    path = tmp_path / "meta.tga"
    Image.new("RGBA", (3, 2), (1, 2, 3, 4)).save(path, id_section=b"ID", metadata={"author": "me", "gamma": (22, 10)})
    with Image.open(path) as im:
        assert im.info["id_section"] == b"ID"
        assert im.info["extension"]["author"] == "me" and im.info["extension"]["gamma"] == (22, 10)
        assert im.getpixel((0, 0)) == (1, 2, 3, 4)
        assert im.info["alpha_kind"] == 3


def test_other_formats_and_bad_files(tmp_path):
    png = tmp_path / "x.png"
    Image.new("RGB", (2, 2)).save(png)
    with Image.open(png) as im:
        assert im.format == "PNG"
    bad = tmp_path / "bad.tga"
    bad.write_bytes(b"not a picture at all, no")
    with pytest.raises(UnidentifiedImageError):
        Image.open(bad)
    cut = tmp_path / "cut.tga"
    cut.write_bytes(ifftga.encode(np.zeros((20, 20, 3), np.uint8), rle=False)[:300])
    with Image.open(cut) as im:
        with pytest.raises(ifftga.TruncatedError):
            im.load()
