//===========================================================================
// test_coalesce.cc
//===========================================================================
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

#include <gtest/gtest.h>

#include "VekIpv4Address.h"
#include "VekIpv4Prefix.h"
#include "VekIpv4Routes.h"
#include "VekRoutesReference.h"

namespace {

  using Vek::Ipv4Address;
  using Vek::Ipv4Prefix;
  using Vek::Ipv4Routes;
  using VekTest::AddrHost;
  using VekTest::HostOf;
  using VekTest::NetmaskHost;

  // Prefix text and value pairs, in listing order.
  typedef std::vector<std::pair<std::string, std::string>> Entries;

  // Builds a table from the entries, where a later duplicate prefix overwrites an earlier one. It
  // then coalesces the table and returns its listing.
  Entries Coalesced(const Entries & in)
  {
    Ipv4Routes<std::string> t;
    for (const auto & e : in) {
      t[Ipv4Prefix(e.first)] = e.second;
    }
    t.Coalesce();
    return VekTest::Listing(t);
  }

  // Joins entries as prefix=value with trailing spaces, so two listings compare as one string and
  // print readably on failure.
  std::string Show(const Entries & v)
  {
    std::string s;
    for (const auto & e : v) {
      s += e.first + "=" + e.second + " ";
    }
    return s;
  }

  //  The two conditions a coalesced table satisfies: no pair of halves
  //  with equal values, and no entry of length 2 to 32 whose nearest
  //  containing entry of length 1 or more carries the same value.
  template <typename V>
  void ExpectCoalesced(const VekTest::RoutesProbe<V> & t)
  {
    // One hash map for each prefix length from 0 to 32.
    ASSERT_EQ(33u, t._hashMaps.size());
    for (int len = 1; len <= 32; ++len) {
      for (const auto & e : t._hashMaps[len]) {
        uint32_t net = HostOf(e.first);
        uint32_t bit = 1u << (32 - len);
        if (! (net & bit)) {
          auto sib = t._hashMaps[len].find(AddrHost(net | bit));
          EXPECT_FALSE(sib != t._hashMaps[len].end() && sib->second == e.second)
            << "equal halves left at " << AddrHost(net) << "/" << len;
        }
        // Walks shorter lengths down to 1 and stops at the first containing entry, because only
        // the nearest cover answers for this prefix. /0 is never checked as a cover.
        for (int l = len - 1; l >= 1 && len >= 2; --l) {
          auto c = t._hashMaps[l].find(AddrHost(net & NetmaskHost(l)));
          if (c != t._hashMaps[l].end()) {
            EXPECT_FALSE(c->second == e.second)
              << AddrHost(net) << "/" << len << " left under an equal "
              << AddrHost(net & NetmaskHost(l)) << "/" << l;
            break;
          }
        }
      }
    }
  }

}  // namespace

TEST(Coalesce, WorkedExamples)
{
  struct Case
  {
    const char * name;
    Entries      in;
    Entries      out;
  };
  const Case cases[] = {
    {"two halves",
     {{"10.0.0.0/24", "701"}, {"10.0.1.0/24", "701"}},
     {{"10.0.0.0/23", "701"}}},
    {"four quarters cascade",
     {{"192.0.2.0/26", "701"},
      {"192.0.2.64/26", "701"},
      {"192.0.2.128/26", "701"},
      {"192.0.2.192/26", "701"}},
     {{"192.0.2.0/24", "701"}}},
    {"merged parent merges again",
     {{"10.0.0.0/24", "A"}, {"10.0.1.0/24", "A"}, {"10.0.2.0/23", "A"}},
     {{"10.0.0.0/22", "A"}}},
    {"different values",
     {{"10.0.0.0/24", "A"}, {"10.0.1.0/24", "B"}},
     {{"10.0.0.0/24", "A"}, {"10.0.1.0/24", "B"}}},
    {"adjacent but not halves of one parent",
     {{"10.0.1.0/24", "A"}, {"10.0.2.0/24", "A"}},
     {{"10.0.1.0/24", "A"}, {"10.0.2.0/24", "A"}}},
    {"merge overwrites the parent",
     {{"10.0.0.0/23", "B"}, {"10.0.0.0/24", "A"}, {"10.0.1.0/24", "A"}},
     {{"10.0.0.0/23", "A"}}},
    {"equality is exact",
     {{"10.0.0.0/24", "A"}, {"10.0.1.0/24", "a"}},
     {{"10.0.0.0/24", "A"}, {"10.0.1.0/24", "a"}}},
    {"covered specific",
     {{"10.0.0.0/8", "A"}, {"10.1.0.0/16", "A"}},
     {{"10.0.0.0/8", "A"}}},
    {"covered chain",
     {{"10.0.0.0/8", "A"}, {"10.1.0.0/16", "A"}, {"10.1.2.0/24", "A"}},
     {{"10.0.0.0/8", "A"}}},
    //  The nearest cover decides: the /24 keeps 10.1.2.x answering A.
    {"nearer cover with another value protects",
     {{"10.0.0.0/8", "A"}, {"10.1.0.0/16", "B"}, {"10.1.2.0/24", "A"}},
     {{"10.0.0.0/8", "A"}, {"10.1.0.0/16", "B"}, {"10.1.2.0/24", "A"}}},
    {"removal re-parents a nested entry",
     {{"10.0.0.0/8", "A"},
      {"10.1.0.0/16", "B"},
      {"10.1.2.0/24", "B"},
      {"10.1.2.128/25", "A"}},
     {{"10.0.0.0/8", "A"}, {"10.1.0.0/16", "B"}, {"10.1.2.128/25", "A"}}},
    {"/0 is no cover",
     {{"0.0.0.0/0", "A"}, {"10.0.0.0/8", "A"}},
     {{"0.0.0.0/0", "A"}, {"10.0.0.0/8", "A"}}},
    {"/1 is a cover",
     {{"0.0.0.0/1", "A"}, {"10.0.0.0/8", "A"}},
     {{"0.0.0.0/1", "A"}}},
    {"/1 under /0 stays",
     {{"0.0.0.0/0", "A"}, {"0.0.0.0/1", "A"}},
     {{"0.0.0.0/0", "A"}, {"0.0.0.0/1", "A"}}},
    {"halves of the whole space",
     {{"0.0.0.0/1", "A"}, {"128.0.0.0/1", "A"}},
     {{"0.0.0.0/0", "A"}}},
    {"halves of the whole space over another default",
     {{"0.0.0.0/0", "B"}, {"0.0.0.0/1", "A"}, {"128.0.0.0/1", "A"}},
     {{"0.0.0.0/0", "A"}}},
    {"last /24 alone",
     {{"255.255.255.0/24", "A"}},
     {{"255.255.255.0/24", "A"}}},
    {"last /32 alone",
     {{"255.255.255.255/32", "A"}},
     {{"255.255.255.255/32", "A"}}},
    {"upper /1 alone", {{"128.0.0.0/1", "A"}}, {{"128.0.0.0/1", "A"}}},
    {"last two /32",
     {{"255.255.255.254/32", "A"}, {"255.255.255.255/32", "A"}},
     {{"255.255.255.254/31", "A"}}},
    {"first two /32",
     {{"0.0.0.0/32", "A"}, {"0.0.0.1/32", "A"}},
     {{"0.0.0.0/31", "A"}}},
    {"empty", {}, {}},
    {"distinct and disjoint",
     {{"10.0.0.0/8", "A"},
      {"11.0.0.0/16", "B"},
      {"192.0.2.0/24", "C"},
      {"203.0.113.7/32", "D"}},
     {{"10.0.0.0/8", "A"},
      {"11.0.0.0/16", "B"},
      {"192.0.2.0/24", "C"},
      {"203.0.113.7/32", "D"}}},
  };
  for (const Case & c : cases) {
    // Comparing the joined strings shows both whole listings on a mismatch, labelled with the case
    // name.
    EXPECT_EQ(Show(c.out), Show(Coalesced(c.in))) << c.name;
  }
}

// Coalescing must keep all 33 maps at a max load factor of 0.08. The two /1 halves merge into /0,
// and the /16 stays because /0 is not a cover.
TEST(Coalesce, KeepsMapsAndLoadFactor)
{
  VekTest::RoutesProbe<std::string> t;
  t[Ipv4Prefix(std::string("0.0.0.0/1"))] = "A";
  t[Ipv4Prefix(std::string("128.0.0.0/1"))] = "A";
  t[Ipv4Prefix(std::string("10.1.0.0/16"))] = "A";
  t.Coalesce();
  ASSERT_EQ(33u, t._hashMaps.size());
  for (const auto & hm : t._hashMaps) {
    EXPECT_FLOAT_EQ(0.08f, hm.max_load_factor());
  }
  EXPECT_EQ(2u, t.Size());  // 0.0.0.0/0 and the /16 (no /0 cover)
}

//  Random tables nested densely inside a small window, with values from a
//  small set so that merges and covers are frequent.  Coalescing must not
//  change the answer for any address (checked against a scan of the
//  original entries), must leave a coalesced table, and must be idempotent.
TEST(Coalesce, PreservesEveryLookupOnRandomTables)
{
  // The fixed seed makes every run build the same tables.
  std::mt19937   rng(1107);
  const uint32_t base = 0x0A000000u;  // 10.0.0.0
  const uint32_t window = 2048;
  size_t         before = 0, after = 0;
  for (int round = 0; round < 60; ++round) {
    VekTest::Reference<unsigned int> ref;
    // Each round has 1 to 3000 entries drawing from 1 to 3 distinct values.
    int                              entries = 1 + (int)(rng() % 3000);
    unsigned int                     values = 1 + rng() % 3;
    for (int i = 0; i < entries; ++i) {
      uint32_t host = base + rng() % window;
      int      len;
      // One draw in sixteen gives a length of 0 to 20 and one gives 21 to 23; the rest give 24 to
      // 32. Long prefixes dominate, with a few short covers nesting them.
      switch (rng() % 16) {
      case 0: len = (int)(rng() % 21); break;  // short covers, /0 included
      case 1: len = 21 + (int)(rng() % 3); break;
      default: len = 24 + (int)(rng() % 9); break;
      }
      ref.Set(host, len, rng() % values);
    }
    VekTest::RoutesProbe<unsigned int> t;
    ref.Fill(t);
    before += t.Size();
    t.Coalesce();
    after += t.Size();

    // Covers the whole window plus four addresses on each side, so coverage just outside it is
    // checked as well.
    for (uint32_t host = base - 4; host < base + window + 4; ++host) {
      VekTest::Match<unsigned int> want = ref.Longest(host);
      VekTest::Match<unsigned int> got = VekTest::TableLongest(t, host);
      ASSERT_EQ(want.found, got.found)
        << "round " << round << " address " << AddrHost(host);
      if (want.found) {
        ASSERT_EQ(want.value, got.value)
          << "round " << round << " address " << AddrHost(host);
        //  The answering prefix may only have grown.
        ASSERT_LE(got.len, want.len);
      }
    }
    ExpectCoalesced(t);

    // Coalescing an already coalesced table must change nothing.
    VekTest::RoutesProbe<unsigned int> again(t);
    again.Coalesce();
    ASSERT_TRUE(again == t) << "round " << round;
  }
  //  The random tables do shrink: the test exercises real merging.
  EXPECT_LT(after * 2, before);
}

//  A real full prefix-to-AS table: coalescing keeps the origin text of
//  every address at the edges and middle of every original prefix.
TEST(Coalesce, RealTablePreservesOrigins)
{
  // Each line of the file holds an address, a length and an origin text; the directory comes from
  // the VEK_REALDATA_DIR macro.
  gzFile gz =
    gzopen(VEK_REALDATA_DIR "/pfx2as/RouteViewIPv4-2020-02.pfx2as.gz", "rb");
  ASSERT_NE(nullptr, gz);
  VekTest::RoutesProbe<std::string>     t;
  std::vector<std::pair<uint32_t, int>> prefixes;
  char                                  line[1024];
  while (gzgets(gz, line, sizeof(line))) {
    char addr[64], origin[900];
    int  len;
    // Lines that do not parse, or whose length is outside 0 to 32, are skipped.
    if (sscanf(line, "%63s %d %899s", addr, &len, origin) != 3 || len < 0 ||
        len > 32) {
      continue;
    }
    Ipv4Prefix p(Ipv4Address(std::string(addr)), (uint8_t)len);
    t[p] = origin;
    prefixes.emplace_back(HostOf(p.Network()), len);
  }
  gzclose(gz);
  // Fixing the count of accepted lines pins the input, so a parsing change cannot shrink the test
  // unnoticed.
  ASSERT_EQ(845161u, prefixes.size());

  Ipv4Routes<std::string> original(t);
  t.Coalesce();
  EXPECT_LT(t.Size(), original.Size());
  ExpectCoalesced(t);

  std::pair<Ipv4Prefix, std::string> want, got;
  for (const auto & p : prefixes) {
    uint32_t first = p.first;
    uint32_t last = first | ~NetmaskHost(p.second);
    for (uint32_t host : {first, last, first + (last - first) / 2}) {
      Ipv4Address a = AddrHost(host);
      // Both tables must find a match at each probed address and agree on its origin text.
      ASSERT_TRUE(original.FindLongest(a, want));
      ASSERT_TRUE(t.FindLongest(a, got)) << a;
      ASSERT_EQ(want.second, got.second) << a;
    }
  }
}
