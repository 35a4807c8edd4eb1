//===========================================================================
// test_rangecover.cc
//===========================================================================
#include <algorithm>
#include <arpa/inet.h>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VekIpv4Prefix.h"

using Vek::Ipv4Address;
using Vek::Ipv4Prefix;
using Vek::Ipv4RangePrefixes;

namespace {

  // Parses dotted text into an address.
  Ipv4Address A(const char * text)
  {
    return Ipv4Address(std::string(text));
  }
  // Takes a host-order number and stores it in network order. The cast keeps the low 32 bits.
  Ipv4Address Host(uint64_t h)
  {
    return Ipv4Address(htonl((uint32_t)h));
  }
  uint64_t HostOf(const Ipv4Address & a)
  {
    return ntohl(a.Raw());
  }

  // Text form of each prefix, in the order the library returns them.
  std::vector<std::string> Cover(const Ipv4Address & a, const Ipv4Address & b)
  {
    std::vector<std::string> s;
    for (const auto & p : Ipv4RangePrefixes(a, b)) {
      s.push_back(p.ToString());
    }
    return s;
  }

  //! Fewest aligned blocks covering [lo, hi] exactly, by trying every
  //! block that may start each step (no greedy choice).
  size_t MinimalCount(uint64_t lo, uint64_t hi)
  {
    // Holds one extra entry: best[hi + 1 - lo] stays 0, standing for an empty remainder.
    std::vector<size_t> best(hi - lo + 2, 0);  // best[i]: cover of [lo+i, hi]
    // Walks x from hi down to lo inclusive. The post-decrement test stops correctly even when lo
    // is 0.
    for (uint64_t x = hi + 1; x-- > lo;) {
      size_t b = SIZE_MAX;
      for (int bits = 0; bits <= 32; ++bits) {
        uint64_t size = (uint64_t)1 << bits;
        // A block must start on a multiple of its size and end by hi. For example, at x = 2 a
        // size-4 block is skipped because 2 % 4 != 0.
        if (x % size != 0 || x + size - 1 > hi) {
          continue;
        }
        // The 1-address block always fits, so b is never left at SIZE_MAX. For [1, 6] this gives
        // 4: 1, 2-3, 4-5, 6.
        b = std::min(b, 1 + best[x + size - lo]);
      }
      best[x - lo] = b;
    }
    return best[0];
  }

  //! The cover holds exactly [lo, hi], in ascending, non-overlapping
  //! blocks, each with a masked network.
  void ExpectExactCover(const std::vector<Ipv4Prefix> & cover, uint64_t lo,
                        uint64_t hi)
  {
    ASSERT_FALSE(cover.empty());
    // 64-bit, so after a block ending at 0xFFFFFFFF next becomes 2^32 and matches hi + 1.
    uint64_t next = lo;
    for (const auto & p : cover) {
      ASSERT_LE(p.MaskLength(), 32);
      uint64_t first = HostOf(p.FirstAddress()), last = HostOf(p.LastAddress());
      // Block size from the mask, e.g. /31 gives 2 addresses.
      uint64_t size = (uint64_t)1 << (32 - p.MaskLength());
      ASSERT_EQ(next, first) << p << " in " << lo << "-" << hi;
      ASSERT_EQ(0u, first % size) << p;
      ASSERT_EQ(first + size - 1, last) << p;
      next = last + 1;
    }
    ASSERT_EQ(hi + 1, next);
    // Uses Ipv4Prefix's own ordering.
    EXPECT_TRUE(std::is_sorted(cover.begin(), cover.end()));
  }

}  // namespace

TEST(RangeCover, KnownRanges)
{
  using V = std::vector<std::string>;
  EXPECT_EQ(V({"10.0.0.1/32", "10.0.0.2/31", "10.0.0.4/31", "10.0.0.6/32"}),
            Cover(A("10.0.0.1"), A("10.0.0.6")));
  // Ends given high to low give the same cover.
  EXPECT_EQ(V({"10.0.0.0/24"}), Cover(A("10.0.0.255"), A("10.0.0.0")));
  EXPECT_EQ(V({"192.168.0.0/23", "192.168.2.0/24"}),
            Cover(A("192.168.0.0"), A("192.168.2.255")));
  EXPECT_EQ(V({"192.0.2.7/32"}), Cover(A("192.0.2.7"), A("192.0.2.7")));
  EXPECT_EQ(V({"0.0.0.0/0"}), Cover(A("0.0.0.0"), A("255.255.255.255")));
  EXPECT_EQ(V({"255.255.255.255/32"}),
            Cover(A("255.255.255.255"), A("255.255.255.255")));
  EXPECT_EQ(V({"0.0.0.0/32"}), Cover(A("0.0.0.0"), A("0.0.0.0")));
  EXPECT_EQ(V({"128.0.0.0/1"}), Cover(A("255.255.255.255"), A("128.0.0.0")));
}

TEST(RangeCover, WholeSpaceEdges)
{
  // Each block takes half of what remains: /1, /2, ... down to a /32, giving 32 blocks.
  auto upToLast = Ipv4RangePrefixes(A("0.0.0.0"), A("255.255.255.254"));
  ASSERT_EQ(32u, upToLast.size());
  EXPECT_EQ("0.0.0.0/1", upToLast.front().ToString());
  EXPECT_EQ("255.255.255.254/32", upToLast.back().ToString());
  for (size_t i = 0; i < upToLast.size(); ++i) {
    EXPECT_EQ(i + 1, upToLast[i].MaskLength());
  }

  auto longest = Ipv4RangePrefixes(A("0.0.0.1"), A("255.255.255.254"));
  EXPECT_EQ(62u, longest.size());
  ExpectExactCover(longest, 1, 0xFFFFFFFEull);

  auto toTop = Ipv4RangePrefixes(A("0.0.0.1"), A("255.255.255.255"));
  ASSERT_EQ(32u, toTop.size());
  EXPECT_EQ("0.0.0.1/32", toTop.front().ToString());
  EXPECT_EQ("128.0.0.0/1", toTop.back().ToString());
  ExpectExactCover(toTop, 1, 0xFFFFFFFFull);
}

TEST(RangeCover, RandomRangesAreCoveredExactlyAndMinimally)
{
  // Fixed seed, so failures reproduce.
  std::mt19937_64 rng(17);
  const uint64_t  top = 0xFFFFFFFFull;
  for (int i = 0; i < 3000; ++i) {
    // Small windows anywhere, pinned to either end now and then, so the
    // brute-force minimum stays cheap.
    uint64_t width = rng() % 300;
    uint64_t lo;
    switch (i % 4) {
    case 0: lo = 0; break;
    case 1: lo = top - width; break;
    // Keeps lo + width within the 32-bit space.
    default: lo = rng() % (top - width + 1); break;
    }
    uint64_t hi = lo + width;
    SCOPED_TRACE(std::to_string(lo) + "-" + std::to_string(hi));
    // Odd rounds pass the ends reversed.
    auto cover = (i % 2) ? Ipv4RangePrefixes(Host(hi), Host(lo))
                         : Ipv4RangePrefixes(Host(lo), Host(hi));
    ExpectExactCover(cover, lo, hi);
    ASSERT_EQ(MinimalCount(lo, hi), cover.size());
  }
  for (int i = 0; i < 3000; ++i) {
    // Wide ranges: exact cover, at most 62 blocks, and no two neighbours
    // that form one aligned block (the greedy step would have taken it).
    uint64_t a = rng() & top, b = rng() & top;
    if (i % 10 == 0) {
      b = top;
    }
    if (i % 10 == 1) {
      a = 0;
    }
    uint64_t lo = std::min(a, b), hi = std::max(a, b);
    SCOPED_TRACE(std::to_string(lo) + "-" + std::to_string(hi));
    auto cover = Ipv4RangePrefixes(Host(a), Host(b));
    ExpectExactCover(cover, lo, hi);
    // 62 is the most any range needs, as the whole-space test shows.
    ASSERT_LE(cover.size(), 62u);
    for (size_t k = 1; k < cover.size(); ++k) {
      ASSERT_FALSE(cover[k - 1].Combine(cover[k]).first)
        << cover[k - 1] << " " << cover[k];
    }
  }
}

namespace {

  std::string FileText(const std::string & path)
  {
    // A missing file yields empty text, which the test's ASSERT catches.
    std::ifstream      in(path);
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
  }

  // First string-valued member with that name anywhere in the text, or empty if there is none.
  std::string Member(const std::string & json, const char * name)
  {
    std::smatch m;
    std::regex  re(std::string("\"") + name + "\"\\s*:\\s*\"([^\"]*)\"");
    return std::regex_search(json, m, re) ? m[1].str() : std::string();
  }

  //! The registry's own prefix list ("cidr0_cidrs") as "a.b.c.d/len" texts.
  std::vector<std::string> RegistryCidrs(const std::string & json)
  {
    std::vector<std::string> out;
    size_t                   at = json.find("\"cidr0_cidrs\"");
    if (at == std::string::npos) {
      return out;
    }
    // Cuts at the first ']' after the key, so only the objects of that list are searched.
    std::string list = json.substr(at, json.find(']', at) - at);
    std::regex  object("\\{[^}]*\\}");
    for (auto it = std::sregex_iterator(list.begin(), list.end(), object);
         it != std::sregex_iterator(); ++it) {
      std::string o = it->str();
      std::smatch len;
      // length is a bare number, so it is matched separately from the quoted v4prefix.
      std::regex_search(o, len, std::regex("\"length\"\\s*:\\s*([0-9]+)"));
      out.push_back(Member(o, "v4prefix") + "/" + len[1].str());
    }
    return out;
  }

}  // namespace

TEST(RangeCover, MatchesTheRegistriesOwnPrefixLists)
{
  struct
  {
    const char *             file;
    std::vector<std::string> expected;
  } cases[] = {
    // Registries that list the prefixes of the range themselves.
    {"arin-13.72.183.192-whoisit.json", {}},
    {"arin-192.198.0.0-icann-rdap.json", {}},
    {"arin-206.41.110.0-20c.json", {}},
    {"apnic-1.1.1.1-whoisit-raw.json", {}},
    // Ranges given only as first and last address.
    {"afrinic-196.11.240.215-ipwhois.json",
     {"196.11.239.0/24", "196.11.240.0/22", "196.11.244.0/23",
      "196.11.246.0/24"}},
    {"lacnic-200.57.141.161-ipwhois.json", {"200.57.141.161/32"}},
  };
  for (auto & c : cases) {
    SCOPED_TRACE(c.file);
    // VEK_REALDATA_DIR is the data directory that must be given at build time.
    std::string json =
      FileText(std::string(VEK_REALDATA_DIR) + "/rdap/" + c.file);
    ASSERT_FALSE(json.empty());
    std::vector<std::string> expected = c.expected;
    // An empty expected list means the file's own cidr0_cidrs list is the answer.
    if (expected.empty()) {
      expected = RegistryCidrs(json);
      ASSERT_FALSE(expected.empty());
    }
    // Uses the first startAddress and endAddress found in the file.
    EXPECT_EQ(expected, Cover(A(Member(json, "startAddress").c_str()),
                              A(Member(json, "endAddress").c_str())));
  }
}
