// `tga info`: the Targa header fields and the module's attributes of each
// file, as text or as a JSON array; PNG and PNM files described with what a
// conversion to Targa reduces.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tga_cli.h"
#include "tga_common.h"
#include "tga_image.h"
#include "tga_module.h"
#include "tga_targa.h"

namespace tga {

// Describes each input on standard output, as a block of text or as one element of a JSON array.
// CmdInfo opens the inputs one after another, picks a reader by prefix or first bytes, and hands
// what the reader fills in to the helpers, which build the text and the JSON side by side; the
// --json option only decides which of the two is printed. Text goes out file by file, while JSON
// objects are collected and printed after the loop. A file that fails does not stop the run: its
// error goes into its own object, and the first failure's code becomes the exit code unless an
// interruption replaces it.
const char kInfoHelp[] =
    "Usage: tga info [--json] FILE...\n"
    "Shows whether each file is Targa data, its header fields (image type, colour map,\n"
    "origin, interleave, ID length), the image ID text, and the attributes the module\n"
    "reports (size, bits per pixel, colour type, compression and its name, bytes per line,\n"
    "colour map size, what the alpha means, the TGA 2.0 footer and extension area fields:\n"
    "author, comments, date and time, job and its time, software and version, key colour,\n"
    "pixel aspect ratio, gamma, attributes type).\n"
    "PNG and PNM files are described with what a conversion to Targa would reduce.\n"
    "FILE '-' is standard input; a prefix (tga:, png:, pnm:, pam:) names the format.\n"
    "\n"
    "Options:\n"
    "  --json                   print a JSON array with one object per file; every object\n"
    "                           has the same keys (null where the file does not tell), and\n"
    "                           image_id_hex holds the image ID's bytes in hexadecimal\n"
    "  -h, --help               show this help\n";

namespace {

// Length of the well-formed UTF-8 sequence at p (1 to 4), 0 when the bytes
// there are not one (a stray continuation byte, an overlong form, a
// surrogate, a code point above U+10FFFF, a sequence cut short).
size_t Utf8Length(const unsigned char *p, size_t left) {
  // Reads p[0] unchecked, so left must be at least 1; JsonString calls this only while bytes
  // remain.
  const unsigned char c = p[0];
  // The lead byte's high bits give the length. Continuation bytes (0x80 to 0xBF) and 0xF8 and
  // above match no pattern and give 0.
  size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  // Has to come before the loop below, which reads up to p[n - 1].
  if (n == 0 || n > left) return 0;
  // Keeps the payload bits of the lead byte; each continuation byte then adds six. For C3 A9: 0xC3
  // & 0x1F is 3, and 3 << 6 | 0x29 is U+00E9.
  uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1Fu) : n == 3 ? (c & 0x0Fu) : (c & 0x07u);
  for (size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (p[i] & 0x3Fu);
  }
  // Smallest code point that needs n bytes, indexed by n. C0 AF decodes to 0x2F, below 0x80, and
  // is rejected as overlong; ED A0 80 decodes to 0xD800 and falls to the surrogate test.
  static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// A JSON string. File names are bytes: what is not UTF-8 becomes U+FFFD,
// one for each byte that starts no well-formed sequence.
std::string JsonString(const std::string &s) {
  std::string out = "\"";
  const unsigned char *p = reinterpret_cast<const unsigned char *>(s.data());
  // No increment here: each branch advances i by what it consumed, one byte or a whole sequence.
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = p[i];
    if (c >= 0x80) {
      size_t n = Utf8Length(p + i, s.size() - i);
      if (n == 0) {
        // Skips one byte only, so the bytes after it are examined afresh. A string ending in the
        // cut-off sequence E2 82 gives two replacement characters, and E2 82 41 gives two followed
        // by A.
        out += "\\ufffd";
        ++i;
      } else {
        // Well-formed sequences are copied as raw UTF-8, which JSON allows unescaped.
        out.append(s, i, n);
        i += n;
      }
      continue;
    }
    ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20)
          out += Format("\\u%04x", c);
        else
          out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Builds an array of strings; no notes give [], which differs from the null of a file whose notes
// were not set.
std::string JsonNotes(const std::vector<std::string> &notes) {
  std::string out = "[";
  for (size_t i = 0; i < notes.size(); ++i) out += (i ? ", " : "") + JsonString(notes[i]);
  return out + "]";
}

// Keys for the JSON "reason" field. CmdInfo puts quotes around them without escaping, so a key
// must hold no quote, backslash or control character. Codes without a case, such as kBrokenPipe,
// come out as "failure".
const char *ReasonKey(Exit e) {
  switch (e) {
    case Exit::kNotTarga: return "not-targa";
    case Exit::kTruncated: return "truncated";
    case Exit::kUnsupported: return "unsupported-depth";
    case Exit::kRefused: return "refused-attributes";
    case Exit::kUnreadable: return "unreadable-input";
    case Exit::kUnwritable: return "unwritable-output";
    case Exit::kDiskFull: return "disk-full";
    case Exit::kInterrupted: return "interrupted";
    case Exit::kModule: return "module";
    default: return "failure";
  }
}

// Needs nothing but the header, so CmdInfo uses it both for decoded files and for those whose
// image failed after the header was read.
std::string TgaHeaderText(const std::string &path, const TgaHeader &h) {
  // The two direction flags together name the corner of the first pixel: top to bottom without
  // right to left is top-left, neither flag is bottom-left.
  const char *origin = h.TopToBottom() ? (h.RightToLeft() ? "top-right" : "top-left")
                                       : (h.RightToLeft() ? "bottom-right" : "bottom-left");
  return Format(
      "%s: Targa data\n"
      "  header:     image type %d (%s), ID length %d\n"
      "  colour map: type %d, first entry %u, length %u, entry size %d bits\n"
      "  image:      %u x %u, pixel depth %d, attribute bits %d\n"
      "  origin:     x %u, y %u, first pixel %s, interleave %d\n",
      path.c_str(), h.imageType, TgaImageTypeName(h.imageType), h.idLength, h.colorMapType, h.colorMapFirst,
      h.colorMapLength, h.colorMapEntrySize, h.width, h.height, h.pixelDepth, h.AttributeBits(), h.xOrigin, h.yOrigin,
      origin, h.Interleave());
}

// Returns a complete nested object, which HeaderJson stores under "header". The type name goes
// through JsonString, so it arrives with its quotes and the format has none around that %s.
std::string TgaHeaderJson(const TgaHeader &h) {
  return Format(
      "{\"id_length\": %d, \"color_map_type\": %d, \"image_type\": %d, \"image_type_name\": %s, "
      "\"color_map_first\": %u, \"color_map_length\": %u, \"color_map_entry_size\": %d, "
      "\"x_origin\": %u, \"y_origin\": %u, \"width\": %u, \"height\": %u, \"pixel_depth\": %d, "
      "\"attribute_bits\": %d, \"right_to_left\": %s, \"top_to_bottom\": %s, \"interleave\": %d}",
      h.idLength, h.colorMapType, h.imageType, JsonString(TgaImageTypeName(h.imageType)).c_str(), h.colorMapFirst,
      h.colorMapLength, h.colorMapEntrySize, h.xOrigin, h.yOrigin, h.width, h.height, h.pixelDepth, h.AttributeBits(),
      h.RightToLeft() ? "true" : "false", h.TopToBottom() ? "true" : "false", h.Interleave());
}

// Shared by the text and by "alpha_kind_name" in the JSON, so a change of wording here changes
// both outputs.
const char *AlphaKindName(int kind) {
  switch (kind) {
    case IFFTGA_ALPHAKIND_NONE: return "none";
    case IFFTGA_ALPHAKIND_UNDEFINED: return "undefined (ignored)";
    case IFFTGA_ALPHAKIND_STRAIGHT: return "alpha";
    case IFFTGA_ALPHAKIND_PREMULTIPLIED: return "premultiplied alpha";
    default: return "not reported by the module";
  }
}

// Names the origin the module reports, whereas TgaHeaderText works from the header's own flags.
// Any value without a case reads as bottom-left.
const char *OriginName(int origin) {
  switch (origin) {
    case IFFTGA_ORIGIN_BOTTOM_RIGHT: return "bottom-right";
    case IFFTGA_ORIGIN_TOP_LEFT: return "top-left";
    case IFFTGA_ORIGIN_TOP_RIGHT: return "top-right";
    default: return "bottom-left";
  }
}

// The ID field as text: printable ASCII as it is, other bytes as \xNN.
std::string IdText(const std::string &id) {
  std::string out;
  // The backslash is escaped too, as \x5c, so that a \x in the output can only come from an
  // escape. The explicit std::string gives both arms of the conditional the same type.
  for (unsigned char c : id) out += c >= 0x20 && c < 0x7F && c != '\\' ? std::string(1, static_cast<char>(c)) : Format("\\x%02x", c);
  return out;
}

// Printed undivided, so no precision is lost and a zero denominator needs no special case.
std::string Ratio(const TGARATIO &r) { return Format("%u/%u", r.usNumerator, r.usDenominator); }

std::string SoftwareVersion(const TGASOFTWAREVERSION &v) {
  // The number counts hundredths: 213 gives 2.13 and 105 gives 1.05. A letter other than a space
  // is appended, as in 2.13b.
  std::string s = Format("%u.%02u", v.usNumber / 100, v.usNumber % 100);
  if (v.chLetter != 0 && v.chLetter != ' ') s += v.chLetter;
  return s;
}

std::string DateTime(const TGADATETIME &d) {
  // Fields are printed as stored, without a range check; the zero padding makes only a minimum
  // width.
  return Format("%04u-%02u-%02u %02u:%02u:%02u", d.usYear, d.usMonth, d.usDay, d.usHour, d.usMinute, d.usSecond);
}

// Hours are a running total, not a time of day, so they are neither wrapped nor padded: 30 hours,
// 5 minutes and 9 seconds give 30:05:09.
std::string JobTime(const TGAJOBTIME &t) { return Format("%u:%02u:%02u", t.usHours, t.usMinutes, t.usSeconds); }

// Fields that an extension area always holds, shown when the file sets
// them to something: version 0 without a letter and the key colour 0 (black,
// transparent) are what a writer leaves when it has nothing to say.
bool VersionSet(const TgaMeta &m) {
  // A letter alone is enough: number 0 with letter a counts as set and prints as 0.00a. The letter
  // test must agree with the one in SoftwareVersion.
  return m.hasSoftwareVersion && (m.softwareVersion.usNumber != 0 ||
                                  (m.softwareVersion.chLetter != 0 && m.softwareVersion.chLetter != ' '));
}
bool KeyColorSet(const TgaMeta &m) {
  // The OR is non-zero as soon as one component is, so opaque black (0, 0, 0, 255) is shown and
  // only all zeros is left out.
  return m.hasKeyColor && (m.keyColor[0] | m.keyColor[1] | m.keyColor[2] | m.keyColor[3]) != 0;
}

std::string MetaText(const TgaMeta &m) {
  std::string t = "  image ID:   ";
  if (m.imageId.empty()) {
    t += "(none)\n";
  } else {
    t += '"';
    t += IdText(m.imageId);
    t += "\"\n";
  }
  // A negative alphaKind means there are no module attributes to show, so the text ends after the
  // image ID. MetaJson stops at the same test and leaves its remaining keys null.
  if (m.alphaKind < 0) return t;
  t += Format("  alpha:      %s\n", AlphaKindName(m.alphaKind));
  // The extension area is tested first; the footer is named only when there is no extension area.
  t += Format("  extension:  %s\n", m.extension ? "TGA 2.0 extension area"
                                     : m.footer  ? "TGA 2.0 footer without extension area"
                                                 : "none (TGA 1.0 file)");
  if (!m.extension) return t;
  // Appends one indented line to t, with the name padded to 17 columns so that the values line up.
  // The value passes through c_str(), so it ends at its first NUL byte.
  auto line = [&](const char *name, const std::string &v) { t += Format("    %-17s%s\n", name, v.c_str()); };
  if (!m.author.empty()) line("author:", m.author);
  if (!m.comments.empty()) {
    std::string c = m.comments;
    // Indents the continuation lines of a comment. The replacement is 21 characters long and
    // itself starts with a newline, so p must move past all of it; otherwise find would meet the
    // same newline again and the loop would not end.
    for (size_t p = 0; (p = c.find('\n', p)) != std::string::npos; p += 21) c.replace(p, 1, "\n                    ");
    line("comments:", c);
  }
  if (m.hasDateTime) line("date and time:", DateTime(m.dateTime));
  if (!m.job.empty()) line("job:", m.job);
  if (m.hasJobTime) line("job time:", JobTime(m.jobTime));
  // Name and version share one line, and either may be missing: a version without a name prints
  // alone, with no leading space.
  if (!m.software.empty() || VersionSet(m)) {
    std::string software = m.software;
    if (VersionSet(m)) {
      if (!software.empty()) software += ' ';
      software += SoftwareVersion(m.softwareVersion);
    }
    line("software:", software);
  }
  if (KeyColorSet(m))
    line("key colour:", Format("blue %u, green %u, red %u, alpha %u", m.keyColor[0], m.keyColor[1], m.keyColor[2], m.keyColor[3]));
  if (m.hasPixelAspect) line("pixel aspect:", Ratio(m.pixelAspect));
  if (m.hasGamma) line("gamma:", Ratio(m.gamma));
  // 0 is a real attributes type and is printed; a negative value means there is none. MetaJson
  // uses the same test.
  if (m.attributesType >= 0) line("attributes type:", Format("%d", m.attributesType));
  return t;
}

// One JSON object per file with the same keys, in this order, whatever
// the file is: null where the file does not tell (or the key does not apply).
class JsonObject {
 public:
  // The order here is the order of output. A new field needs its name here as well as a Set call.
  static constexpr const char *kKeys[] = {
      "file",        "targa",      "format",     "width",           "height",    "bit_depth",
      "color",       "converts_to", "alpha",     "header",          "image_id",  "image_id_hex",
      "image_id_length", "alpha_kind", "alpha_kind_name", "origin", "footer",    "extension",
      "module",      "notes",      "error",      "reason",          "exit_code"};
  // Taken from the table, so values_ grows with kKeys and the two stay parallel.
  static constexpr size_t kCount = sizeof kKeys / sizeof kKeys[0];
  JsonObject() {
    for (std::string &v : values_) v = "null";
  }
  // The value must already be JSON text: strings have to come through JsonString or with quotes of
  // their own. A later call for the same key replaces the value, which CmdInfo relies on for
  // "format". A key missing from kKeys is dropped silently, so a misspelt name shows up only as a
  // null.
  void Set(const char *key, std::string json) {
    for (size_t i = 0; i < kCount; ++i)
      if (std::strcmp(kKeys[i], key) == 0) values_[i] = std::move(json);
  }
  std::string Text() const {
    std::string out = "{";
    // Values go in by concatenation, not through the format, so their length and any percent signs
    // in them do not matter.
    for (size_t i = 0; i < kCount; ++i) out += Format("%s\"%s\": ", i ? ", " : "", kKeys[i]) + values_[i];
    return out + "}";
  }

 private:
  // values_[i] belongs to kKeys[i] and holds finished JSON, "null" until Set replaces it.
  std::string values_[kCount];
};

const char *Bool(bool b) { return b ? "true" : "false"; }

// The ID field's bytes in hexadecimal, so that bytes JSON cannot carry (the
// text holds U+FFFD for them) stay recoverable.
std::string Hex(const std::string &bytes) {
  std::string out;
  for (unsigned char c : bytes) out += Format("%02x", c);
  return out;
}

void MetaJson(const TgaMeta &m, JsonObject *j) {
  // Set before the early return, so a file that loaded has these three keys even without an ID:
  // two empty strings and a length of 0, not null.
  j->Set("image_id", JsonString(m.imageId));
  j->Set("image_id_hex", JsonString(Hex(m.imageId)));
  j->Set("image_id_length", Format("%zu", m.imageId.size()));
  if (m.alphaKind < 0) return;
  j->Set("alpha_kind", Format("%d", m.alphaKind));
  j->Set("alpha_kind_name", JsonString(AlphaKindName(m.alphaKind)));
  // True only where alpha carries meaning. An undefined kind gives false although the pixels may
  // have attribute bits.
  j->Set("alpha", Bool(m.alphaKind == IFFTGA_ALPHAKIND_STRAIGHT || m.alphaKind == IFFTGA_ALPHAKIND_PREMULTIPLIED));
  j->Set("origin", JsonString(OriginName(m.origin)));
  j->Set("footer", Bool(m.footer));
  // "extension" then stays null, while "footer" above still tells whether the file has a footer.
  if (!m.extension) return;
  // The object stays open until the last line of this method. These four members are written even
  // when empty, so every optional member after them can start with a comma.
  std::string e = "{\"author\": " + JsonString(m.author) + ", \"comments\": " + JsonString(m.comments) + ", \"job\": " +
                  JsonString(m.job) + ", \"software\": " + JsonString(m.software);
  if (m.hasDateTime) e += ", \"date_time\": " + JsonString(DateTime(m.dateTime));
  if (m.hasJobTime) e += ", \"job_time\": " + JsonString(JobTime(m.jobTime));
  if (VersionSet(m)) e += ", \"software_version\": " + JsonString(SoftwareVersion(m.softwareVersion));
  if (KeyColorSet(m))
    e += Format(", \"key_color\": {\"blue\": %u, \"green\": %u, \"red\": %u, \"alpha\": %u}", m.keyColor[0], m.keyColor[1],
                m.keyColor[2], m.keyColor[3]);
  if (m.hasPixelAspect)
    e += Format(", \"pixel_aspect\": [%u, %u]", m.pixelAspect.usNumerator, m.pixelAspect.usDenominator);
  if (m.hasGamma) e += Format(", \"gamma\": [%u, %u]", m.gamma.usNumerator, m.gamma.usDenominator);
  if (m.attributesType >= 0) e += Format(", \"attributes_type\": %d", m.attributesType);
  j->Set("extension", e + "}");
}

// Fills the keys that the header alone can answer, so it serves decoded files and failed ones
// alike. The sizes are the header's; the module's own figures go under "module".
void HeaderJson(const TgaHeader &h, JsonObject *j) {
  j->Set("targa", "true");
  j->Set("format", "\"Targa\"");
  j->Set("width", Format("%u", h.width));
  j->Set("height", Format("%u", h.height));
  j->Set("bit_depth", Format("%d", h.pixelDepth));
  j->Set("header", TgaHeaderJson(h));
}

}  // namespace

int CmdInfo(const Options &o) {
  if (o.args.empty()) return UsageError("info needs at least one file", "info");
  // Options meant for convert are tolerated with a note rather than refused; quiet drops the note.
  // A negative pngLevel means the option was not given.
  if (!o.quiet && (o.compressGiven || o.greyMap || !o.origin.empty() || o.pngLevel >= 0 || o.flip || o.flop ||
                   !o.outDir.empty() || !o.format.empty() || o.force || o.noAlpha))
    PrintErrorLine("tga: note: options of convert do not apply to info: ignored");
  Exit first = Exit::kOk;
  std::vector<std::string> json;
  size_t stdinUses = 0;
  // Checks all names before the first file is opened, so a usage error comes before any output.
  if (const int rc = CheckInputNames(o.args, o.args.size(), "info", &stdinUses); rc != 0) return rc;
  for (const std::string &arg : o.args) {
    if (Interrupted()) {
      // Replaces an earlier failure's code, unlike the other places that set first. Leaving the
      // loop instead of returning lets the JSON array below be closed around the files already
      // done.
      first = Exit::kInterrupted;
      break;
    }
    std::string path;
    const FileFormat forced = SplitFormatPrefix(arg, &path);
    const std::string label = InputLabel(path);
    // OpenInput writes to st only when it fails, so the default state has to count as success.
    Status st;
    std::string text;
    JsonObject obj;
    // Holds the argument as typed, prefix included, while the messages use the label without it.
    obj.Set("file", JsonString(arg));
    TgaHeader h;
    // The limit applies to inputs that cannot seek. A pixel limit of 1,000,000 allows 8,000,000 +
    // 1,048,576 = 9,048,576 bytes; regular files are not measured against it.
    int fd = OpenInput(path, StreamByteLimit(o.maxPixels), &st);
    if (fd >= 0) {
      // A prefix overrides the content. SniffFd reads with pread, so the file offset is still 0
      // when the reader takes over.
      FileFormat f = forced != FileFormat::kUnknown ? forced : SniffFd(fd);
      // An unknown format goes to the Targa loader as well: the original Targa format has no
      // signature at its start, so only the loader can decide.
      if (f != FileFormat::kTga && f != FileFormat::kUnknown) {
        ForeignInfo fi;
        // Any state but 0 counts as being able to write alpha; the readers get this so that their
        // notes fit what a conversion would do.
        const bool keepAlpha = CapState(Cap::kWriteAlpha) != 0;
        obj.Set("targa", "false");
        // A provisional name, PNG or the general PNM, that remains if reading fails. On success
        // fi.format replaces it with the exact format.
        obj.Set("format", JsonString(FormatName(f == FileFormat::kPng ? f : FileFormat::kPnm)));
        st = f == FileFormat::kPng ? InfoPng(fd, &fi, keepAlpha) : InfoPnm(fd, &fi, keepAlpha);
        if (st.ok()) {
          f = fi.format;
          // The order of the tests matters: alpha comes before grey, so a grey image with alpha is
          // announced as 32-bit true colour, and only a palette image keeps its colour map
          // together with alpha.
          const char *target = fi.alpha && fi.kind == Kind::kPalette ? "type 1/9 (colour-mapped), 8 bits per pixel, 32-bit colour map entries with alpha"
                               : fi.alpha                            ? "type 2/10 (true colour), 32 bits per pixel with alpha"
                               : fi.kind == Kind::kGray              ? "type 3/11 (grey), 8 bits per pixel"
                               : fi.kind == Kind::kPalette           ? "type 1/9 (colour-mapped), 8 bits per pixel"
                                                                     : "type 2/10 (true colour), 24 bits per pixel";
          text = Format("%s: %s image, not Targa data\n  image:      %u x %u, %d-bit %s\n  converts to: Targa %s\n",
                        label.c_str(), FormatName(f), fi.width, fi.height, fi.bitDepth, fi.colour.c_str(), target);
          for (const auto &n : fi.notes) text += "  reduced:    " + n + "\n";
          obj.Set("format", JsonString(FormatName(f)));
          obj.Set("width", Format("%u", fi.width));
          obj.Set("height", Format("%u", fi.height));
          obj.Set("bit_depth", Format("%d", fi.bitDepth));
          obj.Set("color", JsonString(fi.colour));
          obj.Set("converts_to", JsonString(KindName(fi.kind)));
          obj.Set("alpha", Bool(fi.alpha));
          obj.Set("notes", JsonNotes(fi.notes));
        }
      } else {
        TgaAttrs a;
        st = LoadTga(fd, 0, &h, &a, nullptr);
        if (st.ok()) {
          const std::vector<std::string> &notes = a.notes;
          text = TgaHeaderText(label, h) + MetaText(a.meta) +
                 Format("  module:     %d x %d, %d bits per pixel, colour type %d (%s)\n"
                        "              compression %d %s (%s), %d bytes per line, colour map %d entries\n",
                        a.width, a.height, a.bitsPerPixel, a.colorType, ColorTypeName(a.colorType), a.compression,
                        a.compressionName.c_str(), a.compressionDescription.c_str(), a.bytesPerLine, a.colorMapEntries);
          for (const auto &n : notes) text += "  reduced:    " + n + "\n";
          HeaderJson(h, &obj);
          MetaJson(a.meta, &obj);
          obj.Set("module", Format("{\"width\": %d, \"height\": %d, \"bits_per_pixel\": %d, \"color_type\": %d, "
                                   "\"color_type_name\": \"%s\", \"compression\": %d, \"compression_name\": %s, "
                                   "\"compression_description\": %s, \"bytes_per_line\": %d, \"color_map_entries\": %d}",
                                   a.width, a.height, a.bitsPerPixel, a.colorType, ColorTypeName(a.colorType),
                                   a.compression, JsonString(a.compressionName).c_str(),
                                   JsonString(a.compressionDescription).c_str(), a.bytesPerLine, a.colorMapEntries));
          obj.Set("notes", JsonNotes(notes));
        } else if (!h.read) {
          // The load failed before a header was read, so this is not Targa. If the input could not
          // even be opened, "targa" stays null because nothing is known.
          obj.Set("targa", "false");
        }
      }
      close(fd);
    }
    if (st.ok()) {
      obj.Set("exit_code", "0");
    } else {
      // A broken pipe gets no message of its own, but the error keys below are still filled in.
      if (st.code != Exit::kBrokenPipe) PrintErrorLine("tga: " + label + ": " + st.reason);
      // A Targa header that was read is shown even when the image cannot be
      // decoded, followed by the reason.
      if (h.read) HeaderJson(h, &obj);
      // Without a header the text is empty, and the error line is all the user sees for this file
      // in text mode.
      text = h.read ? TgaHeaderText(label, h) + "  not decoded: " + st.reason + "\n" : "";
      obj.Set("error", JsonString(st.reason));
      obj.Set("reason", Format("\"%s\"", ReasonKey(st.code)));
      obj.Set("exit_code", Format("%d", static_cast<int>(st.code)));
      // Only the first failure is kept: if the second of three files is truncated and the third
      // unreadable, the command returns the code for truncated.
      if (first == Exit::kOk) first = st.code;
    }
    if (o.json)
      json.push_back(obj.Text());
    else
      std::fputs(text.c_str(), stdout);
  }
  if (o.json) {
    // Printed even if an interruption left no objects, so the output is still a valid, empty
    // array.
    std::fputs("[\n", stdout);
    for (size_t i = 0; i < json.size(); ++i) std::printf("  %s%s\n", json[i].c_str(), i + 1 < json.size() ? "," : "");
    std::fputs("]\n", stdout);
  }
  // Output is buffered, so a full disk may show only at the flush; ferror also catches a write
  // that failed earlier in the run.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    Status w = WriteError(errno, "standard output");
    if (w.code != Exit::kBrokenPipe) PrintErrorLine("tga: standard output: " + w.reason);
    // A failure to write does not hide an earlier failure of an input.
    if (first == Exit::kOk) first = w.code;
  }
  return static_cast<int>(first);
}

}  // namespace tga
