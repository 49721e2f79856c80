"""The package's own build backend (PEP 517 and PEP 660).

The package is pure Python over the installed module, so building it needs
nothing but the standard library: `pip install ./python` works without the
network and without setuptools or wheel in the build environment.
"""

import base64
import hashlib
import io
import os
import tarfile
import zipfile

NAME = "ifftga"
VERSION = "1.0.0"
HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DIST_INFO = "%s-%s.dist-info" % (NAME, VERSION)
TAG = "py3-none-any"

METADATA = """Metadata-Version: 2.1
Name: ifftga
Version: {version}
Summary: Targa (TGA) images as NumPy arrays, a Pillow plug-in, through the ifftga module
Requires-Python: >=3.9
Requires-Dist: numpy
Provides-Extra: pillow
Requires-Dist: Pillow; extra == "pillow"

Reads and writes Targa files through libifftga.so.1 (installed with
`cmake --install`, or a build tree on LD_LIBRARY_PATH).
""".format(version=VERSION)

WHEEL = """Wheel-Version: 1.0
Generator: ifftga_build
Root-Is-Purelib: true
Tag: {tag}
""".format(tag=TAG)


def _package_files():
    root = os.path.join(HERE, NAME)
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if d != "__pycache__")
        for name in sorted(filenames):
            if name.endswith(".py"):
                path = os.path.join(dirpath, name)
                yield path, os.path.relpath(path, HERE).replace(os.sep, "/")


def _record_line(arcname, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode("ascii")
    return "%s,sha256=%s,%d" % (arcname, digest, len(data))


def _write_wheel(directory, entries):
    filename = "%s-%s-%s.whl" % (NAME, VERSION, TAG)
    records = []
    with zipfile.ZipFile(os.path.join(directory, filename), "w", zipfile.ZIP_DEFLATED) as whl:
        for arcname, data in entries + [(DIST_INFO + "/METADATA", METADATA.encode()),
                                        (DIST_INFO + "/WHEEL", WHEEL.encode())]:
            whl.writestr(arcname, data)
            records.append(_record_line(arcname, data))
        records.append(DIST_INFO + "/RECORD,,")
        whl.writestr(DIST_INFO + "/RECORD", "\n".join(records) + "\n")
    return filename


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    os.makedirs(os.path.join(metadata_directory, DIST_INFO), exist_ok=True)
    for name, text in (("METADATA", METADATA), ("WHEEL", WHEEL)):
        with open(os.path.join(metadata_directory, DIST_INFO, name), "w", encoding="utf-8") as f:
            f.write(text)
    return DIST_INFO


prepare_metadata_for_build_editable = prepare_metadata_for_build_wheel


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    entries = []
    for path, arcname in _package_files():
        with open(path, "rb") as f:
            entries.append((arcname, f.read()))
    return _write_wheel(wheel_directory, entries)


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    # A .pth file puts the source directory on sys.path.
    return _write_wheel(wheel_directory, [(NAME + ".pth", (HERE + "\n").encode())])


def build_sdist(sdist_directory, config_settings=None):
    base = "%s-%s" % (NAME, VERSION)
    filename = base + ".tar.gz"
    with tarfile.open(os.path.join(sdist_directory, filename), "w:gz") as tar:
        for rel in ("pyproject.toml", "README.md"):
            path = os.path.join(HERE, rel)
            if os.path.exists(path):
                tar.add(path, base + "/" + rel)
        for path, arcname in list(_package_files()) + [
                (os.path.join(HERE, "build_backend", "ifftga_build.py"), "build_backend/ifftga_build.py")]:
            tar.add(path, base + "/" + arcname)
        info = tarfile.TarInfo(base + "/PKG-INFO")
        data = METADATA.encode()
        info.size = len(data)
        tar.addfile(info, io.BytesIO(data))
    return filename
