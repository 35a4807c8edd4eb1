//===========================================================================
// test_containerio.cc
//===========================================================================
#include <cstdint>
#include <map>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "VekBZ2IOCapable.h"
#include "VekDescriptorIOCapable.h"
#include "VekFileIOCapable.h"
#include "VekGZIOCapable.h"
#include "VekIO.h"
#include "VekIOUtils.h"
#include "VekIpv4Address.h"
#include "VekMediaFixture.h"
#include "VekStaticIOOps.h"
#include "VekStreamIOCapable.h"
#include "VekStreamedLengthCapable.h"

namespace {

  using VekTest::AllMedia;
  using VekTest::Hex;
  using VekTest::Medium;
  using VekTest::MediumName;
  using VekTest::Unhex;

  //  A 2-byte value that serializes itself on every medium and can be
  //  told to fail: with a fail result other than 1 every operation
  //  returns that result (streams: sets failbit or badbit) without
  //  touching the medium.  Counts the operations attempted.
  class Probe : public Vek::StreamIOCapable,
                public Vek::FileIOCapable,
                public Vek::DescriptorIOCapable,
                public Vek::GZIOCapable,
                public Vek::BZ2IOCapable,
                public Vek::StreamedLengthCapable
  {
  public:
    // Shared by every Probe, so a test that resets it to 0 before one container read or write can
    // count how many elements that container tried. The counter goes up before the failure check,
    // so a failing element is counted too.
    static int calls;

    // With the default failResult of 1, every operation serializes _v. Any other value makes every
    // operation fail. The defaults also let containers and tuples of Probe be default-constructed,
    // as T() does in ExpectContainer.
    Probe(uint16_t v = 0, int failResult = 1) : _v(v), _fail(failResult) {}

    std::istream & Read(std::istream & is) override
    {
      ++calls;
      // A failing read sets failbit and consumes nothing. That is enough for the stream lambdas,
      // which report only whether fail() is set.
      if (_fail != 1) {
        is.setstate(std::ios_base::failbit);
        return is;
      }
      return Vek::StreamIO::Read(is, _v);
    }
    std::ostream & Write(std::ostream & os) const override
    {
      ++calls;
      if (_fail != 1) {
        // A failing write sets badbit, which also makes fail() true. A failure is therefore seen
        // on the stream just as a failing read is.
        os.setstate(std::ios_base::badbit);
        return os;
      }
      return Vek::StreamIO::Write(os, _v);
    }
    size_t Read(FILE * f) override
    {
      ++calls;
      // On stdio the failure result is always 0, whatever _fail holds, because stdio results count
      // whole items and a success is 1.
      return (_fail != 1) ? 0 : Vek::FileIO::Read(f, _v);
    }
    size_t Write(FILE * f) const override
    {
      ++calls;
      return (_fail != 1) ? 0 : Vek::FileIO::Write(f, _v);
    }
    ssize_t Read(int fd) override
    {
      ++calls;
      // On descriptors, gzip and bzip2 the Probe hands back _fail itself. A test can pick 0 or -1
      // and see whether the container passes the element's own result on or replaces it.
      return (_fail != 1) ? _fail : Vek::DescriptorIO::Read(fd, _v);
    }
    ssize_t Write(int fd) const override
    {
      ++calls;
      return (_fail != 1) ? _fail : Vek::DescriptorIO::Write(fd, _v);
    }
    int Read(gzFile gzf) override
    {
      ++calls;
      return (_fail != 1) ? _fail : Vek::GZIO::Read(gzf, _v);
    }
    int Write(gzFile gzf) const override
    {
      ++calls;
      return (_fail != 1) ? _fail : Vek::GZIO::Write(gzf, _v);
    }
    int BZRead(BZFILE * bzf) override
    {
      ++calls;
      return (_fail != 1) ? _fail : Vek::BZ2IO::BZRead(bzf, _v);
    }
    int BZWrite(BZFILE * bzf) const override
    {
      ++calls;
      return (_fail != 1) ? _fail : Vek::BZ2IO::BZWrite(bzf, _v);
    }
    // This is fixed at 2 to match the uint16_t payload. ExpectContainer checks container lengths
    // built from it against the real bytes.
    uint32_t StreamedLength() const override { return 2; }

    // Equality ignores _fail, so a Probe that round-trips compares equal to the one that was
    // written.
    bool operator==(const Probe & o) const { return _v == o._v; }

    uint16_t _v;
    int      _fail;
  };

  int Probe::calls = 0;

  // This lets gtest print Probe values when an EXPECT_EQ on containers of Probe fails.
  std::ostream & operator<<(std::ostream & os, const Probe & p)
  {
    return os << "Probe(" << p._v << ")";
  }

  //  Round trip with exact bytes; results: 1 on stdio, the byte count on
  //  descriptors, gzip and bzip2; the length function agrees; every cut
  //  of the bytes fails to read.
  template <typename T>
  void ExpectContainer(const T & v, const std::string & hex,
                       bool compressed = true)
  {
    // compressed is passed straight to StaticOps. ops.Supports then decides which media the loop
    // below visits.
    auto            ops = VekTest::StaticOps<T>(compressed);
    std::string     bytes = VekTest::ExpectRoundTrip(ops, v, hex);
    // The expected size comes from the hex text. For example, "00 00 00 02 00 01 02 03" gives 8,
    // and both length functions must report 8.
    const long long size = (long long)Unhex(hex).size();
    EXPECT_EQ((uint32_t)size, Vek::IOUtils::StreamedLength(v));
    EXPECT_EQ((uint32_t)size, Vek::IO::StreamedLength(v));
    for (Medium m : AllMedia) {
      // Stream results are only 1 or 0, so there is no count to check there. The stream is skipped
      // here because ExpectRoundTrip already covers it.
      if (! ops.Supports(m) || m == Medium::Stream) {
        continue;
      }
      SCOPED_TRACE(MediumName(m));
      // Stdio reports 1 for a whole value. The other media report bytes, so the two-element
      // uint16_t vector must give 8 on descriptor, gzip and bzip2.
      const long long expect = (m == Medium::Stdio) ? 1 : size;
      std::string     out;
      EXPECT_EQ(expect, VekTest::Write(m, ops, v, out));
      T back;
      EXPECT_EQ(expect, VekTest::Read(m, ops, out, back));
    }
    // Every prefix shorter than the full hex must fail to read. A default T() is passed as the
    // starting target.
    VekTest::ExpectTruncatedReadsFail(ops, hex, T(), false);
  }

  //  Ops through Vek::IO for the three uncompressed media.
  template <typename T>
  VekTest::MediaOps<T> IOOps()
  {
    // Each result is converted to long long the same way StaticOps does, so ExpectRoundTrip can
    // use these ops in its place.
    VekTest::MediaOps<T> ops;
    ops.streamWrite = [](std::ostream & os, const T & v) -> long long {
      // A stream result becomes 1 when the stream is still good and 0 when fail() is set.
      return ! Vek::IO::Write(os, v).fail();
    };
    ops.streamRead = [](std::istream & is, T & v) -> long long {
      return ! Vek::IO::Read(is, v).fail();
    };
    ops.fileWrite = [](FILE * f, const T & v) -> long long {
      return (long long)Vek::IO::Write(f, v);
    };
    ops.fileRead = [](FILE * f, T & v) -> long long {
      return (long long)Vek::IO::Read(f, v);
    };
    ops.fdWrite = [](int fd, const T & v) -> long long {
      return Vek::IO::Write(fd, v);
    };
    ops.fdRead = [](int fd, T & v) -> long long {
      return Vek::IO::Read(fd, v);
    };
    return ops;
  }

  std::string RandomText(std::mt19937 & rng)
  {
    // Strings are 0 to 5 bytes long, and the bytes take any value, including NUL and high bytes.
    // This shows that strings are length-prefixed and not NUL-terminated.
    std::string s(rng() % 6, '\0');
    for (char & c : s) {
      c = (char)(rng() % 256);
    }
    return s;
  }

}  // anonymous namespace

//----------------------------------------------------------------------------
TEST(ContainerIO, ExactFormsResultsAndTruncation)
{
  // An empty vector writes only its 4-byte zero count.
  ExpectContainer(std::vector<uint16_t>(), "00 00 00 00");
  // A 4-byte big-endian count comes first. Each uint16_t follows in big-endian order: 1 becomes 00
  // 01 and 0x0203 becomes 02 03.
  ExpectContainer(std::vector<uint16_t>{1, 0x0203}, "00 00 00 02 00 01 02 03");
  // Each string carries its own 4-byte length, so "ab" is 00 00 00 02 61 62, after the outer count
  // of 2.
  ExpectContainer(std::vector<std::string>{"ab", "c"},
                  "00 00 00 02 00 00 00 02 61 62 00 00 00 01 63");
  ExpectContainer(std::map<std::string, uint32_t>(), "00 00 00 00");
  // Entries are written in key order, "a" before "b", even though the initializer lists "b" first.
  // Each entry is the key followed by the value.
  ExpectContainer(std::map<std::string, uint32_t>{{"b", 2}, {"a", 1}},
                  "00 00 00 02 00 00 00 01 61 00 00 00 01"
                  " 00 00 00 01 62 00 00 00 02");
  // An unordered_map uses the same layout: count, then key and value for each entry. With one
  // entry, its order does not matter.
  ExpectContainer(std::unordered_map<uint32_t, std::string>{{5, "x"}},
                  "00 00 00 01 00 00 00 05 00 00 00 01 78");
  // The inner empty vector still writes its own zero count, which is the trailing 00 00 00 00.
  ExpectContainer(std::vector<std::vector<std::string>>{{"ab", "c"}, {}},
                  "00 00 00 02 00 00 00 02 00 00 00 02 61 62 00 00 00 01 63"
                  " 00 00 00 00");
  // The uint8_t key 7 is a single byte with no count. The int16_t -2 is two's complement FF FE.
  ExpectContainer(
    std::vector<std::map<uint8_t, std::vector<int16_t>>>{{}, {{7, {-2}}}},
    "00 00 00 02 00 00 00 00 00 00 00 01 07 00 00 00 01 FF FE");
  // A tuple has no count of its own. Its elements follow one another, and the empty string is just
  // its zero length.
  ExpectContainer(
    std::tuple<std::string, std::string, std::string>("DE", "Germany", ""),
    "00 00 00 02 44 45 00 00 00 07 47 65 72 6D 61 6E 79 00 00 00 00");
  // Scalars take their natural widths: 1 + 8 + 8 = 17 bytes. The int64_t -1 is all FF, and the
  // double 1.0 is its IEEE 754 big-endian image.
  ExpectContainer(std::tuple<uint8_t, int64_t, double>(9, -1, 1.0),
                  "09 FF FF FF FF FF FF FF FF 3F F0 00 00 00 00 00 00");
  // Each address is 4 bytes in network order, with no length prefix.
  ExpectContainer(std::vector<Vek::Ipv4Address>{Vek::Ipv4Address("192.0.2.1"),
                                                Vek::Ipv4Address("10.0.0.255")},
                  "00 00 00 02 C0 00 02 01 0A 00 00 FF");
  // A class element goes through its own Write, so Probe(0x0102) adds exactly 01 02 after the key.
  ExpectContainer(std::map<uint32_t, Probe>{{1, Probe(0x0102)}},
                  "00 00 00 01 00 00 00 01 01 02");
}

TEST(ContainerIO, PairIsFirstThenSecond)
{
  // The expected form is 4 + 2 bytes for "ab", then 2 for the uint16_t, 8 in all.
  const std::pair<std::string, uint16_t> p("ab", 0x0102);
  for (Medium m : AllMedia) {
    SCOPED_TRACE(MediumName(m));
    std::string bytes;
    // WriteRaw opens a handle for medium m, runs the lambda on it and leaves in bytes whatever
    // reached the medium. The switch calls the pair overload of each I/O family.
    long long   rc = VekTest::WriteRaw(
        m,
        [&](const VekTest::MediaHandle & h) -> long long {
        switch (m) {
        case Medium::Stream: return ! Vek::StreamIO::Write(*h.os, p).fail();
        case Medium::Stdio: return (long long)Vek::FileIO::Write(h.file, p);
        case Medium::Descriptor: return Vek::DescriptorIO::Write(h.fd, p);
        case Medium::GZip: return Vek::GZIO::Write(h.gz, p);
        case Medium::BZip2: return Vek::BZ2IO::BZWrite(h.bz, p);
        }
        // This is only reached for a Medium value outside the switch. It returns 0, which counts
        // as a failure.
        return 0;
      },
        bytes);
    EXPECT_EQ("00 00 00 02 61 62 01 02", Hex(bytes));
    // Succeeded reads rc the way each medium reports success. Only the counting media also check
    // the exact 8.
    EXPECT_TRUE(VekTest::Succeeded(m, rc));
    if (m != Medium::Stream && m != Medium::Stdio) {
      EXPECT_EQ(8, rc);
    }
  }
  EXPECT_EQ(8u, Vek::IOUtils::StreamedLength(p));
}

TEST(ContainerIO, ShortMediumKeepsTheElementsReadBeforeIt)
{
  //  The count says 5, the medium holds 3 elements and half of a fourth.
  const std::string bytes =
    Unhex("00 00 00 05 00 00 00 0A 00 00 00 0B 00 00 00 0C 00 00");
  auto ops = VekTest::StaticOps<std::vector<uint32_t>>();
  for (Medium m : AllMedia) {
    SCOPED_TRACE(MediumName(m));
    // The target starts as {99}. The expected result {10, 11, 12} shows that the read replaced the
    // contents instead of appending to them.
    std::vector<uint32_t> v = {99};
    long long             rc = VekTest::Read(m, ops, bytes, v);
    EXPECT_FALSE(VekTest::Succeeded(m, rc));
    if (m == Medium::Stdio) {
      // Stdio reports 0 and the counting media report -1. A partial read never reports the 16
      // bytes it did consume.
      EXPECT_EQ(0, rc);
    }
    else if (m != Medium::Stream) {
      EXPECT_EQ(-1, rc);
    }
    // Elements read fully before the cut stay, and the half element is not added.
    EXPECT_EQ((std::vector<uint32_t>{10, 11, 12}), v);
  }
  //  A map cut inside the value of its second entry keeps the first.
  const std::string mbytes = Unhex("00 00 00 02 00 00 00 01 00 00 00 01 61"
                                   " 00 00 00 02 00 00 00 05 62");
  auto mops = VekTest::StaticOps<std::map<uint32_t, std::string>>();
  for (Medium m : AllMedia) {
    SCOPED_TRACE(MediumName(m));
    std::map<uint32_t, std::string> mp;
    EXPECT_FALSE(VekTest::Succeeded(m, VekTest::Read(m, mops, mbytes, mp)));
    EXPECT_EQ((std::map<uint32_t, std::string>{{1, "a"}}), mp);
  }
}

TEST(ContainerIO, DuplicateKeysKeepTheFirstValue)
{
  // Both entries use key 1. The second holds "bc", so the bytes total 4 + 9 + 10 = 23.
  const std::string bytes = Unhex("00 00 00 02 00 00 00 01 00 00 00 01 61"
                                  " 00 00 00 01 00 00 00 02 62 63");
  auto              ops = VekTest::StaticOps<std::map<uint32_t, std::string>>();
  auto hops = VekTest::StaticOps<std::unordered_map<uint32_t, std::string>>();
  for (Medium m : AllMedia) {
    SCOPED_TRACE(MediumName(m));
    std::map<uint32_t, std::string>           mp;
    std::unordered_map<uint32_t, std::string> hm;
    // leftover starts at 1 so the test can see Read set it to 0. All 23 bytes are consumed,
    // including the entry that is dropped.
    size_t                                    leftover = 1;
    long long rc = VekTest::Read(m, ops, bytes, mp, &leftover);
    EXPECT_TRUE(VekTest::Succeeded(m, rc));
    EXPECT_EQ(0u, leftover);
    if (m != Medium::Stream && m != Medium::Stdio) {
      EXPECT_EQ((long long)bytes.size(), rc);  // both entries count
    }
    EXPECT_EQ((std::map<uint32_t, std::string>{{1, "a"}}), mp);
    // The unordered_map read follows the same first-value-wins rule.
    EXPECT_TRUE(VekTest::Succeeded(m, VekTest::Read(m, hops, bytes, hm)));
    EXPECT_EQ(1u, hm.size());
    EXPECT_EQ("a", hm[1]);
  }
}

TEST(ContainerIO, ReadsReplaceTheTargetEvenOnUnusableHandles)
{
  const std::string empty = Unhex("00 00 00 00");
  auto              ops = VekTest::StaticOps<std::map<std::string, uint32_t>>();
  for (Medium m : AllMedia) {
    SCOPED_TRACE(MediumName(m));
    // The old entry must be gone after reading a zero count. A read replaces the target instead of
    // merging into it.
    std::map<std::string, uint32_t> mp = {{"old", 1}};
    EXPECT_TRUE(VekTest::Succeeded(m, VekTest::Read(m, ops, empty, mp)));
    EXPECT_TRUE(mp.empty());
  }
  std::map<std::string, uint32_t> mp = {{"old", 1}};
  std::vector<uint16_t>           v = {1, 2};
  // A null FILE gives 0, yet the target is still emptied before the handle is used.
  EXPECT_EQ(0u, Vek::FileIO::Read(nullptr, mp));
  EXPECT_TRUE(mp.empty());
  mp["old"] = 1;
  EXPECT_EQ(-1, Vek::DescriptorIO::Read(-1, mp));
  EXPECT_TRUE(mp.empty());
  mp["old"] = 1;
  EXPECT_EQ(-1, Vek::GZIO::Read(nullptr, mp));
  EXPECT_TRUE(mp.empty());
  // A null BZFILE gives -1 and still clears the vector.
  EXPECT_EQ(-1, Vek::BZ2IO::BZRead(nullptr, v));
  EXPECT_TRUE(v.empty());
  v = {1};
  std::istringstream is("");
  // The stream is already failed before the read, and the read still clears v.
  is.setstate(std::ios_base::failbit);
  Vek::StreamIO::Read(is, v);
  EXPECT_TRUE(v.empty());
  // Writes on unusable handles report failure the way each medium does: 0 on stdio and -1
  // elsewhere.
  EXPECT_EQ(0u, Vek::FileIO::Write(nullptr, v));
  EXPECT_EQ(-1, Vek::DescriptorIO::Write(-1, v));
  EXPECT_EQ(-1, Vek::GZIO::Write(nullptr, mp));
  EXPECT_EQ(-1, Vek::BZ2IO::BZWrite(nullptr, mp));
}

TEST(ContainerIO, FailedElementFailsTheWholeWriteAndStopsIt)
{
  //  Three maps; the second holds a value that cannot be written.
  std::vector<std::map<uint32_t, Probe>> maps = {
    {{1, Probe(1)}}, {{2, Probe(2)}, {3, Probe(3, 0)}}, {{4, Probe(4)}}};
  //  A map whose second value is a list with an element that fails.
  std::map<uint32_t, std::vector<Probe>> lists = {
    {1, {Probe(1)}}, {2, {Probe(2), Probe(3, -1)}}, {3, {Probe(4)}}};
  auto vops = VekTest::StaticOps<decltype(maps)>();
  auto lops = VekTest::StaticOps<decltype(lists)>();
  for (Medium m : AllMedia) {
    SCOPED_TRACE(MediumName(m));
    // Stream and stdio fail as 0. The other media fail as -1, even though Probe(3, 0) returns 0 on
    // descriptor, gzip and bzip2. The container turns the element's 0 into -1.
    const long long failure =
      (m == Medium::Stdio || m == Medium::Stream) ? 0 : -1;
    std::string bytes;
    Probe::calls = 0;
    EXPECT_EQ(failure, VekTest::Write(m, vops, maps, bytes));
    EXPECT_EQ(3, Probe::calls);  // nothing after the failed value
    Probe::calls = 0;
    // Here the failure sits inside a vector that is a map value. Probe(3, -1) makes it the third
    // call, and Probe(4) in the last entry is not reached.
    EXPECT_EQ(failure, VekTest::Write(m, lops, lists, bytes));
    EXPECT_EQ(3, Probe::calls);
  }
}

TEST(ContainerIO, TupleRulesPerMedium)
{
  //  The middle element fails: which later elements are still attempted,
  //  and what the whole tuple returns.
  struct Case
  {
    Medium    m;
    int       attempted;
    long long result;
  };
  // Stream, stdio, gzip and bzip2 stop at the failing middle element, so 2 calls are made. The
  // descriptor path goes on through all 3 elements but still returns -1.
  const Case cases[] = {
    {Medium::Stream, 2, 0},      {Medium::Stdio, 2, 0},
    {Medium::Descriptor, 3, -1},  // every element, but never a success
    {Medium::GZip, 2, -1},       {Medium::BZip2, 2, -1},
  };
  using T3 = std::tuple<Probe, Probe, Probe>;
  auto ops = VekTest::StaticOps<T3>();
  for (const Case & c : cases) {
    SCOPED_TRACE(MediumName(c.m));
    // The middle Probe fails with 0, yet gzip and bzip2 report -1 for the whole tuple. Compare
    // this with the failing first element below.
    T3          t(Probe(1), Probe(2, 0), Probe(3));
    std::string bytes;
    Probe::calls = 0;
    EXPECT_EQ(c.result, VekTest::Write(c.m, ops, t, bytes));
    EXPECT_EQ(c.attempted, Probe::calls);
    Probe::calls = 0;
    // The six bytes are three big-endian uint16_t values, one per Probe.
    EXPECT_EQ(c.result, VekTest::Read(c.m, ops, Unhex("00 01 00 02 00 03"), t));
    EXPECT_EQ(c.attempted, Probe::calls);
    //  A failing first element: gzip and bzip2 hand back its own result.
    T3        first(Probe(1, 0), Probe(2), Probe(3));
    // bytes is reused only as the output buffer. Its earlier contents do not matter here.
    long long rc = VekTest::Write(c.m, ops, first, bytes);
    EXPECT_FALSE(VekTest::Succeeded(c.m, rc));
    if (c.m == Medium::GZip || c.m == Medium::BZip2) {
      EXPECT_EQ(0, rc);
    }
  }
}

TEST(ContainerIO, TruncatedRecordNeverReadsAsSuccess)
{
  //  A record of a string and two integers, cut right after the string:
  //  the string's byte count must not outweigh the missing integers.
  using Rec = std::tuple<std::string, uint32_t, uint32_t>;
  auto              ops = VekTest::StaticOps<Rec>();
  // The string takes 4 + 2 = 6 bytes and each uint32_t takes 4, for 14 in all. Cutting at 6 leaves
  // the string and neither integer.
  const std::string full = Unhex("00 00 00 02 44 45 00 00 00 01 00 00 00 02");
  for (Medium m : AllMedia) {
    SCOPED_TRACE(MediumName(m));
    Rec       r;
    // On the descriptor the result must be -1 and not 6, which is the byte count of the string
    // alone.
    long long rc = VekTest::Read(m, ops, full.substr(0, 6), r);
    EXPECT_FALSE(VekTest::Succeeded(m, rc)) << rc;
    EXPECT_EQ("DE", std::get<0>(r));  // fields read before the failure stay
    if (m == Medium::Descriptor) {
      EXPECT_EQ(-1, rc);
    }
    Rec ok;
    EXPECT_TRUE(VekTest::Succeeded(m, VekTest::Read(m, ops, full, ok)));
    EXPECT_EQ(Rec("DE", 1, 2), ok);
  }
}

TEST(ContainerIO, UnorderedMapKeepsItsHashSettings)
{
  std::unordered_map<uint32_t, uint32_t> src;
  // The keys are 0, 7, …, 343, which are 50 distinct values.
  for (uint32_t i = 0; i < 50; ++i) {
    src[i * 7] = i;
  }
  auto        ops = VekTest::StaticOps<decltype(src)>();
  std::string bytes;
  // The size is 4 + 50 × (4 + 4) = 404 bytes. It is written once through the descriptor and the
  // same bytes are read on every medium. An ASSERT is used because every later read depends on
  // these bytes.
  ASSERT_EQ((long long)(4 + 50 * 8),
            VekTest::Write(Medium::Descriptor, ops, src, bytes));
  for (Medium m : AllMedia) {
    SCOPED_TRACE(MediumName(m));
    std::unordered_map<uint32_t, uint32_t> back;
    // A low max_load_factor and a stale key are set first. The read must drop key 12345, keep the
    // 0.08 setting and rehash so that the 50 entries stay under it.
    back.max_load_factor(0.08f);
    back[12345] = 1;
    EXPECT_TRUE(VekTest::Succeeded(m, VekTest::Read(m, ops, bytes, back)));
    EXPECT_EQ(src, back);
    EXPECT_FLOAT_EQ(0.08f, back.max_load_factor());
    EXPECT_LE(back.load_factor(), 0.08f);
  }
}

TEST(ContainerIO, RandomNestedValuesRoundTrip)
{
  //  Random nested values: bytes equal the length function, every medium
  //  (and the Vek::IO entry points) gives them back, and any cut fails.
  using Big = std::map<std::string,
                       std::vector<std::tuple<uint16_t, std::string, double>>>;
  // A fixed seed makes any failing round reproducible.
  std::mt19937 rng(77);
  auto         ops = VekTest::StaticOps<Big>();
  auto         iops = IOOps<Big>();
  for (int round = 0; round < 12; ++round) {
    Big v;
    // Each value gets 0 to 3 keys and each list gets 0 to 2 tuples. A repeated random key goes
    // back to the same entry through operator[].
    int keys = (int)(rng() % 4);
    for (int k = 0; k < keys; ++k) {
      auto & list = v[RandomText(rng)];
      int    n = (int)(rng() % 3);
      for (int i = 0; i < n; ++i) {
        // Dividing a signed 32-bit integer by 8 gives a double that is exact, so the round trip
        // can compare doubles with ==.
        list.emplace_back((uint16_t)rng(), RandomText(rng),
                          (double)(int)rng() / 8.0);
      }
    }
    SCOPED_TRACE(round);
    std::string bytes = VekTest::ExpectRoundTrip(ops, v, "");
    EXPECT_EQ(bytes.size(), (size_t)Vek::IOUtils::StreamedLength(v));
    std::string ibytes = VekTest::ExpectRoundTrip(iops, v, "");
    // The Vek::IO entry points must produce the same bytes as the per-medium operations.
    EXPECT_EQ(bytes, ibytes);
    // bytes holds at least the 4-byte count, so the modulo never divides by zero. cut always lies
    // between 0 and size - 1, so it is a strict prefix.
    size_t cut = rng() % bytes.size();
    for (Medium m : AllMedia) {
      Big back;
      EXPECT_FALSE(VekTest::Succeeded(
        m, VekTest::Read(m, ops, bytes.substr(0, cut), back)))
        << MediumName(m) << " cut " << cut;
    }
  }
}

TEST(ContainerIO, IOForwardsResultsUnchanged)
{
  const std::vector<std::string> v = {"x", ""};
  auto                           ops = IOOps<std::vector<std::string>>();
  std::string                    bytes;
  // 13 = 4 for the count, plus 4 + 1 for "x", plus 4 + 0 for "".
  EXPECT_EQ(13, VekTest::Write(Medium::Descriptor, ops, v, bytes));
  EXPECT_EQ(1, VekTest::Write(Medium::Stdio, ops, v, bytes));
  // Vek::IO passes the descriptor's -1 and stdio's 0 through as they are.
  EXPECT_EQ(-1, Vek::IO::Write(-1, v));
  EXPECT_EQ(0u, Vek::IO::Write((FILE *)nullptr, v));
  EXPECT_EQ(13u, Vek::IO::StreamedLength(v));
  Vek::Ipv4Address a("192.0.2.1");
  // Vek::IO::StreamedLength also covers a single class value: an address is its 4 bytes.
  EXPECT_EQ(4u, Vek::IO::StreamedLength(a));
}
