#!/usr/bin/env python3
"""Writes the small seed inputs of the fuzz targets into fuzz/corpus/<target>/.

The seeds are tiny hand-made files that reach the main paths of each target;
the public conformance set is added by run.sh as an extra corpus directory
and never copied here. Run again after changing this script; the output is
deterministic."""
import os
import struct
import sys
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def put(target, name, data):
    d = os.path.join(ROOT, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def pnm_samples(n, maxval):
    return [(i * 37 + 11) % (maxval + 1) for i in range(n)]


def pnm_binary(samples, maxval):
    if maxval > 255:
        return b"".join(struct.pack(">H", v) for v in samples)
    return bytes(samples)


def pbm_raw(w, h):
    out = bytearray()
    for y in range(h):
        row = 0
        bits = [((x * 3 + y) % 5) < 2 for x in range(w)]
        for x in range((w + 7) // 8 * 8):
            row = row << 1 | (1 if x < w and bits[x] else 0)
        out += row.to_bytes((w + 7) // 8, "big")
    return bytes(out)


def pnm_seeds():
    """Every PNM and PAM variant the program reads, small, for pnm_read."""
    w, h = 5, 3
    s = {}
    s["p1"] = b"P1\n# plain bitmap\n5 3\n1 0 1 0 1\n0 1 0 1 0\n11111\n"
    s["p4"] = b"P4\n5 3\n" + pbm_raw(w, h)
    s["p4_wide"] = b"P4 17 2\n" + pbm_raw(17, 2)
    for maxval in (255, 15, 65535):
        g = pnm_samples(w * h, maxval)
        c = pnm_samples(w * h * 3, maxval)
        s["p2_m%d" % maxval] = b"P2\n%d %d\n%d\n" % (w, h, maxval) + " ".join(map(str, g)).encode() + b"\n"
        s["p3_m%d" % maxval] = b"P3\n%d %d\n%d\n" % (w, h, maxval) + " ".join(map(str, c)).encode() + b"\n"
        s["p5_m%d" % maxval] = b"P5\n%d %d\n%d\n" % (w, h, maxval) + pnm_binary(g, maxval)
        s["p6_m%d" % maxval] = b"P6\n%d %d\n%d\n" % (w, h, maxval) + pnm_binary(c, maxval)
    s["p5_comments"] = b"P5 #c\n5#c\n 3\n#c\n255\n" + bytes(pnm_samples(15, 255))
    s["p6_truncated"] = b"P6\n5 3\n255\n" + bytes(pnm_samples(20, 255))
    s["p2_over_maxval"] = b"P2\n2 1\n7\n9 3\n"
    tuples = [("BLACKANDWHITE", 1, 1), ("GRAYSCALE", 1, 255), ("RGB", 3, 255), ("BLACKANDWHITE_ALPHA", 2, 1),
              ("GRAYSCALE_ALPHA", 2, 255), ("RGB_ALPHA", 4, 255), ("RGB_ALPHA", 4, 65535),
              ("GRAYSCALE_ALPHA", 2, 1000), ("", 1, 255), ("", 2, 255), ("", 3, 255), ("", 4, 65535)]
    for tuple_type, depth, maxval in tuples:
        hdr = b"P7\n# comment\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\n" % (w, h, depth, maxval)
        if tuple_type:
            hdr += b"TUPLTYPE " + tuple_type.encode() + b"\n"
        name = "p7_%s_d%d_m%d" % (tuple_type.lower() or "none", depth, maxval)
        s[name] = hdr + b"ENDHDR\n" + pnm_binary(pnm_samples(w * h * depth, maxval), maxval)
    return s


def tga(image_type, depth, w, h, pixels, cmap=b"", cmap_type=0, cmap_first=0, cmap_len=0,
        cmap_bits=0, desc=0, ident=b"", xorigin=0, yorigin=0):
    hdr = struct.pack("<BBBHHBHHHHBB", len(ident), cmap_type, image_type, cmap_first, cmap_len,
                      cmap_bits, xorigin, yorigin, w, h, depth, desc)
    return hdr + ident + cmap + pixels


def raw_pixels(depth, w, h):
    bpp = (depth + 7) // 8
    return bytes((i * 37 + 11) & 0xFF for i in range(w * h * bpp))


def rle_pixels(depth, w, h):
    bpp = (depth + 7) // 8
    out = bytearray()
    n = w * h
    i = 0
    while i < n:
        run = min(3, n - i)
        out.append(0x80 | (run - 1))
        out += bytes(((i + k) * 29) & 0xFF for k in range(bpp))
        i += run
        if i < n:
            raw = min(2, n - i)
            out.append(raw - 1)
            out += bytes(((i * 7 + k) * 13) & 0xFF for k in range(raw * bpp))
            i += raw
    return bytes(out)


# ---- PNG -------------------------------------------------------------------
ADAM7 = ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2))
PNG_CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_pack_row(row, depth):
    if depth == 16:
        return b"".join(struct.pack(">H", v) for px in row for v in px)
    if depth == 8:
        return bytes(v for px in row for v in px)
    out = bytearray()
    acc = bits = 0
    for px in row:
        for v in px:
            acc = (acc << depth) | v
            bits += depth
            if bits == 8:
                out.append(acc)
                acc = bits = 0
    if bits:
        out.append(acc << (8 - bits))
    return bytes(out)


def png_filter(kind, cur, prev, bpp):
    out = bytearray()
    for i, x in enumerate(cur):
        a = cur[i - bpp] if i >= bpp else 0
        b = prev[i] if prev is not None else 0
        c = prev[i - bpp] if prev is not None and i >= bpp else 0
        if kind == 1:
            pred = a
        elif kind == 2:
            pred = b
        elif kind == 3:
            pred = (a + b) >> 1
        elif kind == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
        else:
            pred = 0
        out.append((x - pred) & 0xFF)
    return bytes([kind]) + bytes(out)


def png_raw(rows, depth, ctype):
    """Packed rows, each with a filter byte; the filters cycle through all five."""
    bpp = max(1, PNG_CHANNELS[ctype] * depth // 8)
    out = bytearray()
    prev = None
    for y, row in enumerate(rows):
        cur = png_pack_row(row, depth)
        out += png_filter(y % 5, cur, prev, bpp)
        prev = cur
    return bytes(out)


def png_image(w, h, depth, ctype, interlace=0, palette=None, trns=None, idat_parts=1, extra=b""):
    maxv = (1 << depth) - 1
    ch = PNG_CHANNELS[ctype]
    entries = len(palette) // 3 if palette else 0

    def sample(x, y, c):
        if ctype == 3:
            return (x * 3 + y * 5) % entries
        return ((x * 37 + y * 91 + c * 53) * 2654435761 >> 7) & maxv

    pixels = [[tuple(sample(x, y, c) for c in range(ch)) for x in range(w)] for y in range(h)]
    if interlace:
        raw = b""
        for x0, y0, dx, dy in ADAM7:
            sub = [row[x0::dx] for row in pixels[y0::dy]]
            if sub and sub[0]:
                raw += png_raw(sub, depth, ctype)
    else:
        raw = png_raw(pixels, depth, ctype)
    z = zlib.compress(raw, 9)
    data = b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, ctype, 0, 0, interlace))
    data += extra
    if palette:
        data += png_chunk(b"PLTE", palette)
    if trns is not None:
        data += png_chunk(b"tRNS", trns)
    step = (len(z) + idat_parts - 1) // idat_parts
    for i in range(0, len(z), step):
        data += png_chunk(b"IDAT", z[i:i + step])
    return data + png_chunk(b"IEND", b"")


def png_seeds():
    """Every colour type and bit depth, plain and interlaced, at 7 x 5 (odd,
    so that the interlace passes have ragged edges), plus the chunks the
    reader looks at or skips."""
    seeds = {}
    depths = {0: (1, 2, 4, 8, 16), 2: (8, 16), 3: (1, 2, 4, 8), 4: (8, 16), 6: (8, 16)}
    for ctype, ds in depths.items():
        for depth in ds:
            for interlace in (0, 1):
                pal = None
                if ctype == 3:
                    pal = bytes((i * 41 + c * 77) & 0xFF for i in range(min(1 << depth, 12)) for c in range(3))
                name = "c%d_d%d%s" % (ctype, depth, "_i" if interlace else "")
                seeds[name] = png_image(7, 5, depth, ctype, interlace, palette=pal)
    pal4 = bytes(range(12))
    seeds["c3_trns_split_idat"] = png_image(9, 6, 8, 3, palette=pal4, trns=bytes([0, 128]), idat_parts=3)
    seeds["c0_trns_text"] = png_image(5, 4, 8, 0, trns=struct.pack(">H", 7),
                                      extra=png_chunk(b"tEXt", b"Comment\x00seed"))
    seeds["c2_suggested_plte"] = png_image(4, 3, 8, 2, palette=bytes(range(9)), trns=struct.pack(">HHH", 1, 2, 3))
    seeds["c2_wide_row"] = png_image(300, 2, 8, 2)
    return seeds


def main():
    for name, data in pnm_seeds().items():
        put("pnm_read", name, data)
    w, h = 5, 3
    read = {}
    read["gray8"] = tga(3, 8, w, h, raw_pixels(8, w, h))
    read["rgb24"] = tga(2, 24, w, h, raw_pixels(24, w, h))
    read["rgb32_topdown"] = tga(2, 32, w, h, raw_pixels(32, w, h), desc=0x20)
    read["rgb16_interleave"] = tga(2, 16, w, 6, raw_pixels(16, w, 6), desc=0x40)
    read["rgb15_interleave4"] = tga(2, 15, w, 9, raw_pixels(16, w, 9), desc=0x80)
    read["rle_rgb24"] = tga(10, 24, w, h, rle_pixels(24, w, h))
    read["rle_gray8"] = tga(11, 8, w, h, rle_pixels(8, w, h))
    read["rle_rgb16"] = tga(10, 16, w, h, rle_pixels(16, w, h))
    cmap24 = bytes((i * 5) & 0xFF for i in range(16 * 3))
    read["cmap8"] = tga(1, 8, w, h, bytes(i % 16 for i in range(w * h)), cmap24, 1, 0, 16, 24,
                        ident=b"seed")
    cmap16 = b"".join(struct.pack("<H", (i * 2111) & 0xFFFF) for i in range(8))
    read["cmap16_idx16"] = tga(1, 16, w, h, b"".join(struct.pack("<H", i % 9) for i in range(w * h)),
                               cmap16, 1, 2, 8, 16)
    read["rle_cmap8"] = tga(9, 8, w, h, rle_pixels(8, w, h), cmap24, 1, 0, 16, 24)
    read["type32"] = tga(32, 8, w, h, raw_pixels(8, w, h), cmap24, 1, 0, 16, 24)
    read["abort_row2"] = tga(2, 24, w, h, raw_pixels(24, w, h), xorigin=2)
    read["truncated"] = tga(2, 24, 40, 40, raw_pixels(24, 4, 1))
    # A y origin of 0xA5nn makes the target change an attribute before it
    # sizes the buffer (low 3 bits of nn: what, the rest: the value).
    read["attr_narrower"] = tga(2, 24, w, h, raw_pixels(24, w, h), yorigin=0xA500 | 1 | (2 << 3))
    read["attr_bpp24_on_gray"] = tga(3, 8, w, h, raw_pixels(8, w, h), yorigin=0xA500 | 4)
    read["attr_bpp8_on_rgb"] = tga(2, 24, w, h, raw_pixels(24, w, h), yorigin=0xA500 | 3)
    read["attr_rle_on_raw"] = tga(2, 24, w, h, raw_pixels(24, w, h), yorigin=0xA500 | 6 | (1 << 3))
    read["attr_narrower_no_rows"] = tga(2, 16, 8193, 0, raw_pixels(16, 4, 1), yorigin=0xA500 | 1 | (2 << 3))
    read["attr_taller"] = tga(11, 8, w, h, rle_pixels(8, w, h), yorigin=0xA500 | 2 | (9 << 3))
    for name, data in read.items():
        put("tga_read", name, data)
    for name in ("gray8", "rgb24", "cmap8", "rle_rgb24"):
        put("tga_check", name, read[name][:18])
    put("tga_check", "bitmap", b"BM" + bytes([1]) + bytes(15))
    # The program's own header check and load: the plain files above and
    # the cases its checks and conversions treat apart.
    cli = {k: read[k] for k in ("gray8", "rgb24", "rgb32_topdown", "rle_rgb24", "rle_gray8", "cmap8",
                                "cmap16_idx16", "rle_cmap8", "type32", "truncated")}
    cmap32 = bytes((i * 7) & 0xFF for i in range(16 * 4))
    cli["cmap8_alpha_rtl"] = tga(1, 8, w, h, bytes(i % 16 for i in range(w * h)), cmap32, 1, 0, 16, 32, desc=0x18)
    cli["rgb32_rtl_alpha"] = tga(2, 32, w, h, raw_pixels(32, w, h), desc=0x18)
    cli["rgb16_alpha"] = tga(2, 16, w, h, raw_pixels(16, w, h), desc=0x01)
    cli["grey16"] = tga(3, 16, w, h, raw_pixels(16, w, h), desc=0x08)
    cli["rle_rgb32_cut"] = tga(10, 32, w, h, rle_pixels(32, w, h)[:-3], desc=0x08)
    cli["id_cut"] = tga(2, 24, w, h, b"", ident=b"x" * 40)[:30]
    for name, data in cli.items():
        put("tga_cli_read", name, data)

    # Writer: selector byte, width, height, (colour type / bpp / compression
    # chosen by the selector), colour map size, abort row, options byte (0x01
    # alpha, 0x02 grey without map, 0x04 top-left, 0x08 automatic
    # compression, 0x10 image ID, 0x20 extension fields, 0x40 footer, 0x80
    # 32 bits), their values, then pixel bytes.
    def wr(sel, width, height, cmap_entries, abort, pixels, opt=0, ident=None, ext=None, alpha_map=None):
        cmap = bytes(i & 0xFF for i in range(cmap_entries * 4))
        if alpha_map is not None:
            cmap = bytes(alpha_map(i // 4) if i % 4 == 3 else b for i, b in enumerate(cmap))
        out = bytes([sel]) + struct.pack("<HBH", width, height, cmap_entries) + cmap + bytes([abort, opt])
        if ident is not None:
            out += bytes([len(ident)]) + ident
        if ext is not None:
            author, attr_type, date, key = ext
            out += author + b"\x00" + bytes([attr_type]) + bytes(date[:2]) + struct.pack("<H", date[2]) + \
                bytes(date[3:]) + key
        return out + pixels
    put("tga_write", "gray_raw", wr(0x00, 7, 3, 0, 0, bytes(range(40))))
    put("tga_write", "palette_rle", wr(0x81, 130, 2, 16, 0, bytes([5] * 129 + [6, 7, 7])))
    put("tga_write", "rgb_rle", wr(0xA2, 9, 4, 0, 0, bytes([1, 2, 3] * 5 + [9, 8, 7, 6])))
    put("tga_write", "rgb_raw_abort", wr(0x22, 3, 5, 0, 2, bytes(range(60))))
    put("tga_write", "rgb_with_bpp8", wr(0x02, 4, 2, 0, 0, bytes(range(30))))
    rgba = bytes([10, 20, 30, 255, 10, 20, 30, 255, 10, 20, 30, 0, 1, 2, 3, 128] * 8)
    date = (12, 31, 2026, 23, 59, 58)
    put("tga_write", "rgba_rle_ext", wr(0x82, 8, 4, 0, 0, rgba, opt=0x01 | 0x80 | 0x20,
                                        ext=(b"Fuzz Author", 255, date, b"\x01\x02\x03\x04")))
    put("tga_write", "rgba_premultiplied_topleft", wr(0x02, 5, 3, 0, 0, rgba, opt=0x01 | 0x80 | 0x04 | 0x20,
                                                      ext=(b"A", 4, (0, 0, 0, 0, 0, 0), b"\x00" * 4)))
    put("tga_write", "rgba_undefined_alpha", wr(0x02, 4, 4, 0, 0, rgba, opt=0x01 | 0x80 | 0x20,
                                                ext=(b"A", 2, date, b"\x00" * 4)))
    put("tga_write", "rgb24_alpha_read", wr(0x22, 6, 3, 0, 0, bytes(range(60)), opt=0x01 | 0x40))
    put("tga_write", "palette_map_alpha", wr(0x81, 9, 3, 256, 0, bytes([0, 1, 2, 255, 254]), opt=0x01 | 0x08,
                                             alpha_map=lambda i: (i * 51) & 0xFF))
    put("tga_write", "palette_opaque_map", wr(0x01, 9, 3, 256, 0, bytes([0, 1, 2, 255, 254]), opt=0x01,
                                              alpha_map=lambda i: 255))
    put("tga_write", "grey_no_map_auto_id", wr(0x80, 12, 5, 0, 0, bytes([7] * 20 + list(range(40))),
                                               opt=0x02 | 0x08 | 0x10 | 0x04, ident=b"seed\x00id"))
    put("tga_write", "rgb_auto_raw_footer", wr(0x22, 5, 5, 0, 0, bytes(range(75)), opt=0x08 | 0x40 | 0x10,
                                               ident=b"x" * 255))

    # Stream layer: file length (16 bits), file bytes, then the script.
    payload = bytes(range(256)) * 4
    script = bytes([0, 10, 1, 1, 2, 65, 1, 3, 0, 5, 0, 4, 0x80, 0xFF, 0x13, 5, 8, 0x48,
                    3, 2, 0x10, 0x27, 4, 9, 3, 1, 2, 3, 0, 0, 0x80, 0x00, 0x04, 10, 12, 6, 5, 7])
    put("xio", "mixed", struct.pack("<H", len(payload)) + payload + script)
    put("xio", "short_name_buffers", struct.pack("<H", 4) + b"abcd" + bytes([10, 5, 10, 1, 10, 9, 10, 30]))
    put("xio", "empty_file", struct.pack("<H", 0) + bytes([0, 5, 1, 5, 3, 0, 0, 0, 4]))

    # Text layer: code page index (0 bytes, 1 UTF-8, 2 UTF-16LE, 3 UTF-16BE,
    # 4 437, 5 850, 6 500), file length (16 bits), file bytes, a script of
    # operations, then the round trip: line-end mode, count, characters.
    def text(cp, body, script, trip):
        return bytes([cp]) + struct.pack("<H", len(body)) + body + bytes(script) + trip
    trip = bytes([1, 1, 6]) + struct.pack("<6H", 0x41, 0x0A, 0xE9, 0x2000, 0x0D, 0xFEFF)
    put("text", "utf8_lines", text(1, "a\r\nb\u00e9\r\r\nc\u2000\rd".encode(), [0xF0, 2, 0x20, 3, 4, 5, 5, 0xF1, 2, 3, 7, 0x30, 6, 1, 0x10], trip))
    put("text", "utf16_mark", text(3, b"\xff\xfea\x00\r\x00\n\x00b\x00\x00", [0x70, 2, 3, 4, 10, 8, 0, 4, 0x80, 1, 0x30, 3], trip))
    put("text", "cp500_nested", text(6, b"\xc1\x15\xc2\x0d\x25", [1, 8, 3, 4, b"x"[0], b"y"[0], 0, 0, 8, 0x81, 2, 1, 0x50, 2, 4, 3], trip))

    # Strings: selector, then NUL-separated text, pattern and replacement.
    put("strings", "unescape", b"\x00" + b"ab\\n\\x41\\101\\\"q\" tail\x00")
    put("strings", "numbers", b"\x01" + b"  0x7fffffffff\x00")
    put("strings", "tokens", b"\x02" + b"a,,b;c d,\x00,; \x00")
    put("strings", "replace_sized", b"\x03" + b"aXbXcX\x00X\x00YYY\x00" + bytes([3]))
    put("strings", "replace", b"\x04" + b"one two one\x00one\x00three\x00")
    put("strings", "replace_empty_pattern", b"\x03" + b"abc\x00\x00x\x00")
    put("strings", "search", b"\x05" + b"  Hello World\r\n\x00WORLD\x00")

    # Paths: selector, then directory, name, a second directory and a drive.
    put("paths", "join", b"\x00" + b"C:\\DIR\\\x00\\sub\\file.txt\x00\x00C\x00")
    put("paths", "mvs", b"\x04" + b"MVS:'USER.DATA'\x00MEMBER\x00\x00\x00")
    put("paths", "full", b"\x0c" + b"rel/path/\x00name\x00/base\x00D\x00")
    put("paths", "double_separator", b"\x00" + b"IIR\\\\\x00\\\x00\x00\x00")
    put("paths", "root", b"\x00" + b"/\x00name\x00\x00\x00")
    put("paths", "long", b"\x80" + b"d" * 300 + b"\x00" + b"n" * 300 + b"\x00")

    # Trace: options, level, indent, then records.
    put("trace", "records", bytes([0x39, 0, 1]) + b"\x00" + b"src/mod.cpp\x00" + bytes([7, 0, 0]) +
        b"hello\x00" + b"\x02mod\x00\x05\x00\x00enter\x00" + b"\x03mod\x00\x06\x00\x00leave\x00")
    put("trace", "long", bytes([0x08, 3, 2, 0x80 | 0x20]) + b"/very/long/dir/name.cpp\x00" +
        bytes([1, 0, 0]) + b"m" * 100 + b"\x00" + bytes([0x20]))
    # Units: selector 0 (length: wide flags, cpi, lpi, dpi, text), 1 (paper:
    # id, name), 2 (rotation: x, y, angle bits).
    put("units", "length", bytes([0, 0, 10, 6]) + struct.pack("<h", 300) + b" - 12 mm\x00")
    put("units", "length_ch", bytes([0, 0, 10, 6]) + struct.pack("<h", 0) + b"2 ch\x00")
    put("units", "length_huge", bytes([0, 7]) + struct.pack("<iii", 2**31 - 1, -2**31, 2**31 - 1) +
        b"99999999999999 in\x00")
    put("units", "paper", bytes([1, 7]) + b"letter\x00")
    put("units", "rotate", bytes([2]) + struct.pack("<iiq", 10, 20, 3))

    for name, data in png_seeds().items():
        put("png_read", name + ".png", data)

    # PNG reader, files the target builds: flags (0x01 interlaced, 0x02
    # PLTE, 0x04 tRNS, 0x08 size adjustment, 0x10 stored deflate, 0x20 IDAT
    # in 7-byte pieces, 0x40 PLTE one byte long, 0x80 no IEND), width - 1,
    # height - 1, form (index into the valid depth and type pairs; 240 and
    # up: type and depth bytes follow), [PLTE entries - 1 and colours],
    # [tRNS length and bytes], [adjustment, signed], uncompressed rows.
    def built(flags, width, height, form, rows, plte=None, trns=None, adjust=None, type_depth=None):
        out = bytes([flags, width - 1, height - 1, form])
        if type_depth is not None:
            out += bytes(type_depth)
        if plte is not None:
            out += bytes([len(plte) // 3 - 1]) + plte
        if trns is not None:
            out += bytes([len(trns)]) + trns
        if adjust is not None:
            out += struct.pack("<b", adjust)
        return out + rows

    def filtered_rows(height, row_bytes):
        return b"".join(bytes([y % 5]) + bytes((y * 29 + x * 7) & 0xFF for x in range(row_bytes))
                        for y in range(height))
    put("png_read", "built_rgb8_filters", built(0x00, 10, 6, 5, filtered_rows(6, 30)))
    put("png_read", "built_palette2_interlaced", built(0x03, 9, 7, 8, bytes([0, 0x1B, 0xE4, 1, 0x55]),
                                                      plte=bytes(range(12))))
    put("png_read", "built_gray16_interlaced_pieces", built(0x21, 11, 9, 4, bytes([4, 1, 2, 3, 200, 100])))
    put("png_read", "built_rgba16_short", built(0x0C, 5, 4, 14, filtered_rows(4, 40), trns=b"\x00\x01",
                                                adjust=-3))
    put("png_read", "built_gray1_stored_no_iend", built(0x90, 17, 3, 0, bytes([0, 0xA5, 0x5A, 0xFF])))
    put("png_read", "built_bad_ihdr", built(0x00, 4, 4, 250, bytes(20), type_depth=(5, 8)))
    put("png_read", "built_gray8_bad_filter", built(0x00, 6, 3, 3, bytes([0, 1, 2, 3, 4, 5, 6, 9, 1, 1, 1, 1, 1, 1])))

    # PNG writer: selector (colour type = sel % 5: grey, RGB, palette, grey
    # and alpha, RGBA; 0x04 band size, 0x08 a sink that fails, 0x10 a refused
    # request, 0x20 an interrupt, 0x40 palette alpha follow), width - 1,
    # height - 1, level, filter, threads - 1, [band bytes], row padding,
    # [palette entries, 16 bits, and their colours], [palette alpha count,
    # 16 bits, and the values], [fail offset], [refusal], [interrupt call -
    # 1], pixels.
    def pw(sel, width, height, level, filt, threads, pad, band=None, entries=None, fail=None, bad=None,
           interrupt=None, alpha=None, pixels=b""):
        out = bytes([sel, width - 1, height - 1, level, filt, threads - 1])
        if band is not None:
            out += struct.pack("<H", band)
        out += bytes([pad])
        if entries is not None:
            out += struct.pack("<H", entries) + bytes((i * 97) & 0xFF for i in range(entries * 3))
        if alpha is not None:
            out += struct.pack("<H", len(alpha)) + alpha
        if fail is not None:
            out += struct.pack("<H", fail)
        if bad is not None:
            out += bytes([bad])
        if interrupt is not None:
            out += bytes([interrupt - 1])
        return out + pixels
    photo = bytes((i * 31 + (i >> 5) * 17) & 0xFF for i in range(600))
    put("png_write", "gray_adaptive", pw(0, 33, 9, 5, 6, 1, 0, pixels=photo))
    put("png_write", "rgb_bands_threads", pw(0x04, 40, 100, 6, 4, 4, 3, band=200, pixels=photo))
    put("png_write", "palette_none", pw(0x02, 17, 5, 12, 1, 1, 1, entries=16, pixels=photo))
    put("png_write", "palette_empty", pw(0x02, 5, 5, 0, 0, 1, 0, entries=0))
    put("png_write", "rgb_sink_fails", pw(0x09, 20, 20, 1, 2, 1, 0, fail=70, pixels=photo))
    put("png_write", "stored_bands", pw(0x04, 200, 30, 0, 3, 2, 0, band=1, pixels=photo))
    put("png_write", "refused_level", pw(0x11, 4, 4, 3, 0, 1, 0, bad=1))
    put("png_write", "grey_alpha", pw(0x80, 21, 7, 4, 6, 1, 1, pixels=photo))
    put("png_write", "rgba_bands", pw(0x81, 30, 40, 3, 4, 2, 0, pixels=photo))
    put("png_write", "palette_alpha", pw(0x43, 11, 6, 6, 0, 1, 0, entries=8, alpha=bytes([255, 0, 128, 255, 255]),
                                         pixels=photo))
    put("png_write", "interrupted_band3", pw(0x25, 64, 64, 2, 6, 3, 0, band=300, interrupt=3, pixels=photo))
    return 0


if __name__ == "__main__":
    sys.exit(main())
