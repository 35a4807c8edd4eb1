//===========================================================================
// test_timevalues.cc
//===========================================================================
#include <bzlib.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include <gtest/gtest.h>

#include "VekDateTime.h"
#include "VekTimeValue64.h"

using Vek::DateTime;
using Vek::TimeValue64;

namespace {

  // The five ways TimeValue64 is written and read; the serialisation tests run the same cases
  // through each of them.
  enum class Medium
  {
    Stream,
    Stdio,
    Descriptor,
    GZ,
    BZ2
  };
  const Medium k_media[] = {Medium::Stream, Medium::Stdio, Medium::Descriptor,
                            Medium::GZ, Medium::BZ2};

  // Gives the medium a readable name for failure messages.
  const char * Name(Medium m)
  {
    switch (m) {
    case Medium::Stream: return "stream";
    case Medium::Stdio: return "stdio";
    case Medium::Descriptor: return "descriptor";
    case Medium::GZ: return "gzip";
    case Medium::BZ2: return "bzip2";
    }
    return "?";
  }

  //  Results as numbers; a stream counts 1 when neither failbit nor badbit
  //  is set, otherwise 0.
  long SuccessResult(Medium m)
  {
    // Stream and stdio report 1 on success, the stream as its state converted by WriteOn and
    // ReadFrom; descriptor, gzip and bzip2 report 12, the number of bytes.
    return ((m == Medium::Stream) || (m == Medium::Stdio)) ? 1 : 12;
  }
  long FailureResult(Medium m)
  {
    // On failure stream and stdio report 0; the other three report -1.
    return ((m == Medium::Stream) || (m == Medium::Stdio)) ? 0 : -1;
  }

  // Each byte becomes two upper-case hex digits, bytes separated by one blank; for example "A\xFF"
  // gives "41 FF", and an empty string gives "".
  std::string Hex(const std::string & s)
  {
    static const char digits[] = "0123456789ABCDEF";
    std::string       h;
    for (size_t i = 0; i < s.size(); ++i) {
      if (i) {
        h += ' ';
      }
      // The cast to unsigned char keeps bytes of 0x80 and above from shifting as negative values.
      h += digits[((unsigned char)s[i]) >> 4];
      h += digits[((unsigned char)s[i]) & 0xF];
    }
    return h;
  }

  class TempPath
  {
  public:
    // mkstemp creates the file and its descriptor is closed at once, so gzopen and BZ2_bzopen can
    // open it again by name; the destructor removes it.
    TempPath()
    {
      char tmpl[] = "/tmp/vek_timevalue_XXXXXX";
      int  fd = mkstemp(tmpl);
      if (fd >= 0) {
        close(fd);
      }
      _path = tmpl;
    }
    ~TempPath() { unlink(_path.c_str()); }
    const char * c_str() const { return _path.c_str(); }

  private:
    std::string _path;
  };

  std::string ReadWhole(int fd)
  {
    std::string s;
    char        buf[256];
    ssize_t     n;
    // The offset is at the end after writing, so it is moved to the start before reading.
    lseek(fd, 0, SEEK_SET);
    while ((n = read(fd, buf, sizeof(buf))) > 0) {
      s.append(buf, (size_t)n);
    }
    return s;
  }

  //  Writes @c tv on a fresh medium; returns the bytes that arrived.
  std::string WriteOn(Medium m, const TimeValue64 & tv, long & result)
  {
    std::string bytes;
    switch (m) {
    case Medium::Stream: {
      std::ostringstream os;
      tv.Write(os);
      // A stream counts 1 unless failbit or badbit is set.
      result = (os.fail() || os.bad()) ? 0 : 1;
      bytes = os.str();
      break;
    }
    case Medium::Stdio: {
      FILE * f = tmpfile();
      result = (long)tv.Write(f);
      // ReadWhole reads through the descriptor, so the stdio buffer must reach it first.
      fflush(f);
      bytes = ReadWhole(fileno(f));
      fclose(f);
      break;
    }
    case Medium::Descriptor: {
      FILE * f = tmpfile();
      result = (long)tv.Write(fileno(f));
      bytes = ReadWhole(fileno(f));
      fclose(f);
      break;
    }
    case Medium::GZ: {
      TempPath p;
      gzFile   gz = gzopen(p.c_str(), "wb");
      // The file is closed before reading it back so the compressed stream is complete; the bytes
      // returned are the decompressed ones, so the comparison is on the 12 bytes before
      // compression.
      result = tv.Write(gz);
      gzclose(gz);
      gz = gzopen(p.c_str(), "rb");
      char buf[256];
      int  n;
      while ((n = gzread(gz, buf, sizeof(buf))) > 0) {
        bytes.append(buf, (size_t)n);
      }
      gzclose(gz);
      break;
    }
    case Medium::BZ2: {
      TempPath p;
      BZFILE * bz = BZ2_bzopen(p.c_str(), "wb");
      result = tv.BZWrite(bz);
      BZ2_bzclose(bz);
      bz = BZ2_bzopen(p.c_str(), "rb");
      char buf[256];
      int  n;
      while ((n = BZ2_bzread(bz, buf, sizeof(buf))) > 0) {
        bytes.append(buf, (size_t)n);
      }
      BZ2_bzclose(bz);
      break;
    }
    }
    return bytes;
  }

  //  Reads @c tv from a medium holding @c bytes; @c rest receives what a
  //  second raw read finds after it (to see that exactly 12 were taken).
  long ReadFrom(Medium m, const std::string & bytes, TimeValue64 & tv,
                std::string * rest = nullptr)
  {
    // Stays 0 for a stream whose read failed.
    long result = 0;
    char buf[256];
    switch (m) {
    case Medium::Stream: {
      std::istringstream is(bytes);
      tv.Read(is);
      result = (is.fail() || is.bad()) ? 0 : 1;
      // The remaining bytes are only looked at after a successful read, to show that exactly 12
      // were taken.
      if (rest && result) {
        is.read(buf, sizeof(buf));
        rest->assign(buf, (size_t)is.gcount());
      }
      break;
    }
    case Medium::Stdio: {
      FILE * f = tmpfile();
      fwrite(bytes.data(), 1, bytes.size(), f);
      // The fixture bytes are written, then rewound, so Read starts at the first byte.
      rewind(f);
      result = (long)tv.Read(f);
      if (rest) {
        size_t n = fread(buf, 1, sizeof(buf), f);
        rest->assign(buf, n);
      }
      fclose(f);
      break;
    }
    case Medium::Descriptor: {
      FILE * f = tmpfile();
      int    fd = fileno(f);
      if (write(fd, bytes.data(), bytes.size()) != (ssize_t)bytes.size()) {
        ADD_FAILURE() << "fixture write";
      }
      // Back to the start after the raw write, so the descriptor read sees the fixture from its
      // first byte.
      lseek(fd, 0, SEEK_SET);
      result = (long)tv.Read(fd);
      if (rest) {
        ssize_t n = read(fd, buf, sizeof(buf));
        rest->assign(buf, n > 0 ? (size_t)n : 0);
      }
      fclose(f);
      break;
    }
    case Medium::GZ: {
      TempPath p;
      gzFile   gz = gzopen(p.c_str(), "wb");
      // An empty fixture gives a compressed file with no data, which the cut-at-zero truncation
      // cases read.
      if (! bytes.empty()) {
        gzwrite(gz, bytes.data(), (unsigned)bytes.size());
      }
      gzclose(gz);
      gz = gzopen(p.c_str(), "rb");
      result = tv.Read(gz);
      if (rest) {
        int n = gzread(gz, buf, sizeof(buf));
        rest->assign(buf, n > 0 ? (size_t)n : 0);
      }
      gzclose(gz);
      break;
    }
    case Medium::BZ2: {
      TempPath p;
      BZFILE * bz = BZ2_bzopen(p.c_str(), "wb");
      if (! bytes.empty()) {
        // BZ2_bzwrite takes a non-const buffer, hence the const_cast; the data is only read.
        BZ2_bzwrite(bz, const_cast<char *>(bytes.data()), (int)bytes.size());
      }
      BZ2_bzclose(bz);
      bz = BZ2_bzopen(p.c_str(), "rb");
      result = tv.BZRead(bz);
      if (rest) {
        int n = BZ2_bzread(bz, buf, sizeof(buf));
        rest->assign(buf, n > 0 ? (size_t)n : 0);
      }
      BZ2_bzclose(bz);
      break;
    }
    }
    return result;
  }

  //  A stream buffer that takes only the first few bytes.
  class ShortBuf : public std::streambuf
  {
  public:
    // The put area is exactly room bytes long; once it is full, std::streambuf's default overflow
    // returns end of file, so the stream sets badbit.
    explicit ShortBuf(size_t room) : _data(room)
    {
      setp(_data.data(), _data.data() + _data.size());
    }

  private:
    std::vector<char> _data;
  };

  // Reads start from this value, whose 7 microseconds no table case uses, so a read that changes
  // nothing stays recognisable.
  const TimeValue64 k_sentinel(1577934240, 7);

}  // anonymous namespace

//---------------------------------------------------------------------------
//  Serialized form
//---------------------------------------------------------------------------

TEST(TimeValue64, TwelveByteFormOnEveryMedium)
{
  struct Case
  {
    uint64_t     secs;
    uint32_t     usecs;
    const char * hex;
  };
  // The form is the seconds as eight big-endian bytes followed by the microseconds as four:
  // 1577934240 is 0x5E0D5DA0 and 123456 is 0x0001E240, as the third case shows.
  const Case cases[] = {
    {1577934240, 0, "00 00 00 00 5E 0D 5D A0 00 00 00 00"},
    {0, 0, "00 00 00 00 00 00 00 00 00 00 00 00"},
    {1577934240, 123456, "00 00 00 00 5E 0D 5D A0 00 01 E2 40"},
    {0x0102030405060708ull, 0x090A0B0Cu, "01 02 03 04 05 06 07 08 09 0A 0B 0C"},
    {std::numeric_limits<uint64_t>::max(), std::numeric_limits<uint32_t>::max(),
     "FF FF FF FF FF FF FF FF FF FF FF FF"},
  };
  for (Medium m : k_media) {
    for (const auto & c : cases) {
      TimeValue64 tv(c.secs, c.usecs);
      EXPECT_EQ(12u, tv.StreamedLength());
      long        result = 0;
      std::string bytes = WriteOn(m, tv, result);
      EXPECT_EQ(SuccessResult(m), result) << Name(m) << " " << c.hex;
      EXPECT_EQ(c.hex, Hex(bytes)) << Name(m);
      // The length is 12 for every value, zero and the all-ones maximum alike.
      EXPECT_EQ(tv.StreamedLength(), bytes.size()) << Name(m);

      TimeValue64 back(k_sentinel);
      std::string rest;
      // "tail" follows the 12 bytes; Read must stop after them and leave exactly "tail" behind.
      EXPECT_EQ(SuccessResult(m), ReadFrom(m, bytes + "tail", back, &rest))
        << Name(m) << " " << c.hex;
      EXPECT_TRUE(back == tv) << Name(m) << " " << c.hex;
      EXPECT_EQ("tail", rest) << Name(m);
    }
  }
}

TEST(TimeValue64, EveryTruncationFailsAndKeepsTheValue)
{
  long        result = 0;
  std::string full = WriteOn(
    Medium::Stream, TimeValue64(0x0102030405060708ull, 0x090A0B0Cu), result);
  ASSERT_EQ(12u, full.size());
  for (Medium m : k_media) {
    // Every prefix from 0 to 11 bytes must fail on each medium and leave the sentinel in place, so
    // no partial value is ever stored.
    for (size_t cut = 0; cut < full.size(); ++cut) {
      TimeValue64 tv(k_sentinel);
      EXPECT_EQ(FailureResult(m), ReadFrom(m, full.substr(0, cut), tv))
        << Name(m) << " cut " << cut;
      EXPECT_TRUE(tv == k_sentinel) << Name(m) << " cut " << cut;
    }
  }
}

//  The memory form that buffered media use is the media's 12 bytes; too
//  little room or too few bytes give 0 and touch nothing.
TEST(TimeValue64, MemoryFormIsTheMediaForm)
{
  const TimeValue64 values[] = {
    TimeValue64(0, 0),
    TimeValue64(1577934240, 123456),
    TimeValue64(0x0102030405060708ull, 0x090A0B0Cu),
    TimeValue64(std::numeric_limits<uint64_t>::max(),
                std::numeric_limits<uint32_t>::max()),
  };
  for (const TimeValue64 & tv : values) {
    long              result = 0;
    const std::string media = WriteOn(Medium::Stream, tv, result);
    SCOPED_TRACE(Hex(media));
    char buf[16];
    for (size_t room = 0; room < 12; ++room) {
      // The 0x5A fill shows whether Encode wrote anything when room was too small, which it must
      // not.
      memset(buf, 0x5A, sizeof(buf));
      EXPECT_EQ(0u, tv.Encode(buf, room)) << "room " << room;
      EXPECT_EQ(std::string(sizeof(buf), '\x5A'),
                std::string(buf, sizeof(buf)));
    }
    memset(buf, 0x5A, sizeof(buf));
    ASSERT_EQ(12u, tv.Encode(buf, sizeof(buf)));
    EXPECT_EQ(media, std::string(buf, 12));
    // buf[12] still holding the fill shows Encode wrote exactly 12 bytes into the 16 available.
    EXPECT_EQ('\x5A', buf[12]) << "wrote beyond its form";

    const std::string withTail = media + "tail";
    for (size_t have = 0; have < 12; ++have) {
      TimeValue64 back(k_sentinel);
      EXPECT_EQ(0u, back.Decode(withTail.data(), have)) << "have " << have;
      EXPECT_TRUE(back == k_sentinel) << "have " << have;
    }
    TimeValue64 back(k_sentinel);
    // Decode with 16 bytes available takes only 12 and returns that count.
    EXPECT_EQ(12u, back.Decode(withTail.data(), withTail.size()));
    EXPECT_TRUE(back == tv);
  }
}

TEST(TimeValue64, WriteFailuresAreReported)
{
  TimeValue64 tv(1, 2);
  //  Descriptor: a closed and a read-only descriptor.
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  close(fds[1]);
  // Writing to the closed write end and to the read end of a pipe both return -1.
  EXPECT_EQ(-1, tv.Write(fds[1]));
  EXPECT_EQ(-1, tv.Write(fds[0]));
  close(fds[0]);
  //  stdio: a file opened for reading only.
  FILE * f = fopen("/dev/null", "r");
  ASSERT_NE(nullptr, f);
  // A stdio file opened only for reading gives 0.
  EXPECT_EQ(0u, tv.Write(f));
  fclose(f);
  //  gzip and bzip2 handles opened for reading.
  TempPath p;
  gzFile   gz = gzopen(p.c_str(), "rb");
  ASSERT_NE(nullptr, gz);
  // An empty temporary file opened with "rb" gives a valid handle to which writing fails with -1.
  EXPECT_EQ(-1, tv.Write(gz));
  gzclose(gz);
  BZFILE * bz = BZ2_bzopen(p.c_str(), "rb");
  ASSERT_NE(nullptr, bz);
  EXPECT_EQ(-1, tv.BZWrite(bz));
  BZ2_bzclose(bz);
  //  Stream: a buffer with room for 5 bytes only.
  ShortBuf     sb(5);
  std::ostream os(&sb);
  // Five bytes of room for a 12-byte form: the stream ends with badbit set.
  tv.Write(os);
  EXPECT_TRUE(os.bad());
}

TEST(TimeValue64, StreamStates)
{
  TimeValue64 tv(0x0102030405060708ull, 0x090A0B0Cu);
  //  A stream with only eofbit set is still written.
  std::ostringstream os;
  // eofbit alone does not stop writing or reading; only failbit or badbit does.
  os.setstate(std::ios::eofbit);
  tv.Write(os);
  EXPECT_FALSE(os.fail());
  EXPECT_EQ("01 02 03 04 05 06 07 08 09 0A 0B 0C", Hex(os.str()));
  //  ... and read.
  std::istringstream is(os.str());
  is.setstate(std::ios::eofbit);
  TimeValue64 back(false);
  back.Read(is);
  EXPECT_FALSE(is.fail());
  EXPECT_TRUE(back == tv);
  //  A failed stream is neither written nor read.
  std::ostringstream failedOut;
  failedOut.setstate(std::ios::failbit);
  tv.Write(failedOut);
  EXPECT_EQ("", failedOut.str());
  std::istringstream failedIn(os.str());
  failedIn.setstate(std::ios::failbit);
  TimeValue64 untouched(k_sentinel);
  untouched.Read(failedIn);
  EXPECT_TRUE(untouched == k_sentinel);
  //  Two values back to back on one stream.
  std::stringstream ss;
  TimeValue64(5, 6).Write(ss);
  TimeValue64(7, 8).Write(ss);
  TimeValue64 a(false);
  TimeValue64 b(false);
  a.Read(ss);
  b.Read(ss);
  // Reading exactly 24 bytes leaves the stream good; the third Read finds no data, sets failbit
  // and leaves b unchanged.
  EXPECT_TRUE(ss.good());
  EXPECT_TRUE(a == TimeValue64(5, 6));
  EXPECT_TRUE(b == TimeValue64(7, 8));
  b.Read(ss);
  EXPECT_TRUE(ss.fail());
  EXPECT_TRUE(b == TimeValue64(7, 8));
}

TEST(TimeValue64, DescriptorAssemblesPiecesFromAPipe)
{
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  // The writer sends the 12 bytes one at a time, so Read on the descriptor has to gather pieces
  // until it has all 12.
  std::thread writer([fd = fds[1]] {
    const unsigned char bytes[12] = {0,    0,    0, 0,    0x5E, 0x0D,
                                     0x5D, 0xA0, 0, 0x01, 0xE2, 0x40};
    for (unsigned char b : bytes) {
      if (write(fd, &b, 1) != 1) {
        break;
      }
    }
    close(fd);
  });
  TimeValue64 tv(false);
  EXPECT_EQ(12, tv.Read(fds[0]));
  writer.join();
  EXPECT_TRUE(tv == TimeValue64(1577934240, 123456));
  //  Then end of file: a failure that keeps the value.
  EXPECT_EQ(-1, tv.Read(fds[0]));
  EXPECT_TRUE(tv == TimeValue64(1577934240, 123456));
  close(fds[0]);
}

//---------------------------------------------------------------------------
//  Values
//---------------------------------------------------------------------------

TEST(TimeValue64, UnsetNowAndSet)
{
  // A value constructed with false is unset and equals zero seconds and zero microseconds.
  EXPECT_TRUE(TimeValue64(false) == TimeValue64(0, 0));
  EXPECT_TRUE(TimeValue64(false) == TimeValue64(false));
  EXPECT_EQ(0u, TimeValue64(false).Secs());

  time_t      before = time(nullptr);
  TimeValue64 now(true);
  time_t      after = time(nullptr);
  // A value constructed with true lies between the two readings of time taken around it.
  EXPECT_LE((uint64_t)before, now.Secs());
  EXPECT_GE((uint64_t)after, now.Secs());
  EXPECT_TRUE(TimeValue64(false) < now);

  TimeValue64 tv(5, 6);
  tv.Set(1577934240, 0);
  EXPECT_TRUE(tv == TimeValue64(1577934240, 0));
  EXPECT_EQ(1577934240u, tv.Secs());
  TimeValue64 copy(false);
  copy = tv;
  EXPECT_TRUE(copy == tv);
}

TEST(TimeValue64, ComparisonsMatchPairOrder)
{
  // Five seconds times five microsecond values give 25 pairs and 625 comparisons; microseconds of
  // 1000000 and above are kept as given, so (1, 1000000) is still less than (2, 0) and not equal
  // to it.
  const uint64_t                             secs[] = {0, 1, 2, 1577934240,
                                                       std::numeric_limits<uint64_t>::max()};
  const uint32_t                             usecs[] = {0, 1, 999999, 1000000,
                                                        std::numeric_limits<uint32_t>::max()};
  std::vector<std::pair<uint64_t, uint32_t>> values;
  for (auto s : secs) {
    for (auto u : usecs) {
      values.emplace_back(s, u);
    }
  }
  for (const auto & a : values) {
    for (const auto & b : values) {
      TimeValue64 ta(a.first, a.second);
      TimeValue64 tb(b.first, b.second);
      EXPECT_EQ(a < b, ta < tb);
      EXPECT_EQ(a == b, ta == tb);
      // DateTime order must follow the TimeValue64 order.
      EXPECT_EQ(a < b, DateTime(ta) < DateTime(tb));
    }
  }
}

//---------------------------------------------------------------------------
//  Calendar times
//---------------------------------------------------------------------------

namespace {

  const char * k_rdapFormat = "%Y-%m-%dT%H:%M:%S";
  const char * k_shortFormat = "%Y-%m-%d %H:%M";

  //  Sets TZ for the lifetime of the object.
  class ZoneSetting
  {
  public:
    // The old TZ is copied into _old because setenv may change the storage getenv returned; tzset
    // makes the C library reread the zone here and again when it is restored or removed.
    explicit ZoneSetting(const char * zone)
    {
      const char * old = getenv("TZ");
      _had = (old != nullptr);
      if (_had) {
        _old = old;
      }
      setenv("TZ", zone, 1);
      tzset();
    }
    ~ZoneSetting()
    {
      if (_had) {
        setenv("TZ", _old.c_str(), 1);
      }
      else {
        unsetenv("TZ");
      }
      tzset();
    }

  private:
    bool        _had = false;
    std::string _old;
  };

  //  Reference calendar: walks years and months from the epoch.
  std::string ReferenceText(uint64_t secs)
  {
    // Whole days since the epoch and seconds into the day; for 951782400 that is 11016 days and 0
    // seconds.
    uint64_t days = secs / 86400;
    uint64_t rem = secs % 86400;
    int      year = 1970;
    auto     leap = [](int y) {
      return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    };
    // Whole years are removed first: 30 years with 7 leap days take 10957 days, leaving 59 days in
    // 2000, which the month loop turns into 29 February.
    while (days >= (uint64_t)(leap(year) ? 366 : 365)) {
      days -= leap(year) ? 366 : 365;
      ++year;
    }
    // Month lengths are fixed for the year the loop stopped at, so February is 29 days only in a
    // leap year.
    int monthDays[] = {
      31, leap(year) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int month = 0;
    while (days >= (uint64_t)monthDays[month]) {
      days -= monthDays[month];
      ++month;
    }
    char buf[64];
    snprintf(buf, sizeof(buf), "%04d-%02d-%02dT%02d:%02d:%02d", year, month + 1,
             (int)days + 1, (int)(rem / 3600), (int)(rem / 60 % 60),
             (int)(rem % 60));
    return buf;
  }

}  // anonymous namespace

TEST(DateTime, ParseTable)
{
  struct Case
  {
    const char * text;
    const char * format;
    bool         ok;
    uint64_t     secs;
    uint32_t     usecs;
  };
  // After the format's seconds the parser accepts an optional fraction, then "Z", "+hh:mm",
  // "+hhmm" or nothing; for example "-05:00" adds 18000 seconds, giving 1551795688 + 18000 =
  // 1551813688, and ".1234567" keeps only six digits, 123456.
  const Case cases[] = {
    {"2021-03-04T17:05:42Z", k_rdapFormat, true, 1614877542, 0},
    {"2019-03-05T14:21:28Z", k_rdapFormat, true, 1551795688, 0},
    {"2019-03-05T14:21:28", k_rdapFormat, true, 1551795688, 0},
    {"2019-03-05T14:21:28-05:00", k_rdapFormat, true, 1551813688, 0},
    {"2019-03-05T14:21:28-0500", k_rdapFormat, true, 1551813688, 0},
    {"2019-03-05T14:21:28+01:00", k_rdapFormat, true, 1551792088, 0},
    {"2019-03-05T14:21:28+0530", k_rdapFormat, true, 1551775888, 0},
    {"2020-06-01T00:00:00-04:00", k_rdapFormat, true, 1590984000, 0},
    {"2020-05-31T23:00:00-02:00", k_rdapFormat, true, 1590973200, 0},
    {"2021-01-01T10:00:00.123Z", k_rdapFormat, true, 1609495200, 123000},
    {"2021-01-01T10:00:00.1234567", k_rdapFormat, true, 1609495200, 123456},
    {"2021-01-01T10:00:00.5+01:00", k_rdapFormat, true, 1609491600, 500000},
    {"1970-01-01T00:00:00Z", k_rdapFormat, true, 0, 0},
    {"1970-01-01T01:00:00+01:00", k_rdapFormat, true, 0, 0},
    {"2020-01-02 03:04", k_shortFormat, true, 1577934240, 0},
    {"2019-03-05T14:21:28+0100", "%Y-%m-%dT%H:%M:%S%z", true, 1551792088, 0},
    //  refused
    {"garbage", k_rdapFormat, false, 0, 0},
    {"", k_rdapFormat, false, 0, 0},
    {"2019-03-05", k_rdapFormat, false, 0, 0},
    {"2019-03-05T14:21:28ZZ", k_rdapFormat, false, 0, 0},
    {"2019-03-05T14:21:28 Z", k_rdapFormat, false, 0, 0},
    {"2019-03-05T14:21:28Zjunk", k_rdapFormat, false, 0, 0},
    {"2019-03-05T14:21:28+05", k_rdapFormat, false, 0, 0},
    {"2019-03-05T14:21:28+5:00", k_rdapFormat, false, 0, 0},
    {"2019-03-05T14:21:28+05:0", k_rdapFormat, false, 0, 0},
    {"2019-03-05T14:21:28+05:00x", k_rdapFormat, false, 0, 0},
    {"2019-03-05T14:21:28+24:00", k_rdapFormat, false, 0, 0},
    {"2019-03-05T14:21:28+05:60", k_rdapFormat, false, 0, 0},
    {"2019-03-05T14:21:28*05:00", k_rdapFormat, false, 0, 0},
    {"2019-03-05T14:21:28.", k_rdapFormat, false, 0, 0},
    {"2019-03-05T14:21:28.Z", k_rdapFormat, false, 0, 0},
    {"2019-03-05T14:21:28.12a", k_rdapFormat, false, 0, 0},
    {"2020-01-02 03:04 UTC", k_shortFormat, false, 0, 0},
    {"1969-12-31T23:59:59Z", k_rdapFormat, false, 0, 0},
    {"1960-01-01T00:00:00Z", k_rdapFormat, false, 0, 0},
    {"1970-01-01T00:30:00+01:00", k_rdapFormat, false, 0, 0},
  };
  // A failed Parse must leave the sentinel in place; a successful one stores exactly the expected
  // seconds and microseconds.
  for (const auto & c : cases) {
    DateTime dt{k_sentinel};
    EXPECT_EQ(c.ok, dt.Parse(c.text, c.format)) << c.text;
    TimeValue64 expected = c.ok ? TimeValue64(c.secs, c.usecs) : k_sentinel;
    EXPECT_TRUE(dt.GetTimeValue64() == expected)
      << c.text << " -> " << dt.GetTimeValue64().Secs();
  }
  //  Text after an embedded NUL is trailing garbage too.
  DateTime dt{k_sentinel};
  // The length 22 includes the embedded NUL and the 'x' after it.
  EXPECT_FALSE(
    dt.Parse(std::string("2019-03-05T14:21:28Z\0x", 22), k_rdapFormat));
  EXPECT_TRUE(dt.GetTimeValue64() == k_sentinel);
}

TEST(DateTime, FormattedTable)
{
  struct Case
  {
    uint64_t     secs;
    const char * format;
    const char * expected;
  };
  // 1582934400 gives "29.02.2020 060", the 29 February as the 60th day; from 253402300800 on every
  // result is empty, even for "%%", which prints no year.
  const Case cases[] = {
    {1614877542, k_shortFormat, "2021-03-04 17:05"},
    {1614877542, k_rdapFormat, "2021-03-04T17:05:42"},
    {0, k_shortFormat, "1970-01-01 00:00"},
    {1582934400, "%d.%m.%Y %j", "29.02.2020 060"},
    {253402300799ull, k_shortFormat, "9999-12-31 23:59"},
    {253402300799ull, k_rdapFormat, "9999-12-31T23:59:59"},
    //  Years past 9999 do not fit four digits: empty, whatever the format.
    {253402300800ull, k_shortFormat, ""},
    {253402300800ull, "%%", ""},
    {253402300800ull + 86400ull * 365, k_rdapFormat, ""},
    //  The last time gmtime_r still converts; strftime's year would come
    //  out negative.
    {67768036191676799ull, k_shortFormat, ""},
    {67768036191676799ull, "%Y", ""},
    {67768036191676800ull, k_shortFormat, ""},
    {1614877542, "%%", "%"},
    {1614877542, "", ""},
    //  No calendar form: empty, no crash.
    {1ull << 62, k_shortFormat, ""},
    {1ull << 63, k_shortFormat, ""},
    {std::numeric_limits<uint64_t>::max(), k_shortFormat, ""},
  };
  for (const auto & c : cases) {
    EXPECT_EQ(c.expected, DateTime(TimeValue64(c.secs, 0)).Formatted(c.format))
      << c.secs << " " << c.format;
  }
  //  A result longer than any first guess of buffer size.
  std::string longFormat(3000, 'x');
  longFormat += "%Y";
  // The result is 3004 characters long: the 3000 'x' and the four-digit year.
  EXPECT_EQ(std::string(3000, 'x') + "2021",
            DateTime(TimeValue64(1614877542, 0)).Formatted(longFormat));
}

TEST(DateTime, UtcWhateverTheLocalZone)
{
  // With a local zone five hours behind UTC, parsing and formatting must still give UTC values.
  ZoneSetting zone("EST5EDT");
  DateTime    dt(false);
  ASSERT_TRUE(dt.Parse("2020-01-02 03:04", k_shortFormat));
  EXPECT_EQ(1577934240u, dt.GetTimeValue64().Secs());
  EXPECT_EQ("2021-03-04 17:05",
            DateTime(TimeValue64(1614877542, 0)).Formatted(k_shortFormat));
}

TEST(DateTime, FormatAgreesWithReferenceCalendarAndParsesBack)
{
  // The fixed seed makes the same 2000 samples on every run; the upper bound, which the
  // distribution can return, is midnight on 1 January 2400.
  std::mt19937_64                         rng(20240501);
  std::uniform_int_distribution<uint64_t> dist(0, 13569465600ull);  // < 2400
  // Fixed samples include the first day's last second, 29 February 2000 at its start and end, and
  // 4107542400, which is 1 March 2100, the day after a February of 28 days in a century year.
  std::vector<uint64_t> samples = {0,         59,        86399,        86400,
                                   951782400, 951868799, 4107542400ull};
  for (int i = 0; i < 2000; ++i) {
    samples.push_back(dist(rng));
  }
  for (uint64_t s : samples) {
    DateTime    dt{TimeValue64(s, 0)};
    std::string text = dt.Formatted(k_rdapFormat);
    ASSERT_EQ(ReferenceText(s), text) << s;
    DateTime back(false);
    // The formatted text with "Z" appended must parse back to the same seconds.
    ASSERT_TRUE(back.Parse(text + "Z", k_rdapFormat)) << text;
    ASSERT_EQ(s, back.GetTimeValue64().Secs()) << text;
  }
}

TEST(DateTime, UnsetNowAndOrder)
{
  EXPECT_TRUE(DateTime(false).GetTimeValue64() == TimeValue64(false));
  time_t   before = time(nullptr);
  DateTime now(true);
  EXPECT_LE((uint64_t)before, now.GetTimeValue64().Secs());
  // An unset DateTime orders before the current time, never after it.
  EXPECT_TRUE(DateTime(false) < now);
  EXPECT_FALSE(now < DateTime(false));
  DateTime copy(false);
  copy = now;
  EXPECT_TRUE(copy.GetTimeValue64() == now.GetTimeValue64());
}
