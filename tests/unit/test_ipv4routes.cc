//===========================================================================
// test_ipv4routes.cc
//===========================================================================
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "VekIpv4Address.h"
#include "VekIpv4Prefix.h"
#include "VekIpv4Routes.h"
#include "VekRoutesReference.h"

//  Counting allocator, so that a test can see whether a lookup allocates.
//  Both operators are replaced, so malloc and free do pair up.
#if defined(__GNUC__) && ! defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
namespace {
  // Counting is gated so that only the stretch a test opens is counted; relaxed ordering is enough
  // because only the total matters.
  std::atomic<bool> g_countAllocs{false};
  std::atomic<long> g_allocs{0};
}  // namespace

// Every global new goes through here and is counted while the gate is open; a zero-size request
// asks malloc for 1 byte, because malloc(0) may return null, which would throw bad_alloc.
void * operator new(std::size_t n)
{
  if (g_countAllocs.load(std::memory_order_relaxed)) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
  }
  if (void * p = std::malloc(n ? n : 1)) {
    return p;
  }
  throw std::bad_alloc();
}
// Both the unsized and the sized delete free the block, pairing with the malloc in new.
void operator delete(void * p) noexcept
{
  std::free(p);
}
void operator delete(void * p, std::size_t) noexcept
{
  std::free(p);
}

namespace {

  using Vek::Ipv4Address;
  using Vek::Ipv4Prefix;
  using Vek::Ipv4Routes;
  using VekTest::AddrHost;
  using VekTest::HostOf;

  // The (prefix, value) pair that FindLongest fills on a hit.
  typedef std::pair<Ipv4Prefix, std::string> StrMatch;

}  // namespace

// The hash of an address must be its Raw() value converted to size_t.
TEST(OurIpv4AddressHash, IsTheRawValue)
{
  Vek::OurIpv4AddressHash h;
  for (const char * text :
       {"0.0.0.0", "10.0.0.0", "10.1.2.3", "192.0.2.1", "255.255.255.255"}) {
    Ipv4Address a{std::string(text)};
    EXPECT_EQ((size_t)a.Raw(), h(a)) << text;
  }
  // Checked when compiling: calling the hash must be noexcept.
  static_assert(noexcept(h(std::declval<const Ipv4Address &>())),
                "hash must be noexcept");
}

// RoutesProbe exposes _hashMaps: one map per mask length from 0 to 32, that is 33, each with a
// maximum load factor of 0.08.
TEST(Ipv4Routes, NewTableHas33MapsAtLowLoadFactor)
{
  VekTest::RoutesProbe<std::string> t;
  ASSERT_EQ(33u, t._hashMaps.size());
  for (const auto & hm : t._hashMaps) {
    EXPECT_TRUE(hm.empty());
    EXPECT_FLOAT_EQ(0.08f, hm.max_load_factor());
  }
  EXPECT_TRUE(t.Empty());
  EXPECT_EQ(0u, t.Size());
}

// On a miss FindLongest returns false and leaves m untouched; SortByKey empties a vector that was
// handed in with elements when the table has no entries.
TEST(Ipv4Routes, EmptyTableMissesAndLeavesMatchAlone)
{
  Ipv4Routes<std::string> t;
  StrMatch                m(Ipv4Prefix(std::string("192.0.2.0/24")), "keep");
  for (const char * text : {"0.0.0.0", "255.255.255.255"}) {
    EXPECT_FALSE(t.FindLongest(Ipv4Address(std::string(text)), m));
    EXPECT_EQ("192.0.2.0/24", m.first.ToString());
    EXPECT_EQ("keep", m.second);
  }
  std::vector<StrMatch> v(3);
  t.SortByKey(v, true);
  EXPECT_TRUE(v.empty());
  v.resize(2);
  t.SortByKey(v, false);
  EXPECT_TRUE(v.empty());
}

TEST(Ipv4Routes, IndexingMasksAndInsertsValueInitialized)
{
  VekTest::RoutesProbe<unsigned int> t;
  t[Ipv4Prefix(std::string("10.1.2.3/8"))] = 701;
  EXPECT_EQ(701u, t[Ipv4Prefix(std::string("10.0.0.0/8"))]);
  EXPECT_EQ(1u, t.Size());
  ASSERT_EQ(1u, t._hashMaps[8].size());
  EXPECT_EQ(Ipv4Address(std::string("10.0.0.0")),
            t._hashMaps[8].begin()->first);

  //  Reading an absent prefix inserts it with a zero value.
  Ipv4Routes<unsigned int> u;
  EXPECT_EQ(0u, u[Ipv4Prefix(std::string("192.0.2.0/24"))]);
  EXPECT_FALSE(u.Empty());
  Ipv4Routes<std::vector<std::string>> w;
  EXPECT_TRUE(w[Ipv4Prefix(std::string("0.0.0.0/0"))].empty());
  EXPECT_FALSE(w.Empty());
}

TEST(Ipv4Routes, LongestMatch)
{
  Ipv4Routes<std::string> t;
  t[Ipv4Prefix(std::string("10.0.0.0/8"))] = "A";
  t[Ipv4Prefix(std::string("10.1.0.0/16"))] = "B";
  t[Ipv4Prefix(std::string("10.1.2.3/32"))] = "H";

  struct Case
  {
    const char * addr;
    bool         found;
    const char * prefix;
    const char * value;
  };
  const Case withoutDefault[] = {
    {"10.1.2.3", true, "10.1.2.3/32", "H"},
    {"10.1.2.4", true, "10.1.0.0/16", "B"},
    {"10.1.255.255", true, "10.1.0.0/16", "B"},
    {"10.2.3.4", true, "10.0.0.0/8", "A"},
    {"10.0.0.0", true, "10.0.0.0/8", "A"},
    {"10.255.255.255", true, "10.0.0.0/8", "A"},
    {"9.255.255.255", false, "", ""},
    {"11.0.0.0", false, "", ""},
    {"192.0.2.1", false, "", ""},
  };
  // m starts with a value that no case expects, so a miss that writes to m shows up.
  for (const Case & c : withoutDefault) {
    StrMatch m(Ipv4Prefix(std::string("1.2.3.0/24")), "old");
    ASSERT_EQ(c.found, t.FindLongest(Ipv4Address(std::string(c.addr)), m))
      << c.addr;
    if (c.found) {
      EXPECT_EQ(c.prefix, m.first.ToString()) << c.addr;
      EXPECT_EQ(c.value, m.second) << c.addr;
    }
    else {
      EXPECT_EQ("1.2.3.0/24", m.first.ToString()) << c.addr;
      EXPECT_EQ("old", m.second) << c.addr;
    }
  }

  //  A default route answers every address that nothing longer matches.
  t[Ipv4Prefix(std::string("0.0.0.0/0"))] = "Z";
  for (const char * addr : {"192.0.2.1", "0.0.0.0", "255.255.255.255",
                            "9.255.255.255", "11.0.0.0"}) {
    StrMatch m;
    ASSERT_TRUE(t.FindLongest(Ipv4Address(std::string(addr)), m)) << addr;
    EXPECT_EQ("0.0.0.0/0", m.first.ToString()) << addr;
    EXPECT_EQ("Z", m.second) << addr;
  }
  // With the default route in place a longer match still wins.
  StrMatch m;
  ASSERT_TRUE(t.FindLongest(Ipv4Address(std::string("10.1.2.4")), m));
  EXPECT_EQ("10.1.0.0/16", m.first.ToString());
}

// Host routes at both ends of the space must be found, and their immediate neighbours must miss.
TEST(Ipv4Routes, HostRoutesAtBothEnds)
{
  Ipv4Routes<unsigned int> t;
  t[Ipv4Prefix(std::string("0.0.0.0/32"))] = 1;
  t[Ipv4Prefix(std::string("255.255.255.255/32"))] = 2;
  std::pair<Ipv4Prefix, unsigned int> m;
  ASSERT_TRUE(t.FindLongest(Ipv4Address(std::string("0.0.0.0")), m));
  EXPECT_EQ("0.0.0.0/32", m.first.ToString());
  EXPECT_EQ(1u, m.second);
  ASSERT_TRUE(t.FindLongest(Ipv4Address(std::string("255.255.255.255")), m));
  EXPECT_EQ("255.255.255.255/32", m.first.ToString());
  EXPECT_EQ(2u, m.second);
  EXPECT_FALSE(t.FindLongest(Ipv4Address(std::string("0.0.0.1")), m));
  EXPECT_FALSE(t.FindLongest(Ipv4Address(std::string("255.255.255.254")), m));
}

TEST(Ipv4Routes, SameNetworkDifferentLengthsAreDistinct)
{
  Ipv4Routes<std::string> t;
  t[Ipv4Prefix(std::string("10.1.0.0/16"))] = "c";
  t[Ipv4Prefix(std::string("11.0.0.0/8"))] = "e";
  t[Ipv4Prefix(std::string("10.0.0.0/16"))] = "b";
  t[Ipv4Prefix(std::string("9.255.0.0/16"))] = "z";
  t[Ipv4Prefix(std::string("10.0.0.0/8"))] = "a";
  EXPECT_EQ(5u, t.Size());

  // v starts with 7 elements; SortByKey replaces them, leaving exactly the 5 entries.
  std::vector<StrMatch> v(7);
  t.SortByKey(v, true);
  std::vector<std::string> got;
  for (const auto & e : v) {
    got.push_back(e.first.ToString() + "=" + e.second);
  }
  // Ascending order is network first, then length, as in the prefix order.
  const std::vector<std::string> ascending = {"9.255.0.0/16=z", "10.0.0.0/8=a",
                                              "10.0.0.0/16=b", "10.1.0.0/16=c",
                                              "11.0.0.0/8=e"};
  EXPECT_EQ(ascending, got);

  t.SortByKey(v, false);
  got.clear();
  for (const auto & e : v) {
    got.push_back(e.first.ToString() + "=" + e.second);
  }
  EXPECT_EQ(std::vector<std::string>(ascending.rbegin(), ascending.rend()),
            got);
}

// Clear removes entries but keeps all 33 maps with their load factor, and the table takes new
// entries afterwards.
TEST(Ipv4Routes, ClearKeepsMapsAndAcceptsNewEntries)
{
  VekTest::RoutesProbe<std::string> t;
  for (int i = 0; i < 200; ++i) {
    t[Ipv4Prefix(AddrHost(0x0A000000u + (i << 8)), 24)] = "x";
  }
  t[Ipv4Prefix(std::string("0.0.0.0/0"))] = "d";
  ASSERT_FALSE(t.Empty());
  t.Clear();
  EXPECT_TRUE(t.Empty());
  ASSERT_EQ(33u, t._hashMaps.size());
  for (const auto & hm : t._hashMaps) {
    EXPECT_FLOAT_EQ(0.08f, hm.max_load_factor());
  }
  StrMatch m;
  EXPECT_FALSE(t.FindLongest(Ipv4Address(std::string("10.0.5.1")), m));
  EXPECT_FALSE(t.FindLongest(Ipv4Address(std::string("192.0.2.1")), m));
  t[Ipv4Prefix(std::string("10.0.5.0/24"))] = "y";
  ASSERT_TRUE(t.FindLongest(Ipv4Address(std::string("10.0.5.1")), m));
  EXPECT_EQ("y", m.second);
  EXPECT_EQ(1u, t.Size());
}

TEST(Ipv4Routes, LoadFactorHoldsWhileGrowing)
{
  VekTest::RoutesProbe<unsigned int> t;
  for (uint32_t i = 0; i < 5000; ++i) {
    t[Ipv4Prefix(AddrHost(0x0A000000u + (i << 8)), 24)] = i;
  }
  const auto & hm = t._hashMaps[24];
  EXPECT_EQ(5000u, hm.size());
  // A load factor of at most 0.08 with 5000 entries means at least 62500 buckets, so the maps must
  // keep the limit while they rehash.
  EXPECT_LE(hm.load_factor(), 0.08f);
}

// Equality compares prefixes and values: a changed value or an extra entry makes the tables
// differ.
TEST(Ipv4Routes, CopiesAreIndependentAndCompareEqual)
{
  Ipv4Routes<std::string> a;
  a[Ipv4Prefix(std::string("10.0.0.0/8"))] = "A";
  a[Ipv4Prefix(std::string("10.0.0.0/16"))] = "B";
  Ipv4Routes<std::string> b(a);
  EXPECT_TRUE(a == b);
  b[Ipv4Prefix(std::string("10.0.0.0/16"))] = "C";
  EXPECT_TRUE(a != b);
  EXPECT_EQ("B", a[Ipv4Prefix(std::string("10.0.0.0/16"))]);
  b[Ipv4Prefix(std::string("10.0.0.0/16"))] = "B";
  EXPECT_TRUE(a == b);
  b[Ipv4Prefix(std::string("10.0.0.0/24"))] = "B";
  EXPECT_FALSE(a == b);
}

//  Random tables, nested densely inside a small window so that most
//  addresses have several containing prefixes: FindLongest must agree with
//  a scan over every entry for every address of the window and its edges.
TEST(Ipv4Routes, LongestMatchAgreesWithBruteForce)
{
  // A fixed seed makes the 40 rounds the same on every run.
  std::mt19937   rng(20200220);
  const uint32_t base = 0xC0A80000u;  // 192.168.0.0
  const uint32_t window = 1024;
  for (int round = 0; round < 40; ++round) {
    VekTest::Reference<unsigned int> ref;
    int                              entries = 1 + (int)(rng() % 300);
    for (int i = 0; i < entries; ++i) {
      uint32_t host = base + rng() % window;
      int      len;
      // One draw in ten takes a length from 0 to 21, a block larger than the 1024-address window,
      // which is a /22; the rest take 22 to 32, so they lie inside it.
      switch (rng() % 10) {
      case 0: len = (int)(rng() % 22); break;  // short covers, /0 included
      default: len = 22 + (int)(rng() % 11); break;
      }
      ref.Set(host, len, rng() % 4);
    }
    Ipv4Routes<unsigned int> t;
    ref.Fill(t);
    // Draws may repeat a prefix, so the size is checked against the reference's distinct entries
    // and not against the number of draws.
    ASSERT_EQ(ref.Entries().size(), t.Size());

    std::vector<uint32_t> probes;
    // Every address of the window is probed, plus two on each side to cover its edges.
    for (uint32_t a = base - 2; a < base + window + 2; ++a) {
      probes.push_back(a);
    }
    // Both ends of the space and the two addresses around the top-bit boundary.
    for (uint32_t a : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
      probes.push_back(a);
    }
    for (uint32_t host : probes) {
      ASSERT_EQ(ref.Longest(host), VekTest::TableLongest(t, host))
        << "round " << round << " address " << AddrHost(host);
    }

    //  SortByKey lists exactly the entries, strictly ascending.
    std::vector<std::pair<Ipv4Prefix, unsigned int>> sorted;
    t.SortByKey(sorted, true);
    ASSERT_EQ(ref.Entries().size(), sorted.size());
    for (size_t i = 0; i < sorted.size(); ++i) {
      if (i) {
        EXPECT_TRUE(sorted[i - 1].first < sorted[i].first);
      }
      // Reference keys are pairs of mask length and host-order network.
      auto key = std::make_pair((int)sorted[i].first.MaskLength(),
                                HostOf(sorted[i].first.Network()));
      auto it = ref.Entries().find(key);
      ASSERT_NE(ref.Entries().end(), it);
      EXPECT_EQ(it->second, sorted[i].second);
    }
  }
}

//  The first 400 lines of a real prefix-to-AS file: lookups of the first,
//  last and middle address of every prefix agree with a full scan.
TEST(Ipv4Routes, RealTableExcerptAgreesWithBruteForce)
{
  std::ifstream in(VEK_REALDATA_DIR
                   "/pfx2as/RouteViewIPv4-2020-02.head400.pfx2as");
  ASSERT_TRUE(in.good());
  VekTest::Reference<std::string> ref;
  Ipv4Routes<std::string>         t;
  std::string                     line;
  int                             lines = 0;
  while (std::getline(in, line)) {
    std::istringstream is(line);
    std::string        addr, origin;
    int                len = -1;
    // Each line holds an address, a mask length and an origin text separated by blanks.
    ASSERT_TRUE(bool(is >> addr >> len >> origin)) << line;
    ++lines;
    uint32_t host = HostOf(Ipv4Address(addr));
    ref.Set(host, len, origin);
    t[Ipv4Prefix(Ipv4Address(addr), (uint8_t)len)] = origin;
  }
  ASSERT_EQ(400, lines);
  EXPECT_EQ(ref.Entries().size(), t.Size());
  for (const auto & e : ref.Entries()) {
    uint32_t first = e.first.second;
    // The last address is the network with every host bit set.
    uint32_t last = first | ~VekTest::NetmaskHost(e.first.first);
    for (uint32_t host :
         {first, last, first + (last - first) / 2, first - 1, last + 1}) {
      ASSERT_EQ(ref.Longest(host), VekTest::TableLongest(t, host))
        << AddrHost(host);
    }
  }
}

TEST(Ipv4Routes, FindLongestDoesNotAllocate)
{
  Ipv4Routes<unsigned int> t;
  t[Ipv4Prefix(std::string("10.0.0.0/8"))] = 1;
  t[Ipv4Prefix(std::string("10.1.0.0/16"))] = 2;
  t[Ipv4Prefix(std::string("10.1.2.0/24"))] = 3;
  t[Ipv4Prefix(std::string("0.0.0.0/0"))] = 4;
  const Ipv4Address addrs[] = {Ipv4Address(std::string("10.1.2.3")),
                               Ipv4Address(std::string("10.1.3.3")),
                               Ipv4Address(std::string("10.2.3.4")),
                               Ipv4Address(std::string("192.0.2.1"))};
  std::pair<Ipv4Prefix, unsigned int> m;
  unsigned int                        sum = 0;
  // The counter is reset and the gate opened only around the lookups, so building the table and
  // the addresses is not counted.
  g_allocs = 0;
  g_countAllocs = true;
  for (int i = 0; i < 100; ++i) {
    for (const auto & a : addrs) {
      if (t.FindLongest(a, m)) {
        sum += m.second;
      }
    }
  }
  g_countAllocs = false;
  EXPECT_EQ(0, g_allocs.load());
  EXPECT_EQ(100u * (3 + 2 + 1 + 4), sum);
}
