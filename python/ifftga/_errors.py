"""The module's return codes as Python exceptions."""

from . import _native

CPERR_ILLEGAL_FORMAT = 4
CPERR_FILE_READ = 12
CPERR_OUT_OF_RANGE = 7
CPERR_NO_MORE_DATA = 40


def code_name(code):
    """(name, description) of a return code, as the module names it
    (IffQueryRcName: the name padded to 27 characters, then the
    description); ("0x...", "") for a code the module does not know."""
    text = _native.lib.IffQueryRcName(code).decode("latin-1")
    name, _, description = text.partition(" ")
    if not description.strip():
        return "0x%x" % code, ""
    return name, description.strip()


class Error(Exception):
    """A failure of the Targa module: code is the module's return code, name
    its name (IFFERR_... or CPERR_...)."""

    def __init__(self, code, filename=None, detail=None):
        self.code = code
        self.name, self.description = code_name(code)
        self.filename = filename
        self.detail = detail
        text = "%s (0x%x)" % (self.name, code)
        if self.description:
            text += " " + self.description
        if detail:
            text = detail + ": " + text
        if filename:
            text = filename + ": " + text
        super().__init__(text)


class NotTargaError(Error, ValueError):
    """The data does not start with a Targa header (the module's check
    refuses it)."""

    def __init__(self, filename=None, detail="not Targa data"):
        super().__init__(CPERR_ILLEGAL_FORMAT, filename, detail)


class TruncatedError(Error):
    """The file ends before the last pixel. array holds what was decoded
    (the missing rows are zeros), info the file's info; both are None when
    the header ends early, or when a large image's file is far too short
    for it to be worth decoding."""

    def __init__(self, filename=None, detail="truncated", array=None, info=None):
        super().__init__(CPERR_NO_MORE_DATA, filename, detail)
        self.array = array
        self.info = info


class TooLargeError(Error):
    """The image has more pixels than the caller's limit (max_pixels)."""

    def __init__(self, filename=None, detail="too many pixels"):
        super().__init__(CPERR_OUT_OF_RANGE, filename, detail)


class UnsupportedError(Error):
    """A form of Targa the module does not decode or encode."""


class InvalidError(Error, ValueError):
    """A value the module refuses (an attribute, a combination)."""


_CLASSES = {
    0x1002: InvalidError, 0x1003: InvalidError, 0x1004: InvalidError,
    0x1005: Error, 0x100A: UnsupportedError, 0x100B: UnsupportedError,
    0x100E: UnsupportedError, 0x1010: UnsupportedError,
    CPERR_FILE_READ: TruncatedError,
}


def error_for(code, filename=None, detail=None):
    cls = _CLASSES.get(code, Error)
    if cls is TruncatedError:
        err = Error.__new__(TruncatedError)
        Error.__init__(err, code, filename, detail)
        err.array = err.info = None
        return err
    return cls(code, filename, detail)


def check(rc, what, filename=None):
    if rc != 0:
        raise error_for(rc, filename, what)
