"""Targa (TGA) images as NumPy arrays, through the ifftga module.

    pixels, info = ifftga.read("in.tga")        # H x W x C uint8, rows top first
    ifftga.write("out.tga", pixels, rle=True)
    ifftga.info("in.tga")                       # header, image ID, alpha, extension area

ifftga.pillow.register() makes Pillow open and save Targa files through the
module.
"""

from ._native import library_path
from ._errors import Error, InvalidError, NotTargaError, TooLargeError, TruncatedError, UnsupportedError
from ._api import DEFAULT_MAX_PIXELS, encode, info, read, write

__version__ = "1.0.0"

__all__ = [
    "read", "write", "info", "encode",
    "Error", "InvalidError", "NotTargaError", "TooLargeError", "TruncatedError", "UnsupportedError",
    "DEFAULT_MAX_PIXELS", "library_path", "__version__",
]
