// Filter entry points, handle, I/O buffer, Targa header and colour map, and
// the attributes.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include "cptrace.h"
#include "support/tracerecord.h"
#include "test_ifftga_util.h"

using namespace tgatest;
using testutil::RecordsWith;
using testutil::TraceRecord;
using testutil::TraceRecords;

namespace {

// ---- Format check --------------------------------------------------------

struct CheckCase {
  const char *name;
  Bytes bytes;
  int expected;
};

Bytes Hdr17(uint8_t b0, uint8_t b1, uint8_t type, uint8_t depth, size_t n = 18) {
  Bytes b(n, 0);
  b[0] = b0;
  if (n > 1) b[1] = b1;
  if (n > 2) b[2] = type;
  if (n > 16) b[16] = depth;
  return b;
}

TEST(TgaCheck, Table) {
  const CheckCase cases[] = {
      {"three bytes", Hdr17(0, 0, 2, 24, 3), 0},
      {"sixteen bytes", Hdr17(0, 0, 2, 24, 16), 0},
      {"seventeen bytes", Hdr17(0, 0, 2, 24, 17), 1},
      {"rgb 24", Hdr17(0, 0, 2, 24), 1},
      {"depth 12", Hdr17(0, 0, 2, 12), 0},
      {"colour map type 2", Hdr17(0, 2, 2, 24), 0},
      {"bitmap", Hdr17('B', 'M', 1, 8), 0},
      {"tiff MM", Hdr17('M', 'M', 0, 8), 0},
      {"tiff II", Hdr17('I', 'I', 2, 24), 0},
      {"BA", Hdr17('B', 'A', 2, 24), 0},
      {"two blanks", Hdr17(' ', ' ', 2, 24), 0},
      {"type 0", Hdr17(0, 0, 0, 8), 1},
      {"type 32", Hdr17(0, 1, 32, 8), 1},
      {"type 33", Hdr17(0, 1, 33, 16), 1},
      {"type 5", Hdr17(0, 0, 5, 24), 0},
      {"type 11 depth 15", Hdr17(0, 0, 11, 15), 1},
      {"type 10 depth 32", Hdr17(0, 0, 10, 32), 1},
  };
  for (const auto &c : cases) {
    const auto n = static_cast<uint32_t>(c.bytes.size());
    EXPECT_EQ(TgaCheck(c.bytes.data(), n), c.expected) << c.name;
    EXPECT_EQ(IffCheck(c.bytes.data(), n), c.expected) << c.name;
    EXPECT_EQ(_IffCheck(c.bytes.data(), n), c.expected) << c.name;
  }
  EXPECT_EQ(TgaCheck(nullptr, 100), 0);
}

// ---- Opens and close -----------------------------------------------------

TEST(TgaOpen, QueryWithoutFile) {
  IFFHANDLE *h = nullptr;
  ASSERT_EQ(TgaOpen(-1, &h, IFFMODE_QUERY, 0), CP_OK);
  ASSERT_NE(h, nullptr);
  TGAHANDLE *p = TgFromIff(h);
  EXPECT_EQ(p->hXio, nullptr);
  EXPECT_EQ(p->pbBuffer, nullptr);
  EXPECT_EQ(Query(h, IFFATTR_FILE_HANDLE), -1);
  EXPECT_STREQ(h->achSignature, "IFF TGA");
  EXPECT_STREQ(h->achName, "TGA");
  EXPECT_STREQ(h->achDescription, "TrueVision Targa Format");
  EXPECT_EQ(h->lVersion, 200);
  EXPECT_EQ(h->lImageIndex, 1);
  EXPECT_EQ(h->lImageCount, 0);
  EXPECT_EQ(h->Progress.pHandle, h);
  EXPECT_EQ(h->pfnClose, &TgaClose);
  EXPECT_EQ(h->pfnRead, &TgaRead);
  EXPECT_EQ(h->pfnWrite, &TgaWrite);
  EXPECT_EQ(h->pfnQueryAttr, &TgaQueryAttr);
  EXPECT_EQ(h->pfnSetAttr, &TgaSetAttr);
  EXPECT_EQ(TgaClose(h), CP_OK);
}

TEST(TgaOpen, NoModeBit) {
  IFFHANDLE *h = reinterpret_cast<IFFHANDLE *>(&h);
  EXPECT_EQ(TgaOpen(-1, &h, 0, 0), IFFERR_INVALID_MODE);
  EXPECT_EQ(h, nullptr);
  h = reinterpret_cast<IFFHANDLE *>(&h);
  EXPECT_EQ(IffOpen(5, &h, 8, 0), IFFERR_INVALID_MODE);
  EXPECT_EQ(h, nullptr);
  h = reinterpret_cast<IFFHANDLE *>(&h);
  EXPECT_EQ(IffOpenXio(nullptr, &h, 0, 0), IFFERR_INVALID_MODE);
  EXPECT_EQ(h, nullptr);
}

TEST(TgaOpen, QueryOverRealFileLeavesItUntouched) {
  testutil::TempDir dir;
  const std::string path = dir.file("q.tga");
  testutil::WriteFile(path, {1, 2, 3});
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  IFFHANDLE *h = nullptr;
  ASSERT_EQ(_IffOpen(fd, &h, IFFMODE_QUERY, 0), CP_OK);
  EXPECT_NE(TgFromIff(h)->hXio, nullptr);
  EXPECT_EQ(TgFromIff(h)->fOwnStream, 1u);
  EXPECT_EQ(Query(h, IFFATTR_FILE_HANDLE), fd);
  EXPECT_EQ(TgaClose(h), CP_OK);
  EXPECT_NE(fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);
  close(fd);
  EXPECT_EQ(testutil::ReadFile(path), (Bytes{1, 2, 3}));
}

TEST(TgaOpen, ClosedFileHandleFails) {
  IFFHANDLE *h = reinterpret_cast<IFFHANDLE *>(&h);
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  close(fd);
  const CPRC rc = TgaOpen(fd, &h, IFFMODE_READ, 0);
  EXPECT_NE(rc, CP_OK);
  EXPECT_EQ(h, nullptr);
}

TEST(TgaOpen, BothModeBitsIsAReadHandle) {
  Header hd;
  hd.width = 2;
  MemTga m(Cat(hd.bytes(), Bytes(6, 9)), IFFMODE_READ | IFFMODE_WRITE);
  ASSERT_EQ(m.rcOpen, CP_OK);
  EXPECT_EQ(m.h->flMode, IFFMODE_READ | IFFMODE_WRITE);
  EXPECT_EQ(m.h->lImageCount, 1);
  EXPECT_EQ(m.h->lWidth, 2);
  Bytes img(8, 0);
  EXPECT_EQ(TgaWrite(m.h, img.data()), IFFERR_INVALID_MODE);
  EXPECT_EQ(TgaRead(m.h, img.data()), CP_OK);
  EXPECT_EQ(m.Close(), CP_OK);
  EXPECT_TRUE(m.file.writes.empty());
}

TEST(IffOpenXio, HostStreamStaysOpen) {
  MemTga m(Header{}.bytes(), IFFMODE_READ);
  ASSERT_EQ(m.rcOpen, CP_OK);
  EXPECT_EQ(m.h->hFile, 0);
  EXPECT_EQ(TgFromIff(m.h)->fOwnStream, 0u);
  EXPECT_EQ(m.Close(), CP_OK);
  EXPECT_EQ(m.file.cCloses, 0);
  EXPECT_NE(XioTell(m.hXio), -1);
}

TEST(Handle, SpoiledSignatureRefusedEverywhere) {
  IFFHANDLE *h = nullptr;
  ASSERT_EQ(TgaOpen(-1, &h, IFFMODE_QUERY, 0), CP_OK);
  h->achSignature[4] = 't';
  int32_t v = 8;
  Bytes img(16);
  EXPECT_EQ(TgaRead(h, img.data()), IFFERR_INVALID_HANDLE);
  EXPECT_EQ(TgaWrite(h, img.data()), IFFERR_INVALID_HANDLE);
  EXPECT_EQ(TgaSetAttr(h, IFFATTR_BITS_PER_PIXEL, 4, &v), IFFERR_INVALID_HANDLE);
  EXPECT_EQ(TgaQueryAttr(h, IFFATTR_VERSION, 4, &v), IFFERR_INVALID_HANDLE);
  EXPECT_EQ(TgaClose(h), IFFERR_INVALID_HANDLE);
  EXPECT_EQ(h->lBitsPerPixel, 0);
  h->achSignature[4] = 'T';
  EXPECT_EQ(TgaClose(h), CP_OK);
  EXPECT_EQ(TgaClose(nullptr), IFFERR_INVALID_HANDLE);
}

// A closed handle, a handle closed twice and a block that merely looks like
// a handle are refused by every method, without their memory being read.
TEST(Handle, ClosedAndForeignHandlesRefusedEverywhere) {
  IFFHANDLE *closed = nullptr;
  ASSERT_EQ(TgaOpen(-1, &closed, IFFMODE_QUERY, 0), CP_OK);
  ASSERT_EQ(TgaClose(closed), CP_OK);
  // A block with the signature and a sane header that the filter never made.
  auto forged = std::make_unique<TGAHANDLE>();
  std::memset(forged.get(), 0, sizeof(TGAHANDLE));
  std::memcpy(forged->Iff.achSignature, "IFF TGA", 8);
  forged->Iff.flMode = IFFMODE_WRITE;
  for (IFFHANDLE *h : {closed, &forged->Iff}) {
    int32_t v = 8;
    Bytes img(16);
    EXPECT_EQ(TgaRead(h, img.data()), IFFERR_INVALID_HANDLE);
    EXPECT_EQ(TgaWrite(h, img.data()), IFFERR_INVALID_HANDLE);
    EXPECT_EQ(TgaSetAttr(h, IFFATTR_BITS_PER_PIXEL, 4, &v), IFFERR_INVALID_HANDLE);
    EXPECT_EQ(TgaQueryAttr(h, IFFATTR_VERSION, 4, &v), IFFERR_INVALID_HANDLE);
    EXPECT_EQ(TgaClose(h), IFFERR_INVALID_HANDLE);
  }
  EXPECT_EQ(forged->Iff.lBitsPerPixel, 0);
}

// Values shorter than a 32-bit integer are refused before a byte is read;
// the stored value stays as it was.
TEST(Handle, ShortAttributeValuesAreRefused) {
  IFFHANDLE *h = nullptr;
  ASSERT_EQ(TgaOpen(-1, &h, IFFMODE_QUERY, 0), CP_OK);
  for (uint32_t id : {IFFATTR_WIDTH, IFFATTR_HEIGHT, IFFATTR_BITS_PER_PIXEL, IFFATTR_COMPRESSION,
                      IFFATTR_IMAGE_INDEX, IFFATTR_X_RESOLUTION, IFFATTR_Y_RESOLUTION, IFFATTR_COLOR_TYPE,
                      IFFATTR_USER_DATA, IFFATTR_ABORT}) {
    for (uint32_t cb : {1u, 3u}) {
      // On the heap, so that a read beyond it is an error under the sanitizer.
      auto value = std::make_unique<uint8_t[]>(cb);
      std::memset(value.get(), 24, cb);
      EXPECT_EQ(TgaSetAttr(h, id, cb, value.get()), IFFERR_BUFFER_TOO_SMALL) << id << " size " << cb;
    }
  }
  EXPECT_EQ(h->lWidth, 0);
  EXPECT_EQ(h->lBitsPerPixel, 0);
  EXPECT_EQ(h->Progress.fAbort, 0);
  // Four bytes and more are read as one 32-bit value, as before.
  const int32_t v[2] = {24, 99};
  EXPECT_EQ(TgaSetAttr(h, IFFATTR_BITS_PER_PIXEL, sizeof v, v), CP_OK);
  EXPECT_EQ(h->lBitsPerPixel, 24);
  EXPECT_EQ(TgaSetAttr(h, IFFATTR_VERSION, 1, v), IFFERR_INVALID_ATTRIBUTE);
  EXPECT_EQ(TgaClose(h), CP_OK);
}

// Without a file only a handle for attributes can be opened: a read or write
// handle over file handle -1 would read nothing and write nowhere while
// reporting success.
TEST(TgaOpen, NoFileOnlyForQueries) {
  for (uint32_t mode : {IFFMODE_READ, IFFMODE_WRITE, IFFMODE_READ | IFFMODE_WRITE, IFFMODE_WRITE | IFFMODE_QUERY,
                        IFFMODE_READ | IFFMODE_QUERY}) {
    IFFHANDLE *h = reinterpret_cast<IFFHANDLE *>(&h);
    EXPECT_EQ(IffOpen(-1, &h, mode, 0), CPERR_ILLEGAL_PARAMETER) << mode;
    EXPECT_EQ(h, nullptr) << mode;
  }
  IFFHANDLE *h = nullptr;
  ASSERT_EQ(IffOpen(-1, &h, IFFMODE_QUERY, 0), CP_OK);
  EXPECT_EQ(TgaClose(h), CP_OK);
}

// An open that fails ends the trace start it made: after any number of
// failed opens the trace is not started, and a good open and its close
// start and end it again.
TEST(TgaOpen, FailedOpenEndsItsTraceStart) {
  if (!InFreshTraceProcess()) return;
  ASSERT_EQ(TrcIsInitialized(), 0);
  Header noMap;
  noMap.imageType = 1;  // colour-mapped without a colour map
  IFFHANDLE *h = nullptr;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(IffOpenXio(nullptr, &h, 0, 0), IFFERR_INVALID_MODE);
    EXPECT_EQ(IffOpenXio(nullptr, nullptr, IFFMODE_QUERY, 0), IFFERR_INVALID_HANDLE);
    EXPECT_EQ(TgaOpen(-1, &h, IFFMODE_READ, 0), CPERR_ILLEGAL_PARAMETER);
    MemTga m(noMap.bytes());
    EXPECT_EQ(m.rcOpen, IFFERR_NO_COLOR_MAP);
    EXPECT_EQ(TrcIsInitialized(), 0) << "round " << i;
  }
  ASSERT_EQ(TgaOpen(-1, &h, IFFMODE_QUERY, 0), CP_OK);
  EXPECT_EQ(TrcIsInitialized(), 1);
  EXPECT_EQ(TgaClose(h), CP_OK);
  EXPECT_EQ(TrcIsInitialized(), 0);
}

// A refused close ends no trace start: closing one of two open handles twice,
// and closing what never was a handle, leave the other handle's start in
// place, so the trace stays started until that handle is closed.
TEST(TgaClose, RefusedCloseKeepsTheTraceStarted) {
  if (!InFreshTraceProcess()) return;
  ASSERT_EQ(TrcIsInitialized(), 0);
  IFFHANDLE *a = nullptr;
  IFFHANDLE *b = nullptr;
  ASSERT_EQ(TgaOpen(-1, &a, IFFMODE_QUERY, 0), CP_OK);
  ASSERT_EQ(TgaOpen(-1, &b, IFFMODE_QUERY, 0), CP_OK);
  EXPECT_EQ(TgaClose(a), CP_OK);
  EXPECT_EQ(TrcIsInitialized(), 1);
  uint8_t notAHandle[sizeof(TGAHANDLE)] = {};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(TgaClose(a), IFFERR_INVALID_HANDLE);
    EXPECT_EQ(TgaClose(nullptr), IFFERR_INVALID_HANDLE);
    EXPECT_EQ(TgaClose(reinterpret_cast<IFFHANDLE *>(notAHandle)), IFFERR_INVALID_HANDLE);
    EXPECT_EQ(TrcIsInitialized(), 1) << "round " << i;
  }
  EXPECT_EQ(TgaClose(b), CP_OK);
  EXPECT_EQ(TrcIsInitialized(), 0);
}

// One call names every code a host can receive: the filter's own codes by
// the names ifftga.h gives them, in RcQueryName's layout (name padded to 27
// places, then a description), the library's codes exactly as RcQueryName,
// and nothing else.
TEST(IffQueryRcName, NamesEveryCodeAHostReceives) {
#define IFF_CODE(code) {code, #code}
  const struct {
    CPRC rc;
    const char *pszName;
  } filterCodes[] = {
      IFF_CODE(IFFERR_INVALID_HANDLE),      IFF_CODE(IFFERR_INVALID_ATTRIBUTE), IFF_CODE(IFFERR_ATTRIBUTE_MISSING),
      IFF_CODE(IFFERR_INVALID_COMBINATION), IFF_CODE(IFFERR_OUT_OF_MEMORY),     IFF_CODE(IFFERR_INVALID_MODE),
      IFF_CODE(IFFERR_NO_COLOR_MAP),        IFF_CODE(IFFERR_BUFFER_TOO_SMALL),  IFF_CODE(IFFERR_NO_IMAGE),
      IFF_CODE(IFFERR_UNKNOWN_COMPRESSION), IFF_CODE(IFFERR_NOT_SUPPORTED),     IFF_CODE(IFFERR_ABORTED),
  };
#undef IFF_CODE
  for (const auto &c : filterCodes) {
    const std::string text = IffQueryRcName(c.rc);
    const std::string name = c.pszName;
    ASSERT_GT(text.size(), 27u) << name;
    EXPECT_EQ(text.substr(0, 27), name + std::string(27 - name.size(), ' ')) << text;
    EXPECT_NE(text[27], ' ') << text;
  }
  EXPECT_STREQ(IffQueryRcName(IFFERR_NO_COLOR_MAP), "IFFERR_NO_COLOR_MAP        colour-mapped image without colour map");
  for (CPRC rc = 0; rc <= 52; ++rc) EXPECT_STREQ(IffQueryRcName(rc), RcQueryName(rc)) << rc;
  // The gaps of the filter's range and everything beyond name nothing.
  for (const CPRC rc : {53u, 0x1000u, 0x1006u, 0x1007u, 0x1008u, 0x100Cu, 0x100Fu, 0x1011u, 0x1013u, 0xFFFFFFFFu})
    EXPECT_STREQ(IffQueryRcName(rc), "CPERR...UNKNOWN...") << std::hex << rc;
}

// Error records name the filter's own codes, not "CPERR...UNKNOWN...". Read
// from the trace file of a fresh process while the trace is started.
TEST(TgaOpen, ErrorRecordsNameTheFiltersCodes) {
  if (!InFreshTraceProcess()) return;
  IFFHANDLE *h = nullptr;
  ASSERT_EQ(TgaOpen(-1, &h, IFFMODE_QUERY, 0), CP_OK);
  Bytes img(16);
  EXPECT_EQ(TgaRead(h, img.data()), IFFERR_INVALID_MODE);
  MemTga w(Bytes{}, IFFMODE_WRITE);
  ASSERT_EQ(w.rcOpen, CP_OK);
  EXPECT_EQ(TgaWrite(w.h, img.data()), IFFERR_NOT_SUPPORTED);  // no colour type
  const std::string trace = testutil::ReadText(std::string(getenv("CPTRACEPATH")) + "/ifftga.trc");
  EXPECT_EQ(TgaClose(h), CP_OK);
  struct Want {
    const char *rc;
    const char *text;
  };
  const std::vector<TraceRecord> records = TraceRecords(trace);
  for (const Want &w : {Want{"rc=(0x1009,4105,", "IFFERR_INVALID_MODE        invalid open mode)"},
                        Want{"rc=(0x1010,4112,", "IFFERR_NOT_SUPPORTED       not supported by the filter)"}}) {
    const std::vector<TraceRecord> found = RecordsWith(records, w.rc);
    ASSERT_EQ(found.size(), 1u) << w.rc << "\n" << trace;
    EXPECT_EQ(found[0].message, std::string(w.rc) + w.text);
    EXPECT_EQ(found[0].level, "FATAL");
    EXPECT_EQ(found[0].module, "ifftga");
  }
  EXPECT_EQ(trace.find("UNKNOWN"), std::string::npos) << trace;
}

// ---- The 64 KiB buffer ---------------------------------------------------

// A grey image of w x 1 pixels, raw: 18 header bytes, 768 colour map bytes
// and w pixel bytes.
void WriteGrey(MemTga &m, int32_t w) {
  ASSERT_EQ(Set(m.h, IFFATTR_WIDTH, w), CP_OK);
  ASSERT_EQ(Set(m.h, IFFATTR_HEIGHT, 1), CP_OK);
  ASSERT_EQ(Set(m.h, IFFATTR_BITS_PER_PIXEL, 8), CP_OK);
  ASSERT_EQ(Set(m.h, IFFATTR_COLOR_TYPE, IFFCOLOR_GRAY), CP_OK);
  ASSERT_EQ(Set(m.h, IFFATTR_COMPRESSION, IFFCOMP_NONE), CP_OK);
  Bytes img(static_cast<size_t>(TgStride(w, 8)), 0x42);
  ASSERT_EQ(TgaWrite(m.h, img.data()), CP_OK);
}

TEST(Buffer, StreamSeesWholeBuffersAndTheRestAtClose) {
  {
    MemTga m({}, IFFMODE_WRITE);
    WriteGrey(m, 65536 - 786);
    EXPECT_TRUE(m.file.writes.empty());
    EXPECT_EQ(m.Close(), CP_OK);
    EXPECT_EQ(m.file.writes, (std::vector<int32_t>{65536}));
  }
  {
    MemTga m({}, IFFMODE_WRITE);
    WriteGrey(m, 65536 - 786 + 1);
    EXPECT_EQ(m.file.writes, (std::vector<int32_t>{65536}));
    EXPECT_EQ(m.Close(), CP_OK);
    EXPECT_EQ(m.file.writes, (std::vector<int32_t>{65536, 1}));
    EXPECT_EQ(m.file.data.size(), 65537u);
  }
}

// A file shorter than the buffer arrives with the open's one request, which
// asks for more than the file holds; the read starts over at byte 0 with one
// more request, and the pixels the file lacks are zeros served from that
// fill: the stream is not asked again for each missing byte, so a file cut
// short costs the requests of a complete one.
TEST(Buffer, ShortFileReadInOneRefillAndZeroBeyond) {
  Header hd;
  hd.width = 4;
  const Bytes pixels = {1, 2, 3, 4, 5, 6};  // two of four pixels
  MemTga m(Cat(hd.bytes(), pixels));
  ASSERT_EQ(m.rcOpen, CP_OK);
  ASSERT_EQ(m.file.reads.size(), 1u);
  EXPECT_GT(m.file.reads[0], static_cast<int32_t>(m.file.data.size()));
  CPRC rc;
  Bytes img = Decode(m.h, &rc);
  EXPECT_EQ(rc, CP_OK);
  EXPECT_EQ(img, (Bytes{1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(m.file.reads.size(), 2u);

  MemTga complete(Cat(hd.bytes(), Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  ASSERT_EQ(complete.rcOpen, CP_OK);
  (void)Decode(complete.h, &rc);
  EXPECT_EQ(rc, CP_OK);
  EXPECT_EQ(m.file.reads.size(), complete.file.reads.size());
}

TEST(Buffer, TruncatedSecondFillIsZeroNotStale) {
  // 1000 x 100 grey pixels, all 0x77, cut after 70000 bytes: everything
  // behind the cut decodes as 0, not as the first fill's bytes.
  Header hd;
  hd.imageType = 3;
  hd.depth = 8;
  hd.width = 1000;
  hd.height = 100;
  Bytes file = Cat(hd.bytes(), Bytes(100000, 0x77));
  file.resize(70000);
  MemTga m(file);
  ASSERT_EQ(m.rcOpen, CP_OK);
  CPRC rc;
  Bytes img = Decode(m.h, &rc);
  EXPECT_EQ(rc, CP_OK);
  const size_t cut = 70000 - 18;
  for (size_t i = 0; i < img.size(); ++i) {
    ASSERT_EQ(img[i], i < cut ? 0x77 : 0) << i;
  }
  // The open's fill, then the read's two fills (the second one short); the
  // 30018 missing bytes are not asked for again.
  EXPECT_EQ(m.file.reads.size(), 3u);
}

// A stream that fails after the open is reported by the read: whether its
// failing reads still deliver the file, or deliver nothing while the read
// takes the header again (the code of the stream, not the unusable depth of
// a header of zeros). A failure at the open fails the open.
TEST(Buffer, ReadErrorIsReported) {
  Header hd;
  hd.width = 2;
  hd.height = 2;
  for (const bool fDataGone : {false, true}) {
    MemTga m(Cat(hd.bytes(), Bytes(12, 1)));
    ASSERT_EQ(m.rcOpen, CP_OK);
    if (fDataGone) m.file.data.clear();
    m.file.rcRead = CPERR_FILE_READ;
    CPRC rc;
    Decode(m.h, &rc);
    EXPECT_EQ(rc, CPERR_FILE_READ) << (fDataGone ? "nothing delivered" : "the file delivered");
  }

  MemFile bad;
  bad.data = hd.bytes();
  bad.rcRead = CPERR_FILE_READ;
  HXIO hXio = MemStream(&bad, XIOF_READ);
  IFFHANDLE *h = reinterpret_cast<IFFHANDLE *>(&h);
  EXPECT_EQ(IffOpenXio(hXio, &h, IFFMODE_READ, 0), CPERR_FILE_READ);
  EXPECT_EQ(h, nullptr);
  XioClose(hXio);
}

TEST(Buffer, WriteFailuresAreReported) {
  {  // a failing write during TgaWrite
    MemTga m({}, IFFMODE_WRITE);
    m.file.rcWrite = CPERR_DISK_FULL;
    ASSERT_EQ(Set(m.h, IFFATTR_WIDTH, 70000 / 3), CP_OK);
    ASSERT_EQ(Set(m.h, IFFATTR_HEIGHT, 3), CP_OK);
    ASSERT_EQ(Set(m.h, IFFATTR_BITS_PER_PIXEL, 24), CP_OK);
    ASSERT_EQ(Set(m.h, IFFATTR_COLOR_TYPE, IFFCOLOR_RGB), CP_OK);
    ASSERT_EQ(Set(m.h, IFFATTR_COMPRESSION, IFFCOMP_NONE), CP_OK);
    Bytes img(static_cast<size_t>(TgStride(70000 / 3, 24)) * 3, 1);
    EXPECT_EQ(TgaWrite(m.h, img.data()), CPERR_DISK_FULL);
    EXPECT_EQ(m.Close(), CPERR_DISK_FULL);
  }
  {  // a short write of the final flush
    MemTga m({}, IFFMODE_WRITE);
    WriteGrey(m, 10);
    m.file.fShortWrite = true;
    EXPECT_EQ(m.Close(), CPERR_FILE_WRITE);
  }
}

// ---- Header and colour map -----------------------------------------------

TEST(Header, IdFieldSkipped) {
  Header hd;
  hd.idLength = 255;
  hd.colorMapType = 1;
  hd.imageType = 1;
  hd.depth = 8;
  hd.colorMapLength = 2;
  hd.colorMapEntrySize = 24;
  MemTga m(Cat(hd.bytes(), {1, 2, 3, 4, 5, 6, 1}));
  ASSERT_EQ(m.rcOpen, CP_OK);
  const uint8_t *map = m.pvt()->abColorMap;
  EXPECT_EQ(Bytes(map, map + 8), (Bytes{1, 2, 3, 0, 4, 5, 6, 0}));
  EXPECT_EQ(m.h->lColorType, IFFCOLOR_PALETTE);
  EXPECT_EQ(m.h->lCompression, static_cast<int32_t>(IFFCOMP_NONE));
  EXPECT_EQ(m.h->lBitsPerPixel, 8);
  CPRC rc;
  EXPECT_EQ(Decode(m.h, &rc), (Bytes{1, 0xCD, 0xCD, 0xCD}));
  EXPECT_EQ(rc, CP_OK);
}

TEST(Header, ColorMapLimits) {
  for (uint16_t n : {16382, 16383}) {
    Header hd;
    hd.colorMapType = 1;
    hd.imageType = 1;
    hd.depth = 8;
    hd.colorMapLength = n;
    hd.colorMapEntrySize = 8;
    Bytes map(n);
    for (size_t i = 0; i < n; ++i) map[i] = static_cast<uint8_t>(i);
    MemTga m(Cat(Cat(hd.bytes(), map), {0}));
    if (n == 16382) {
      ASSERT_EQ(m.rcOpen, CP_OK);
      EXPECT_EQ(m.pvt()->abColorMap[16381 * 4], static_cast<uint8_t>(16381));
    } else {
      EXPECT_EQ(m.rcOpen, IFFERR_BUFFER_TOO_SMALL);
      EXPECT_EQ(m.h, nullptr);
    }
  }
}

TEST(Header, ColorMapEntries) {
  struct Entry {
    uint8_t size;
    Bytes bytes;
    Bytes bgr;
  };
  const Entry cases[] = {
      {8, {0x5A}, {0x5A, 0x5A, 0x5A}},
      {16, {0xFF, 0x7F}, {255, 255, 255}},
      {16, {0x01, 0x00}, {8, 0, 0}},
      {15, {0x00, 0x80}, {0, 0, 0}},
      {16, {0x10, 0x42}, {131, 131, 131}},  // 16 in every component
      {24, {1, 2, 3}, {1, 2, 3}},
      {32, {1, 2, 3, 4}, {1, 2, 3}},
  };
  for (const auto &c : cases) {
    Header hd;
    hd.colorMapType = 1;
    hd.imageType = 2;
    hd.colorMapFirst = 7;
    hd.colorMapLength = 1;
    hd.colorMapEntrySize = c.size;
    MemTga m(Cat(Cat(hd.bytes(), c.bytes), {9, 8, 7}));
    ASSERT_EQ(m.rcOpen, CP_OK);
    EXPECT_EQ(m.pvt()->fColorMapped, 0u);
    const uint8_t *e = &m.pvt()->abColorMap[7 * 4];
    EXPECT_EQ(Bytes(e, e + 4), Cat(c.bgr, {0})) << int(c.size);
    CPRC rc;
    EXPECT_EQ(Bytes(Decode(m.h, &rc)).at(0), 9) << "pixel data follows the map";
  }
}

TEST(Header, UnknownEntrySizeConsumesNothing) {
  Header hd;
  hd.colorMapType = 1;
  hd.imageType = 2;
  hd.colorMapLength = 2;
  hd.colorMapEntrySize = 12;
  MemTga m(Cat(hd.bytes(), {0x11, 0x22, 0x33}));
  ASSERT_EQ(m.rcOpen, CP_OK);
  EXPECT_EQ(Bytes(m.pvt()->abColorMap, m.pvt()->abColorMap + 8), Bytes(8, 0));
  CPRC rc;
  EXPECT_EQ(Decode(m.h, &rc), (Bytes{0x11, 0x22, 0x33, 0xCD}));
}

TEST(Header, MissingColorMap) {
  for (uint8_t type : {1, 9, 32, 33}) {
    Header hd;
    hd.imageType = type;
    hd.depth = 8;
    MemTga m(hd.bytes());
    EXPECT_EQ(m.rcOpen, IFFERR_NO_COLOR_MAP) << int(type);
    EXPECT_EQ(m.h, nullptr);
  }
  Header both;
  both.imageType = 1;
  both.colorMapType = 2;
  both.colorMapLength = 16383;
  MemTga m(both.bytes());
  EXPECT_EQ(m.rcOpen, IFFERR_BUFFER_TOO_SMALL);
}

TEST(Header, Interpretation) {
  struct Case {
    uint8_t type, depth;
    int32_t colorType, compression, bpp;
  };
  const Case cases[] = {
      {2, 24, IFFCOLOR_RGB, IFFCOMP_NONE, 24}, {10, 32, IFFCOLOR_RGB, IFFCOMP_RLE, 24},
      {3, 8, IFFCOLOR_GRAY, IFFCOMP_NONE, 8},  {11, 8, IFFCOLOR_GRAY, IFFCOMP_RLE, 8},
      {2, 15, IFFCOLOR_RGB, IFFCOMP_NONE, 24}, {2, 16, IFFCOLOR_RGB, IFFCOMP_NONE, 24},
      {0, 24, 0, IFFCOMP_NONE, 24},            {7, 12, 0, IFFCOMP_NONE, 0},
  };
  for (const auto &c : cases) {
    Header hd;
    hd.imageType = c.type;
    hd.depth = c.depth;
    hd.width = 300;
    hd.height = 0;
    MemTga m(hd.bytes());
    ASSERT_EQ(m.rcOpen, CP_OK);
    EXPECT_EQ(m.h->lColorType, c.colorType) << int(c.type);
    EXPECT_EQ(m.h->lCompression, c.compression) << int(c.type);
    EXPECT_EQ(m.h->lBitsPerPixel, c.bpp) << int(c.type);
    EXPECT_EQ(m.h->lWidth, 300);
    EXPECT_EQ(m.h->lHeight, 0);
    EXPECT_EQ(m.pvt()->lDataPos, 18);
  }
}

// ---- Attributes ----------------------------------------------------------

struct QueryHandle : ::testing::Test {
  IFFHANDLE *h = nullptr;
  void SetUp() override { ASSERT_EQ(TgaOpen(-1, &h, IFFMODE_QUERY, 0), CP_OK); }
  void TearDown() override { TgaClose(h); }
};

TEST_F(QueryHandle, StringsAndSizes) {
  char sz[8];
  std::memset(sz, 'x', sizeof sz);
  EXPECT_EQ(TgaQueryAttr(h, IFFATTR_FORMAT_NAME, 2, sz), CP_OK);
  EXPECT_STREQ(sz, "T");
  EXPECT_EQ(TgaQueryAttr(h, IFFATTR_FORMAT_NAME, 4, sz), CP_OK);
  EXPECT_STREQ(sz, "TGA");
  EXPECT_EQ(TgaQueryAttr(h, IFFATTR_FORMAT_NAME, 0, sz), IFFERR_BUFFER_TOO_SMALL);
  char desc[64];
  EXPECT_EQ(TgaQueryAttr(h, IFFATTR_FORMAT_DESCRIPTION, sizeof desc, desc), CP_OK);
  EXPECT_STREQ(desc, "TrueVision Targa Format");
  int32_t v = 0;
  EXPECT_EQ(TgaQueryAttr(h, IFFATTR_VERSION, 3, &v), IFFERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(TgaQueryAttr(h, IFFATTR_VERSION, 4, &v), CP_OK);
  EXPECT_EQ(v, 200);
  EXPECT_EQ(TgaQueryAttr(h, IFFATTR_FILE_HANDLE, 3, &v), IFFERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(TgaQueryAttr(h, IFFATTR_VERSION, 4, nullptr), IFFERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(Query(h, IFFATTR_OPEN_MODES), 3);
  EXPECT_EQ(Query(h, IFFATTR_OPEN_MODES_2), 3);
  EXPECT_EQ(Query(h, IFFATTR_COLOR_INFO), 0);
  EXPECT_EQ(Query(h, IFFATTR_IMAGE_COUNT), 0);
}

TEST_F(QueryHandle, CompressionNames) {
  char sz[32];
  EXPECT_EQ(TgaQueryAttr(h, IFFATTR_COMPRESSION_DESCRIPTION, sizeof sz, sz), IFFERR_UNKNOWN_COMPRESSION);
  EXPECT_STREQ(sz, "- unknown -");
  EXPECT_EQ(TgaQueryAttr(h, IFFATTR_COMPRESSION_NAME, sizeof sz, sz), IFFERR_UNKNOWN_COMPRESSION);
  EXPECT_STREQ(sz, "");
  struct Name {
    int32_t value;
    const char *shortName, *longName;
  };
  const Name names[] = {{1, "NONE", "- uncompressed -"}, {4, "RLE", "Run Length Encoding"},
                        {8, "LZW", "Lempel-Ziv & Welch"}, {0x10000, "JPEG", "JPEG"},
                        {0x8000, "PCD", "Kodak Photo-CD"}};
  for (const auto &n : names) {
    h->lCompression = n.value;
    EXPECT_EQ(TgaQueryAttr(h, IFFATTR_COMPRESSION_NAME, sizeof sz, sz), CP_OK);
    EXPECT_STREQ(sz, n.shortName);
    EXPECT_EQ(TgaQueryAttr(h, IFFATTR_COMPRESSION_DESCRIPTION, sizeof sz, sz), CP_OK);
    EXPECT_STREQ(sz, n.longName);
  }
  EXPECT_EQ(TgaQueryAttr(h, IFFATTR_COMPRESSION_DESCRIPTION, 5, sz), CP_OK);
  EXPECT_STREQ(sz, "Koda");
}

TEST_F(QueryHandle, ColourCheck) {
  CPRC rc;
  Query(h, IFFATTR_DEFAULT_COMPRESSION, &rc);
  EXPECT_EQ(rc, IFFERR_ATTRIBUTE_MISSING);
  ASSERT_EQ(Set(h, IFFATTR_COLOR_TYPE, IFFCOLOR_GRAY), CP_OK);
  Query(h, IFFATTR_DEFAULT_COMPRESSION, &rc);
  EXPECT_EQ(rc, IFFERR_ATTRIBUTE_MISSING);
  ASSERT_EQ(Set(h, IFFATTR_BITS_PER_PIXEL, 8), CP_OK);
  EXPECT_EQ(Query(h, IFFATTR_DEFAULT_COMPRESSION, &rc), 1);
  EXPECT_EQ(Query(h, IFFATTR_SUPPORTED_COMPRESSIONS, &rc), 5);
  ASSERT_EQ(Set(h, IFFATTR_COLOR_TYPE, IFFCOLOR_PALETTE), CP_OK);
  EXPECT_EQ(Query(h, IFFATTR_SUPPORTED_COMPRESSIONS, &rc), 0);
  ASSERT_EQ(Set(h, IFFATTR_COLOR_TYPE, IFFCOLOR_RGB), CP_OK);
  Query(h, IFFATTR_DEFAULT_COMPRESSION, &rc);
  EXPECT_EQ(rc, IFFERR_INVALID_COMBINATION);
  ASSERT_EQ(Set(h, IFFATTR_BITS_PER_PIXEL, 24), CP_OK);
  EXPECT_EQ(Query(h, IFFATTR_SUPPORTED_COMPRESSIONS, &rc), 5);
}

TEST_F(QueryHandle, ColourMaps) {
  uint8_t map[1024];
  h->lColorType = IFFCOLOR_GRAY;
  h->lBitsPerPixel = 8;
  std::memset(map, 0xEE, sizeof map);
  EXPECT_EQ(TgaQueryAttr(h, IFFATTR_COLOR_MAP, 1024, map), CP_OK);
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(map[i * 4], i);
    ASSERT_EQ(map[i * 4 + 2], i);
    ASSERT_EQ(map[i * 4 + 3], 0xEE);
  }
  EXPECT_EQ(TgaQueryAttr(h, IFFATTR_COLOR_MAP, 1020, map), IFFERR_BUFFER_TOO_SMALL);
  h->lBitsPerPixel = 4;
  EXPECT_EQ(TgaQueryAttr(h, IFFATTR_COLOR_MAP, 64, map), CP_OK);
  EXPECT_EQ(map[1 * 4], 17);
  EXPECT_EQ(map[15 * 4], 255);
  h->lColorType = IFFCOLOR_BILEVEL;
  h->lBitsPerPixel = 1;
  EXPECT_EQ(TgaQueryAttr(h, IFFATTR_COLOR_MAP, 8, map), CP_OK);
  EXPECT_EQ(map[0], 0);
  EXPECT_EQ(map[4], 255);

  Bytes table(65536);
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint8_t>(i * 7);
  EXPECT_EQ(TgaSetAttr(h, IFFATTR_COLOR_MAP, 65536, table.data()), CP_OK);
  EXPECT_EQ(TgaSetAttr(h, IFFATTR_COLOR_MAP, 65540, table.data()), IFFERR_INVALID_ATTRIBUTE);
  EXPECT_EQ(TgaSetAttr(h, IFFATTR_COLOR_MAP, 1023, table.data()), IFFERR_INVALID_ATTRIBUTE);
  EXPECT_EQ(Bytes(TgFromIff(h)->abColorMap, TgFromIff(h)->abColorMap + 65536), table);
  h->lColorType = IFFCOLOR_PALETTE;
  h->lBitsPerPixel = 8;
  EXPECT_EQ(TgaQueryAttr(h, IFFATTR_COLOR_MAP, 1024, map), CP_OK);
  EXPECT_EQ(Bytes(map, map + 1024), Bytes(table.begin(), table.begin() + 1024));
  EXPECT_EQ(IffQueryAttr(h, IFFATTR_COLOR_MAP, 1024, map, nullptr), IFFERR_NOT_SUPPORTED);

  h->lColorType = IFFCOLOR_RGB;
  h->lBitsPerPixel = 24;
  EXPECT_EQ(TgaQueryAttr(h, IFFATTR_COLOR_MAP, 1024, map), IFFERR_NOT_SUPPORTED);
  for (int32_t ct : {IFFCOLOR_RGB2, IFFCOLOR_RGB3}) {
    h->lColorType = ct;
    EXPECT_EQ(TgaQueryAttr(h, IFFATTR_COLOR_MAP, 1024, map), IFFERR_NOT_SUPPORTED);
  }
}

TEST_F(QueryHandle, ZeroSizeBecomesOneOnQuery) {
  CPRC rc;
  int32_t v;
  EXPECT_EQ(TgaQueryAttr(h, 999, 3, &v), IFFERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(h->lWidth, 0);
  Query(h, 999, &rc);
  EXPECT_EQ(rc, IFFERR_INVALID_ATTRIBUTE);
  EXPECT_EQ(h->lWidth, 1);
  EXPECT_EQ(h->lHeight, 1);
}

TEST_F(QueryHandle, SetAndQuery) {
  EXPECT_EQ(Set(h, IFFATTR_BITS_PER_PIXEL, 16), IFFERR_NOT_SUPPORTED);
  EXPECT_EQ(h->lBitsPerPixel, 0);
  EXPECT_EQ(Set(h, IFFATTR_COMPRESSION, 8), IFFERR_INVALID_ATTRIBUTE);
  EXPECT_EQ(Set(h, IFFATTR_IMAGE_INDEX, 2), IFFERR_INVALID_ATTRIBUTE);
  EXPECT_EQ(Set(h, IFFATTR_IMAGE_INDEX, 1), CP_OK);
  EXPECT_EQ(Set(h, IFFATTR_VERSION, 1), IFFERR_INVALID_ATTRIBUTE);
  EXPECT_EQ(TgaSetAttr(h, IFFATTR_WIDTH, 4, nullptr), IFFERR_INVALID_ATTRIBUTE);
  EXPECT_EQ(Set(h, IFFATTR_X_RESOLUTION, 300), CP_OK);
  EXPECT_EQ(Query(h, IFFATTR_X_RESOLUTION), 0);
  EXPECT_EQ(Set(h, IFFATTR_COLOR_TYPE, IFFCOLOR_RGB2), CP_OK);
  EXPECT_EQ(Query(h, IFFATTR_COLOR_TYPE), IFFCOLOR_RGB);
  EXPECT_EQ(Query(h, IFFATTR_IMAGE_COLOR_TYPE), IFFCOLOR_RGB);
  EXPECT_EQ(Set(h, IFFATTR_USER_DATA, 77), CP_OK);
  EXPECT_EQ(Query(h, IFFATTR_USER_DATA), 77);
  EXPECT_EQ(Set(h, IFFATTR_ABORT, 1), CP_OK);
  EXPECT_EQ(h->Progress.fAbort, 1);
  CPRC rc;
  Query(h, IFFATTR_ABORT, &rc);
  EXPECT_EQ(rc, IFFERR_INVALID_ATTRIBUTE);
  Query(h, 24, &rc);
  EXPECT_EQ(rc, IFFERR_INVALID_ATTRIBUTE);

  PFNIFFPROGRESS pfn = [](IFFPROGRESS *) -> int32_t { return 0; };
  EXPECT_EQ(TgaSetAttr(h, IFFATTR_PROGRESS_CALLBACK, 4, &pfn), sizeof(void *) > 4 ? IFFERR_INVALID_ATTRIBUTE : CP_OK);
  EXPECT_EQ(TgaSetAttr(h, IFFATTR_PROGRESS_CALLBACK, sizeof pfn, &pfn), CP_OK);
  PFNIFFPROGRESS back = nullptr;
  EXPECT_EQ(TgaQueryAttr(h, IFFATTR_PROGRESS_CALLBACK, sizeof back, &back), CP_OK);
  EXPECT_EQ(back, pfn);

  EXPECT_EQ(Set(h, IFFATTR_WIDTH, 3), CP_OK);
  EXPECT_EQ(Set(h, IFFATTR_BITS_PER_PIXEL, 24), CP_OK);
  EXPECT_EQ(Query(h, IFFATTR_BYTES_PER_LINE), 12);
  EXPECT_EQ(Query(h, IFFATTR_IMAGE_BYTES_PER_LINE), 12);
  h->lWidthOverride = 5;
  EXPECT_EQ(Query(h, IFFATTR_BYTES_PER_LINE), 16);
  EXPECT_EQ(Query(h, IFFATTR_IMAGE_BYTES_PER_LINE), 12);
  EXPECT_EQ(Query(h, IFFATTR_WIDTH), 5);
  EXPECT_EQ(Query(h, IFFATTR_IMAGE_WIDTH), 3);
}

// The stride is the host's size for one row of its buffer. A width the host
// sets may make width x bits exceed 32 bits; the answer must then be the
// true stride or a refusal, never a wrapped value that is smaller than the
// row the reader lays down.
TEST_F(QueryHandle, StrideOfLargeWidthsDoesNotWrap) {
  ASSERT_EQ(Set(h, IFFATTR_BITS_PER_PIXEL, 24), CP_OK);
  struct Case {
    int32_t width;
    CPRC rc;
    int32_t stride;
  } const cases[] = {
      {65535, CP_OK, 196608},
      {715827881, CP_OK, 2147483644},        // the widest whose stride fits
      {715827882, IFFERR_NOT_SUPPORTED, 0},  // stride 2^31
      {0x0AAAAAAB, CP_OK, 536870916},        // 24 x width is 2^32 + 8
      {0x7FFFFFFF, IFFERR_NOT_SUPPORTED, 0},
      {-1, IFFERR_NOT_SUPPORTED, 0},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(Set(h, IFFATTR_WIDTH, c.width), CP_OK);
    for (uint32_t id : {IFFATTR_BYTES_PER_LINE, IFFATTR_IMAGE_BYTES_PER_LINE}) {
      CPRC rc;
      const int32_t v = Query(h, id, &rc);
      EXPECT_EQ(rc, c.rc) << c.width << " id " << id;
      EXPECT_EQ(v, c.stride) << c.width << " id " << id;
    }
  }
  // 8 bits per pixel: 32-bit products that wrapped before.
  ASSERT_EQ(Set(h, IFFATTR_BITS_PER_PIXEL, 8), CP_OK);
  ASSERT_EQ(Set(h, IFFATTR_WIDTH, 0x20000001), CP_OK);  // 8 x width is 2^32 + 8
  EXPECT_EQ(Query(h, IFFATTR_BYTES_PER_LINE), 536870916);
  // The width override decides the first, the width the second.
  ASSERT_EQ(Set(h, IFFATTR_BITS_PER_PIXEL, 24), CP_OK);
  h->lWidthOverride = 0x7FFFFFF0;
  ASSERT_EQ(Set(h, IFFATTR_WIDTH, 3), CP_OK);
  CPRC rc;
  Query(h, IFFATTR_BYTES_PER_LINE, &rc);
  EXPECT_EQ(rc, IFFERR_NOT_SUPPORTED);
  EXPECT_EQ(Query(h, IFFATTR_IMAGE_BYTES_PER_LINE, &rc), 12);
  EXPECT_EQ(rc, CP_OK);
}

// Each message of the attribute methods is an error record that names its
// module and its line, read from the trace file while the handle (and so the
// trace) is still open; two calls reach each message.
TEST(Attributes, ErrorRecordsNameModuleAndLine) {
  if (!InFreshTraceProcess()) return;
  IFFHANDLE *h = nullptr;
  ASSERT_EQ(TgaOpen(-1, &h, IFFMODE_QUERY, 0), CP_OK);
  CPRC rc;
  for (uint32_t id : {IFFATTR_SUPPORTED_COMPRESSIONS, IFFATTR_DEFAULT_COMPRESSION}) {  // no colour type
    Query(h, id, &rc);
    EXPECT_EQ(rc, IFFERR_ATTRIBUTE_MISSING) << id;
  }
  ASSERT_EQ(Set(h, IFFATTR_COLOR_TYPE, IFFCOLOR_GRAY), CP_OK);
  for (uint32_t id : {IFFATTR_COLOR_MAP, IFFATTR_SUPPORTED_COMPRESSIONS}) {  // no depth
    Query(h, id, &rc);
    EXPECT_EQ(rc, IFFERR_ATTRIBUTE_MISSING) << id;
  }
  EXPECT_EQ(Set(h, IFFATTR_BITS_PER_PIXEL, 16), IFFERR_NOT_SUPPORTED);
  EXPECT_EQ(Set(h, IFFATTR_BITS_PER_PIXEL, -7), IFFERR_NOT_SUPPORTED);
  for (uint32_t id : {IFFATTR_ABORT, 77u}) {  // set-only, unknown
    Query(h, id, &rc);
    EXPECT_EQ(rc, IFFERR_INVALID_ATTRIBUTE) << id;
  }
  const std::string trace = testutil::ReadText(std::string(getenv("CPTRACEPATH")) + "/ifftga.trc");
  EXPECT_EQ(TgaClose(h), CP_OK);

  struct Expect {
    const char *text;
    const char *module;
    int line;
    size_t count;
  } const expects[] = {
      {"Image type has to be specified to query IFFATTR_SUPPORTED_COMPRESSIONS / IFFATTR_DEFAULT_COMPRESSION / "
       "IFFATTR_COLOR_MAP",
       "iffqattr", 142, 2},
      {"Bpp have to be specified to query IFFATTR_SUPPORTED_COMPRESSIONS / IFFATTR_DEFAULT_COMPRESSION / "
       "IFFATTR_COLOR_MAP",
       "iffqattr", 149, 2},
      {"TGA supports currently only 8 bit and 24 bit color depth (not '16')", "ifftga", 891, 1},
      {"TGA supports currently only 8 bit and 24 bit color depth (not '-7')", "ifftga", 891, 1},
      {"Invalid attribute index: '91'", "ifftga", 827, 1},
      {"Invalid attribute index: '77'", "ifftga", 827, 1},
  };
  const std::vector<TraceRecord> records = TraceRecords(trace);
  for (const Expect &e : expects) {
    const std::vector<TraceRecord> found = RecordsWith(records, e.text);
    EXPECT_EQ(found.size(), e.count) << e.text << "\n" << trace;
    for (const TraceRecord &r : found) {
      EXPECT_EQ(r.level, "FATAL") << e.text;
      EXPECT_EQ(r.module, e.module) << e.text;
      EXPECT_EQ(r.line, e.line) << e.text;
    }
  }
}

}  // namespace
