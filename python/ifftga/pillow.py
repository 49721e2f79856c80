"""A Pillow plug-in: Image.open and Image.save of Targa files through the
module.

    import ifftga.pillow
    ifftga.pillow.register()
    im = Image.open("x.tga")      # alpha kept; im.info["extension"], ["alpha_kind"], ...
    im.save("y.tga", rle=True)    # or compression="tga_rle", origin="top-left", metadata={...}

Modes: colour-mapped files open as "P" (with info["transparency"] holding
each entry's alpha when the entries carry alpha), grey as "L", grey and
alpha as "LA", true colour as "RGB" or "RGBA". Saving takes 1, L, LA, P,
PA, RGB and RGBA images (others are converted to RGB or RGBA).
"""

import io

import numpy as np
from PIL import Image, ImageFile, ImagePalette

from . import _api
from ._errors import Error

FORMAT = "TGA"


class _Decoder(ImageFile.PyDecoder):
    _pulls_fd = True

    def decode(self, buffer):
        self.fd.seek(0)
        # Pillow's own limit (Image.MAX_IMAGE_PIXELS) was checked at the open.
        arr, _ = _api.read(self.fd.read(), palette=self.args[0] == "P", max_pixels=None)
        if self.args[0] == "P":
            arr = arr[:, :, 0]
        elif arr.shape[2] == 1:
            arr = arr[:, :, 0]
        self.set_as_raw(np.ascontiguousarray(arr).tobytes(), self.args[0])
        return -1, 0


class IfftgaImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "Targa (ifftga module)"

    def _open(self):
        # Pillow hands plug-ins only 16 bytes to accept a file by, fewer than
        # a Targa header, so the check is made here.
        self.fp.seek(0)
        head = self.fp.read(18)
        if len(head) < 18 or not _api._lib.IffCheck(head, len(head)):
            raise SyntaxError("not Targa data")
        data = head + self.fp.read()
        try:
            with _api._Source(data) as src:
                with _api._Handle(src.fd, _api.IFFMODE_READ, getattr(self.fp, "name", "<file>")) as h:
                    meta = _api._inspect(src, h, _api._parse_header(src))
                    used = _api._alpha_used(meta["alpha_kind"])
                    # _inspect has set alpha where a read delivers it.
                    bpp = meta["module"]["bits_per_pixel"]
                    colour = meta["module"]["color_type"]
                    rgba_map = _api._colour_map(h, meta) if bpp == 8 and colour == _api.IFFCOLOR_PALETTE else None
        except Error as exc:
            raise SyntaxError(str(exc)) from exc
        hdr = meta["header"]
        grey16 = hdr["image_type"] in (3, 11) and hdr["pixel_depth"] == 16
        if rgba_map is not None:
            mode = "P"
            pal = np.zeros((256, 3), dtype=np.uint8)
            pal[:len(rgba_map)] = rgba_map[:, :3]
            self.palette = ImagePalette.raw("RGB", pal.tobytes())
            if _api._palette_has_alpha(meta, rgba_map):
                alpha = np.full(256, 255, dtype=np.uint8)
                alpha[:len(rgba_map)] = rgba_map[:, 3]
                self.info["transparency"] = alpha.tobytes()
        elif bpp == 8 or (grey16 and not used):
            mode = "L"
        elif grey16 or colour == _api.IFFCOLOR_GRAY:
            mode = "LA"
        else:
            mode = "RGBA" if used else "RGB"
        self.mode = mode
        self._size = (meta["width"], meta["height"])
        self.info["ifftga"] = meta
        self.info["alpha_kind"] = meta["alpha_kind"]
        self.info["origin"] = meta["origin"]
        self.info["orientation"] = -1 if meta["origin"].startswith("top") else 1
        if meta["image_id"]:
            self.info["id_section"] = meta["image_id"]
        if meta["extension"] is not None:
            self.info["extension"] = meta["extension"]
        if meta["module"]["compression"] == _api.IFFCOMP_RLE:
            self.info["compression"] = "tga_rle"
        self._ifftga_data = data
        self.fp = io.BytesIO(data)
        self.tile = [("ifftga", (0, 0) + self.size, 0, (mode,))]


def _save(im, fp, filename):
    opts = im.encoderinfo
    mode = im.mode
    palette = None
    if mode in ("P", "PA"):
        indices = np.asarray(im if mode == "P" else im.getchannel(0))
        raw = im.getpalette("RGB") or []
        entries = len(raw) // 3
        pal = np.array(raw, dtype=np.uint8).reshape(entries, 3)
        transparency = opts.get("transparency", im.info.get("transparency"))
        if mode == "PA" or transparency is not None:
            alpha = np.full(entries, 255, dtype=np.uint8)
            if isinstance(transparency, (bytes, bytearray)):
                alpha[:min(entries, len(transparency))] = np.frombuffer(transparency, np.uint8)[:entries]
            elif isinstance(transparency, int) and transparency < entries:
                alpha[transparency] = 0
            if mode == "PA":
                # Pillow keeps PA's alpha per pixel; Targa's colour map per
                # entry, so PA is written as RGBA true colour.
                arr = np.asarray(im.convert("RGBA"))
                palette = None
            else:
                pal = np.concatenate([pal, alpha[:, None]], axis=1)
        if mode == "P":
            if int(indices.max(initial=0)) >= entries:
                pal = np.concatenate([pal, np.zeros((256 - entries, pal.shape[1]), np.uint8)])[:256]
            arr, palette = indices, pal
    elif mode in ("1", "L"):
        arr = np.asarray(im.convert("L"))
    elif mode in ("LA", "RGB", "RGBA"):
        arr = np.asarray(im)
    elif "A" in mode or "transparency" in im.info:
        arr = np.asarray(im.convert("RGBA"))
    else:
        arr = np.asarray(im.convert("RGB"))
    rle = opts.get("rle")
    if rle is None and "compression" in opts:
        rle = opts["compression"] == "tga_rle"
    origin = opts.get("origin")
    if origin is None:
        origin = "top-left" if opts.get("orientation", 1) < 0 else "bottom-left"
    image_id = opts.get("id_section", opts.get("image_id"))
    metadata = opts.get("metadata")
    data = _api.encode(arr, rle=rle, origin=origin, image_id=image_id, metadata=metadata, palette=palette)
    fp.write(data)


_registered = False


def register():
    """Makes Image.open and Image.save use the module for Targa (format
    "TGA", extensions .tga, .icb, .vda, .vst), in place of Pillow's own
    reader and writer. Safe to call more than once."""
    global _registered
    if _registered:
        return
    Image.init()  # Pillow's own plug-ins first, so that ours replaces its TGA
    Image.register_decoder("ifftga", _Decoder)
    Image.register_open(FORMAT, IfftgaImageFile)
    Image.register_save(FORMAT, _save)
    Image.register_extensions(FORMAT, [".tga", ".icb", ".vda", ".vst"])
    Image.register_mime(FORMAT, "image/x-tga")
    _registered = True
