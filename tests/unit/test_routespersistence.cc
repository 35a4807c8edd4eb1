//===========================================================================
// test_routespersistence.cc
//===========================================================================
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "VekIpv4Address.h"
#include "VekIpv4Prefix.h"
#include "VekIpv4Routes.h"
#include "VekMediaFixture.h"
#include "VekRoutesReference.h"
#include "VekTricklePipe.h"

namespace {

  using Vek::Ipv4Address;
  using Vek::Ipv4Prefix;
  using Vek::Ipv4Routes;
  using VekTest::AllMedia;
  using VekTest::Medium;
  using VekTest::MediumName;
  using VekTest::Succeeded;

  typedef VekTest::RoutesProbe<unsigned int>             UintTable;
  typedef VekTest::RoutesProbe<std::string>              StrTable;
  typedef VekTest::RoutesProbe<std::vector<std::string>> ListTable;

  //! Hex of a whole table: map count @c maps, then one block per map; a
  //! block not given in @c blocks is empty (00 00 00 00).
  std::string TableHex(const std::map<int, std::string> & blocks, int maps = 33)
  {
    char count[16];
    snprintf(count, sizeof(count), "%02X %02X %02X %02X", (maps >> 24) & 0xFF,
             (maps >> 16) & 0xFF, (maps >> 8) & 0xFF, maps & 0xFF);
    std::string s = count;
    for (int i = 0; i < maps; ++i) {
      auto it = blocks.find(i);
      s += " " + (it == blocks.end() ? std::string("00 00 00 00") : it->second);
    }
    return s;
  }

  template <typename T>
  long long WriteResult(Medium m, const T & t, std::string & bytes)
  {
    return VekTest::Write(m, VekTest::MemberOps<T>(), t, bytes);
  }

  template <typename T>
  long long ReadResult(Medium m, const std::string & bytes, T & t)
  {
    return VekTest::Read(m, VekTest::MemberOps<T>(), bytes, t);
  }

  //! A table with entries at several lengths, /0 and /32 included.
  UintTable Sample()
  {
    UintTable t;
    t[Ipv4Prefix(std::string("0.0.0.0/0"))] = 1;
    t[Ipv4Prefix(std::string("10.0.0.0/8"))] = 701;
    t[Ipv4Prefix(std::string("10.1.0.0/16"))] = 702;
    t[Ipv4Prefix(std::string("192.0.2.0/24"))] = 64496;
    t[Ipv4Prefix(std::string("198.51.100.0/24"))] = 64497;
    t[Ipv4Prefix(std::string("203.0.113.9/32"))] = 4294967295u;
    return t;
  }

  //! Origin texts, the empty one included, at lengths 0, 8 and 16.
  StrTable StrSample()
  {
    StrTable s;
    s[Ipv4Prefix(std::string("10.0.0.0/8"))] = "701_702";
    s[Ipv4Prefix(std::string("10.0.0.0/16"))] = "";
    s[Ipv4Prefix(std::string("0.0.0.0/0"))] = "64496,64497";
    return s;
  }

  template <typename V>
  void ExpectUsable33Maps(VekTest::RoutesProbe<V> & t)
  {
    ASSERT_EQ(33u, t._hashMaps.size());
    t[Ipv4Prefix(std::string("10.0.0.0/8"))] = V();
    t[Ipv4Prefix(std::string("255.255.255.255/32"))] = V();
    std::pair<Ipv4Prefix, V> m;
    EXPECT_TRUE(t.FindLongest(Ipv4Address(std::string("10.9.9.9")), m));
    EXPECT_TRUE(t.FindLongest(Ipv4Address(std::string("255.255.255.255")), m));
  }

}  // namespace

TEST(RoutesPersistence, EmptyTableIs136Bytes)
{
  const std::string hex = TableHex({});
  EXPECT_EQ(136u, VekTest::Unhex(hex).size());
  EXPECT_EQ(136u, UintTable().StreamedLength());
  EXPECT_EQ(136u, StrTable().StreamedLength());
  EXPECT_EQ(136u, ListTable().StreamedLength());
  VekTest::ExpectRoundTrip(VekTest::MemberOps<UintTable>(), UintTable(), hex);
  VekTest::ExpectRoundTrip(VekTest::MemberOps<StrTable>(), StrTable(), hex);
  VekTest::ExpectRoundTrip(VekTest::MemberOps<ListTable>(), ListTable(), hex);
}

TEST(RoutesPersistence, WorkedByteForms)
{
  UintTable u;
  u[Ipv4Prefix(std::string("10.0.0.0/8"))] = 701;
  const std::string uHex =
    TableHex({{8, "00 00 00 01 0A 00 00 00 00 00 02 BD"}});
  EXPECT_EQ(144u, VekTest::Unhex(uHex).size());
  EXPECT_EQ(144u, u.StreamedLength());
  VekTest::ExpectRoundTrip(VekTest::MemberOps<UintTable>(), u, uHex);

  StrTable s;
  s[Ipv4Prefix(std::string("192.0.2.0/24"))] = "701";
  const std::string sHex =
    TableHex({{24, "00 00 00 01 C0 00 02 00 00 00 00 03 37 30 31"}});
  EXPECT_EQ(147u, VekTest::Unhex(sHex).size());
  EXPECT_EQ(147u, s.StreamedLength());
  VekTest::ExpectRoundTrip(VekTest::MemberOps<StrTable>(), s, sHex);

  ListTable l;
  l[Ipv4Prefix(std::string("10.0.0.0/8"))] = {"ab", "c"};
  const std::string lHex =
    TableHex({{8, "00 00 00 01 0A 00 00 00 "
                  "00 00 00 02 00 00 00 02 61 62 00 00 00 01 63"}});
  EXPECT_EQ(136u + 19u, l.StreamedLength());
  VekTest::ExpectRoundTrip(VekTest::MemberOps<ListTable>(), l, lHex);
}

//  Results per medium: the byte count on descriptors, gzip and bzip2, the
//  item count 1 on stdio, a good stream; StreamedLength() always equals
//  the bytes that reached the medium.
TEST(RoutesPersistence, ResultsMatchStreamedLength)
{
  UintTable u = Sample();
  StrTable  s = StrSample();
  ListTable l;
  l[Ipv4Prefix(std::string("0.0.0.0/1"))] = {};
  l[Ipv4Prefix(std::string("128.0.0.0/1"))] = {"https://rdap.example/", ""};

  auto check = [](const auto & t) {
    for (Medium m : AllMedia) {
      SCOPED_TRACE(MediumName(m));
      std::string bytes;
      long long   rc = WriteResult(m, t, bytes);
      EXPECT_EQ(t.StreamedLength(), bytes.size());
      //  Streams report through their state (1: good), stdio files with 1.
      bool counted = (m != Medium::Stream && m != Medium::Stdio);
      EXPECT_EQ(counted ? (long long)t.StreamedLength() : 1, rc);
      auto back = t;
      back.Clear();
      back[Ipv4Prefix(std::string("1.2.3.0/24"))];  // replaced by the read
      long long rrc = ReadResult(m, bytes, back);
      EXPECT_EQ(counted ? (long long)bytes.size() : 1, rrc);
      EXPECT_TRUE(back == t);
    }
  };
  check(u);
  check(s);
  check(l);
}

//  The first 400 lines of a real prefix-to-AS file, as AS numbers and as
//  origin texts, survive a round trip on every medium.
TEST(RoutesPersistence, RealTableRoundTrips)
{
  std::ifstream in(VEK_REALDATA_DIR
                   "/pfx2as/RouteViewIPv4-2020-02.head400.pfx2as");
  ASSERT_TRUE(in.good());
  UintTable   u;
  StrTable    s;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream is(line);
    std::string        addr, origin;
    int                len = -1;
    ASSERT_TRUE(bool(is >> addr >> len >> origin));
    Ipv4Prefix p(Ipv4Address(addr), (uint8_t)len);
    u[p] = (unsigned int)std::stoul(origin);
    s[p] = origin;
  }
  ASSERT_GT(u.Size(), 300u);
  VekTest::ExpectRoundTrip(VekTest::MemberOps<UintTable>(), u, "");
  VekTest::ExpectRoundTrip(VekTest::MemberOps<StrTable>(), s, "");
}

TEST(RoutesPersistence, ReadingTheEmptyFormEmptiesAFilledTable)
{
  std::string empty = VekTest::Unhex(TableHex({}));
  for (Medium m : AllMedia) {
    SCOPED_TRACE(MediumName(m));
    UintTable t = Sample();
    ASSERT_TRUE(Succeeded(m, ReadResult(m, empty, t)));
    EXPECT_TRUE(t.Empty());
    ExpectUsable33Maps(t);
  }
}

TEST(RoutesPersistence, MapCountOtherThan33IsRefused)
{
  const std::string withEntry = "00 00 00 01 0A 00 00 00 00 00 02 BD";
  std::vector<std::pair<std::string, std::string>> forms;
  for (int maps : {0, 1, 32, 34}) {
    std::map<int, std::string> blocks;
    if (maps > 8) {
      blocks[8] = withEntry;
    }
    forms.emplace_back(std::to_string(maps) + " maps",
                       VekTest::Unhex(TableHex(blocks, maps)));
  }
  //  The count of 33 in the wrong byte order.
  forms.emplace_back(
    "little-endian count",
    VekTest::Unhex("21 00 00 00" + TableHex({{8, withEntry}}).substr(11)));

  for (const auto & form : forms) {
    for (Medium m : AllMedia) {
      SCOPED_TRACE(std::string(MediumName(m)) + ", " + form.first);
      UintTable t = Sample();
      EXPECT_FALSE(Succeeded(m, ReadResult(m, form.second, t)));
      EXPECT_TRUE(t.Empty());
      ExpectUsable33Maps(t);
    }
  }
}

TEST(RoutesPersistence, DuplicateKeyKeepsTheFirstValue)
{
  //  Map 8 holds 10.0.0.0 twice: first 701, then 702.
  const std::string bytes = VekTest::Unhex(TableHex(
    {{8, "00 00 00 02 0A 00 00 00 00 00 02 BD 0A 00 00 00 00 00 02 BE"}}));
  for (Medium m : AllMedia) {
    SCOPED_TRACE(MediumName(m));
    UintTable t;
    long long rc = ReadResult(m, bytes, t);
    ASSERT_TRUE(Succeeded(m, rc));
    if (m == Medium::Descriptor || m == Medium::GZip || m == Medium::BZip2) {
      EXPECT_EQ((long long)bytes.size(), rc);  // both entries counted
    }
    EXPECT_EQ(1u, t.Size());
    EXPECT_EQ(701u, t[Ipv4Prefix(std::string("10.0.0.0/8"))]);
  }
}

//  Every cut of a valid form fails on every medium; the table keeps its 33
//  maps, holding only maps that were read in full.
TEST(RoutesPersistence, TruncatedFormsFailAndKeep33Maps)
{
  UintTable full;
  full[Ipv4Prefix(std::string("10.0.0.0/8"))] = 701;
  full[Ipv4Prefix(std::string("10.1.0.0/16"))] = 702;
  full[Ipv4Prefix(std::string("192.0.2.0/24"))] = 703;
  std::string bytes;
  ASSERT_EQ(1, WriteResult(Medium::Stream, full, bytes));

  for (Medium m : AllMedia) {
    for (size_t k = 0; k < bytes.size(); ++k) {
      SCOPED_TRACE(std::string(MediumName(m)) + ", cut at " +
                   std::to_string(k));
      UintTable t = Sample();
      EXPECT_FALSE(Succeeded(m, ReadResult(m, bytes.substr(0, k), t)));
      ASSERT_EQ(33u, t._hashMaps.size());
      //  Whatever remains is a subset of the written table, map by map.
      for (int len = 0; len <= 32; ++len) {
        for (const auto & e : t._hashMaps[len]) {
          auto it = full._hashMaps[len].find(e.first);
          ASSERT_NE(full._hashMaps[len].end(), it) << "map " << len;
          EXPECT_EQ(it->second, e.second);
        }
        //  A map is either complete or empty.
        EXPECT_TRUE(t._hashMaps[len].empty() ||
                    t._hashMaps[len].size() == full._hashMaps[len].size())
          << "map " << len;
      }
      ExpectUsable33Maps(t);
    }
  }
}

TEST(RoutesPersistence, FailedReadKeepsCompletedMapsOnly)
{
  //  Map 8 complete, map 16 promises two entries and brings one.
  std::string head = VekTest::Unhex("00 00 00 21");
  for (int i = 0; i < 8; ++i) {
    head += VekTest::Unhex("00 00 00 00");
  }
  head += VekTest::Unhex("00 00 00 01 0A 00 00 00 00 00 02 BD");  // map 8
  for (int i = 9; i < 16; ++i) {
    head += VekTest::Unhex("00 00 00 00");
  }
  head += VekTest::Unhex("00 00 00 02 0A 01 00 00 00 00 02 BE");  // map 16
  for (Medium m : AllMedia) {
    SCOPED_TRACE(MediumName(m));
    UintTable t = Sample();
    EXPECT_FALSE(Succeeded(m, ReadResult(m, head, t)));
    ASSERT_EQ(33u, t._hashMaps.size());
    EXPECT_EQ(1u, t.Size());
    EXPECT_EQ(701u, t._hashMaps[8].begin()->second);
    EXPECT_TRUE(t._hashMaps[16].empty());
  }
}

//  A table read from a pipe that delivers one byte per read() call: every
//  count, key and value is assembled from pieces, and the table equals the
//  one written.
TEST(RoutesPersistence, ReadsOverAPipeFedOneByteAtATime)
{
  auto check = [](const auto & written) {
    auto read = written;
    read.Clear();
    std::string bytes;
    ASSERT_TRUE(Succeeded(Medium::Descriptor,
                          WriteResult(Medium::Descriptor, written, bytes)));
    std::string rest;
    EXPECT_EQ((long long)written.StreamedLength(),
              VekTest::TrickleRead(VekTest::Hex(bytes), read, rest));
    EXPECT_EQ("", rest);
    EXPECT_TRUE(read == written);
  };
  check(Sample());
  check(StrSample());
}

TEST(RoutesPersistence, UnusableHandles)
{
  UintTable          t = Sample();
  std::ostringstream os;
  os.setstate(std::ios_base::failbit);
  EXPECT_EQ(&os, &t.Write(os));
  EXPECT_TRUE(os.str().empty());
  EXPECT_EQ(-1, t.Write(-1));
  EXPECT_EQ(-1, t.Write((gzFile) nullptr));
  EXPECT_EQ(-1, t.BZWrite(nullptr));
  EXPECT_EQ(0u, t.Write((FILE *)nullptr));
  EXPECT_EQ(6u, t.Size());

  //  A read discards the entries even when the handle is unusable.
  std::istringstream is(VekTest::Unhex(TableHex({})));
  is.setstate(std::ios_base::failbit);
  t.Read(is);
  EXPECT_TRUE(is.fail());
  EXPECT_TRUE(t.Empty());
  t = Sample();
  EXPECT_EQ(-1, t.Read(-1));
  EXPECT_TRUE(t.Empty());
  t = Sample();
  EXPECT_EQ(-1, t.Read((gzFile) nullptr));
  EXPECT_TRUE(t.Empty());
  t = Sample();
  EXPECT_EQ(-1, t.BZRead(nullptr));
  EXPECT_TRUE(t.Empty());
  t = Sample();
  EXPECT_EQ(0u, t.Read((FILE *)nullptr));
  EXPECT_TRUE(t.Empty());
  ExpectUsable33Maps(t);
}

//  Only failbit and badbit stop a stream; a stale eofbit does not, and
//  it is still set afterwards.
TEST(RoutesPersistence, StreamWithOnlyEofbitIsWrittenAndRead)
{
  UintTable t;
  t[Ipv4Prefix(std::string("10.0.0.0/8"))] = 701;
  const std::string hex =
    TableHex({{8, "00 00 00 01 0A 00 00 00 00 00 02 BD"}});
  std::ostringstream os;
  os.setstate(std::ios_base::eofbit);
  t.Write(os);
  EXPECT_FALSE(os.fail());
  EXPECT_TRUE(os.eof());
  EXPECT_EQ(hex, VekTest::Hex(os.str()));

  std::istringstream is(VekTest::Unhex(hex));
  is.setstate(std::ios_base::eofbit);
  UintTable back;
  back.Read(is);
  EXPECT_FALSE(is.fail());
  EXPECT_TRUE(back == t);
}

//  Counts are trusted only as far as entries arrive: a damaged entry count
//  costs nothing up front.
TEST(RoutesPersistence, HugeEntryCountFailsAtTheEnd)
{
  const std::string bytes =
    VekTest::Unhex("00 00 00 21 FF FF FF FF 0A 00 00 00 00 00 02 BD");
  for (Medium m : AllMedia) {
    SCOPED_TRACE(MediumName(m));
    UintTable t = Sample();
    EXPECT_FALSE(Succeeded(m, ReadResult(m, bytes, t)));
    EXPECT_TRUE(t.Empty());
    ExpectUsable33Maps(t);
  }
}
