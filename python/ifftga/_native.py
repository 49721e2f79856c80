"""Loading of the Targa module (libifftga.so.1) and the C prototypes used.

The module is found, in this order: the file named by IFFTGA_LIBRARY; the
dynamic linker's search (LD_LIBRARY_PATH, the linker cache, the system
directories), which finds a build tree put on LD_LIBRARY_PATH and a prefix
the cache knows; then the lib directories of the prefixes `cmake --install`
commonly uses (the prefix of a `tga` program on PATH, /usr/local).
"""

import ctypes
import os
import pwd
import shutil
import stat

SONAME = "libifftga.so.1"

CPRC = ctypes.c_uint32
HANDLE = ctypes.c_void_p


def _candidates():
    explicit = os.environ.get("IFFTGA_LIBRARY")
    if explicit:
        yield explicit
        return
    yield SONAME
    prefixes = []
    tga = shutil.which("tga")
    if tga:
        prefixes.append(os.path.dirname(os.path.dirname(os.path.realpath(tga))))
    prefixes.append("/usr/local")
    arch = os.uname().machine + "-linux-gnu"
    for prefix in prefixes:
        for libdir in ("lib", "lib64", os.path.join("lib", arch)):
            path = os.path.join(prefix, libdir, SONAME)
            if os.path.isfile(path):
                yield path


def _program_name():
    # The module names the per-program trace variable after the running
    # executable's file name without extension (python3.11 -> python3).
    try:
        name = os.path.basename(os.readlink("/proc/self/exe"))
    except OSError:
        return "python3"
    dot = name.rfind(".")
    return name[:dot] if dot > 0 else name


def _use_default_trace_directory():
    """Points the module's trace at the user's state directory.

    Without a path variable the module writes its trace file beside the
    running program, which for Python is the interpreter's directory. As the
    command-line program does, the trace goes to $XDG_STATE_HOME/ifftga (an
    absolute XDG_STATE_HOME only) or ~/.local/state/ifftga, a directory owned
    by the user and closed to others; without such a place it is off.
    """
    if "CPTRACEPATH_" + _program_name() in os.environ or "CPTRACEPATH" in os.environ:
        return
    base = os.environ.get("XDG_STATE_HOME", "")
    if not base.startswith("/"):
        home = os.environ.get("HOME", "")
        if not home.startswith("/"):
            try:
                home = pwd.getpwuid(os.geteuid()).pw_dir
            except KeyError:
                home = ""
        base = os.path.join(home, ".local", "state") if home.startswith("/") else ""
    if base:
        directory = os.path.join(base.rstrip("/") or "/", "ifftga")
        try:
            os.makedirs(base, mode=0o700, exist_ok=True)
            try:
                os.mkdir(directory, 0o700)
            except FileExistsError:
                pass
            fd = os.open(directory, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC)
            try:
                st = os.fstat(fd)
                ok = stat.S_ISDIR(st.st_mode) and st.st_uid == os.geteuid()
                if ok and st.st_mode & 0o077:
                    os.fchmod(fd, 0o700)
            finally:
                os.close(fd)
            if ok:
                os.environ["CPTRACEPATH"] = directory
                return
        except OSError:
            pass
    os.environ["CPTRACE"] = "11"


def _load():
    errors = []
    for name in _candidates():
        try:
            return ctypes.CDLL(name, mode=os.RTLD_NOW | os.RTLD_LOCAL)
        except OSError as exc:
            errors.append(str(exc))
    raise ImportError(
        "ifftga: the Targa module (" + SONAME + ") was not found; install it with "
        "`cmake --install`, put its build directory on LD_LIBRARY_PATH, or name "
        "the file in IFFTGA_LIBRARY (" + "; ".join(errors) + ")")


def _declare(lib):
    proto = [
        ("IffCheck", ctypes.c_int, [ctypes.c_void_p, ctypes.c_uint32]),
        ("IffOpen", CPRC, [ctypes.c_int32, ctypes.POINTER(HANDLE), ctypes.c_uint32, ctypes.c_uint32]),
        ("TgaRead", CPRC, [HANDLE, ctypes.c_void_p]),
        ("TgaWrite", CPRC, [HANDLE, ctypes.c_void_p]),
        ("TgaQueryAttr", CPRC, [HANDLE, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_void_p]),
        ("TgaSetAttr", CPRC, [HANDLE, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_void_p]),
        ("TgaClose", CPRC, [HANDLE]),
        ("IffQueryRcName", ctypes.c_char_p, [CPRC]),
    ]
    for name, restype, argtypes in proto:
        fn = getattr(lib, name)
        fn.restype = restype
        fn.argtypes = argtypes


_use_default_trace_directory()
lib = _load()
_declare(lib)


def _loaded_path():
    """The file of the module the dynamic linker mapped, for messages."""
    try:
        with open("/proc/self/maps", encoding="utf-8", errors="replace") as maps:
            for line in maps:
                fields = line.split(None, 5)
                if len(fields) == 6 and os.path.basename(fields[5].strip()).startswith("libifftga.so"):
                    return fields[5].strip()
    except OSError:
        pass
    return lib._name


library_path = _loaded_path()
