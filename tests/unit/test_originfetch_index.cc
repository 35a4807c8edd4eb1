//===========================================================================
// test_originfetch_index.cc
//===========================================================================
//  originfetch: index lines, entry selection, local names, listing lines and
//  output names.
#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OriginFetchTestSupport.h"
#include "originfetch.h"

namespace {

  struct LineCase
  {
    std::string line;
    bool        entry;
    int32_t     sequence;
    uint64_t    created;
    std::string path;
  };

  TEST(OriginFetchIndex, LinesGiveTheFirstMatchOrNothing)
  {
    const std::vector<LineCase> cases = {
      {"12 1500000000 2017/07/a.gz", true, 12, 1500000000u, "2017/07/a.gz"},
      {"3363\t1497717708\t2017/06/routeviews-rv2-20170616-1200.pfx2as.gz", true,
       3363, 1497717708u, "2017/06/routeviews-rv2-20170616-1200.pfx2as.gz"},
      {"no numbers here", false, 0, 0, ""},
      {"", false, 0, 0, ""},
      {"x 12  1500000000\tdir/f.gz more", true, 12, 1500000000u, "dir/f.gz"},
      {"7 1500000000 a.gz\r", true, 7, 1500000000u, "a.gz\r"},
      {"123 abc 45 67 p", true, 45, 67, "p"},
      {"a12 34 x", true, 12, 34, "x"},
      {"12 34 56 x", true, 12, 34, "56"},
      {"12 34", false, 0, 0, ""},
      {"12 34 ", false, 0, 0, ""},
      {"12 34 \t", false, 0, 0, ""},
      {"007 0010 p", true, 7, 10, "p"},
      {"# Generated: 2017-07-16 09:26:29 -0700", false, 0, 0, ""},
      {"2147483647 18446744073709551615 x", true, 2147483647,
       18446744073709551615u, "x"},
      //  Numbers out of range skip the line; no later match is tried.
      {"2147483648 1 x", false, 0, 0, ""},
      {"1 18446744073709551616 x", false, 0, 0, ""},
      {"99999999999999999999 1 x 5 6 y", false, 0, 0, ""},
      {std::string("1 2 a\0b", 7), true, 1, 2, std::string("a\0b", 3)},
    };
    // The index pattern: two digit runs and then a run of non-blanks, separated by spaces or tabs;
    // regex_search takes the first match anywhere, so "123 abc 45 67 p" gives 45, 67 and p.
    const std::regex re("([0-9]+)[ \t]+([0-9]+)[ \t]+([^ \t]+)",
                        std::regex::ECMAScript | std::regex::optimize);
    for (const auto & c : cases) {
      //  The scanner finds what a search for the index pattern finds.
      std::smatch                     m;
      std::array<std::string_view, 3> f;
      // FindIndexFields returns its three fields as views into the line.
      bool                            found = FindIndexFields(c.line, f);
      ASSERT_EQ(std::regex_search(c.line, m, re), found)
        << "line '" << c.line << "'";
      for (int g = 0; found && g < 3; ++g) {
        EXPECT_EQ(m[g + 1].str(), std::string(f[g]))
          << c.line << " group " << g + 1;
      }
      CreationLogEntry e{-1, 99, "sentinel"};
      // Out-of-range numbers make ParseIndexLine fail even though the scanner matched, and no
      // later match on the line is tried.
      bool             got = ParseIndexLine(c.line, e);
      EXPECT_EQ(c.entry, got) << "line '" << c.line << "'";
      if (got && c.entry) {
        EXPECT_EQ(c.sequence, e.sequence) << c.line;
        EXPECT_EQ(c.created, e.created) << c.line;
        EXPECT_EQ(c.path, e.path) << c.line;
      }
    }
  }

  TEST(OriginFetchIndex, LongLinesAreScannedWhole)
  {
    CreationLogEntry e;
    std::string      longPath(200000, 'a');
    // A 200000-byte path must be read in full.
    ASSERT_TRUE(ParseIndexLine("1 2 " + longPath, e));
    EXPECT_EQ(1, e.sequence);
    EXPECT_EQ(2u, e.created);
    EXPECT_EQ(longPath, e.path);

    // One digit run alone, or two runs with no third field, gives no match; an alternating "1 "
    // line matches at its start, so the path is "1".
    EXPECT_FALSE(ParseIndexLine(std::string(200000, '1'), e));
    EXPECT_FALSE(ParseIndexLine(
      std::string(100000, '1') + " " + std::string(100000, '2'), e));
    std::string alternating;
    for (int i = 0; i < 100000; ++i) {
      alternating += "1 ";
    }
    ASSERT_TRUE(ParseIndexLine(alternating, e));
    EXPECT_EQ("1", e.path);
  }

  //  The scanner must find exactly what a search for the index pattern
  //  finds, on every short line over the characters that matter.
  TEST(OriginFetchIndex, ScannerAgreesWithRegexSearch)
  {
    const std::regex re("([0-9]+)[ \t]+([0-9]+)[ \t]+([^ \t]+)",
                        std::regex::ECMAScript | std::regex::optimize);
    //  Digits and blanks weigh more, so that both outcomes are common.
    const std::string                  alphabet("0101 \t \tab\r/");
    std::mt19937                       rng(20240101);
    std::uniform_int_distribution<int> lenDist(0, 12);
    std::uniform_int_distribution<int> chDist(0, (int)alphabet.size() - 1);
    int                                matches = 0;
    for (int n = 0; n < 20000; ++n) {
      std::string line;
      int         len = lenDist(rng);
      for (int i = 0; i < len; ++i) {
        line += alphabet[chDist(rng)];
      }
      std::smatch                     m;
      bool                            want = std::regex_search(line, m, re);
      std::array<std::string_view, 3> f;
      bool                            got = FindIndexFields(line, f);
      ASSERT_EQ(want, got) << "line '" << line << "'";
      //  The full parse agrees too: short numbers always fit.
      CreationLogEntry e;
      ASSERT_EQ(want, ParseIndexLine(line, e)) << "line '" << line << "'";
      if (want) {
        ++matches;
        for (int g = 0; g < 3; ++g) {
          ASSERT_EQ(m[g + 1].str(), std::string(f[g]))
            << "line '" << line << "' group " << g + 1;
          // The positions must agree as well as the text, so the scanner picks the same occurrence
          // as regex_search.
          ASSERT_EQ(static_cast<size_t>(m.position(g + 1)),
                    static_cast<size_t>(f[g].data() - line.data()))
            << "line '" << line << "' group " << g + 1;
        }
      }
    }
    //  The generator must reach both outcomes often.
    EXPECT_GT(matches, 600);
  }

  TEST(OriginFetchIndex, IndexTextKeepsLineOrder)
  {
    auto entries = ParseIndex("12 1500000000 2017/07/a.gz\nno numbers here\n"
                              "3 1400000000 b.gz");
    ASSERT_EQ(2u, entries.size());
    EXPECT_EQ(12, entries[0].sequence);
    EXPECT_EQ("2017/07/a.gz", entries[0].path);
    EXPECT_EQ(3, entries[1].sequence);
    EXPECT_EQ(1400000000u, entries[1].created);
    EXPECT_EQ("b.gz", entries[1].path);

    EXPECT_TRUE(ParseIndex("").empty());
    EXPECT_TRUE(ParseIndex("\n\n").empty());
    // Lines split on '\n' only, so a trailing '\r' stays in the path.
    auto crlf = ParseIndex("1 2 a.gz\r\n3 4 b.gz\r\n");
    ASSERT_EQ(2u, crlf.size());
    EXPECT_EQ("b.gz\r", crlf[1].path);
  }

  TEST(OriginFetchIndex, RealIndexExcerpt)
  {
    std::string text = VekTest::OriginFetch::ReadFile(
      std::string(VEK_REALDATA_DIR) +
      "/pfx2as/pfx2as-creation.log.excerpt-2017");
    ASSERT_FALSE(text.empty());
    auto entries = ParseIndex(text);
    // The excerpt holds 30 entries with consecutive sequence numbers from 3363 to 3392, and each
    // base name must count as a safe local name.
    ASSERT_EQ(30u, entries.size());
    EXPECT_EQ(3363, entries.front().sequence);
    EXPECT_EQ(1497717708u, entries.front().created);
    EXPECT_EQ("2017/06/routeviews-rv2-20170616-1200.pfx2as.gz",
              entries.front().path);
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(3363 + (int)i, entries[i].sequence);
      size_t slash = entries[i].path.rfind('/');
      ASSERT_NE(std::string::npos, slash);
      EXPECT_TRUE(IsSafeLocalName(entries[i].path.substr(slash + 1)))
        << entries[i].path;
    }
    EXPECT_EQ(3392, entries.back().sequence);
    const std::string newest = entries.back().path;
    EXPECT_EQ(newest, LatestFile(entries));
  }

  TEST(OriginFetchIndex, LatestFileSortsHighestFirst)
  {
    std::vector<CreationLogEntry> none;
    // An empty list gives an empty path.
    EXPECT_EQ("", LatestFile(none));

    std::vector<CreationLogEntry> entries = {
      {3, 1, "d/f3.gz"},
      {10, 2, "d/f10.gz"},
      {-4, 3, "d/m.gz"},
      {7, 4, "d/f7.gz"},
    };
    // LatestFile sorts the vector in place by sequence, highest first, and returns the first path.
    EXPECT_EQ("d/f10.gz", LatestFile(entries));
    ASSERT_EQ(4u, entries.size());
    EXPECT_EQ(10, entries[0].sequence);
    EXPECT_EQ(7, entries[1].sequence);
    EXPECT_EQ(3, entries[2].sequence);
    EXPECT_EQ(-4, entries[3].sequence);
  }

  TEST(OriginFetchIndex, SafeLocalNames)
  {
    // A name is accepted only if it is still short enough after "_coalesced", 10 bytes, is added:
    // 245 bytes pass and 246 fail, with or without ".gz". Empty names, a leading dot, blanks,
    // control bytes, backslash, colon and non-ASCII bytes are refused.
    const std::vector<std::pair<std::string, bool>> cases = {
      {"routeviews-rv2-20240101-1200.pfx2as.gz", true},
      {"f.gz", true},
      {"a", true},
      {"A_b+c-9.Z", true},
      //  The coalesced name adds 10 bytes, and must fit NAME_MAX too.
      {std::string(245, 'x'), true},
      {std::string(246, 'x'), false},
      {std::string(242, 'x') + ".gz", true},
      {std::string(243, 'x') + ".gz", false},
      {std::string(256, 'x'), false},
      {"", false},
      {".", false},
      {"..", false},
      {".hidden", false},
      {"a.gz\r", false},
      {std::string("a\0b", 3), false},
      {"a b", false},
      {"a\tb", false},
      {"a\x1b[2J", false},
      {"a\\b", false},
      {"a:b", false},
      {"caf\xc3\xa9", false},
    };
    for (const auto & c : cases) {
      EXPECT_EQ(c.second, IsSafeLocalName(c.first)) << "'" << c.first << "'";
    }
  }

  // Listing times are checked in UTC: SetUp saves TZ and sets UTC, and TearDown restores the saved
  // value or unsets it; tzset makes each change take effect.
  class OriginFetchListing : public testing::Test
  {
  protected:
    void SetUp() override
    {
      const char * tz = getenv("TZ");
      _hadTz = tz != nullptr;
      if (tz) {
        _tz = tz;
      }
      setenv("TZ", "UTC", 1);
      tzset();
    }

    void TearDown() override
    {
      if (_hadTz) {
        setenv("TZ", _tz.c_str(), 1);
      }
      else {
        unsetenv("TZ");
      }
      tzset();
    }

    // _hadTz tells an unset TZ apart from a saved empty value, so TearDown can unset it.
    bool        _hadTz = false;
    std::string _tz;
  };

  TEST_F(OriginFetchListing, LinesPadTheNumberAndShowTheName)
  {
    // A line is the sequence left-aligned to 6 characters, two spaces, the creation time as
    // year/month/day_hour:minute:second, two spaces, the text after the last slash and a newline;
    // "1234567" overflows the width and still gets the two spaces.
    const std::vector<std::pair<CreationLogEntry, std::string>> cases = {
      {{7, 1500000000u, "2017/07/a.gz"}, "7       2017/07/14_02:40:00  a.gz\n"},
      {{1234567, 1500000000u, "b.gz"}, "1234567  2017/07/14_02:40:00  b.gz\n"},
      {{123456, 1500000000u, "x/c.gz"}, "123456  2017/07/14_02:40:00  c.gz\n"},
      {{-5, 0u, "dir/"}, "-5      1970/01/01_00:00:00  \n"},
      //  Times that have no calendar form show the number of seconds.
      {{1, 18446744073709551615u, "a/b"}, "1       18446744073709551615  b\n"},
      {{1, 9223372036854775807u, "a/b"}, "1       9223372036854775807  b\n"},
    };
    for (const auto & c : cases) {
      EXPECT_EQ(c.second, ListingLine(c.first));
    }
  }

  TEST(OriginFetchNames, CoalescedAndBinaryNames)
  {
    // CoalescedName puts "_coalesced" before a trailing lower-case ".gz" and otherwise appends it.
    const std::vector<std::pair<std::string, std::string>> coalesced = {
      {"data.gz", "data_coalesced.gz"},
      {"data.gz.old", "data.gz.old_coalesced"},
      {"table.txt", "table.txt_coalesced"},
      {".gz", "_coalesced.gz"},
      {"a.GZ", "a.GZ_coalesced"},
      {"", "_coalesced"},
    };
    for (const auto & c : coalesced) {
      EXPECT_EQ(c.second, CoalescedName(c.first)) << c.first;
    }
    // BinaryName replaces each full "_coalesced.gz" with ".bin" and leaves partial matches such as
    // "_coalesced.g" as they are.
    const std::vector<std::pair<std::string, std::string>> binary = {
      {"data_coalesced.gz", "data.bin"},
      {"a_coalesced.gz_coalesced.gz", "a.bin.bin"},
      {"table.txt_coalesced", "table.txt_coalesced"},
      {"x_coalescedxgz", "x_coalescedxgz"},
      {"_coalesced.gz_coalesced.g", ".bin_coalesced.g"},
    };
    for (const auto & c : binary) {
      EXPECT_EQ(c.second, BinaryName(c.first)) << c.first;
    }
  }

}  // namespace
