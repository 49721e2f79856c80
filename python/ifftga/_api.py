"""read, write and info over the module's C interface."""

import ctypes
import datetime
import io
import os
import stat
import struct

import numpy as np

from . import _native
from ._errors import NotTargaError, TooLargeError, TruncatedError, check, error_for

_lib = _native.lib

IFFMODE_READ = 0x1
IFFMODE_WRITE = 0x2

IFFCOMP_NONE = 0x1
IFFCOMP_RLE = 0x4

IFFCOLOR_GRAY = 2
IFFCOLOR_PALETTE = 4
IFFCOLOR_RGB = 8

_A = {
    "BYTES_PER_LINE": 20, "COMPRESSION_DESCRIPTION": 26, "COMPRESSION_NAME": 27,
    "WIDTH": 31, "HEIGHT": 32, "BITS_PER_PIXEL": 35, "COMPRESSION": 36,
    "COLOR_TYPE": 40, "COLOR_MAP": 42,
    "TGA_ALPHA": 0x1000, "TGA_ALPHA_KIND": 0x1001, "TGA_ORIGIN": 0x1002,
    "TGA_TRUNCATED": 0x1003, "TGA_EXTENSION": 0x1004, "TGA_FOOTER": 0x1005,
    "TGA_WRITE_FOOTER": 0x1006, "TGA_GREY_NO_MAP": 0x1007,
    "TGA_COMPRESSION_AUTO": 0x1008, "TGA_IMAGE_ID": 0x1010,
    "TGA_AUTHOR": 0x1012, "TGA_COMMENTS": 0x1013, "TGA_DATE_TIME": 0x1014,
    "TGA_JOB": 0x1015, "TGA_JOB_TIME": 0x1016, "TGA_SOFTWARE": 0x1017,
    "TGA_SOFTWARE_VERSION": 0x1018, "TGA_KEY_COLOR": 0x1019,
    "TGA_PIXEL_ASPECT": 0x101A, "TGA_GAMMA": 0x101B, "TGA_ATTRIBUTES_TYPE": 0x101C,
}

ALPHA_OFF, ALPHA_ON = 0, 1
ALPHAKIND_NONE, ALPHAKIND_UNDEFINED, ALPHAKIND_STRAIGHT, ALPHAKIND_PREMULTIPLIED = 0, 1, 3, 4
ALPHA_KIND_NAMES = {0: "none", 1: "undefined (ignored)", 3: "alpha", 4: "premultiplied alpha"}
ORIGINS = ("bottom-left", "bottom-right", "top-left", "top-right")
IMAGE_TYPE_NAMES = {
    0: "no image data", 1: "colour-mapped", 2: "true colour", 3: "grey",
    9: "colour-mapped, run-length", 10: "true colour, run-length", 11: "grey, run-length",
    32: "colour-mapped (read as uncompressed indices)", 33: "colour-mapped (read as uncompressed indices)",
}
COLOR_TYPE_NAMES = {1: "bilevel", 2: "gray", 4: "palette", 8: "rgb", 16: "rgb2", 32: "rgb3"}

# Images above this many pixels are refused unless the caller raises the
# limit, as the command-line program does: a 20-byte file may claim
# 65535 x 65535 pixels.
DEFAULT_MAX_PIXELS = 1 << 30


class _TGADATETIME(ctypes.Structure):
    _fields_ = [(n, ctypes.c_uint16) for n in ("usMonth", "usDay", "usYear", "usHour", "usMinute", "usSecond")]


class _TGAJOBTIME(ctypes.Structure):
    _fields_ = [(n, ctypes.c_uint16) for n in ("usHours", "usMinutes", "usSeconds")]


class _TGASOFTWAREVERSION(ctypes.Structure):
    _fields_ = [("usNumber", ctypes.c_uint16), ("chLetter", ctypes.c_char), ("bReserved", ctypes.c_uint8)]


class _TGARATIO(ctypes.Structure):
    _fields_ = [("usNumerator", ctypes.c_uint16), ("usDenominator", ctypes.c_uint16)]


# ---- Sources and the handle ---------------------------------------------

class _Source:
    """A file descriptor the module can read and seek, over any source.

    A path to a regular file is opened as it is; bytes, file objects and
    other files (pipes, FIFOs) are copied into an anonymous memory file.
    """

    def __init__(self, src):
        self.fd = -1
        self.name = None
        if isinstance(src, (bytes, bytearray, memoryview)):
            self._from_bytes(bytes(src), "<bytes>")
        elif isinstance(src, (str, os.PathLike)):
            self.name = os.fspath(src)
            fd = os.open(self.name, os.O_RDONLY | os.O_CLOEXEC)
            try:
                regular = stat.S_ISREG(os.fstat(fd).st_mode)
                if regular:
                    self.fd, fd = fd, -1
                else:
                    with os.fdopen(fd, "rb", closefd=False) as f:
                        data = f.read()
                    self._from_bytes(data, self.name)
            finally:
                if fd >= 0:
                    os.close(fd)
        elif hasattr(src, "read"):
            self._from_bytes(src.read(), getattr(src, "name", "<file>"))
        else:
            raise TypeError("ifftga: a path, bytes or a binary file object is needed, not "
                            + type(src).__name__)
        if self.name is None:
            self.name = "<bytes>"

    def _from_bytes(self, data, name):
        if not isinstance(data, (bytes, bytearray)):
            raise TypeError("ifftga: the file object must be opened in binary mode")
        self.name = name if isinstance(name, str) else "<file>"
        self.fd = os.memfd_create("ifftga", os.MFD_CLOEXEC)
        view = memoryview(data)
        while view:
            view = view[os.write(self.fd, view):]
        os.lseek(self.fd, 0, os.SEEK_SET)

    def size(self):
        return os.fstat(self.fd).st_size

    def head(self, count):
        return os.pread(self.fd, count, 0)

    def close(self):
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class _Handle:
    def __init__(self, fd, mode, name):
        self.h = _native.HANDLE()
        self.name = name
        check(_lib.IffOpen(fd, ctypes.byref(self.h), mode, 0), "open", name)

    def query_int(self, attr):
        v = ctypes.c_int32()
        check(_lib.TgaQueryAttr(self.h, _A[attr], 4, ctypes.byref(v)), "query " + attr, self.name)
        return v.value

    def try_query(self, attr, value):
        return _lib.TgaQueryAttr(self.h, _A[attr], ctypes.sizeof(value), ctypes.byref(value)) == 0

    def query_text(self, attr, size=400):
        buf = ctypes.create_string_buffer(size)
        if _lib.TgaQueryAttr(self.h, _A[attr], size, buf) != 0:
            return None
        return buf.value.decode("latin-1")

    def set_int(self, attr, value):
        v = ctypes.c_int32(value)
        check(_lib.TgaSetAttr(self.h, _A[attr], 4, ctypes.byref(v)), "set " + attr, self.name)

    def set_bytes(self, attr, data):
        buf = ctypes.create_string_buffer(bytes(data), len(data))
        check(_lib.TgaSetAttr(self.h, _A[attr], len(data), buf), "set " + attr, self.name)

    def set_record(self, attr, record):
        check(_lib.TgaSetAttr(self.h, _A[attr], ctypes.sizeof(record), ctypes.byref(record)),
              "set " + attr, self.name)

    def close(self):
        if self.h:
            rc = _lib.TgaClose(self.h)
            self.h = _native.HANDLE()
            return rc
        return 0

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# ---- Header and metadata --------------------------------------------------

def _parse_header(src):
    head = src.head(18 + 255)
    if len(head) < 17 or not _lib.IffCheck(head, len(head)):
        raise NotTargaError(src.name)
    if len(head) < 18:
        raise TruncatedError(src.name, "the header ends early")
    (id_length, cmap_type, image_type, cmap_first, cmap_length, cmap_entry_size,
     x_origin, y_origin, width, height, depth, descriptor) = struct.unpack("<BBBHHBHHHHBB", head[:18])
    header = {
        "id_length": id_length, "color_map_type": cmap_type, "image_type": image_type,
        "image_type_name": IMAGE_TYPE_NAMES.get(image_type, "unknown"),
        "color_map_first": cmap_first, "color_map_length": cmap_length,
        "color_map_entry_size": cmap_entry_size, "x_origin": x_origin, "y_origin": y_origin,
        "width": width, "height": height, "pixel_depth": depth,
        "attribute_bits": descriptor & 0x0F, "right_to_left": bool(descriptor & 0x10),
        "top_to_bottom": bool(descriptor & 0x20), "interleave": descriptor >> 6,
    }
    return header, head[18:18 + id_length]


def _extension(h):
    ext = {}
    for key in ("author", "comments", "job", "software"):
        ext[key] = h.query_text("TGA_" + key.upper()) or ""
    dt = _TGADATETIME()
    if h.try_query("TGA_DATE_TIME", dt):
        fields = (dt.usYear, dt.usMonth, dt.usDay, dt.usHour, dt.usMinute, dt.usSecond)
        try:
            ext["date_time"] = datetime.datetime(*fields)
        except ValueError:  # year 0 or a day the month lacks
            ext["date_time"] = fields
    jt = _TGAJOBTIME()
    if h.try_query("TGA_JOB_TIME", jt):
        ext["job_time"] = (jt.usHours, jt.usMinutes, jt.usSeconds)
    sv = _TGASOFTWAREVERSION()
    if h.try_query("TGA_SOFTWARE_VERSION", sv):
        letter = sv.chLetter.decode("latin-1")
        if sv.usNumber or letter not in ("", " "):
            ext["software_version"] = "%u.%02u%s" % (sv.usNumber // 100, sv.usNumber % 100,
                                                     letter if letter not in ("", " ") else "")
    key = (ctypes.c_uint8 * 4)()
    if h.try_query("TGA_KEY_COLOR", key) and any(key):
        ext["key_color"] = (key[2], key[1], key[0], key[3])
    for name in ("pixel_aspect", "gamma"):
        r = _TGARATIO()
        if h.try_query("TGA_" + name.upper(), r):
            ext[name] = (r.usNumerator, r.usDenominator)
    v = ctypes.c_int32()
    if h.try_query("TGA_ATTRIBUTES_TYPE", v):
        ext["attributes_type"] = v.value
    return ext


def _inspect(src, h, parsed):
    """The info dictionary of an open read handle (nothing decoded);
    parsed is what _parse_header gave for the source."""
    header, image_id = parsed
    kind = h.query_int("TGA_ALPHA_KIND")
    origin = h.query_int("TGA_ORIGIN")
    extension = _extension(h) if h.query_int("TGA_EXTENSION") else None
    # The module's figures as a read delivers them: 32 bits per pixel where
    # alpha is read, and for 16-bit grey, which is grey and alpha.
    if _alpha_used(kind) or (header["image_type"] in (3, 11) and header["pixel_depth"] == 16):
        h.set_int("TGA_ALPHA", ALPHA_ON)
    module = {
        "width": h.query_int("WIDTH"), "height": h.query_int("HEIGHT"),
        "bits_per_pixel": h.query_int("BITS_PER_PIXEL"),
        "color_type": h.query_int("COLOR_TYPE"),
        "compression": h.query_int("COMPRESSION"),
        "compression_name": h.query_text("COMPRESSION_NAME") or "",
        "compression_description": h.query_text("COMPRESSION_DESCRIPTION") or "",
        "bytes_per_line": h.query_int("BYTES_PER_LINE"),
    }
    module["color_type_name"] = COLOR_TYPE_NAMES.get(module["color_type"], "unknown")
    return {
        "header": header,
        "width": header["width"], "height": header["height"],
        "image_id": bytes(image_id),
        "alpha_kind": kind, "alpha_kind_name": ALPHA_KIND_NAMES.get(kind, "unknown"),
        "origin": ORIGINS[origin & 3], "footer": bool(h.query_int("TGA_FOOTER")),
        "extension": extension,
        "module": module,
    }


def info(src):
    """Header fields, image ID, origin, alpha kind and extension area of a
    Targa file (a path, bytes or a binary file object), without decoding."""
    with _Source(src) as s:
        parsed = _parse_header(s)
        with _Handle(s.fd, IFFMODE_READ, s.name) as h:
            return _inspect(s, h, parsed)


# ---- Reading ----------------------------------------------------------------

def _alpha_used(kind):
    return kind in (ALPHAKIND_STRAIGHT, ALPHAKIND_PREMULTIPLIED)


def _colour_map(h, meta):
    """The file's colour map entries as RGBA rows (entries the file does not
    fill are opaque black, as the module answers them)."""
    raw = (ctypes.c_uint8 * 1024)()
    check(_lib.TgaQueryAttr(h.h, _A["COLOR_MAP"], 1024, raw), "query COLOR_MAP", h.name)
    bgra = np.frombuffer(bytes(raw), dtype=np.uint8).reshape(256, 4)
    hdr = meta["header"]
    count = 256
    if hdr["color_map_type"] == 1:
        count = max(1, min(256, hdr["color_map_first"] + hdr["color_map_length"]))
    rgba = bgra[:count, [2, 1, 0, 3]].copy()
    if not _alpha_used(meta["alpha_kind"]):
        rgba[:, 3] = 255
    return rgba


def _palette_has_alpha(meta, rgba):
    return _alpha_used(meta["alpha_kind"]) and bool((rgba[:, 3] != 255).any())


_PARTIAL_DECODE_BYTES = 64 << 20


def _check_room(src, hdr, width, height):
    """Refuses, before a large block is allocated, a file too short to hold
    the pixels its header claims even at the best run-length ratio (a packet
    of 128 pixels in 1 + pixel bytes). Smaller images are decoded, so that
    the error carries the rows there are."""
    pixel_bytes = (hdr["pixel_depth"] + 7) // 8
    pixels = width * height
    if hdr["image_type"] in (9, 10, 11):
        least = (pixels + 127) // 128 * (1 + pixel_bytes)
    else:
        least = pixels * pixel_bytes
    map_bytes = hdr["color_map_length"] * ((hdr["color_map_entry_size"] + 7) // 8) if hdr["color_map_type"] else 0
    room = src.size() - 18 - hdr["id_length"] - map_bytes
    if room < least and pixels * 4 > _PARTIAL_DECODE_BYTES:
        raise TruncatedError(src.name, "the file holds %d bytes of pixel data, at least %d needed"
                             % (max(room, 0), least))


def _decode(src, palette, max_pixels):
    """(array, info, truncated) of a source."""
    parsed = _parse_header(src)  # the module's check before the module opens anything
    with _Handle(src.fd, IFFMODE_READ, src.name) as h:
        meta = _inspect(src, h, parsed)
        hdr = meta["header"]
        # The module answers 1 for a width or height of 0; such an image
        # has no pixels, and the array none either.
        width, height = hdr["width"], hdr["height"]
        if max_pixels is not None and width * height > max_pixels:
            raise TooLargeError(src.name, "%d x %d pixels exceed the limit of %d (max_pixels)"
                                % (width, height, max_pixels))
        _check_room(src, hdr, width, height)
        used = _alpha_used(meta["alpha_kind"])
        # _inspect has set alpha where a read delivers it: its figures hold.
        bpp = meta["module"]["bits_per_pixel"]
        stride = meta["module"]["bytes_per_line"]
        colour = meta["module"]["color_type"]
        if bpp not in (8, 24, 32) or stride < (width * bpp + 7) // 8 or (width and width != meta["module"]["width"]) \
                or (height and height != meta["module"]["height"]):
            raise error_for(0x1010, src.name, "the module delivers %d x %d pixels of %d bits for a %d x %d image"
                            % (meta["module"]["width"], meta["module"]["height"], bpp, width, height))
        rgba_map = None
        if bpp == 8 and colour == IFFCOLOR_PALETTE:
            rgba_map = _colour_map(h, meta)
        buf = np.zeros(stride * height, dtype=np.uint8)
        truncated = False
        if width and height:
            check(_lib.TgaRead(h.h, buf.ctypes.data_as(ctypes.c_void_p)), "read", src.name)
            truncated = bool(h.query_int("TGA_TRUNCATED"))

    channels = bpp // 8
    # Rows arrive bottom-up, padded to 4 bytes, blue before red.
    arr = buf.reshape(height, stride)[::-1, :width * channels].reshape(height, width, channels)
    if hdr["right_to_left"]:
        arr = arr[:, ::-1]
    if channels == 4:
        order = [0, 3] if colour == IFFCOLOR_GRAY else [2, 1, 0, 3]
        arr = _channels(arr, order if used else order[:-1])
    elif channels == 3:
        arr = _channels(arr, [2, 1, 0])
    elif rgba_map is not None:
        if palette:
            meta["palette"] = rgba_map if _palette_has_alpha(meta, rgba_map) else rgba_map[:, :3].copy()
            meta["palette"].setflags(write=False)
        else:
            full = np.zeros((256, 4), dtype=np.uint8)
            full[:, 3] = 255
            full[:len(rgba_map)] = rgba_map
            lut = full if _palette_has_alpha(meta, rgba_map) else full[:, :3]
            arr = lut[arr[:, :, 0]]
    return np.ascontiguousarray(arr), meta, truncated


def _channels(view, order):
    """A new array of the view's channels in the given order: one plain
    copy per channel, several times faster than NumPy's fancy indexing."""
    out = np.empty(view.shape[:2] + (len(order),), dtype=np.uint8)
    for i, c in enumerate(order):
        out[:, :, i] = view[:, :, c]
    return out


def read(src, *, palette=False, max_pixels=DEFAULT_MAX_PIXELS):
    """Decodes a Targa file into (array, info).

    src: a path, bytes or a binary file object. The array is H x W x C uint8,
    rows top first whatever the file's origin: C = 1 grey, 2 grey and alpha,
    3 RGB, 4 RGBA. Colour-mapped images are expanded through their colour
    map (RGBA when an entry carries alpha), or, with palette=True, returned
    as H x W x 1 indices with info["palette"] (N x 3 or N x 4). Alpha is
    present where the file's alpha kind says it holds alpha.
    """
    with _Source(src) as s:
        arr, meta, truncated = _decode(s, palette, max_pixels)
    if truncated:
        raise TruncatedError(s.name, "the pixel data ends before the last pixel", array=arr, info=meta)
    return arr, meta


# ---- Writing ------------------------------------------------------------------

def _as_image(array, palette):
    arr = np.asarray(array)
    if arr.dtype == np.bool_:  # a bilevel image: black and white grey levels
        arr = arr.astype(np.uint8) * np.uint8(255)
    if arr.dtype != np.uint8:
        if arr.dtype.kind not in "uib" or arr.size and (arr.min() < 0 or arr.max() > 255):
            raise ValueError("ifftga: pixel values must be uint8 (0 to 255), not " + str(arr.dtype))
        arr = arr.astype(np.uint8)
    if arr.ndim == 2:
        arr = arr[:, :, None]
    if arr.ndim != 3 or arr.shape[2] not in (1, 2, 3, 4):
        raise ValueError("ifftga: an H x W or H x W x C array with C of 1 to 4 is needed, not shape "
                         + str(np.shape(array)))
    if arr.shape[0] == 0 or arr.shape[1] == 0:
        # The module counts a width or height of 0 as 1 and would write a
        # row or column that is not in the array.
        raise ValueError("ifftga: an image needs at least 1 x 1 pixels, not shape " + str(np.shape(array)))
    if palette is not None:
        pal = np.asarray(palette)
        if arr.shape[2] != 1:
            raise ValueError("ifftga: a palette image takes H x W indices")
        if pal.ndim != 2 or pal.shape[1] not in (3, 4) or not 1 <= pal.shape[0] <= 256:
            raise ValueError("ifftga: the palette must be N x 3 or N x 4 with N of 1 to 256")
        if pal.dtype != np.uint8:
            if pal.size and (pal.min() < 0 or pal.max() > 255):
                raise ValueError("ifftga: palette values must be 0 to 255")
            pal = pal.astype(np.uint8)
        if arr.size and int(arr.max()) >= pal.shape[0]:
            raise ValueError("ifftga: index %d is beyond the palette's %d entries" % (int(arr.max()), pal.shape[0]))
        return arr, pal
    if arr.shape[2] == 2:  # grey and alpha: written as RGBA, as Targa has no grey+alpha of 8 bits each
        arr = arr[:, :, [0, 0, 0, 1]]
    return arr, None


def _set_metadata(h, image_id, metadata):
    if image_id is not None:
        data = image_id.encode("utf-8") if isinstance(image_id, str) else bytes(image_id)
        h.set_bytes("TGA_IMAGE_ID", data)
    if not metadata:
        return
    metadata = dict(metadata)
    if metadata.pop("footer", False):
        h.set_int("TGA_WRITE_FOOTER", 1)
    for key in ("author", "comments", "job", "software"):
        if key in metadata:
            h.set_bytes("TGA_" + key.upper(), str(metadata.pop(key)).encode("latin-1"))
    if "date_time" in metadata:
        v = metadata.pop("date_time")
        if isinstance(v, datetime.datetime):
            v = (v.year, v.month, v.day, v.hour, v.minute, v.second)
        y, mo, d, hh, mi, ss = v
        h.set_record("TGA_DATE_TIME", _TGADATETIME(mo, d, y, hh, mi, ss))
    if "job_time" in metadata:
        h.set_record("TGA_JOB_TIME", _TGAJOBTIME(*metadata.pop("job_time")))
    if "software_version" in metadata:
        v = metadata.pop("software_version")
        if isinstance(v, str):
            letter = v[-1] if v and v[-1].isalpha() else " "
            number = round(float(v.rstrip(letter).strip() or 0) * 100)
        else:
            number, letter = v
        h.set_record("TGA_SOFTWARE_VERSION", _TGASOFTWAREVERSION(number, letter.encode("latin-1"), 0))
    if "key_color" in metadata:
        r, g, b, a = metadata.pop("key_color")
        h.set_bytes("TGA_KEY_COLOR", bytes((b, g, r, a)))
    for name in ("pixel_aspect", "gamma"):
        if name in metadata:
            h.set_record("TGA_" + name.upper(), _TGARATIO(*metadata.pop(name)))
    if "attributes_type" in metadata:
        h.set_int("TGA_ATTRIBUTES_TYPE", int(metadata.pop("attributes_type")))
    if metadata:
        raise ValueError("ifftga: unknown metadata field(s): " + ", ".join(sorted(metadata)))


def _encode(array, rle, origin, image_id, metadata, palette, grey_map):
    arr, pal = _as_image(array, palette)
    height, width, channels = arr.shape
    if origin not in ("bottom-left", "top-left"):
        raise ValueError("ifftga: origin is 'bottom-left' or 'top-left', not %r" % (origin,))
    fd = os.memfd_create("ifftga-out", os.MFD_CLOEXEC)
    try:
        h = _Handle(fd, IFFMODE_WRITE, "<write>")
        try:
            alpha = channels == 4 or (pal is not None and pal.shape[1] == 4 and bool((pal[:, 3] != 255).any()))
            if alpha:
                h.set_int("TGA_ALPHA", ALPHA_ON)
            h.set_int("WIDTH", width)
            h.set_int("HEIGHT", height)
            if pal is not None:
                h.set_int("COLOR_TYPE", IFFCOLOR_PALETTE)
                h.set_int("BITS_PER_PIXEL", 8)
                bgra = np.zeros((256, 4), dtype=np.uint8)
                bgra[:, 3] = 255
                bgra[:len(pal), :3] = pal[:, [2, 1, 0]]
                if pal.shape[1] == 4:
                    bgra[:len(pal), 3] = pal[:, 3]
                h.set_bytes("COLOR_MAP", bgra.tobytes())
            elif channels == 1:
                h.set_int("COLOR_TYPE", IFFCOLOR_GRAY)
                h.set_int("BITS_PER_PIXEL", 8)
                if not grey_map:
                    h.set_int("TGA_GREY_NO_MAP", 1)
            else:
                h.set_int("COLOR_TYPE", IFFCOLOR_RGB)
                h.set_int("BITS_PER_PIXEL", 32 if channels == 4 else 24)
            if rle is None:
                h.set_int("COMPRESSION", IFFCOMP_RLE)
                h.set_int("TGA_COMPRESSION_AUTO", 1)
            else:
                h.set_int("COMPRESSION", IFFCOMP_RLE if rle else IFFCOMP_NONE)
            if origin == "top-left":
                h.set_int("TGA_ORIGIN", 2)
            _set_metadata(h, image_id, metadata)
            stride = h.query_int("BYTES_PER_LINE")
            order = {1: [0], 3: [2, 1, 0], 4: [2, 1, 0, 3]}[channels]
            rows = np.zeros((height, stride), dtype=np.uint8)
            pixels = rows[:, :width * channels].reshape(height, width, channels)
            for i, c in enumerate(order):  # rows bottom-up, blue first
                pixels[:, :, i] = arr[::-1, :, c]
            check(_lib.TgaWrite(h.h, rows.ctypes.data_as(ctypes.c_void_p)), "write", "<write>")
        finally:
            rc = h.close()
        check(rc, "close", "<write>")
        size = os.fstat(fd).st_size
        return os.pread(fd, size, 0)
    finally:
        os.close(fd)


def _replace(path, data):
    """Writes data to path without destroying what was there on failure.

    A regular file (or none) is replaced by a new file renamed over it, a
    symbolic link keeps pointing where it did (its target is replaced), an
    existing file keeps its mode; anything else (a FIFO, a device) is written
    in place, never renamed over.
    """
    path = os.fspath(path)
    try:
        st = os.stat(path)
    except FileNotFoundError:
        st = None
    if st is not None and not stat.S_ISREG(st.st_mode):
        with open(path, "wb") as f:
            f.write(data)
        return
    target = os.path.realpath(path)
    directory = os.path.dirname(target) or "."
    mode = stat.S_IMODE(st.st_mode) if st is not None else None
    for attempt in range(100):
        tmp = os.path.join(directory, ".%s.%d.%d.tmp" % (os.path.basename(target), os.getpid(), attempt))
        try:
            fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o666)
            break
        except FileExistsError:
            continue
        except PermissionError:
            if st is None:
                raise
            # A directory closed to us holding a file open to us: the file
            # is rewritten in place, as a plain open would.
            with open(target, "r+b") as f:
                f.write(data)
                f.truncate()
            return
    else:
        raise FileExistsError("ifftga: no temporary file name free beside " + target)
    try:
        with os.fdopen(fd, "wb") as f:
            if mode is not None:
                os.fchmod(f.fileno(), mode)
            f.write(data)
        os.rename(tmp, target)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def write(dst, array, *, rle=None, origin="bottom-left", image_id=None, metadata=None,
          palette=None, grey_map=False):
    """Encodes an array as a Targa file.

    dst: a path or a binary file object. array: H x W (or H x W x 1) grey
    (uint8, or bool for black and white),
    H x W x 2 grey and alpha, H x W x 3 RGB or H x W x 4 RGBA, rows top
    first; with palette (N x 3 RGB or N x 4 RGBA entries) H x W indices.
    rle: None writes run-length data only when it is smaller, True always,
    False never. origin: "bottom-left" or "top-left" (row order in the file).
    image_id: bytes or str (UTF-8), up to 255 bytes. metadata: extension
    area fields as info() returns them (author, comments, date_time, job,
    job_time, software, software_version, key_color, pixel_aspect, gamma,
    attributes_type), or footer=True for an empty area. grey_map: grey with
    the grey ramp as a colour map instead of none.
    """
    data = _encode(array, rle, origin, image_id, metadata, palette, grey_map)
    if isinstance(dst, (str, os.PathLike)):
        _replace(dst, data)
    elif hasattr(dst, "write"):
        dst.write(data)
    else:
        raise TypeError("ifftga: a path or a binary file object is needed, not " + type(dst).__name__)
    return len(data)


def encode(array, **options):
    """The bytes of the Targa file write() would write (same options)."""
    buf = io.BytesIO()
    write(buf, array, **options)
    return buf.getvalue()
