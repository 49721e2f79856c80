"""Reading: every file of the conformance set and files written by Pillow
and ImageMagick give the pixels and alpha the program gives."""

import json
import subprocess
import zlib

import numpy as np
import pytest

import ifftga
from conftest import conformance_files, have, program_pixels

TUPLTYPES = {1: "GRAYSCALE", 2: "GRAYSCALE_ALPHA", 3: "RGB", 4: "RGB_ALPHA"}


def assert_same_as_program(tga, path, tmp_path):
    arr, _ = ifftga.read(path)
    ref, tupltype = program_pixels(tga, path, tmp_path)
    assert TUPLTYPES[arr.shape[2]] == tupltype
    assert arr.shape == ref.shape
    np.testing.assert_array_equal(arr, ref)
    return arr


@pytest.mark.parametrize("path", conformance_files() or [None], ids=lambda p: p.name if p else "absent")
def test_conformance_set_reads_as_the_program_reads(path, tga, conformance, tmp_path):
    assert_same_as_program(tga, path, tmp_path)


@pytest.mark.parametrize("path", conformance_files() or [None], ids=lambda p: p.name if p else "absent")
def test_info_matches_the_programs_json(path, tga, conformance):
    out = subprocess.run([tga, "info", "--json", str(path)], capture_output=True, text=True, check=True).stdout
    ref = json.loads(out)[0]
    info = ifftga.info(path)
    for key, value in ref["header"].items():
        assert info["header"][key] == value, key
    assert len(info["image_id"]) == ref["image_id_length"]
    assert info["image_id"].decode("latin-1") == ref["image_id"] or "\\x" in ref["image_id"]
    for key in ("alpha_kind", "alpha_kind_name", "origin", "footer"):
        assert info[key] == ref[key], key
    for key in ("width", "height", "bits_per_pixel", "color_type", "compression", "compression_name",
                "bytes_per_line"):
        assert info["module"][key] == ref["module"][key], key
    if ref["extension"] is None:
        assert info["extension"] is None
        return
    ext = info["extension"]
    for key, value in ref["extension"].items():
        if key == "date_time":
            assert ext[key].strftime("%Y-%m-%d %H:%M:%S") == value
        elif key == "job_time":
            assert "%u:%02u:%02u" % ext[key] == value
        elif key == "key_color":
            assert ext[key] == (value["red"], value["green"], value["blue"], value["alpha"])
        elif key in ("pixel_aspect", "gamma"):
            assert list(ext[key]) == value
        else:
            assert ext[key] == value, key


def test_sources_path_bytes_and_file_objects_read_alike(conformance):
    path = next(p for p in conformance if p.name == "ctc32.tga") if any(
        p.name == "ctc32.tga" for p in conformance) else conformance[0]
    ref, ref_info = ifftga.read(path)
    data = path.read_bytes()
    with open(path, "rb") as f:
        from_file, _ = ifftga.read(f)
    for arr in (ifftga.read(data)[0], ifftga.read(bytearray(data))[0], from_file, ifftga.read(str(path))[0]):
        np.testing.assert_array_equal(arr, ref)
    assert ifftga.info(data) == {k: v for k, v in ref_info.items()}


def test_palette_on_request_gives_indices_and_the_colour_map(conformance):
    mapped = [p for p in conformance if ifftga.info(p)["header"]["color_map_type"] == 1
              and ifftga.info(p)["module"]["bits_per_pixel"] == 8]
    assert mapped
    for path in mapped:
        expanded, _ = ifftga.read(path)
        indices, info = ifftga.read(path, palette=True)
        assert indices.shape == expanded.shape[:2] + (1,)
        pal = info["palette"]
        assert pal.shape[1] == expanded.shape[2]
        np.testing.assert_array_equal(pal[indices[:, :, 0]], expanded)


def test_right_to_left_files_are_mirrored_like_the_program_does(tga, tmp_path):
    # Pillow and ImageMagick write no right-to-left files: take one of ours and
    # set the descriptor's bit 4.
    rgb = np.random.default_rng(7).integers(0, 256, (5, 7, 3), dtype=np.uint8)
    data = bytearray(ifftga.encode(rgb, rle=False))
    data[17] |= 0x10
    path = tmp_path / "rtl.tga"
    path.write_bytes(bytes(data))
    arr = assert_same_as_program(tga, path, tmp_path)
    np.testing.assert_array_equal(arr, rgb[:, ::-1])


# ---- Files written by peers -----------------------------------------------------

def source_image(mode, size=(37, 23)):
    from PIL import Image
    rng = np.random.default_rng(zlib.crc32(mode.encode()))
    w, h = size
    # Flat areas and noise, so that run-length data has both kinds of packets.
    base = np.zeros((h, w, 4), dtype=np.uint8)
    base[: h // 2] = rng.integers(0, 256, (h // 2, w, 4), dtype=np.uint8)
    base[h // 2:, : w // 2] = (200, 30, 90, 128)
    base[h // 2:, w // 2:] = (10, 240, 60, 0)
    im = Image.fromarray(base, "RGBA")
    if mode == "P":
        return im.convert("RGB").quantize(40)
    return im.convert(mode)


PILLOW_CASES = [(mode, rle, orientation) for mode in ("L", "LA", "P", "RGB", "RGBA")
                for rle in (False, True) for orientation in (1, -1)]


@pytest.mark.parametrize("mode,rle,orientation", PILLOW_CASES)
def test_files_written_by_pillow(mode, rle, orientation, tga, tmp_path):
    from PIL import TgaImagePlugin  # noqa: F401  (Pillow's own writer, not the plug-in)
    from PIL import Image
    im = source_image(mode)
    path = tmp_path / "pillow.tga"
    save = Image.SAVE["TGA"]
    if save.__module__ != "PIL.TgaImagePlugin":
        save = TgaImagePlugin._save
    with open(path, "wb") as f:
        im.encoderinfo = {"compression": "tga_rle" if rle else None, "orientation": orientation}
        im.encoderconfig = ()
        save(im, f, str(path))
    arr = assert_same_as_program(tga, path, tmp_path)
    expected = np.asarray(im.convert({"P": "RGB"}.get(mode, mode)))
    np.testing.assert_array_equal(arr.reshape(expected.shape), expected)


IM_CASES = [
    ("Grayscale", []), ("Palette", []), ("TrueColor", []), ("TrueColorAlpha", []),
    ("Grayscale", ["-compress", "RLE"]), ("Palette", ["-compress", "RLE"]),
    ("TrueColor", ["-compress", "RLE"]), ("TrueColorAlpha", ["-compress", "RLE"]),
    ("TrueColor", ["-orient", "TopLeft"]), ("TrueColorAlpha", ["-orient", "TopLeft", "-compress", "RLE"]),
    ("GrayscaleAlpha", []), ("PaletteAlpha", []), ("Bilevel", ["-compress", "RLE"]),
]


@pytest.mark.skipif(not have("convert"), reason="ImageMagick (convert) is not installed")
@pytest.mark.parametrize("imtype,options", IM_CASES, ids=lambda c: c if isinstance(c, str) else "-".join(c) or "raw")
def test_files_written_by_imagemagick(imtype, options, tga, tmp_path):
    src = tmp_path / "src.png"
    im = source_image("RGBA")
    if imtype == "Palette":
        im = source_image("P").convert("RGB")
    im.save(src)
    path = tmp_path / "im.tga"
    subprocess.run(["convert", str(src), "-type", imtype] + options + [str(path)], check=True)
    assert_same_as_program(tga, path, tmp_path)
