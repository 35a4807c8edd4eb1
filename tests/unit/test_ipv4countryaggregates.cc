//===========================================================================
// test_ipv4countryaggregates.cc
//===========================================================================
//  Country database: aggregation passes, prefix list coalescing and the
//  country listings (JSON and by country).

#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "VekIpv4CountryAggregates.h"
#include "VekIpv4Address.h"
#include "VekIpv4CountryDb.h"
#include "VekIpv4Prefix.h"
#include "VekLogCapture.h"
#include "VekStreamIO.h"
#include "VekSysLogger.h"
#include "VekTimeValue64.h"

namespace {

  using Vek::Ipv4Address;
  using Vek::Ipv4CountryDb;
  using Vek::Ipv4Prefix;
  using Vek::TimeValue64;
  using VekTest::LogCapture;

  // Value holds a code, a lastChanged and a lastUpdated time. Listing is the sorted form that
  // SortByKey fills.
  typedef Vek::Ipv4CountryDbValue                   Value;
  typedef std::vector<std::pair<Ipv4Prefix, Value>> Listing;
  typedef std::vector<Ipv4Prefix>                   Prefixes;

  Ipv4Prefix P(const std::string & text)
  {
    return Ipv4Prefix(text);
  }
  Ipv4Address AddrHost(uint32_t h)
  {
    return Ipv4Address(htonl(h));
  }
  // HostOf gives the network as a host-order integer, which the literal reference sorts on.
  uint32_t HostOf(const Ipv4Prefix & p)
  {
    return ntohl(p.NetworkRaw());
  }

  Prefixes Ps(std::initializer_list<const char *> texts)
  {
    Prefixes rc;
    for (const char * t : texts) {
      rc.push_back(P(t));
    }
    return rc;
  }

  // Prefixes are joined with single spaces. An empty vector gives "".
  std::string Text(const Prefixes & vp)
  {
    std::string rc;
    for (const Ipv4Prefix & p : vp) {
      rc += (rc.empty() ? "" : " ") + p.ToString();
    }
    return rc;
  }

  // V takes updated before changed, but the Value constructor takes them the other way round.
  // V("US") therefore gets lastChanged 500 and lastUpdated 1000.
  Value V(const std::string & code, uint64_t updated = 1000,
          uint64_t changed = 500)
  {
    return Value(code, TimeValue64(changed, 0), TimeValue64(updated, 0));
  }

  // Now is read before a pass runs, so times the pass sets must compare greater than or equal to
  // it.
  uint64_t Now()
  {
    return TimeValue64(true).Secs();
  }

  //! A database on a path that does not exist: empty, and never saved.
  struct Db : public Ipv4CountryDb
  {
    Db() : Ipv4CountryDb("/nonexistent/vek-aggregates-test.db") {}
    typedef std::vector<std::pair<const char *, const char *>> Entries;
    // Every Add is expected to succeed, and the prefix is named on failure.
    explicit Db(const Entries & entries) : Db()
    {
      for (const auto & e : entries) {
        EXPECT_TRUE(Add(P(e.first), V(e.second))) << e.first;
      }
    }
    Db(std::initializer_list<std::pair<const char *, const char *>> entries)
        : Db(Entries(entries))
    {}
    Listing Listed() const
    {
      Listing l;
      SortByKey(l, true);
      return l;
    }
    //! "prefix code" per entry, ascending.
    std::string Summary() const
    {
      std::string rc;
      for (const auto & e : Listed()) {
        rc +=
          (rc.empty() ? "" : ", ") + e.first.ToString() + " " + e.second.Code();
      }
      return rc;
    }
    // At looks up the map for the mask length, then the network. at() throws if the entry is
    // missing, which fails the test.
    const Value & At(const char * prefix) const
    {
      Ipv4Prefix p(prefix);
      return _maps.at(p.MaskLength()).at(p.Network());
    }
  };

  //-------------------------------------------------------------------------
  // Literal reference of the coalescing passes: erase from the vector,
  // rescan from the merged element, restart while a pass merged, and end
  // at once when a merge leaves the merged element last.
  //-------------------------------------------------------------------------
  template <typename _testT>
  void LiteralPasses(Prefixes & vp, _testT test)
  {
    if (vp.empty()) {
      return;
    }
    // The outer loop restarts from the front only after a pass that merged without hitting the
    // early end.
    for (;;) {
      bool   changed = false;
      size_t i = 0;
      for (;;) {
        Ipv4Prefix merged;
        while (i + 1 < vp.size() && ! test(vp[i], vp[i + 1], merged)) {
          ++i;
        }
        if (i + 1 >= vp.size()) {
          break;
        }
        vp[i] = merged;
        vp.erase(vp.begin() + i + 1);
        if (i == vp.size() - 1) {
          return;
        }
        changed = true;
      }
      if (! changed) {
        return;
      }
    }
  }

  // Combine reports whether two prefixes join and gives the joined prefix.
  void LiteralAdjacent(Prefixes & vp)
  {
    LiteralPasses(
      vp, [](const Ipv4Prefix & a, const Ipv4Prefix & b, Ipv4Prefix & m) {
        auto c = a.Combine(b);
        m = c.second;
        return c.first;
      });
  }

  // Sorting by network, then shorter first, puts each cover before what it contains. The pass then
  // lets each element absorb every following prefix it contains and keeps the cover.
  void LiteralContained(Prefixes & vp)
  {
    std::sort(
      vp.begin(), vp.end(), [](const Ipv4Prefix & a, const Ipv4Prefix & b) {
        return (HostOf(a) != HostOf(b)) ? (HostOf(a) < HostOf(b))
                                        : (a.MaskLength() < b.MaskLength());
      });
    LiteralPasses(
      vp, [](const Ipv4Prefix & a, const Ipv4Prefix & b, Ipv4Prefix & m) {
        m = a;
        return a.Contains(b);
      });
  }

  //-------------------------------------------------------------------------
  // Brute-force longest match over a listing.
  //-------------------------------------------------------------------------
  std::string LongestMatchCode(const Listing & l, uint32_t host)
  {
    // best starts at -1, so a /0 match with length 0 still counts. An address no entry contains
    // gives "".
    int         best = -1;
    std::string code;
    for (const auto & e : l) {
      if (e.first.Contains(AddrHost(host)) &&
          (int)e.first.MaskLength() > best) {
        best = e.first.MaskLength();
        code = e.second.Code();
      }
    }
    return code;
  }

  //! Random entries inside 10.0.0.0/22 (mostly) and a few covers of it.
  void FillRandom(Db & db, std::mt19937 & rng)
  {
    static const char * const codes[] = {"US", "CA", "DE"};
    size_t                    n = 1 + rng() % 60;
    for (size_t k = 0; k < n; ++k) {
      uint8_t len;
      switch (rng() % 10) {
      case 0: len = 8 + rng() % 14; break;   // a cover, /8 to /21
      case 1: len = 22 + rng() % 11; break;  // anything inside
      default: len = 23 + rng() % 5; break;  // dense, many siblings
      }
      uint32_t host = 0x0A000000u | (rng() & 0x3FFu);
      db.Add(Ipv4Prefix(AddrHost(host), len),
             V(codes[rng() % 3], 1000 + rng() % 1000, 500));
    }
  }

  //! Makes @c to an exact copy of @c from, through the stream form.
  void CopyInto(const Db & from, Db & to)
  {
    // Write and Read move the whole database through one stream.
    std::stringstream ss;
    from.Write(ss);
    to.Read(ss);
    ASSERT_FALSE(ss.fail());
  }

  //! The country of every address of 10.0.0.0/22 and of one address just
  //! outside it.
  std::vector<std::string> Countries(const Db & db)
  {
    const Listing            l = db.Listed();
    std::vector<std::string> rc;
    for (uint32_t host = 0x0A000000u; host <= 0x0A000400u; ++host) {
      rc.push_back(LongestMatchCode(l, host));
    }
    return rc;
  }

}  // namespace

//===========================================================================
// Coalescing helpers
//===========================================================================
TEST(CountryCoalesce, TableOfCases)
{
  struct Case
  {
    Prefixes in;
    Prefixes adjacent;
  };
  // The inputs are already ascending, the order the random test gives CoalesceAdjacent by sorting
  // first.
  const Case cases[] = {
    {{}, {}},
    {Ps({"10.0.0.0/24"}), Ps({"10.0.0.0/24"})},
    //  The run ends when a merge leaves the merged prefix last.
    {Ps({"10.0.0.0/24", "10.0.1.0/24", "10.0.2.0/24", "10.0.3.0/24"}),
     Ps({"10.0.0.0/23", "10.0.2.0/23"})},
    {Ps({"10.0.0.0/23", "10.0.2.0/23"}), Ps({"10.0.0.0/22"})},
    //  Not siblings: adjacent only.
    {Ps({"10.0.1.0/24", "10.0.2.0/24"}), Ps({"10.0.1.0/24", "10.0.2.0/24"})},
    //  A following element lets the pass go on, and a second pass merges.
    {Ps({"10.0.0.0/24", "10.0.1.0/24", "10.0.2.0/24", "10.0.3.0/24",
         "10.0.9.0/24"}),
     Ps({"10.0.0.0/22", "10.0.9.0/24"})},
    //  A containing prefix absorbs what follows it.
    {Ps({"10.0.0.0/16", "10.0.0.0/24", "10.0.1.0/24"}), Ps({"10.0.0.0/16"})},
    {Ps({"0.0.0.0/1", "128.0.0.0/1"}), Ps({"0.0.0.0/0"})},
  };
  for (const Case & c : cases) {
    Prefixes vp = c.in;
    Vek::CountryAggregates::CoalesceAdjacent(vp);
    EXPECT_EQ(Text(c.adjacent), Text(vp)) << Text(c.in);
  }

  struct ContainedCase
  {
    Prefixes in;
    Prefixes out;
  };
  // CoalesceContained sorts on its own, so these inputs are left unordered. Duplicates count as
  // contained and are dropped.
  const ContainedCase contained[] = {
    {{}, {}},
    {Ps({"10.1.0.0/16"}), Ps({"10.1.0.0/16"})},
    {Ps({"10.1.0.0/16", "10.0.0.0/8", "10.1.0.0/16"}), Ps({"10.0.0.0/8"})},
    {Ps({"192.168.0.0/24", "10.1.2.0/24", "10.1.0.0/16", "11.0.0.0/8"}),
     Ps({"10.1.0.0/16", "11.0.0.0/8", "192.168.0.0/24"})},
    //  Siblings are not merged here.
    {Ps({"10.0.1.0/24", "10.0.0.0/24"}), Ps({"10.0.0.0/24", "10.0.1.0/24"})},
  };
  for (const ContainedCase & c : contained) {
    Prefixes vp = c.in;
    Vek::CountryAggregates::CoalesceContained(vp);
    EXPECT_EQ(Text(c.out), Text(vp)) << Text(c.in);
  }
}

// Random vectors are run through both library passes and the literal reference, and the outputs
// must match exactly.
TEST(CountryCoalesce, LinearPassesEqualLiteralReference)
{
  std::mt19937 rng(20240607);
  for (int round = 0; round < 6000; ++round) {
    Prefixes in;
    // The size n ranges over 0..47, so empty input is covered as well.
    size_t   n = rng() % 48;
    for (size_t k = 0; k < n; ++k) {
      //  Inside 10.0.0.0/24, dense lengths so that runs and containment
      //  both occur; now and then a wide prefix.
      uint8_t len = (rng() % 8 == 0) ? (8 + rng() % 16) : (24 + rng() % 9);
      in.emplace_back(AddrHost(0x0A000000u | (rng() & 0xFFu)), len);
    }
    Prefixes contained = in;
    Prefixes reference = in;
    Vek::CountryAggregates::CoalesceContained(contained);
    LiteralContained(reference);
    ASSERT_EQ(Text(reference), Text(contained)) << "contained " << Text(in);

    // Only the adjacent pass gets sorted input. The contained pass and its reference both start
    // from the unsorted vector.
    std::sort(in.begin(), in.end());
    Prefixes adjacent = in;
    reference = in;
    Vek::CountryAggregates::CoalesceAdjacent(adjacent);
    LiteralAdjacent(reference);
    ASSERT_EQ(Text(reference), Text(adjacent)) << "adjacent " << Text(in);
  }
}

//===========================================================================
// Aggregation passes
//===========================================================================
TEST(CountryAggregation, CreateCountryAggregates)
{
  LogCapture log;
  {
    // The /24s stay, and a /23 is added with the current time for both of its times. The /24s keep
    // lastUpdated 1000. The log line writes the network as 10.0.0/23.
    Db       db{{"10.0.0.0/24", "US"}, {"10.0.1.0/24", "US"}};
    uint64_t before = Now();
    db.CreateCountryAggregates();
    EXPECT_EQ("10.0.0.0/23 US, 10.0.0.0/24 US, 10.0.1.0/24 US", db.Summary());
    EXPECT_GE(db.At("10.0.0.0/23").LastUpdated().Secs(), before);
    EXPECT_GE(db.At("10.0.0.0/23").LastChanged().Secs(), before);
    EXPECT_EQ(1000u, db.At("10.0.0.0/24").LastUpdated().Secs());
    EXPECT_EQ(
      std::vector<std::string>{"[I] Created aggregate US 10.0.0/23 from /24s"},
      log.Messages(LOG_INFO));
  }
  {
    // The passes go length by length. Both /23s are built from the /24s first, then the /22 from
    // the /23s, which is the order of the log lines.
    LogCapture log4;
    Db         db{{"10.0.0.0/24", "US"},
          {"10.0.1.0/24", "US"},
          {"10.0.2.0/24", "US"},
          {"10.0.3.0/24", "US"}};
    db.CreateCountryAggregates();
    EXPECT_EQ("10.0.0.0/22 US, 10.0.0.0/23 US, 10.0.0.0/24 US, 10.0.1.0/24 US, "
              "10.0.2.0/23 US, 10.0.2.0/24 US, 10.0.3.0/24 US",
              db.Summary());
    EXPECT_EQ((std::vector<std::string>{
                "[I] Created aggregate US 10.0.0/23 from /24s",
                "[I] Created aggregate US 10.0.2/23 from /24s",
                "[I] Created aggregate US 10.0.0/22 from /23s"}),
              log4.Messages(LOG_INFO));
  }
  {
    //  Adjacent but not siblings, and siblings of different countries.
    Db                db{{"10.0.1.0/24", "US"},
          {"10.0.2.0/24", "US"},
          {"10.1.0.0/24", "US"},
          {"10.1.1.0/24", "CA"}};
    const std::string before = db.Summary();
    db.CreateCountryAggregates();
    EXPECT_EQ(before, db.Summary());
  }
  {
    //  An aggregate overwrites a shorter entry whatever its country.
    Db db{{"10.0.0.0/23", "CA"}, {"10.0.0.0/24", "US"}, {"10.0.1.0/24", "US"}};
    // The existing CA /23 is replaced by the US aggregate.
    db.CreateCountryAggregates();
    EXPECT_EQ("10.0.0.0/23 US, 10.0.0.0/24 US, 10.0.1.0/24 US", db.Summary());
  }
}

namespace {

  //  Halves merged by AggregateAdjacents, and the times the merged entry
  //  gets.
  struct TimesCase
  {
    const char *                                name;
    std::vector<std::pair<const char *, Value>> entries;
    uint64_t                                    updated;
    uint64_t                                    changed;
  };

  // gtest uses PrintTo to show a case by its name in failure output.
  void PrintTo(const TimesCase & c, std::ostream * os)
  {
    *os << c.name;
  }

  // Worked cases for halves updated at 1000 and 2000: the /23 gets updated 2000 and the lower
  // half's changed 111. In the parent case the US /23 keeps its lastChanged 50 but takes the
  // halves' latest lastUpdated 3000.
  const TimesCase k_timesCases[] = {
    {"UpperHalfUpdatedLater",
     {{"10.0.0.0/24", V("US", 1000, 111)}, {"10.0.1.0/24", V("US", 2000, 222)}},
     2000,
     111},
    {"LowerHalfUpdatedLater",
     {{"10.0.0.0/24", V("US", 3000, 111)}, {"10.0.1.0/24", V("US", 2000, 222)}},
     3000,
     111},
    {"ParentOfTheSameCountryStays",
     {{"10.0.0.0/23", V("US", 100, 50)},
      {"10.0.0.0/24", V("US", 3000, 60)},
      {"10.0.1.0/24", V("US", 2000, 70)}},
     3000,
     50},
  };

  class AggregateAdjacentsTimes : public testing::TestWithParam<TimesCase>
  {};

}  // namespace

//  The merged entry keeps the lower half's code and lastChanged (or the
//  parent of the same country stays as it is), and takes the latest
//  lastUpdated, so that expiry does not drop the fresher half early.
TEST_P(AggregateAdjacentsTimes, MergedEntryTakesTheLatestUpdate)
{
  const TimesCase & c = GetParam();
  Db                db;
  for (const auto & e : c.entries) {
    db.Add(P(e.first), e.second);
  }
  db.AggregateAdjacents();
  // The two halves are removed, and only the /23 remains.
  EXPECT_EQ("10.0.0.0/23 US", db.Summary());
  EXPECT_EQ(c.updated, db.At("10.0.0.0/23").LastUpdated().Secs());
  EXPECT_EQ(c.changed, db.At("10.0.0.0/23").LastChanged().Secs());
}

// The fourth argument names each instance after the case's name field.
INSTANTIATE_TEST_SUITE_P(Cases, AggregateAdjacentsTimes,
                         testing::ValuesIn(k_timesCases),
                         [](const testing::TestParamInfo<TimesCase> & info) {
                           return std::string(info.param.name);
                         });

TEST(CountryAggregation, AggregateAdjacents)
{
  {
    //  Four aligned /24s collapse to one /22, length by length.
    Db db{{"10.0.0.0/24", "US"}, {"10.0.1.0/24", "US"}, {"10.0.2.0/24", "US"},
          {"10.0.3.0/24", "US"}, {"10.0.4.0/24", "US"}, {"10.0.6.0/24", "US"}};
    db.AggregateAdjacents();
    EXPECT_EQ("10.0.0.0/22 US, 10.0.4.0/24 US, 10.0.6.0/24 US", db.Summary());
  }
  {
    Db                db{{"10.0.1.0/24", "US"},
          {"10.0.2.0/24", "US"},
          {"10.1.0.0/24", "US"},
          {"10.1.1.0/24", "CA"}};
    const std::string before = db.Summary();
    db.AggregateAdjacents();
    EXPECT_EQ(before, db.Summary());
  }
  {
    //  A parent of another country keeps the pair in place; the search
    //  goes on after it.
    Db db{{"10.0.0.0/23", "CA"},
          {"10.0.0.0/24", "US"},
          {"10.0.1.0/24", "US"},
          {"10.0.2.0/24", "US"},
          {"10.0.3.0/24", "US"}};
    db.AggregateAdjacents();
    EXPECT_EQ("10.0.0.0/23 CA, 10.0.0.0/24 US, 10.0.1.0/24 US, 10.0.2.0/23 US",
              db.Summary());
  }
  {
    // Two /1s are siblings, so they merge into the /0.
    Db db{{"0.0.0.0/1", "US"}, {"128.0.0.0/1", "US"}};
    db.AggregateAdjacents();
    EXPECT_EQ("0.0.0.0/0 US", db.Summary());
  }
}

TEST(CountryAggregation, AggregateAdjacentsIgnoresUnmaskedKeyPairs)
{
  //  A read keeps keys as stored: 10.0.0.0 and 10.0.0.1 in the map of
  //  length 8 both name 10.0.0.0/8, which is no sibling pair.
  std::ostringstream os;
  // The stream form here is a map count of 33, one per length 0..32. Each map holds an entry count
  // followed by address and value pairs.
  Vek::StreamIO::Write(os, (uint32_t)33);
  for (uint32_t len = 0; len <= 32; ++len) {
    if (len != 8) {
      Vek::StreamIO::Write(os, (uint32_t)0);
      continue;
    }
    Vek::StreamIO::Write(os, (uint32_t)2);
    AddrHost(0x0A000000u).Write(os);
    V("US").Write(os);
    AddrHost(0x0A000001u).Write(os);
    V("US").Write(os);
  }
  std::istringstream is(os.str());
  Db                 db;
  db.Read(is);
  ASSERT_FALSE(is.fail());
  // Both keys survive the read because the stored addresses differ.
  ASSERT_EQ(2u, db.Size());
  db.AggregateAdjacents();
  EXPECT_EQ(2u, db.Size());
  EXPECT_EQ("10.0.0.0/8 US, 10.0.0.0/8 US", db.Summary());
}

namespace {

  //  Entries and what DeleteRedundantSpecifics leaves of them.
  struct RedundantCase
  {
    const char * name;
    Db::Entries  entries;
    const char * after;
  };

  void PrintTo(const RedundantCase & c, std::ostream * os)
  {
    *os << c.name;
  }

  const RedundantCase k_redundantCases[] = {
    //  The nearest cover decides: another country in between protects.
    {"OtherCountryInBetweenProtects",
     {{"10.0.0.0/8", "A"}, {"10.1.0.0/16", "B"}, {"10.1.2.0/24", "A"}},
     "10.0.0.0/8 A, 10.1.0.0/16 B, 10.1.2.0/24 A"},
    {"SameCountryAllTheWayDown",
     {{"10.0.0.0/8", "A"}, {"10.1.0.0/16", "A"}, {"10.1.2.0/24", "A"}},
     "10.0.0.0/8 A"},
    {"NearestCoverIsTheSameCountry",
     {{"10.0.0.0/8", "A"}, {"10.1.0.0/16", "B"}, {"10.1.2.0/24", "B"}},
     "10.0.0.0/8 A, 10.1.0.0/16 B"},
    //  Not covered, or covered only by /0: kept; a /1 is never removed.
    {"UncoveredOrCoveredByTheDefaultRouteOnly",
     {{"0.0.0.0/0", "A"},
      {"0.0.0.0/1", "A"},
      {"10.0.0.0/8", "B"},
      {"10.1.0.0/16", "A"},
      {"200.0.0.0/8", "A"}},
     "0.0.0.0/0 A, 0.0.0.0/1 A, 10.0.0.0/8 B, 10.1.0.0/16 A, 200.0.0.0/8 A"},
    {"HostsAndPairsAtTheEdges",
     {{"10.0.0.0/8", "A"}, {"10.255.255.255/32", "A"}, {"10.0.0.0/31", "A"}},
     "10.0.0.0/8 A"},
  };

  class DeleteRedundantSpecifics : public testing::TestWithParam<RedundantCase>
  {};

}  // namespace

TEST_P(DeleteRedundantSpecifics, LeavesWhatTheNearestCoverDoesNotRepeat)
{
  Db db(GetParam().entries);
  db.DeleteRedundantSpecifics();
  EXPECT_EQ(GetParam().after, db.Summary());
}

INSTANTIATE_TEST_SUITE_P(
  Cases, DeleteRedundantSpecifics, testing::ValuesIn(k_redundantCases),
  [](const testing::TestParamInfo<RedundantCase> & info) {
    return std::string(info.param.name);
  });

// Each pass, alone or chained, must keep the longest-match country of every address in the /22 and
// of the one just past it. Aggregation never grows the database, and creating aggregates never
// shrinks it.
TEST(CountryAggregation, PassesKeepEveryAddressCountry)
{
  LogCapture   quiet;
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    Db db;
    FillRandom(db, rng);
    const std::vector<std::string> countries = Countries(db);
    const uint32_t                 size = db.Size();

    Db aggregated;
    CopyInto(db, aggregated);
    aggregated.AggregateAdjacents();
    ASSERT_EQ(countries, Countries(aggregated)) << "AggregateAdjacents\n"
                                                << db.Summary();
    EXPECT_LE(aggregated.Size(), size);

    Db pruned;
    CopyInto(db, pruned);
    pruned.DeleteRedundantSpecifics();
    ASSERT_EQ(countries, Countries(pruned)) << "DeleteRedundantSpecifics\n"
                                            << db.Summary();

    Db created;
    CopyInto(db, created);
    created.CreateCountryAggregates();
    ASSERT_EQ(countries, Countries(created)) << "CreateCountryAggregates\n"
                                             << db.Summary();
    EXPECT_GE(created.Size(), size);

    //  One after the other as well.
    created.DeleteRedundantSpecifics();
    // The chained passes run on the database that already holds the created aggregates.
    created.AggregateAdjacents();
    created.DeleteRedundantSpecifics();
    ASSERT_EQ(countries, Countries(created)) << "all passes\n" << db.Summary();
  }
}

//===========================================================================
// Listings
//===========================================================================
TEST(CountryListings, PrintJsonText)
{
  // An empty database prints null.
  Db                 db;
  std::ostringstream empty;
  db.PrintJson(empty);
  EXPECT_EQ("null\n", empty.str());

  //  2021-03-04 17:05:42 and 2023-11-14 22:13:20 UTC.
  const Value v("DE", TimeValue64(1614877542, 0), TimeValue64(1700000000, 0));
  // The entries print by length, then by address. Keys come in alphabetical order, times are cut
  // to the minute, and the prefix text drops trailing zero octets, as in "10/8" and "10.0/16".
  db.Add(P("10.1.0.0/16"), v);
  db.Add(P("10.0.0.0/16"), v);
  db.Add(P("10.0.0.0/8"),
         Value("FR", TimeValue64(1614877542, 0), TimeValue64(1614877542, 0)));
  std::ostringstream os;
  db.PrintJson(os);
  EXPECT_EQ("[\n"
            "\t{\n"
            "\t\t\"country\" : \"FR\",\n"
            "\t\t\"lastChanged\" : \"2021-03-04 17:05\",\n"
            "\t\t\"lastUpdated\" : \"2021-03-04 17:05\",\n"
            "\t\t\"prefix\" : \"10/8\"\n"
            "\t},\n"
            "\t{\n"
            "\t\t\"country\" : \"DE\",\n"
            "\t\t\"lastChanged\" : \"2021-03-04 17:05\",\n"
            "\t\t\"lastUpdated\" : \"2023-11-14 22:13\",\n"
            "\t\t\"prefix\" : \"10.0/16\"\n"
            "\t},\n"
            "\t{\n"
            "\t\t\"country\" : \"DE\",\n"
            "\t\t\"lastChanged\" : \"2021-03-04 17:05\",\n"
            "\t\t\"lastUpdated\" : \"2023-11-14 22:13\",\n"
            "\t\t\"prefix\" : \"10.1/16\"\n"
            "\t}\n"
            "]\n",
            os.str());

  // Nothing is printed to a failed stream.
  std::ostringstream failed;
  failed.setstate(std::ios_base::failbit);
  db.PrintJson(failed);
  failed.clear();
  EXPECT_EQ("", failed.str());
}

namespace {

  //  Countries asked for and the prefixes listed for them.
  struct CountryListCase
  {
    const char *             name;
    std::vector<std::string> countries;
    const char *             want;
  };

  void PrintTo(const CountryListCase & c, std::ostream * os)
  {
    *os << c.name;
  }

  const CountryListCase k_countryListCases[] = {
    //  By length, then address; not merged.
    {"TwoCountries",
     {"DE", "FR"},
     "10.0.0.0/8 9.0.0.0/16 10.1.0.0/16 10.2.0.0/24"},
    {"OneCountry", {"DE"}, "10.0.0.0/8 9.0.0.0/16 10.2.0.0/24"},
    {"CodesAreCaseSensitive", {"de"}, ""},
    {"NoCountries", {}, ""},
  };

  class PrefixesForCountryList : public testing::TestWithParam<CountryListCase>
  {};

}  // namespace

TEST_P(PrefixesForCountryList, ListsTheCountriesPrefixes)
{
  Db db{{"10.0.0.0/8", "DE"},
        {"10.1.0.0/16", "FR"},
        {"9.0.0.0/16", "DE"},
        {"11.0.0.0/8", "US"},
        {"10.2.0.0/24", "DE"}};
  EXPECT_EQ(GetParam().want,
            Text(db.PrefixesForCountries(GetParam().countries)));
}

INSTANTIATE_TEST_SUITE_P(
  Cases, PrefixesForCountryList, testing::ValuesIn(k_countryListCases),
  [](const testing::TestParamInfo<CountryListCase> & info) {
    return std::string(info.param.name);
  });

TEST(CountryListings, ADefaultRouteIsListedOnlyForAList)
{
  //  A /0 is listed here, never by the expression form.
  Db world{{"0.0.0.0/1", "US"}, {"128.0.0.0/1", "US"}};
  // Aggregation turns the two /1s into a /0, which the vector form lists and the expression form
  // omits with either flag.
  world.AggregateAdjacents();
  EXPECT_EQ("0.0.0.0/0",
            Text(world.PrefixesForCountries(std::vector<std::string>{"US"})));
  EXPECT_EQ("", Text(world.PrefixesForCountries("US", false)));
  EXPECT_EQ("", Text(world.PrefixesForCountries("US", true)));
}

TEST(CountryListings, PrefixesForCountryExpression)
{
  Db db{{"10.0.0.0/8", "US"},
        {"11.0.0.0/8", "UA"},
        {"12.0.0.0/16", "GU"},
        {"13.0.0.0/8", "DE"},
        {"9.0.0.0/24", "US"}};
  struct Case
  {
    const char * rgx;
    const char * want;
  };
  // The expression is searched within the code, not matched whole. "U" hits US, UA and GU,
  // lower-case "u" hits nothing, and the empty expression hits every entry.
  const Case cases[] = {
    {"U", "10.0.0.0/8 11.0.0.0/8 12.0.0.0/16 9.0.0.0/24"},
    {"^US$", "10.0.0.0/8 9.0.0.0/24"},
    {"u", ""},
    {"", "10.0.0.0/8 11.0.0.0/8 13.0.0.0/8 12.0.0.0/16 9.0.0.0/24"},
  };
  for (const Case & c : cases) {
    EXPECT_EQ(c.want, Text(db.PrefixesForCountries(c.rgx, false))) << c.rgx;
  }

  //  A bad expression throws before any lock is taken.
  EXPECT_THROW(db.PrefixesForCountries("(", false), std::regex_error);
  // The Add runs on another thread and must finish within ten seconds, which shows that the throw
  // left no lock held.
  auto add = std::async(std::launch::async,
                        [&db] { return db.Add(P("14.0.0.0/8"), V("US")); });
  ASSERT_EQ(std::future_status::ready, add.wait_for(std::chrono::seconds(10)));
  EXPECT_TRUE(add.get());
}

TEST(CountryListings, MinimalSets)
{
  Db db{{"10.0.0.0/16", "US"}, {"10.0.0.0/24", "US"}, {"10.0.1.0/24", "US"},
        {"10.2.0.0/24", "US"}, {"10.2.1.0/24", "US"}, {"10.3.0.0/24", "CA"},
        {"10.4.0.0/24", "US"}, {"10.4.1.0/24", "US"}, {"10.4.2.0/24", "US"},
        {"10.4.3.0/24", "US"}};
  //  The coalescing's early end leaves the last run as two /23s.
  EXPECT_EQ("10.0.0.0/16 10.2.0.0/23 10.4.0.0/23 10.4.2.0/23",
            Text(db.PrefixesForCountries("^US$", true)));
  EXPECT_EQ("10.0.0.0/16 10.0.0.0/24 10.0.1.0/24 10.2.0.0/24 10.2.1.0/24 "
            "10.4.0.0/24 10.4.1.0/24 10.4.2.0/24 10.4.3.0/24",
            Text(db.PrefixesForCountries("^US$", false)));
  //  Across countries, and the union of each result is the union of the
  //  entries.
  EXPECT_EQ("10.0.0.0/16 10.2.0.0/23 10.3.0.0/24 10.4.0.0/23 10.4.2.0/23",
            Text(db.PrefixesForCountries("US|CA", true)));
}
