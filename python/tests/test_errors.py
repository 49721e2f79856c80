"""Bad and truncated files raise the module's errors, with code and name,
and no input crashes the reader."""

import struct

import numpy as np
import pytest

import ifftga


def valid(kind="rgb", rle=False):
    rng = np.random.default_rng(5)
    if kind == "palette":
        return ifftga.encode(rng.integers(0, 16, (9, 11), dtype=np.uint8),
                             palette=rng.integers(0, 256, (16, 3), dtype=np.uint8), rle=rle)
    return ifftga.encode(rng.integers(0, 256, (9, 11, 3), dtype=np.uint8), rle=rle)


def patched(data, offset, fmt, value):
    b = bytearray(data)
    struct.pack_into(fmt, b, offset, value)
    return bytes(b)


CASES = [
    # name, data, exception, code
    ("empty", b"", ifftga.NotTargaError, 4),
    ("text", b"this is not an image, not at all", ifftga.NotTargaError, 4),
    ("png signature", b"\x89PNG\r\n\x1a\n" + b"\0" * 40, ifftga.NotTargaError, 4),
    ("image type 7", patched(valid(), 2, "B", 7), ifftga.NotTargaError, 4),
    ("pixel depth 12", patched(valid(), 16, "B", 12), ifftga.NotTargaError, 4),
    ("header cut at 17 bytes", valid()[:17], ifftga.TruncatedError, 40),
    ("raw pixels cut", valid()[:-40], ifftga.TruncatedError, 40),
    ("run-length pixels cut", valid(rle=True)[:-40], ifftga.TruncatedError, 40),
    ("header only", valid()[:18], ifftga.TruncatedError, 40),
    ("colour map cut", valid("palette")[:40], ifftga.TruncatedError, 40),
    ("pixels claimed far beyond the file", patched(patched(valid(), 12, "<H", 20000), 14, "<H", 20000),
     ifftga.TruncatedError, 40),
    ("more pixels than the limit", patched(patched(valid(), 12, "<H", 65535), 14, "<H", 65535),
     ifftga.TooLargeError, 7),
]


@pytest.mark.parametrize("name,data,exc,code", CASES, ids=[c[0] for c in CASES])
def test_bad_file(name, data, exc, code, tmp_path):
    path = tmp_path / "bad.tga"
    path.write_bytes(data)
    for src in (data, path):
        with pytest.raises(exc) as info:
            ifftga.read(src)
        err = info.value
        assert isinstance(err, ifftga.Error)
        assert err.code == code and err.name.startswith("CPERR_" if code < 0x1000 else "IFFERR_")
        assert err.name in str(err)


def test_truncated_read_keeps_the_rows_it_decoded():
    data = valid()
    whole, _ = ifftga.read(data)
    with pytest.raises(ifftga.TruncatedError) as info:
        ifftga.read(data[:-11 * 3 * 4])  # the last four rows in the file: the top rows
    assert info.value.array.shape == whole.shape
    np.testing.assert_array_equal(info.value.array[4:], whole[4:])
    assert not info.value.array[:4].any()
    assert info.value.info["header"]["width"] == 11


def test_colour_map_beyond_the_modules_table():
    data = patched(patched(valid("palette"), 3, "<H", 16380), 5, "<H", 100)
    with pytest.raises(ifftga.Error) as info:
        ifftga.read(data + b"\0" * 400000)
    assert info.value.name == "IFFERR_BUFFER_TOO_SMALL" and info.value.code == 0x100B


@pytest.mark.parametrize("code,name,description", [
    (0x100A, "IFFERR_NO_COLOR_MAP", "colour-mapped image without colour map"),
    (0x1012, "IFFERR_ABORTED", "aborted by the progress callback"),
    (40, "CPERR_NO_MORE_DATA", "no more data available"),
    (0x1006, "0x1006", ""),
    (53, "0x35", ""),
])
def test_codes_are_named_by_the_module(code, name, description):
    err = ifftga.Error(code, "a.tga", "read")
    assert (err.name, err.description) == (name, description)
    assert str(err) == "a.tga: read: %s (0x%x)%s" % (name, code, " " + description if description else "")


def test_info_of_a_bad_file_raises_too():
    with pytest.raises(ifftga.NotTargaError):
        ifftga.info(b"\0" * 10)


def test_mutated_files_read_or_raise(conformance):
    # No crash and nothing but the module's errors, whatever the bytes.
    rng = np.random.default_rng(11)
    for path in conformance:
        data = path.read_bytes()
        for _ in range(25):
            b = bytearray(data)
            for pos in rng.integers(0, min(len(b), 64), 4):
                b[pos] = rng.integers(0, 256)
            cut = int(rng.integers(1, len(b) + 1))
            for sample in (bytes(b), bytes(b[:cut])):
                try:
                    arr, _ = ifftga.read(sample)
                    assert arr.dtype == np.uint8 and arr.ndim == 3
                except ifftga.Error:
                    pass
