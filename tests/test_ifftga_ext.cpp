// Tests of the TGA 2.0 footer and extension area (parse, build, locate over
// byte spans and XIO streams, bad areas reading as none), the decision what
// a file's alpha means, and the 32-bit alpha row converters: on hand-made
// bytes, on the shared conformance set, and on files that Pillow and
// ImageMagick write at test time (skipped when a peer is missing).
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "iff/ifftga_ext.h"
#include "iff/ifftga_pvt.h"
#include "support/peers.h"
#include "test_ifftga_util.h"

namespace {

using tgatest::Bytes;
using testutil::TempDir;

using peers::FirstDiff;
using peers::HaveImageMagick;
using peers::HavePillow;
using peers::kConvert;
using peers::kPython;
using peers::RunTool;

// ---- Byte helpers -----------------------------------------------------------

void Put16(Bytes &b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t Get16(const Bytes &b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

Bytes FooterBytes(uint32_t ulExt, uint32_t ulDev = 0) {
  Bytes b(kTgaFooterSize);
  TgExtBuildFooter({ulExt, ulDev}, std::span<uint8_t, kTgaFooterSize>(b.data(), kTgaFooterSize));
  return b;
}

TGAEXTAREA SampleArea() {
  TGAEXTAREA e{};
  EXPECT_TRUE(TgExtSetText("A. Author", e.szAuthor));
  EXPECT_TRUE(TgExtSetCommentsText("first line\nsecond line", &e));
  e.DateTime = {12, 31, 2026, 23, 59, 58};
  EXPECT_TRUE(TgExtSetText("job 7", e.szJob));
  e.JobTime = {100, 5, 6};
  EXPECT_TRUE(TgExtSetText("ifftga", e.szSoftware));
  e.SoftwareVersion = {117, 'b', 0};
  e.abKeyColor[0] = 1;
  e.abKeyColor[1] = 2;
  e.abKeyColor[2] = 3;
  e.abKeyColor[3] = 4;
  e.PixelAspect = {4, 3};
  e.Gamma = {22, 10};
  e.bAttributesType = 3;
  return e;
}

Bytes AreaBytes(const TGAEXTAREA &e) {
  Bytes b(kTgaExtAreaSize);
  TgExtBuildArea(e, std::span<uint8_t, kTgaExtAreaSize>(b.data(), kTgaExtAreaSize));
  return b;
}

// A 2 x 1 true-colour file, 24 bits, no ID and no map: 18 + 6 bytes.
Bytes TinyImage() {
  Bytes b(18 + 6, 0);
  b[2] = 2;
  b[12] = 2;
  b[14] = 1;
  b[16] = 24;
  for (size_t i = 18; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i);
  return b;
}

bool SpanReadAt(void *pv, uint64_t ullOffset, uint8_t *pb, uint32_t cb) noexcept {
  const auto *pFile = static_cast<const Bytes *>(pv);
  if (ullOffset > pFile->size() || pFile->size() - ullOffset < cb) return false;
  std::memcpy(pb, pFile->data() + ullOffset, cb);
  return true;
}

TGAEXTINFO LocateIn(const Bytes &file, uint64_t ullDataStart = 0) {
  TGAEXTINFO info;
  std::memset(&info, 0xA5, sizeof info);  // nothing may depend on a cleared record
  TgExtLocate(SpanReadAt, const_cast<Bytes *>(&file), file.size(), ullDataStart, &info);
  return info;
}

std::string Comments(const TGAEXTAREA &e) {
  char sz[kTgaExtCommentsTextMax + 1];
  TgExtCommentsText(e, sz, sizeof sz);
  return sz;
}

// ---- Footer ----------------------------------------------------------------------

TEST(TgaExtFooter, SignatureMustMatchExactly) {
  const Bytes good = FooterBytes(0x01020304, 0x0A0B0C0D);
  TGAFOOTER f{};
  ASSERT_TRUE(TgExtParseFooter(good, &f));
  EXPECT_EQ(f.ulExtOffset, 0x01020304u);
  EXPECT_EQ(f.ulDevOffset, 0x0A0B0C0Du);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(good.data() + 8), 17), "TRUEVISION-XFILE.");
  EXPECT_EQ(good[25], 0);

  for (size_t i = 8; i < kTgaFooterSize; ++i) {
    Bytes bad = good;
    bad[i] ^= 0x20;
    EXPECT_FALSE(TgExtParseFooter(bad, &f)) << "byte " << i;
  }
  EXPECT_FALSE(TgExtParseFooter(std::span<const uint8_t>(good.data(), 25), &f));
}

// ---- Extension area ----------------------------------------------------------------

TEST(TgaExtArea, BuildThenParseKeepsEveryField) {
  const TGAEXTAREA e = SampleArea();
  const Bytes b = AreaBytes(e);
  EXPECT_EQ(Get16(b, 0), 495);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b[2])), "A. Author");
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b[43])), "first line");
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b[43 + 81])), "second line");
  EXPECT_EQ(Get16(b, 367), 12);
  EXPECT_EQ(Get16(b, 371), 2026);
  EXPECT_EQ(Get16(b, 467), 117);
  EXPECT_EQ(b[469], 'b');
  EXPECT_EQ(b[470], 1);  // key colour, blue first
  EXPECT_EQ(b[494], 3);

  TGAEXTAREA g{};
  ASSERT_TRUE(TgExtParseArea(b, &g));
  EXPECT_STREQ(g.szAuthor, "A. Author");
  EXPECT_EQ(Comments(g), "first line\nsecond line");
  EXPECT_EQ(g.DateTime.usMonth, 12);
  EXPECT_EQ(g.DateTime.usDay, 31);
  EXPECT_EQ(g.DateTime.usYear, 2026);
  EXPECT_EQ(g.DateTime.usSecond, 58);
  EXPECT_STREQ(g.szJob, "job 7");
  EXPECT_EQ(g.JobTime.usHours, 100);
  EXPECT_STREQ(g.szSoftware, "ifftga");
  EXPECT_EQ(g.SoftwareVersion.usNumber, 117);
  EXPECT_EQ(g.SoftwareVersion.chLetter, 'b');
  EXPECT_EQ(std::memcmp(g.abKeyColor, e.abKeyColor, 4), 0);
  EXPECT_EQ(g.PixelAspect.usNumerator, 4);
  EXPECT_EQ(g.Gamma.usDenominator, 10);
  EXPECT_EQ(g.bAttributesType, 3);
  EXPECT_EQ(AreaBytes(g), b);
}

TEST(TgaExtArea, TextsWithoutNulAreCutToTheirField) {
  Bytes b = AreaBytes(TGAEXTAREA{});
  std::memset(&b[2], 'x', 41);             // author without its NUL
  std::memset(&b[43], 'y', 4 * 81);        // all comment lines without NULs
  std::memset(&b[426], 'z', 41);           // software without its NUL
  TGAEXTAREA g{};
  ASSERT_TRUE(TgExtParseArea(b, &g));
  EXPECT_EQ(std::string(g.szAuthor), std::string(40, 'x'));
  EXPECT_EQ(std::string(g.szSoftware), std::string(40, 'z'));
  const std::string line(80, 'y');
  EXPECT_EQ(Comments(g), line + "\n" + line + "\n" + line + "\n" + line);
  EXPECT_EQ(Comments(g).size(), kTgaExtCommentsTextMax);
  // A field built from it ends in a NUL again.
  const Bytes r = AreaBytes(g);
  EXPECT_EQ(r[2 + 40], 0);
}

TEST(TgaExtArea, NoVersionLetterIsWrittenAsBlank) {
  TGAEXTAREA e{};
  e.SoftwareVersion = {200, '\0', 0};
  EXPECT_EQ(AreaBytes(e)[469], ' ');
}

TEST(TgaExtArea, SizeFieldOutsideRangeIsRefused) {
  const Bytes good = AreaBytes(SampleArea());
  TGAEXTAREA g{};
  for (uint16_t size : {0, 1, 494, 496, 0xFFFF}) {
    Bytes b = good;
    Put16(b, 0, size);
    EXPECT_FALSE(TgExtParseArea(b, &g)) << size;
  }
  EXPECT_FALSE(TgExtParseArea(std::span<const uint8_t>(good.data(), 494), &g));
  // A larger area of a later version whose bytes are there.
  Bytes big = good;
  big.resize(600, 0);
  Put16(big, 0, 600);
  EXPECT_TRUE(TgExtParseArea(big, &g));
}

TEST(TgaExtArea, CommentsText) {
  TGAEXTAREA e{};
  EXPECT_TRUE(TgExtSetCommentsText("", &e));
  EXPECT_EQ(Comments(e), "");
  EXPECT_TRUE(TgExtSetCommentsText("a\n\nc", &e));
  EXPECT_EQ(Comments(e), "a\n\nc");
  EXPECT_TRUE(TgExtSetCommentsText("a\n\n\n", &e));  // trailing empty lines go
  EXPECT_EQ(Comments(e), "a");
  EXPECT_TRUE(TgExtSetCommentsText(std::string(80, 'q'), &e));
  EXPECT_TRUE(TgExtSetCommentsText("1\n2\n3\n4\n\n", &e));  // line ends after the last line
  EXPECT_EQ(Comments(e), "1\n2\n3\n4");

  const TGAEXTAREA before = e;
  for (const std::string &bad : {std::string("1\n2\n3\n4\n5"), std::string("1\n2\n3\n4\n\nx"), std::string(81, 'q'),
                                std::string("a\0b", 3)}) {
    EXPECT_FALSE(TgExtSetCommentsText(bad, &e));
    EXPECT_EQ(std::memcmp(&e, &before, sizeof e), 0) << "changed by a refused text";
  }
  // Cut to the buffer, full length reported.
  EXPECT_TRUE(TgExtSetCommentsText("abc\ndef", &e));
  char sz[4];
  EXPECT_EQ(TgExtCommentsText(e, sz, sizeof sz), 7u);
  EXPECT_STREQ(sz, "abc");
  EXPECT_EQ(TgExtCommentsText(e, nullptr, 0), 7u);
}

TEST(TgaExtArea, TextFieldLimits) {
  char sz[kTgaExtTextSize] = "keep";
  EXPECT_TRUE(TgExtSetText(std::string(40, 'a'), sz));
  EXPECT_EQ(std::string(sz), std::string(40, 'a'));
  EXPECT_FALSE(TgExtSetText(std::string(41, 'b'), sz));
  EXPECT_FALSE(TgExtSetText(std::string("a\0b", 3), sz));
  EXPECT_EQ(std::string(sz), std::string(40, 'a'));
}

TEST(TgaExtArea, RecordRanges) {
  struct DateCase {
    TGADATETIME dt;
    bool valid;
  };
  const DateCase dates[] = {
      {{1, 1, 0, 0, 0, 0}, true},      {{12, 31, 9999, 23, 59, 59}, true}, {{0, 0, 0, 0, 0, 0}, false},
      {{13, 1, 2000, 0, 0, 0}, false}, {{1, 32, 2000, 0, 0, 0}, false},    {{1, 1, 10000, 0, 0, 0}, false},
      {{1, 1, 2000, 24, 0, 0}, false}, {{1, 1, 2000, 0, 60, 0}, false},    {{1, 1, 2000, 0, 0, 60}, false},
  };
  for (const DateCase &c : dates) EXPECT_EQ(TgExtDateTimeValid(c.dt), c.valid) << c.dt.usMonth << "/" << c.dt.usDay;
  EXPECT_FALSE(TgExtJobTimeValid({0, 0, 0}));
  EXPECT_TRUE(TgExtJobTimeValid({65535, 59, 59}));
  EXPECT_FALSE(TgExtJobTimeValid({1, 60, 0}));
  EXPECT_FALSE(TgExtRatioSet({1, 0}));
  EXPECT_TRUE(TgExtRatioSet({0, 1}));
  EXPECT_TRUE(TgExtGammaValid({22, 10}));
  EXPECT_TRUE(TgExtGammaValid({100, 10}));
  EXPECT_FALSE(TgExtGammaValid({101, 10}));
  EXPECT_FALSE(TgExtGammaValid({1, 0}));
}

TEST(TgaExtArea, TailIsAreaThenFooter) {
  std::array<uint8_t, kTgaTailSize> tail{};
  ASSERT_TRUE(TgExtBuildTail(SampleArea(), 1234, tail));
  const Bytes b(tail.begin(), tail.end());
  EXPECT_EQ(Bytes(b.begin(), b.begin() + kTgaExtAreaSize), AreaBytes(SampleArea()));
  EXPECT_EQ(Bytes(b.begin() + kTgaExtAreaSize, b.end()), FooterBytes(1234));
  EXPECT_FALSE(TgExtBuildTail(SampleArea(), 0x100000000ull, tail));
  EXPECT_TRUE(TgExtBuildTail(SampleArea(), 0xFFFFFFFFull, tail));
}

// ---- Locating at the end of a file ---------------------------------------------------

TEST(TgaExtLocate, WellFormedTail) {
  const Bytes img = TinyImage();
  std::array<uint8_t, kTgaTailSize> tail{};
  ASSERT_TRUE(TgExtBuildTail(SampleArea(), img.size(), tail));
  const Bytes file = tgatest::Cat(img, Bytes(tail.begin(), tail.end()));
  const TGAEXTINFO info = LocateIn(file, 18);
  EXPECT_TRUE(info.fFooter);
  ASSERT_TRUE(info.fExtArea);
  EXPECT_EQ(info.Footer.ulExtOffset, img.size());
  EXPECT_STREQ(info.Ext.szAuthor, "A. Author");
  EXPECT_EQ(info.Ext.bAttributesType, 3);
}

TEST(TgaExtLocate, FooterWithoutArea) {
  const TGAEXTINFO info = LocateIn(tgatest::Cat(TinyImage(), FooterBytes(0)));
  EXPECT_TRUE(info.fFooter);
  EXPECT_FALSE(info.fExtArea);
  EXPECT_EQ(info.Footer.ulExtOffset, 0u);
}

// Every way an area can fail to hold together reads as no area; the footer
// itself still counts where its signature is there.
TEST(TgaExtLocate, BadAreasReadAsAbsent) {
  const Bytes img = TinyImage();  // 24 bytes
  const Bytes area = AreaBytes(SampleArea());
  const uint32_t ulAreaAt = static_cast<uint32_t>(img.size());
  const Bytes good = tgatest::Cat(tgatest::Cat(img, area), FooterBytes(ulAreaAt));
  const uint32_t ulFooterAt = static_cast<uint32_t>(good.size() - kTgaFooterSize);
  ASSERT_TRUE(LocateIn(good, 18).fExtArea);

  struct Case {
    const char *what;
    Bytes file;
    uint64_t ullDataStart;
    bool fFooter;
  };
  auto withOffset = [&](uint32_t off) {
    Bytes f = good;
    Put32(f, ulFooterAt, off);
    return f;
  };
  auto withSize = [&](uint16_t size) {
    Bytes f = good;
    Put16(f, ulAreaAt, size);
    return f;
  };
  Bytes cut = good;
  cut.erase(cut.begin() + ulAreaAt + 200, cut.begin() + ulAreaAt + 300);  // area cut short, footer kept
  Bytes noSig = good;
  noSig.back() = '!';
  const Case cases[] = {
      {"offset into the header", withOffset(5), 18, true},
      {"offset into the image ID and map", withOffset(20), 22, true},
      {"offset beyond the file", withOffset(0xFFFFFFF0u), 18, true},
      {"offset at the footer", withOffset(ulFooterAt), 18, true},
      {"area running into the footer", withOffset(ulAreaAt + 1), 18, true},
      {"size field 0", withSize(0), 18, true},
      {"size field 494", withSize(494), 18, true},
      {"size field larger than the room", withSize(496), 18, true},
      {"size field 0xFFFF", withSize(0xFFFF), 18, true},
      {"area truncated, footer kept", cut, 18, true},
      {"no signature", noSig, 18, false},
      {"file shorter than a footer", Bytes(good.end() - 20, good.end()), 0, false},
      {"header and footer only", tgatest::Cat(Bytes(18, 0), FooterBytes(18)), 18, true},
  };
  for (const Case &c : cases) {
    const TGAEXTINFO info = LocateIn(c.file, c.ullDataStart);
    EXPECT_FALSE(info.fExtArea) << c.what;
    EXPECT_EQ(info.fFooter, c.fFooter) << c.what;
  }
}

TEST(TgaExtLocate, LargerAreaOfALaterVersion) {
  Bytes area = AreaBytes(SampleArea());
  area.resize(520, 0xEE);
  Put16(area, 0, 520);
  const Bytes img = TinyImage();
  const Bytes file = tgatest::Cat(tgatest::Cat(img, area), FooterBytes(static_cast<uint32_t>(img.size())));
  const TGAEXTINFO info = LocateIn(file, 18);
  ASSERT_TRUE(info.fExtArea);
  EXPECT_STREQ(info.Ext.szJob, "job 7");
}

TEST(TgaExtLocate, FailingReadsReadAsAbsent) {
  const Bytes file = tgatest::Cat(TinyImage(), FooterBytes(0));
  TGAEXTINFO info;
  TgExtLocate([](void *, uint64_t, uint8_t *, uint32_t) noexcept { return false; }, nullptr, file.size(), 18, &info);
  EXPECT_FALSE(info.fFooter);
  EXPECT_FALSE(info.fExtArea);
}

// Over a stream: the position after the lookup is the position before it,
// so a reader that buffers ahead of the stream goes on where it was.
TEST(TgaExtLocate, XioStreamPositionRestored) {
  const Bytes img = TinyImage();
  std::array<uint8_t, kTgaTailSize> tail{};
  ASSERT_TRUE(TgExtBuildTail(SampleArea(), img.size(), tail));
  tgatest::MemFile m;
  m.data = tgatest::Cat(img, Bytes(tail.begin(), tail.end()));
  HXIO h = tgatest::MemStream(&m, XIOF_READ);
  ASSERT_EQ(XioSeek(h, 7, XIO_SEEK_SET), CP_OK);
  TGAEXTINFO info;
  EXPECT_TRUE(TgExtLocateXio(h, 18, &info));
  EXPECT_TRUE(info.fExtArea);
  EXPECT_STREQ(info.Ext.szSoftware, "ifftga");
  EXPECT_EQ(XioTell(h), 7);
  uint8_t b = 0;
  ASSERT_EQ(XioReadByte(h, &b), CP_OK);
  EXPECT_EQ(b, img[7]);
  EXPECT_EQ(XioClose(h), CP_OK);
}

// A stream that cannot seek is not looked at, and loses no byte.
TEST(TgaExtLocate, PipeIsNotLookedAt) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const Bytes img = TinyImage();
  std::array<uint8_t, kTgaTailSize> tail{};
  ASSERT_TRUE(TgExtBuildTail(SampleArea(), img.size(), tail));
  const Bytes file = tgatest::Cat(img, Bytes(tail.begin(), tail.end()));
  ASSERT_EQ(write(fds[1], file.data(), file.size()), static_cast<ssize_t>(file.size()));
  close(fds[1]);

  HXIO h = nullptr;
  ASSERT_EQ(XioCreate(&h, XIOF_READ), CP_OK);
  ASSERT_EQ(XioOpenSysHandle(h, "", 0, fds[0]), CP_OK);
  uint8_t ab[4];
  int32_t cb = 0;
  ASSERT_EQ(XioRead(h, ab, 4, &cb), CP_OK);
  TGAEXTINFO info;
  EXPECT_FALSE(TgExtLocateXio(h, 18, &info));
  EXPECT_FALSE(info.fFooter);
  EXPECT_FALSE(info.fExtArea);
  Bytes rest(file.size(), 0);
  cb = 0;
  (void)XioRead(h, rest.data(), static_cast<int32_t>(rest.size()), &cb);
  ASSERT_EQ(cb, static_cast<int32_t>(file.size() - 4));
  EXPECT_TRUE(std::equal(rest.begin(), rest.begin() + cb, file.begin() + 4));
  EXPECT_EQ(XioClose(h), CP_OK);
  close(fds[0]);
}

// ---- Attribute values ------------------------------------------------------------------

TEST(TgaExtAttr, TextsSetAndQueried) {
  TGAEXTAREA e{};
  EXPECT_TRUE(TgExtIsAreaAttr(IFFATTR_TGA_AUTHOR));
  EXPECT_TRUE(TgExtIsAreaAttr(IFFATTR_TGA_ATTRIBUTES_TYPE));
  EXPECT_FALSE(TgExtIsAreaAttr(IFFATTR_TGA_IMAGE_ID));
  EXPECT_FALSE(TgExtIsAreaAttr(IFFATTR_TGA_ALPHA));

  // A text value is its bytes up to a NUL or to the size, whichever is first;
  // a string shorter than 4 bytes is read no further than its size.
  EXPECT_EQ(TgExtSetAreaAttr(&e, IFFATTR_TGA_AUTHOR, 2, "Al"), CP_OK);
  EXPECT_STREQ(e.szAuthor, "Al");
  EXPECT_EQ(TgExtSetAreaAttr(&e, IFFATTR_TGA_AUTHOR, 8, "Bo\0junk"), CP_OK);
  EXPECT_STREQ(e.szAuthor, "Bo");
  const std::string longText(41, 'x');
  EXPECT_EQ(TgExtSetAreaAttr(&e, IFFATTR_TGA_SOFTWARE, 41, longText.data()), IFFERR_INVALID_ATTRIBUTE);
  EXPECT_EQ(TgExtSetAreaAttr(&e, IFFATTR_TGA_SOFTWARE, 40, longText.data()), CP_OK);
  EXPECT_EQ(TgExtSetAreaAttr(&e, IFFATTR_TGA_COMMENTS, 7, "one\ntwo"), CP_OK);
  EXPECT_EQ(TgExtSetAreaAttr(&e, IFFATTR_TGA_JOB, 3, nullptr), IFFERR_INVALID_ATTRIBUTE);

  char sz[8];
  std::memset(sz, 'Z', sizeof sz);
  EXPECT_EQ(TgExtQueryAreaAttr(e, false, IFFATTR_TGA_AUTHOR, sizeof sz, sz), CP_OK);
  EXPECT_EQ(std::string(sz, sizeof sz), std::string("Bo\0\0\0\0\0\0", 8));
  EXPECT_EQ(TgExtQueryAreaAttr(e, false, IFFATTR_TGA_COMMENTS, 6, sz), CP_OK);
  EXPECT_STREQ(sz, "one\nt");
  EXPECT_EQ(TgExtQueryAreaAttr(e, false, IFFATTR_TGA_SOFTWARE, 3, sz), CP_OK);
  EXPECT_STREQ(sz, "xx");
  EXPECT_EQ(TgExtQueryAreaAttr(e, false, IFFATTR_TGA_JOB, 0, sz), IFFERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(TgExtQueryAreaAttr(e, false, IFFATTR_TGA_JOB, 1, sz), CP_OK);
  EXPECT_STREQ(sz, "");
}

TEST(TgaExtAttr, RecordsSetAndQueried) {
  TGAEXTAREA e{};
  const TGADATETIME dt{2, 29, 2024, 13, 14, 15};
  EXPECT_EQ(TgExtSetAreaAttr(&e, IFFATTR_TGA_DATE_TIME, sizeof dt, &dt), CP_OK);
  const TGADATETIME bad{13, 1, 2024, 0, 0, 0};
  EXPECT_EQ(TgExtSetAreaAttr(&e, IFFATTR_TGA_DATE_TIME, sizeof bad, &bad), IFFERR_INVALID_ATTRIBUTE);
  EXPECT_EQ(TgExtSetAreaAttr(&e, IFFATTR_TGA_DATE_TIME, sizeof dt - 1, &dt), IFFERR_INVALID_ATTRIBUTE);
  EXPECT_EQ(e.DateTime.usMonth, 2);  // the refused values changed nothing

  TGADATETIME got{};
  EXPECT_EQ(TgExtQueryAreaAttr(e, true, IFFATTR_TGA_DATE_TIME, sizeof got - 1, &got), IFFERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(TgExtQueryAreaAttr(e, true, IFFATTR_TGA_DATE_TIME, sizeof got, &got), CP_OK);
  EXPECT_EQ(std::memcmp(&got, &dt, sizeof got), 0);

  // Read from a file, unset or out-of-range records are refused; on a write
  // handle the query answers what is there.
  TGAEXTAREA fresh{};
  for (uint32_t id : {IFFATTR_TGA_DATE_TIME, IFFATTR_TGA_JOB_TIME, IFFATTR_TGA_PIXEL_ASPECT, IFFATTR_TGA_GAMMA}) {
    uint8_t ab[16];
    EXPECT_EQ(TgExtQueryAreaAttr(fresh, true, id, sizeof ab, ab), IFFERR_INVALID_ATTRIBUTE) << std::hex << id;
    EXPECT_EQ(TgExtQueryAreaAttr(fresh, false, id, sizeof ab, ab), CP_OK) << std::hex << id;
  }
  fresh.Gamma = {200, 10};  // 20.0: beyond the range
  TGARATIO r{};
  EXPECT_EQ(TgExtQueryAreaAttr(fresh, true, IFFATTR_TGA_GAMMA, sizeof r, &r), IFFERR_INVALID_ATTRIBUTE);

  const TGARATIO aspect{0, 0};
  EXPECT_EQ(TgExtSetAreaAttr(&e, IFFATTR_TGA_PIXEL_ASPECT, sizeof aspect, &aspect), IFFERR_INVALID_ATTRIBUTE);
  const TGASOFTWAREVERSION v{250, 'c', 0}, vbad{250, 'c', 1};
  EXPECT_EQ(TgExtSetAreaAttr(&e, IFFATTR_TGA_SOFTWARE_VERSION, sizeof v, &v), CP_OK);
  EXPECT_EQ(TgExtSetAreaAttr(&e, IFFATTR_TGA_SOFTWARE_VERSION, sizeof vbad, &vbad), IFFERR_INVALID_ATTRIBUTE);
  const uint8_t key[4] = {1, 2, 3, 4};
  EXPECT_EQ(TgExtSetAreaAttr(&e, IFFATTR_TGA_KEY_COLOR, 3, key), IFFERR_INVALID_ATTRIBUTE);
  EXPECT_EQ(TgExtSetAreaAttr(&e, IFFATTR_TGA_KEY_COLOR, 4, key), CP_OK);

  for (int32_t t : {-1, 5, 255}) EXPECT_EQ(TgExtSetAreaAttr(&e, IFFATTR_TGA_ATTRIBUTES_TYPE, 4, &t), IFFERR_INVALID_ATTRIBUTE);
  int32_t t = 4;
  EXPECT_EQ(TgExtSetAreaAttr(&e, IFFATTR_TGA_ATTRIBUTES_TYPE, 4, &t), CP_OK);
  // What a file holds is answered as it is, also beyond 4.
  e.bAttributesType = 200;
  int32_t q = -1;
  EXPECT_EQ(TgExtQueryAreaAttr(e, true, IFFATTR_TGA_ATTRIBUTES_TYPE, 4, &q), CP_OK);
  EXPECT_EQ(q, 200);
  EXPECT_EQ(TgExtQueryAreaAttr(e, true, IFFATTR_TGA_ATTRIBUTES_TYPE, 3, &q), IFFERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(TgExtQueryAreaAttr(e, true, IFFATTR_TGA_IMAGE_ID, 4, &q), IFFERR_INVALID_ATTRIBUTE);
}

TEST(TgaExtAttr, ImageId) {
  uint8_t abId[255];
  uint8_t bLen = 9;
  const uint8_t raw[5] = {'a', 'b', 0, 'c', 'd'};
  EXPECT_EQ(TgExtSetImageId(abId, &bLen, sizeof raw, raw), CP_OK);
  EXPECT_EQ(bLen, 5);
  EXPECT_EQ(std::memcmp(abId, raw, 5), 0);  // binary-safe
  char sz[4];
  EXPECT_EQ(TgExtQueryImageId(abId, bLen, sizeof sz, sz), CP_OK);
  EXPECT_STREQ(sz, "ab");
  const std::string big(256, 'i');
  EXPECT_EQ(TgExtSetImageId(abId, &bLen, 256, big.data()), IFFERR_INVALID_ATTRIBUTE);
  EXPECT_EQ(bLen, 5);
  EXPECT_EQ(TgExtSetImageId(abId, &bLen, 255, big.data()), CP_OK);
  EXPECT_EQ(bLen, 255);
  char all[300];
  EXPECT_EQ(TgExtQueryImageId(abId, bLen, sizeof all, all), CP_OK);
  EXPECT_EQ(std::string(all), std::string(255, 'i'));
  EXPECT_EQ(TgExtQueryImageId(abId, bLen, 0, all), IFFERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(TgExtSetImageId(abId, &bLen, 0, nullptr), CP_OK);
  EXPECT_EQ(bLen, 0);
  EXPECT_EQ(TgExtQueryImageId(abId, bLen, sizeof sz, sz), CP_OK);
  EXPECT_STREQ(sz, "");
}

// ---- What the alpha means ----------------------------------------------------------

TEST(TgaExtAlpha, KindDecision) {
  TGAEXTAREA ext[6]{};
  for (int i = 0; i < 6; ++i) ext[i].bAttributesType = static_cast<uint8_t>(i == 5 ? 9 : i);
  struct Case {
    uint8_t type, depth, mapType, entry, attrBits;
    int ext;  // -1: no extension area, else attributes type index above
    int32_t want;
  };
  constexpr int32_t N = IFFTGA_ALPHAKIND_NONE, U = IFFTGA_ALPHAKIND_UNDEFINED, S = IFFTGA_ALPHAKIND_STRAIGHT,
                    P = IFFTGA_ALPHAKIND_PREMULTIPLIED;
  const Case cases[] = {
      // 32-bit true colour: descriptor decides without an area, the area where present
      {2, 32, 0, 0, 8, -1, S}, {2, 32, 0, 0, 0, -1, N}, {10, 32, 0, 0, 8, -1, S},
      {2, 32, 0, 0, 8, 0, N},  {2, 32, 0, 0, 8, 1, U},  {2, 32, 0, 0, 8, 2, U},
      {2, 32, 0, 0, 0, 3, S},  {2, 32, 0, 0, 8, 4, P},  {2, 32, 0, 0, 8, 5, S},  // unknown type: descriptor
      {2, 32, 0, 0, 0, 5, N},
      // 16-bit true colour: one attribute bit; 15 and 24 bits carry none
      {2, 16, 0, 0, 1, -1, S}, {2, 16, 0, 0, 0, -1, N}, {2, 15, 0, 0, 1, -1, N}, {2, 24, 0, 0, 8, 3, N},
      // grey: 16 bits are grey plus alpha
      {3, 16, 0, 0, 8, -1, S}, {11, 16, 0, 0, 8, -1, S}, {3, 8, 0, 0, 8, 3, N}, {3, 16, 0, 0, 8, 0, N},
      // colour-mapped: the map entries carry the alpha
      {1, 8, 1, 32, 0, -1, S}, {9, 8, 1, 32, 0, -1, S}, {1, 8, 1, 32, 0, 0, N}, {1, 8, 1, 24, 8, -1, N},
      {1, 8, 1, 16, 1, -1, S}, {1, 8, 1, 16, 0, -1, N}, {1, 8, 1, 15, 1, -1, N}, {1, 8, 0, 32, 8, -1, N},
      {32, 8, 1, 32, 0, -1, S},
      // no known image type
      {0, 32, 0, 0, 8, -1, N}, {12, 32, 0, 0, 8, 3, N},
  };
  for (const Case &c : cases) {
    const TGAEXTAREA *pExt = c.ext < 0 ? nullptr : &ext[c.ext];
    EXPECT_EQ(TgExtAlphaKind(c.type, c.depth, c.mapType, c.entry, c.attrBits, pExt), c.want)
        << "type " << +c.type << " depth " << +c.depth << " map " << +c.mapType << "/" << +c.entry << " attr bits "
        << +c.attrBits << " ext " << c.ext;
  }
  EXPECT_TRUE(TgExtAlphaUsed(S));
  EXPECT_TRUE(TgExtAlphaUsed(P));
  EXPECT_FALSE(TgExtAlphaUsed(U));
  EXPECT_FALSE(TgExtAlphaUsed(N));
}

// ---- Converters ----------------------------------------------------------------------

Bytes Px(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(static_cast<uint8_t>(x));
  return b;
}

// The row converter of the reader's format for a colour class, a depth and
// an output, over whole pixels of src.
Bytes ConvertRow(uint8_t cls, int32_t depth, uint8_t out, const Bytes &src, const uint8_t *map = nullptr) {
  const TGAPIXELFORMAT *pf = TgPixelFormatFor(cls, depth, out);
  if (pf == nullptr) {
    ADD_FAILURE() << "no format for class " << +cls << " depth " << depth << " output " << +out;
    return {};
  }
  const int32_t n = static_cast<int32_t>(src.size() / pf->cbIn);
  Bytes d(static_cast<size_t>(n) * pf->cbOut, 0xCD);
  pf->pfnRow(src.data(), d.data(), n, map);
  return d;
}

constexpr uint8_t kTrue = kTgClassTrue, kGrey = kTgClassGrey, kMapped = kTgClassMapped;
constexpr uint8_t kOn = kTgOutAlpha, kOff = kTgOutOpaque;

TEST(TgaExtConvert, SixteenBit) {
  const Bytes src = Px({0xFF, 0x7F, 0x00, 0x80, 0x01, 0x00, 0x10, 0x42, 0xE0, 0x83});
  EXPECT_EQ(ConvertRow(kTrue, 16, kOn, src),
            Px({255, 255, 255, 0, 0, 0, 0, 255, 8, 0, 0, 0, 131, 131, 131, 0, 0, 255, 0, 255}));
  const Bytes off = ConvertRow(kTrue, 16, kOff, src);
  ASSERT_EQ(off.size(), 20u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(off[i * 4 + 3], 255);
  // 15 bits carry no attribute bit: opaque whatever bit 15 says.
  EXPECT_EQ(ConvertRow(kTrue, 15, kOff, src), off);
  // Classic output: the same scaling, bit 15 ignored.
  EXPECT_EQ(ConvertRow(kTrue, 16, kTgOutClassic, src),
            Px({255, 255, 255, 0, 0, 0, 8, 0, 0, 131, 131, 131, 0, 255, 0}));
}

TEST(TgaExtConvert, TrueColourAndGrey) {
  const Bytes s32 = Px({1, 2, 3, 4, 5, 6, 7, 0});
  EXPECT_EQ(ConvertRow(kTrue, 32, kOn, s32), s32);
  EXPECT_EQ(ConvertRow(kTrue, 32, kOff, s32), Px({1, 2, 3, 255, 5, 6, 7, 255}));
  EXPECT_EQ(ConvertRow(kTrue, 24, kOn, Px({1, 2, 3, 4, 5, 6})), Px({1, 2, 3, 255, 4, 5, 6, 255}));
  EXPECT_EQ(ConvertRow(kGrey, 8, kOn, Px({9, 200})), Px({9, 9, 9, 255, 200, 200, 200, 255}));
  EXPECT_EQ(ConvertRow(kGrey, 16, kOn, Px({100, 50, 7, 0})), Px({100, 100, 100, 50, 7, 7, 7, 0}));
  EXPECT_EQ(ConvertRow(kGrey, 16, kOff, Px({100, 50, 7, 0})), Px({100, 100, 100, 255, 7, 7, 7, 255}));
  // 15-bit grey is read as 15-bit colour.
  EXPECT_EQ(ConvertRow(kGrey, 15, kOff, Px({0xFF, 0x7F})), Px({255, 255, 255, 255}));
  EXPECT_EQ(ConvertRow(kTrue, 32, kTgOutClassic, s32), Px({1, 2, 3, 5, 6, 7}));
  // Nothing is written for an empty row.
  for (const TGAPIXELFORMAT &f : TgPixelFormats()) {
    Bytes e(4, 0xCD);
    f.pfnRow(s32.data(), e.data(), 0, nullptr);
    EXPECT_EQ(e, Bytes(4, 0xCD)) << f.pszName;
  }
}

// Every format's pixel converter gives what its row converter gives, but
// for 24/32-bit pixels of colour-mapped images, whose run-length pixels all
// stand for table entry 0.
TEST(TgaExtConvert, PixelsAgreeWithRows) {
  Bytes map(static_cast<size_t>(kTgaColorMapEntries) * 4);
  for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<uint8_t>(i * 7 + 3);
  Bytes src(64 * 4);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 37 + (i >> 3));
  for (const TGAPIXELFORMAT &f : TgPixelFormats()) {
    SCOPED_TRACE(f.pszName);
    const int32_t n = static_cast<int32_t>(src.size() / f.cbIn);
    Bytes row(static_cast<size_t>(n) * f.cbOut), px(row.size());
    f.pfnRow(src.data(), row.data(), n, map.data());
    for (int32_t i = 0; i < n; ++i)
      f.pfnPixel(&src[static_cast<size_t>(i) * f.cbIn], &px[static_cast<size_t>(i) * f.cbOut], map.data());
    if ((f.fbClasses & kTgClassMapped) != 0 && (f.fbDepths & (TgDepthBit(24) | TgDepthBit(32))) != 0) {
      for (int32_t i = 0; i < n; ++i)
        EXPECT_EQ(std::memcmp(&px[static_cast<size_t>(i) * f.cbOut], map.data(), f.cbOut), 0) << i;
      continue;
    }
    EXPECT_EQ(row, px);
  }
}

// Pixels moved as one word keep their bytes in memory order on either host
// byte order: the word of b0..b3 stores b0 first, and eight loaded bytes put
// the first in the lowest bits.
TEST(TgaExtConvert, WordsKeepMemoryOrder) {
  const uint32_t v = TgWordOfBytes(1, 2, 3, 4);
  uint8_t ab[4];
  std::memcpy(ab, &v, 4);
  EXPECT_EQ(Bytes(ab, ab + 4), Px({1, 2, 3, 4}));
  const Bytes eight = Px({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
  EXPECT_EQ(TgLoadLe64(eight.data()), 0x8877665544332211ull);
  // The kernels that build words: alpha lands in the fourth byte.
  EXPECT_EQ(ConvertRow(kGrey, 8, kOn, Px({9})), Px({9, 9, 9, 255}));
  EXPECT_EQ(ConvertRow(kGrey, 16, kOn, Px({9, 7})), Px({9, 9, 9, 7}));
  EXPECT_EQ(ConvertRow(kTrue, 32, kOff, Px({1, 2, 3, 4})), Px({1, 2, 3, 255}));
}

// Every class, known depth and output has a format, with the sizes the
// reader sizes the host's buffer for; unknown depths have none.
TEST(TgaExtConvert, TableCoversEveryFormat) {
  for (uint8_t cls : {kTrue, kGrey, kMapped})
    for (int32_t depth : {8, 15, 16, 24, 32})
      for (uint8_t out : {kTgOutClassic, kOn, kOff}) {
        const TGAPIXELFORMAT *pf = TgPixelFormatFor(cls, depth, out);
        ASSERT_NE(pf, nullptr) << +cls << " " << depth << " " << +out;
        EXPECT_EQ(pf->cbIn, (depth + 7) / 8) << pf->pszName;
        EXPECT_EQ(pf->cbOut, out != kTgOutClassic ? 4 : depth == 8 ? 1 : 3) << pf->pszName;
      }
  for (int32_t depth : {0, 1, 4, 12, 17, 31, 33, 255})
    EXPECT_EQ(TgPixelFormatFor(kTrue, depth, kTgOutClassic), nullptr) << depth;
}

TEST(TgaExtConvert, ColourMapEntries) {
  struct Case {
    int size;
    Bytes in;
    bool alpha;
    Bytes want;
    int32_t used;
  };
  const Case cases[] = {
      {8, Px({77}), true, Px({77, 77, 77, 255}), 1},
      {15, Px({0x00, 0x80}), true, Px({0, 0, 0, 255}), 2},  // 15 bits: no attribute bit
      {16, Px({0x00, 0x80}), true, Px({0, 0, 0, 255}), 2},
      {16, Px({0xFF, 0x7F}), true, Px({255, 255, 255, 0}), 2},
      {16, Px({0xFF, 0x7F}), false, Px({255, 255, 255, 255}), 2},
      {24, Px({1, 2, 3}), true, Px({1, 2, 3, 255}), 3},
      {32, Px({1, 2, 3, 4}), true, Px({1, 2, 3, 4}), 4},
      {32, Px({1, 2, 3, 4}), false, Px({1, 2, 3, 255}), 4},
      {12, Px({1, 2}), true, Px({0, 0, 0, 255}), 0},
  };
  for (const Case &c : cases) {
    Bytes d(4, 0xCD);
    EXPECT_EQ(TgAlphaMapEntry(c.in.data(), c.size, c.alpha, d.data()), c.used) << c.size;
    EXPECT_EQ(d, c.want) << c.size << " alpha " << c.alpha;
  }
}

TEST(TgaExtConvert, IndicesThroughTheTable) {
  // Three entries of the file; the rest of the table opaque black.
  Bytes map(static_cast<size_t>(kTgaColorMapEntries) * 4, 0);
  for (size_t i = 3; i < map.size(); i += 4) map[i] = 255;
  for (size_t i = 0; i < 3 * 4; ++i) map[i] = static_cast<uint8_t>(10 + i);
  EXPECT_EQ(ConvertRow(kMapped, 8, kOn, Px({2, 0, 3, 255}), map.data()),
            Px({18, 19, 20, 21, 10, 11, 12, 13, 0, 0, 0, 255, 0, 0, 0, 255}));
  EXPECT_EQ(ConvertRow(kMapped, 16, kOn, Px({1, 0, 0, 1, 2, 0, 0xFF, 0xFF}), map.data()),
            Px({14, 15, 16, 17, 0, 0, 0, 255, 18, 19, 20, 21, 0, 0, 0, 255}));
  // The classic table: blue, green, red; beyond the table black.
  EXPECT_EQ(ConvertRow(kMapped, 16, kTgOutClassic, Px({1, 0, 0xFF, 0xFF}), map.data()), Px({14, 15, 16, 0, 0, 0}));
  // Every byte index reaches its entry.
  Bytes full(static_cast<size_t>(kTgaColorMapEntries) * 4);
  for (size_t i = 0; i < 256 * 4; ++i) full[i] = static_cast<uint8_t>(i / 4);
  EXPECT_EQ(ConvertRow(kMapped, 8, kOff, Px({0, 255}), full.data()), Px({0, 0, 0, 0, 255, 255, 255, 255}));
}

TEST(TgaExtConvert, WriterSide) {
  Bytes map(256 * 4, 255);
  EXPECT_FALSE(TgAlphaMapHasAlpha(map.data(), 256));
  map[0] = map[1] = map[2] = 0;  // colours do not count
  EXPECT_FALSE(TgAlphaMapHasAlpha(map.data(), 256));
  map[255 * 4 + 3] = 254;
  EXPECT_TRUE(TgAlphaMapHasAlpha(map.data(), 256));
  EXPECT_FALSE(TgAlphaMapHasAlpha(map.data(), 255));
  EXPECT_FALSE(TgAlphaMapHasAlpha(map.data(), 0));

  const Bytes row = Px({1, 2, 3, 4, 5, 6, 7, 8});
  Bytes d(8, 0);
  TgAlphaPackRow32(row.data(), d.data(), 2);
  EXPECT_EQ(d, row);
}

// ---- Run-length size ------------------------------------------------------------------

TEST(TgaExtRleSize, PacketsAsTheWriterSplitsThem) {
  struct Case {
    const char *what;
    Bytes row;
    int bpp;
    uint64_t want;
  };
  Bytes ramp(300);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(i);
  Bytes runs;  // 130 equal, 1 different, 2 equal
  runs.insert(runs.end(), 130, 7);
  runs.push_back(8);
  runs.insert(runs.end(), 2, 9);
  const Case cases[] = {
      {"one pixel", Px({5}), 1, 2},
      {"two equal: a repeat packet", Px({5, 5}), 1, 2},
      {"two different: one raw packet", Px({5, 6}), 1, 3},
      {"300 different: raw 128, 128, 44", ramp, 1, 3 + 300},
      {"128 + 2 equal, single, 2 equal", runs, 1, 2 + 2 + 2 + 2},
      {"three 24-bit pixels, first two equal", Px({1, 2, 3, 1, 2, 3, 4, 5, 6}), 3, 4 + 4},
      {"24-bit pixels equal in two bytes only", Px({1, 2, 3, 1, 2, 4}), 3, 7},
      {"32-bit pixels differing in alpha only", Px({1, 2, 3, 4, 1, 2, 3, 5}), 4, 9},
      {"32-bit pixels equal", Px({1, 2, 3, 4, 1, 2, 3, 4}), 4, 5},
  };
  for (const Case &c : cases)
    EXPECT_EQ(TgRleRowSize(c.row.data(), static_cast<int32_t>(c.row.size() / c.bpp), c.bpp), c.want) << c.what;
  EXPECT_EQ(TgRleRowSize(ramp.data(), 0, 1), 0u);
  EXPECT_EQ(TgRleRowSize(ramp.data(), 4, 2), 0u);
}

// Against a plain count of the packets (runs of 1 to 128 equal pixels found
// greedily from the left, single pixels gathered into raw packets of up to
// 128), on rows of every kind of run and of pixels that differ in one byte
// only, at every width up to 40 and some long ones: the word-wide scans stop
// at the right pixel and never depend on bytes beyond the row.
TEST(TgaExtRleSize, MatchesAPlainCount) {
  auto plain = [](const uint8_t *row, int32_t n, int32_t bpp) {
    uint64_t size = 0;
    int32_t singles = 0;
    auto flush = [&] {
      size += static_cast<uint64_t>((singles + 127) / 128) + static_cast<uint64_t>(singles) * bpp;
      singles = 0;
    };
    for (int32_t s = 0; s < n;) {
      int32_t e = s + 1;
      while (e < n && e - s < 128 && std::memcmp(row + e * bpp, row + s * bpp, bpp) == 0) ++e;
      if (e - s == 1) {
        if (++singles == 128) flush();
      } else {
        flush();
        size += 1 + bpp;
      }
      s = e;
    }
    flush();
    return size;
  };
  std::mt19937 rng(5);
  for (int32_t bpp : {1, 3, 4}) {
    for (int32_t width = 1; width <= 1100; width += width < 40 ? 1 : 97) {
      for (int32_t t = 0; t < 40; ++t) {
        // After the row a byte equal to its last pixel's first: a scan that
        // read it would find a longer run (and a sanitizer any read further).
        Bytes block(static_cast<size_t>(width) * bpp + 1);
        uint8_t *row = block.data();
        uint8_t px[4] = {1, 2, 3, 4};
        const uint32_t style = rng() % 4;
        for (int32_t x = 0; x < width;) {
          const uint32_t len = style == 0 ? 1 : style == 1 ? 1 + rng() % 3 : style == 2 ? 120 + rng() % 20 : 1 + rng() % 9;
          for (uint32_t k = 0; k < len && x < width; ++k, ++x) std::memcpy(row + x * bpp, px, bpp);
          px[rng() % bpp] ^= static_cast<uint8_t>(1 + rng() % 3);
        }
        block.back() = row[(width - 1) * bpp];
        ASSERT_EQ(TgRleRowSize(row, width, bpp), plain(row, width, bpp)) << bpp << " bytes, width " << width;
      }
    }
  }
}

// The module's own run-length writer as the oracle: the file it writes is
// the header, the map and exactly the estimated row sizes.
TEST(TgaExtRleSize, MatchesTheWriter) {
  for (int32_t bpp : {8, 24}) {
    const int32_t w = 301, h = 7;
    const int32_t bytes = bpp / 8;
    const int32_t stride = ((w * bpp + 31) / 32) * 4;
    Bytes img(static_cast<size_t>(stride) * h, 0);
    uint32_t seed = 12345;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w * bytes; ++x) {
        seed = seed * 1103515245u + 12345u;
        // Long runs, short runs and noise, differing from row to row.
        const int32_t px = x / bytes;
        img[static_cast<size_t>(y) * stride + x] =
            static_cast<uint8_t>(px < 140 + y ? px / (y + 1) : px < 200 ? (seed >> 16) & 3 : (seed >> 16));
      }
    uint64_t ullWant = 18 + (bpp == 8 ? 768 : 0);
    for (int32_t y = 0; y < h; ++y) ullWant += TgRleRowSize(&img[static_cast<size_t>(y) * stride], w, bytes);

    tgatest::MemTga t(Bytes{}, IFFMODE_WRITE);
    ASSERT_EQ(t.rcOpen, CP_OK);
    ASSERT_EQ(tgatest::Set(t.h, IFFATTR_WIDTH, w), CP_OK);
    ASSERT_EQ(tgatest::Set(t.h, IFFATTR_HEIGHT, h), CP_OK);
    ASSERT_EQ(tgatest::Set(t.h, IFFATTR_BITS_PER_PIXEL, bpp), CP_OK);
    ASSERT_EQ(tgatest::Set(t.h, IFFATTR_COLOR_TYPE, bpp == 8 ? IFFCOLOR_GRAY : IFFCOLOR_RGB), CP_OK);
    ASSERT_EQ(tgatest::Set(t.h, IFFATTR_COMPRESSION, static_cast<int32_t>(IFFCOMP_RLE)), CP_OK);
    ASSERT_EQ(TgaWrite(t.h, img.data()), CP_OK);
    ASSERT_EQ(t.Close(), CP_OK);
    EXPECT_EQ(t.file.data.size(), ullWant) << bpp << " bits";
  }
}

// ---- The automatic compression's choice ------------------------------------------

// The bounds the choice's proofs rest on hold for every row of up to 9
// pixels over 3 colours and for long random rows of few colours (runs
// split at 128, stretches of many raw packets).
TEST(TgaExtRleChoice, RowBoundsHoldForEveryRow) {
  for (int32_t bpp : {1, 3, 4}) {
    const uint8_t colours[3][4] = {{1, 2, 3, 4}, {1, 2, 3, 5}, {9, 2, 3, 4}};  // differ in one byte only
    auto check = [&](const Bytes &row, int32_t w) {
      const int64_t size = static_cast<int64_t>(TgRleRowSize(row.data(), w, bpp));
      const int64_t raw = static_cast<int64_t>(w) * bpp;
      ASSERT_LE(size - raw, TgRleRowMaxLoss(w, bpp)) << bpp << " bytes, width " << w;
      ASSERT_LE(raw - size, TgRleRowMaxGain(w, bpp)) << bpp << " bytes, width " << w;
    };
    for (int32_t w = 1; w <= 9; ++w) {
      int32_t n = 1;
      for (int32_t i = 0; i < w; ++i) n *= 3;
      for (int32_t k = 0; k < n; ++k) {
        Bytes row;
        for (int32_t i = 0, v = k; i < w; ++i, v /= 3)
          row.insert(row.end(), colours[v % 3], colours[v % 3] + bpp);
        check(row, w);
      }
    }
    uint32_t seed = 99;
    for (int32_t t = 0; t < 3000; ++t) {
      seed = seed * 1103515245u + 12345u;
      const int32_t w = 1 + static_cast<int32_t>((seed >> 8) % 700);
      const uint32_t kinds = 2 + (seed >> 20) % 2;  // 2 or 3 colours
      const uint32_t stay = (seed >> 24) % 100;  // chance in 100 that a pixel repeats the one before
      Bytes row;
      uint32_t v = 0;
      for (int32_t i = 0; i < w; ++i) {
        seed = seed * 1103515245u + 12345u;
        if ((seed >> 16) % 100 >= stay) v = (seed >> 8) % kinds;
        row.insert(row.end(), colours[v], colours[v] + bpp);
      }
      check(row, w);
    }
  }
  // Both bounds are reached: a grey pixel and a pair over and over, and one
  // colour throughout.
  Bytes worst;
  for (int32_t i = 0; i < 3; ++i) worst.insert(worst.end(), {1, 2, 2});
  EXPECT_EQ(TgRleRowSize(worst.data(), 9, 1) - 9, static_cast<uint64_t>(TgRleRowMaxLoss(9, 1)));
  const Bytes same(300 * 3, 7);
  EXPECT_EQ(900 - TgRleRowSize(same.data(), 300, 3), static_cast<uint64_t>(TgRleRowMaxGain(300, 3)));
}

namespace autocomp {

struct Image {
  int32_t w = 0, h = 0, bpp = 3;
  Bytes px;  // rows of w * bpp bytes
  uint8_t *Row(int32_t y) { return px.data() + static_cast<size_t>(y) * w * bpp; }
  int64_t Excess() const {  // run-length bytes less raw bytes, every row counted
    int64_t e = 0;
    for (int32_t y = 0; y < h; ++y)
      e += static_cast<int64_t>(TgRleRowSize(px.data() + static_cast<size_t>(y) * w * bpp, w, bpp)) -
           static_cast<int64_t>(w) * bpp;
    return e;
  }
};

// Random bytes: equal neighbours almost never, so every row loses a header
// per 128 pixels, as the rows of a photo do.
Image Noise(int32_t w, int32_t h, int32_t bpp, uint32_t seed = 1) {
  Image m{w, h, bpp, Bytes(static_cast<size_t>(w) * h * bpp)};
  for (uint8_t &b : m.px) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    b = static_cast<uint8_t>(seed >> 7);
  }
  return m;
}

Image Flat(int32_t w, int32_t h, int32_t bpp) { return Image{w, h, bpp, Bytes(static_cast<size_t>(w) * h * bpp, 0x55)}; }

// Rows [y0, y1) of m made one colour.
Image FlatRows(Image m, int32_t y0, int32_t y1) {
  for (int32_t y = y0; y < y1; ++y) std::memset(m.Row(y), 0x55, static_cast<size_t>(m.w) * m.bpp);
  return m;
}

// Noise rows of 256 24-bit pixels take 2 bytes more run-length (two raw
// packets of 128); with pixels 128 to 130 equal, 3 fewer (raw 128, repeat
// 3, raw 125). Rows y with y % 5 < 2 of the second kind: run-length and raw
// exactly equal; `extra` more rows of the second kind: 5 bytes fewer each.
Image Balanced(int32_t h, int32_t extra) {
  Image m = Noise(256, h, 3, 5);
  for (int32_t y = 0; y < h; ++y)
    if (y % 5 < 2 || (y % 5 == 2 && y / 5 < extra)) {
      std::memcpy(m.Row(y) + 129 * 3, m.Row(y) + 128 * 3, 3);
      std::memcpy(m.Row(y) + 130 * 3, m.Row(y) + 128 * 3, 3);
    }
  return m;
}

}  // namespace autocomp

// Decisions on a table of images against the exact count of every row:
// run-length only when exactly smaller; raw from a sample only where
// run-length clearly loses, after a part of the rows.
TEST(TgaExtRleChoice, DecidesATableOfImages) {
  using namespace autocomp;
  struct Case {
    std::string what;
    Image img;
    bool rle;
    std::optional<bool> sampled;  // raw chosen without counting every row (unset: either)
    double maxSeen;    // at most this share of the rows counted
    std::optional<int64_t> excess = {};  // run-length bytes less raw bytes, where the case is about it
  };
  std::vector<Case> cases;
  cases.push_back({"24-bit noise: raw from a sample", Noise(256, 2048, 3), false, true, 0.25});
  cases.push_back({"32-bit noise: raw from a sample", Noise(256, 2048, 4), false, true, 0.33});
  cases.push_back({"grey noise: raw from a sample", Noise(256, 2048, 1), false, true, 0.1});
  cases.push_back({"flat: run-length proven after a few rows", Flat(256, 2048, 3), true, false, 0.02});
  cases.push_back({"grey flat", Flat(256, 2048, 1), true, false, 0.5});
  cases.push_back({"noise above, flat below", FlatRows(Noise(256, 2048, 3), 0, 1024), true, false, 0.02});
  cases.push_back({"flat above, noise below", FlatRows(Noise(256, 2048, 3), 1024, 2048), true, false, 0.02});
  cases.push_back({"odd rows flat (one field of an interlaced frame)", [] {
                     Image m = Noise(256, 2048, 3);
                     for (int32_t y = 1; y < m.h; y += 2) m = FlatRows(std::move(m), y, y + 1);
                     return m;
                   }(), true, false, 0.05});
  // Six flat rows save more than the 2048 noise rows lose; a band that
  // narrow is still found wherever it lies.
  for (int32_t y0 : {0, 1000, 2042})
    cases.push_back({"noise, flat band of 6 rows at " + std::to_string(y0), FlatRows(Noise(256, 2048, 3), y0, y0 + 6),
                     true, false, 1.0});
  cases.push_back({"noise, flat band of 4 rows: run-length still larger", FlatRows(Noise(256, 2048, 3), 900, 904), false,
                   std::nullopt, 1.0});
  cases.push_back({"every row saves 3 bytes", Balanced(2050, 10000), true, false, 1.0});
  cases.push_back({"run-length exactly as large as raw: raw", Balanced(2050, 0), false, false, 1.0, 0});
  cases.push_back({"run-length 5 bytes smaller: run-length", Balanced(2050, 1), true, false, 1.0, -5});
  cases.push_back({"width 1: raw without a row", Noise(1, 300, 3), false, false, 0.0});
  cases.push_back({"grey width 2, equal pairs: raw without a row", Flat(2, 300, 1), false, false, 0.0});
  cases.push_back({"one pixel", Flat(1, 1, 3), false, false, 0.0});
  cases.push_back({"3 x 2 of one colour", Flat(3, 2, 3), true, false, 1.0});
  cases.push_back({"one row of noise", Noise(1000, 1, 3), false, false, 1.0});
  cases.push_back({"one row of one colour", Flat(1000, 1, 4), true, false, 1.0});
  cases.push_back({"100 rows of noise: every row counted", Noise(64, 100, 3), false, false, 1.0});

  for (Case &c : cases) {
    const Image &m = c.img;
    if (c.excess) {
      ASSERT_EQ(m.Excess(), *c.excess) << c.what;
    }
    const TGRLECHOICE r = TgRleChoose(m.px.data(), m.w, m.h, static_cast<int64_t>(m.w) * m.bpp, m.bpp);
    EXPECT_EQ(r.fRle, c.rle) << c.what;
    EXPECT_EQ(r.fRle, m.Excess() < 0) << c.what;  // the exact outcome, sampled or not
    if (c.sampled) {
      EXPECT_EQ(r.fSampled, *c.sampled) << c.what;
    }
    EXPECT_LE(r.lRowsSeen, c.maxSeen * m.h) << c.what;
    if (r.fSampled) {
      EXPECT_LT(r.lRowsSeen, m.h / 2) << c.what;
    }
    if (r.lRowsSeen == m.h) {
      EXPECT_EQ(r.llExcess, m.Excess()) << c.what;  // every row counted once
    }
  }
}

// Through the writer: the file holds the chosen form, exactly as large as
// it, and the compression attribute reports the choice.
TEST(TgaExtRleChoice, WriterWritesTheChoiceAndReportsIt) {
  using namespace autocomp;
  const std::pair<Image, bool> cases[] = {
      {Noise(256, 2048, 3), false},
      {Flat(256, 600, 3), true},
      {Balanced(2050, 0), false},
      {Balanced(2050, 1), true},
  };
  for (const auto &[m, rle] : cases) {
    tgatest::MemTga t(Bytes{}, IFFMODE_WRITE);
    ASSERT_EQ(t.rcOpen, CP_OK);
    ASSERT_EQ(tgatest::Set(t.h, IFFATTR_WIDTH, m.w), CP_OK);
    ASSERT_EQ(tgatest::Set(t.h, IFFATTR_HEIGHT, m.h), CP_OK);
    ASSERT_EQ(tgatest::Set(t.h, IFFATTR_BITS_PER_PIXEL, 24), CP_OK);
    ASSERT_EQ(tgatest::Set(t.h, IFFATTR_COLOR_TYPE, IFFCOLOR_RGB), CP_OK);
    ASSERT_EQ(tgatest::Set(t.h, IFFATTR_COMPRESSION, static_cast<int32_t>(rle ? IFFCOMP_NONE : IFFCOMP_RLE)), CP_OK);
    ASSERT_EQ(tgatest::Set(t.h, IFFATTR_TGA_COMPRESSION_AUTO, 1), CP_OK);
    ASSERT_EQ(TgaWrite(t.h, m.px.data()), CP_OK);
    EXPECT_EQ(tgatest::Query(t.h, IFFATTR_COMPRESSION), static_cast<int32_t>(rle ? IFFCOMP_RLE : IFFCOMP_NONE));
    ASSERT_EQ(t.Close(), CP_OK);
    const int64_t raw = static_cast<int64_t>(m.w) * m.h * 3;
    ASSERT_GE(t.file.data.size(), 18u);
    EXPECT_EQ(t.file.data[2], rle ? 10 : 2);
    EXPECT_EQ(static_cast<int64_t>(t.file.data.size()), 18 + raw + (rle ? m.Excess() : 0));
  }
}

// ---- Real files: a small decoder built on the helpers under test -------------------

// A whole file decoded the way the reader is to do it under the alpha
// attribute: footer and area located, the kind decided, map entries and
// pixels converted; rgba is top row first, red, green, blue, alpha, as the
// peers and the PNG references give it.
struct Decoded {
  bool ok = false;
  int w = 0, h = 0;
  int32_t kind = -1;
  TGAEXTINFO info{};
  std::string id;
  Bytes rgba;
};

Decoded DecodeWithAlpha(const Bytes &f) {
  Decoded r;
  if (f.size() < 18) return r;
  const uint8_t idLen = f[0], mapType = f[1], type = f[2], entry = f[7], depth = f[16], desc = f[17];
  const uint32_t first = Get16(f, 3), mapLen = Get16(f, 5);
  r.w = Get16(f, 12);
  r.h = Get16(f, 14);
  const size_t mapBytes = mapType == 1 ? static_cast<size_t>(mapLen) * ((entry + 7) / 8) : 0;
  const size_t dataStart = 18 + idLen + mapBytes;
  if (f.size() < dataStart) return r;
  r.id.assign(reinterpret_cast<const char *>(&f[18]), idLen);
  TgExtLocate(SpanReadAt, const_cast<Bytes *>(&f), f.size(), dataStart, &r.info);
  r.kind = TgExtAlphaKind(type, depth, mapType, entry, desc & 0x0F, r.info.fExtArea ? &r.info.Ext : nullptr);
  const bool fAlpha = TgExtAlphaUsed(r.kind);

  Bytes table(16384 * 4);
  for (size_t i = 0; i < 16384; ++i) table[i * 4 + 3] = 255;
  if (mapType == 1) {
    const uint8_t *p = &f[18 + idLen];
    for (uint32_t i = 0; i < mapLen && first + i < 16384; ++i)
      p += TgAlphaMapEntry(p, entry, fAlpha, &table[(first + i) * 4]);
  }
  const size_t bpp = (depth + 7) / 8;
  const size_t need = static_cast<size_t>(r.w) * r.h * bpp;
  Bytes px;
  if (type >= 9 && type <= 11) {
    size_t at = dataStart;
    while (px.size() < need && at < f.size()) {
      const uint8_t hd = f[at++];
      const size_t n = (hd & 0x7F) + 1u;
      if (hd & 0x80) {
        if (at + bpp > f.size()) break;
        for (size_t k = 0; k < n; ++k) px.insert(px.end(), f.begin() + at, f.begin() + at + bpp);
        at += bpp;
      } else {
        if (at + n * bpp > f.size()) break;
        px.insert(px.end(), f.begin() + at, f.begin() + at + n * bpp);
        at += n * bpp;
      }
    }
  } else if (f.size() >= dataStart + need) {
    px.assign(f.begin() + dataStart, f.begin() + dataStart + need);
  }
  if (px.size() < need) return r;
  px.resize(need);

  const bool mapped = type == 1 || type == 9;
  Bytes bgra(static_cast<size_t>(r.w) * 4);
  r.rgba.resize(static_cast<size_t>(r.w) * r.h * 4);
  for (int y = 0; y < r.h; ++y) {
    const uint8_t *s = &px[static_cast<size_t>(y) * r.w * bpp];
    const TGAPIXELFORMAT *pf =
        TgPixelFormatFor(mapped ? kMapped : (type == 3 || type == 11) ? kGrey : kTrue, depth, fAlpha ? kOn : kOff);
    if (pf == nullptr) return r;
    pf->pfnRow(s, bgra.data(), r.w, table.data());
    const int top = (desc & 0x20) ? y : r.h - 1 - y;
    for (int x = 0; x < r.w; ++x) {
      uint8_t *o = &r.rgba[(static_cast<size_t>(top) * r.w + x) * 4];
      const uint8_t *b = &bgra[static_cast<size_t>(x) * 4];
      o[0] = b[2];
      o[1] = b[1];
      o[2] = b[0];
      o[3] = b[3];
    }
  }
  r.ok = true;
  return r;
}

std::string TestFile(const char *name) { return (testutil::TestData() / name).string(); }

// The conformance set's classic samples carry a version 2.0 extension area.
TEST(TgaExtConformance, ClassicSamplesExtensionArea) {
  REQUIRE_TESTDATA();
  struct Case {
    const char *file;
    uint8_t attributesType;
    int32_t kind;
  };
  const Case cases[] = {
      {"ubw8.tga", 0, IFFTGA_ALPHAKIND_NONE},       {"cbw8.tga", 0, IFFTGA_ALPHAKIND_NONE},
      {"ucm8.tga", 0, IFFTGA_ALPHAKIND_NONE},       {"utc16.tga", 2, IFFTGA_ALPHAKIND_UNDEFINED},
      {"ctc16.tga", 2, IFFTGA_ALPHAKIND_UNDEFINED}, {"utc24.tga", 0, IFFTGA_ALPHAKIND_NONE},
      {"utc32.tga", 2, IFFTGA_ALPHAKIND_UNDEFINED}, {"ctc32.tga", 2, IFFTGA_ALPHAKIND_UNDEFINED},
  };
  for (const Case &c : cases) {
    const Bytes f = testutil::ReadFile(TestFile(c.file));
    ASSERT_FALSE(f.empty()) << c.file;
    const Decoded d = DecodeWithAlpha(f);
    ASSERT_TRUE(d.ok) << c.file;
    EXPECT_EQ(d.id, "Truevision(R) Sample Image") << c.file;
    ASSERT_TRUE(d.info.fExtArea) << c.file;
    EXPECT_STREQ(d.info.Ext.szAuthor, "Ricky True") << c.file;
    EXPECT_STREQ(d.info.Ext.szSoftware, "TGAEdit") << c.file;
    EXPECT_NE(d.info.Ext.ulPostageStampOffset, 0u) << c.file;
    EXPECT_EQ(d.info.Ext.bAttributesType, c.attributesType) << c.file;
    EXPECT_EQ(d.kind, c.kind) << c.file;
    // Undefined alpha bits (all 0 in the 32-bit samples) read as opaque.
    for (size_t i = 3; i < d.rgba.size(); i += 4) ASSERT_EQ(d.rgba[i], 255) << c.file << " pixel " << i / 4;
  }
}

// The 64 x 64 files carry a footer without area: the descriptor (and for the
// colour-mapped one the 32-bit entries) decide, and every channel matches
// the reference rendering.
TEST(TgaExtConformance, AlphaMatchesReferencePngs) {
  REQUIRE_TESTDATA();
#ifndef IFFTGA_HAVE_PNG
  GTEST_SKIP() << "built without libpng";
#else
  struct Case {
    const char *tga;
    const char *png;
    int32_t kind;
    bool fQuantised;  // a palette of the reference with alpha 0 or 255 only
  };
  const Case cases[] = {
      {"rgb32_bottom_left.tga", "rgb32.0.png", IFFTGA_ALPHAKIND_STRAIGHT, false},
      {"rgb32_top_left_rle.tga", "rgb32.0.png", IFFTGA_ALPHAKIND_STRAIGHT, false},
      {"rgb32_top_left_rle_colormap.tga", "rgb32.0.png", IFFTGA_ALPHAKIND_STRAIGHT, true},
      {"monochrome16_top_left.tga", "monochrome16.png", IFFTGA_ALPHAKIND_STRAIGHT, false},
      {"monochrome16_top_left_rle.tga", "monochrome16.png", IFFTGA_ALPHAKIND_STRAIGHT, false},
      {"monochrome8_bottom_left.tga", "monochrome8.png", IFFTGA_ALPHAKIND_NONE, false},
      {"rgb24_top_left.tga", "rgb24.0.png", IFFTGA_ALPHAKIND_NONE, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tga);
    const Bytes f = testutil::ReadFile(TestFile(c.tga));
    const tgatest::Png png = tgatest::LoadPng(TestFile(c.png));
    ASSERT_TRUE(png.ok);
    const Decoded d = DecodeWithAlpha(f);
    ASSERT_TRUE(d.ok);
    EXPECT_TRUE(d.info.fFooter);
    EXPECT_FALSE(d.info.fExtArea);
    EXPECT_EQ(d.kind, c.kind);
    ASSERT_EQ(d.w, png.width);
    ASSERT_EQ(d.h, png.height);
    if (!c.fQuantised) {
      EXPECT_EQ(FirstDiff(png.rgba, d.rgba, d.w), "");
      continue;
    }
    // The palette file keeps the reference's fully transparent and fully
    // opaque pixels as they are (the colour of a transparent one aside) and
    // rounds the alpha of the rest to 0 or 255.
    int transparent = 0;
    for (size_t i = 0; i < d.rgba.size(); i += 4) {
      const uint8_t a = png.rgba[i + 3];
      ASSERT_TRUE(d.rgba[i + 3] == 0 || d.rgba[i + 3] == 255) << "pixel " << i / 4;
      if (a == 0) {
        ++transparent;
        ASSERT_EQ(d.rgba[i + 3], 0) << "pixel " << i / 4;
      } else if (a == 255) {
        ASSERT_EQ(std::memcmp(&d.rgba[i], &png.rgba[i], 4), 0) << "pixel " << i / 4;
      }
    }
    EXPECT_GT(transparent, 0);
  }
#endif
}

// ---- Peers --------------------------------------------------------------------------

// Pillow writes RGBA (32 bits) and LA (16-bit grey plus alpha), raw and
// run-length, with a footer but no extension area; the alpha comes out as
// Pillow had it.
TEST(TgaExtPeers, PillowFiles) {
  REQUIRE_PILLOW();
  const TempDir dir;
  const std::vector<peers::PeerFile> files = peers::PillowAlphaFiles(dir);
  ASSERT_FALSE(files.empty());
  for (const peers::PeerFile &pf : files) {
    SCOPED_TRACE(pf.name);
    const Bytes &want = pf.want;
    const Decoded d = DecodeWithAlpha(pf.file);
    ASSERT_TRUE(d.ok);
    EXPECT_TRUE(d.info.fFooter);
    EXPECT_FALSE(d.info.fExtArea);
    EXPECT_EQ(d.kind, IFFTGA_ALPHAKIND_STRAIGHT);
    EXPECT_EQ(FirstDiff(want, d.rgba, d.w), "");
  }
}

// ImageMagick writes 16-bit true colour with one attribute bit: the bit
// comes out as the source's alpha of 0 or 255. Its colours are its own
// rounding to 5 bits; Pillow, which shifts 5-bit components left by 3
// where they are scaled here by 255 / 31, reads them within 7.
TEST(TgaExtPeers, ImageMagick16BitFiles) {
  REQUIRE_IMAGEMAGICK();
  const TempDir dir;
  const int w = 17, h = 3;
  Bytes rgba;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int v : {x * 15 % 256, y * 100 % 256, 255 - x * 9, (x + y) % 3 == 0 ? 0 : 255})
        rgba.push_back(static_cast<uint8_t>(v));
  std::ostringstream hdr;
  hdr << "P7\nWIDTH " << w << "\nHEIGHT " << h << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  const std::string head = hdr.str();
  testutil::WriteFile(dir.file("src.pam"), tgatest::Cat(Bytes(head.begin(), head.end()), rgba));
  ASSERT_EQ(RunTool({kConvert, dir.file("src.pam"), "-depth", "5", dir.file("x16.tga")}), 0);
  const Bytes f = testutil::ReadFile(dir.file("x16.tga"));
  ASSERT_GE(f.size(), 18u);
  if (f[16] != 16) GTEST_SKIP() << "this ImageMagick writes " << +f[16] << " bits per pixel for -depth 5";
  EXPECT_EQ(f[17] & 0x0F, 1);
  const Decoded d = DecodeWithAlpha(f);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.kind, IFFTGA_ALPHAKIND_STRAIGHT);
  ASSERT_EQ(d.rgba.size(), rgba.size());
  Bytes pil;
  if (HavePillow()) {
    const std::string out = dir.file("pil.rgb");
    ASSERT_EQ(RunTool({kPython, "-c",
                       "import sys\nfrom PIL import Image\n"
                       "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGB').tobytes())",
                       dir.file("x16.tga")},
                      out),
              0);
    pil = testutil::ReadFile(out);
    ASSERT_EQ(pil.size(), static_cast<size_t>(w) * h * 3);
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Top row first in the file under a bottom-up descriptor (see above).
      const int srcRow = (f[17] & 0x20) ? y : h - 1 - y;
      const size_t i = static_cast<size_t>(y) * w + x;
      EXPECT_EQ(d.rgba[i * 4 + 3], rgba[(static_cast<size_t>(srcRow) * w + x) * 4 + 3]) << "x=" << x << " y=" << y;
      if (pil.empty()) continue;
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(d.rgba[i * 4 + c], pil[i * 3 + c], 7) << "x=" << x << " y=" << y << " channel " << c;
    }
}

// A file with the tail built here still reads the same in both peers, and
// our own locate finds the area in it: attributes type 0 makes the same
// pixels opaque, 3 keeps their alpha.
TEST(TgaExtPeers, BuiltTailKeepsPeersReading) {
  REQUIRE_PILLOW();
  const TempDir dir;
  const std::string script = R"(
import sys
from PIL import Image
d = sys.argv[1]
im = Image.new('RGBA', (8, 4))
im.putdata([(x * 30, y * 60, 7, x * 32 + y) for y in range(4) for x in range(8)])
im.save(d + '/plain.tga')
open(d + '/plain.rgba', 'wb').write(im.tobytes())
)";
  ASSERT_EQ(RunTool({kPython, "-c", script, dir.path().string()}), 0);
  Bytes plain = testutil::ReadFile(dir.file("plain.tga"));
  ASSERT_GT(plain.size(), kTgaFooterSize);
  plain.resize(plain.size() - kTgaFooterSize);  // Pillow's own footer goes
  const Bytes want = testutil::ReadFile(dir.file("plain.rgba"));

  for (uint8_t attributesType : {0, 3}) {
    SCOPED_TRACE(+attributesType);
    TGAEXTAREA e = SampleArea();
    e.bAttributesType = attributesType;
    std::array<uint8_t, kTgaTailSize> tail{};
    ASSERT_TRUE(TgExtBuildTail(e, plain.size(), tail));
    const Bytes file = tgatest::Cat(plain, Bytes(tail.begin(), tail.end()));
    const std::string path = dir.file("tail" + std::to_string(attributesType) + ".tga");
    testutil::WriteFile(path, file);

    const Decoded d = DecodeWithAlpha(file);
    ASSERT_TRUE(d.ok);
    ASSERT_TRUE(d.info.fExtArea);
    EXPECT_EQ(d.kind, attributesType == 3 ? IFFTGA_ALPHAKIND_STRAIGHT : IFFTGA_ALPHAKIND_NONE);
    Bytes expect = want;
    if (attributesType == 0)
      for (size_t i = 3; i < expect.size(); i += 4) expect[i] = 255;
    EXPECT_EQ(FirstDiff(expect, d.rgba, d.w), "");

    const Bytes pil = peers::PillowRgba(path, dir);
    ASSERT_FALSE(pil.empty());
    EXPECT_EQ(pil, want) << "Pillow reads the file differently with the tail";
    if (HaveImageMagick()) {
      testutil::WriteFile(dir.file("plain_nofooter.tga"), plain);
      const Bytes a = peers::MagickRgba(dir.file("plain_nofooter.tga"), dir);
      const Bytes b = peers::MagickRgba(path, dir);
      ASSERT_FALSE(a.empty());
      ASSERT_FALSE(b.empty());
      EXPECT_EQ(a, b) << "ImageMagick reads the file differently with the tail";
    }
  }
}

}  // namespace
