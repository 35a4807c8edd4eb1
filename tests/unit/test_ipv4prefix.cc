//===========================================================================
// test_ipv4prefix.cc
//===========================================================================
#include <arpa/inet.h>
#include <iomanip>
#include <random>
#include <sstream>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "VekIpv4Prefix.h"
#include "VekMediaFixture.h"
#include "VekTricklePipe.h"

using Vek::Ipv4Address;
using Vek::Ipv4Prefix;

namespace {

  // Builds an address from dotted text through Ipv4Address's string constructor, so that cases can
  // be written as plain literals.
  Ipv4Address A(const char * text)
  {
    return Ipv4Address(std::string(text));
  }
  // Turns a host-order number into an address by handing the constructor the htonl value; HostOf
  // undoes it, so Host(0x0A000000) reads back as 0x0A000000 and shows as 10.0.0.0.
  Ipv4Address Host(uint32_t h)
  {
    return Ipv4Address(htonl(h));
  }
  // Gives the address as a host-order number so that tests can do arithmetic and ordering on it
  // instead of on the raw network-order value.
  uint32_t HostOf(const Ipv4Address & a)
  {
    return ntohl(a.Raw());
  }
  // Parses prefix text through Ipv4Prefix's string constructor, which is also the path whose
  // accept and reject rules the first test covers.
  Ipv4Prefix P(const char * text)
  {
    return Ipv4Prefix(std::string(text));
  }

  //! First and last address of a prefix, computed independently of it.
  struct Range
  {
    uint64_t first, last;
  };
  Range RangeOf(const Ipv4Prefix & p)
  {
    uint64_t size = (uint64_t)1 << (32 - p.MaskLength());
    uint64_t first = HostOf(p.Network()) / size * size;
    return {first, first + size - 1};
  }

  //! A random prefix inside a small window, so that random pairs often
  //! nest, touch or overlap.
  Ipv4Prefix RandomPrefix(std::mt19937 & rng, uint32_t base, int minLen)
  {
    // rng() % (33 - minLen) is 0 to 32 - minLen, so the length is spread over minLen to 32
    // inclusive.
    uint8_t  len = (uint8_t)(minLen + rng() % (33 - minLen));
    // span holds the host bits of a /minLen block, so the drawn address stays inside it; minLen 26
    // gives span 63, that is base to base + 63. Length 0 is handled apart because 1u << 32 is
    // undefined.
    uint32_t span = (minLen == 0) ? 0xFFFFFFFFu : ((1u << (32 - minLen)) - 1);
    // The address is not aligned to len, so every random prefix also exercises the constructor's
    // masking of host bits.
    return Ipv4Prefix(Host(base + (rng() & span)), len);
  }

}  // namespace

TEST(Ipv4Prefix, ParsesFullAndShortForms)
{
  // The third column: whether Parses() accepts the text, that is whether the
  // constructor read a real prefix out of all of it.
  struct
  {
    std::string  text;
    const char * expected;
    bool         parses;
  } cases[] = {
    {"10.0.0.0/8", "10.0.0.0/8", true},
    {"10/8", "10.0.0.0/8", true},
    {"10", "10.0.0.0/8", true},
    {"10.1", "10.1.0.0/16", true},
    {"10.1.2", "10.1.2.0/24", true},
    {"10.1.2.3", "10.1.2.3/32", true},
    {"10.1.2.3/8", "10.0.0.0/8", true},
    {"192.0.2.255/25", "192.0.2.128/25", true},
    {"//10//8//", "10.0.0.0/8", true},
    {"0/0", "0.0.0.0/0", true},
    {"10.0.0.0/ 8", "10.0.0.0/8", true},
    {"10.0.0.0/+8", "10.0.0.0/8", true},
    {"10.0.0.0/8abc", "10.0.0.0/8", false},
    {"10.0.0.0/-0", "0.0.0.0/0", true},
    {"10.0.0.0 junk/8", "10.0.0.0/8", false},
    // No usable structure.
    {"", "255.255.255.255/32", false},
    {"/", "255.255.255.255/32", false},
    {"1/2/3", "255.255.255.255/32", false},
    // An address part that does not convert, a length that is no number.
    {"10..0.0/8", "255.0.0.0/8", false},
    {"abc/8", "255.0.0.0/8", false},
    {"10.0.0.0/x", "0.0.0.0/0", false},
    {"...", "0.0.0.0/0", false},
    // Lengths outside 0 to 32, judged on the whole number.
    {"10.0.0.0/33", "255.255.255.255/32", false},
    {"10.0.0.0/-1", "255.255.255.255/32", false},
    {"10.0.0.0/256", "255.255.255.255/32", false},
    {"10.0.0.0/288", "255.255.255.255/32", false},
    {"10.0.0.0/4294967304", "255.255.255.255/32", false},
    {"10.0.0.0/99999999999999999999999", "255.255.255.255/32", false},
    {"10.0.0.0/-4294967288", "255.255.255.255/32", false},
    {"1.2.3.4.5", "255.255.255.255/32", false},
    // Stand-in values that would pass for real prefixes.
    {"bogus/0", "0.0.0.0/0", false},
    {"garbage", "255.0.0.0/8", false},
    {"bogus.1.2.3", "255.255.255.255/32", false},
    {"10/", "10.0.0.0/8", true},
    {"10.0.0.0/8 ", "10.0.0.0/8", false},
    {std::string("10.0.0.0\0junk/8", 15), "10.0.0.0/8", false},
    // The real all-ones prefix parses, although it equals the stand-in.
    {"255.255.255.255/32", "255.255.255.255/32", true},
    {"255.255.255.255", "255.255.255.255/32", true},
    {"0x0A.1/16", "10.1.0.0/16", true},
  };
  for (const auto & c : cases) {
    Ipv4Prefix p(c.text);
    EXPECT_EQ(c.expected, p.ToString()) << '"' << c.text << '"';
    // Whatever the input, the constructed prefix must never end up with a mask length above 32.
    EXPECT_LE(p.MaskLength(), 32);
    EXPECT_EQ(c.parses, Ipv4Prefix::Parses(c.text)) << '"' << c.text << '"';
  }
}

//  Every prefix's own texts, full and short, parse back to it.
TEST(Ipv4Prefix, OwnTextFormsParseBack)
{
  // A fixed seed draws the same 20000 prefixes on every run, so that a failure can be reproduced.
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    // With base 0 and minLen 0 the prefixes come from the whole address space with any length from
    // 0 to 32.
    Ipv4Prefix p = RandomPrefix(rng, 0, 0);
    // Both the full and the short text must come back as the same prefix, so the short form may
    // drop no octet that the mask length still needs.
    for (const std::string & text : {p.ToString(), p.ToShortString()}) {
      SCOPED_TRACE(text);
      ASSERT_TRUE(Ipv4Prefix::Parses(text));
      EXPECT_EQ(p, Ipv4Prefix(text));
    }
  }
}

TEST(Ipv4Prefix, ConstructorsAndSetters)
{
  EXPECT_EQ("0.0.0.0/0", Ipv4Prefix().ToString());
  EXPECT_EQ("10.1.2.3/32", Ipv4Prefix(A("10.1.2.3")).ToString());
  EXPECT_EQ("10.1.0.0/16", Ipv4Prefix(A("10.1.2.3"), 16).ToString());
  EXPECT_EQ("0.0.0.0/0", Ipv4Prefix(A("10.1.2.3"), 0).ToString());
  EXPECT_EQ("255.255.255.255/32", Ipv4Prefix(A("10.1.2.3"), 33).ToString());
  EXPECT_EQ("255.255.255.255/32", Ipv4Prefix(A("10.1.2.3"), 255).ToString());

  struct
  {
    const char *net, *mask, *expected;
  } masks[] = {
    {"10.1.2.3", "255.255.0.0", "10.1.0.0/16"},
    {"10.1.2.3", "0.0.0.0", "0.0.0.0/0"},
    {"10.1.2.3", "255.255.255.255", "10.1.2.3/32"},
    {"10.1.2.3", "128.0.0.0", "0.0.0.0/1"},
    {"10.1.2.3", "255.255.255.254", "10.1.2.2/31"},
  };
  for (const auto & c : masks) {
    EXPECT_EQ(c.expected, Ipv4Prefix(A(c.net), A(c.mask)).ToString()) << c.mask;
    Ipv4Prefix p(A("1.2.3.4"));
    p.Set(A(c.net), A(c.mask));
    EXPECT_EQ(c.expected, p.ToString()) << c.mask;
  }

  Ipv4Prefix p = P("10.1.0.0/16");
  // Unlike the constructor, Set reports a length above 32 by returning false and leaves the prefix
  // as it was.
  EXPECT_FALSE(p.Set(A("192.0.2.1"), 33));
  EXPECT_EQ("10.1.0.0/16", p.ToString());
  EXPECT_TRUE(p.Set(A("192.0.2.1"), 24));
  EXPECT_EQ("192.0.2.0/24", p.ToString());

  // Copies are independent values.
  Ipv4Prefix         q(p);
  // Assigning q to itself through a reference must keep its value.
  const Ipv4Prefix & same = q;
  q = same;
  EXPECT_EQ(p, q);
  // Changing q after the copy must leave p alone, so each copy holds its own state.
  q.Set(A("10.0.0.0"), 8);
  EXPECT_EQ("192.0.2.0/24", p.ToString());
  p = q;
  EXPECT_EQ("10.0.0.0/8", p.ToString());
}

TEST(Ipv4Prefix, MaskLengthSetterKeepsTheNetworkMasked)
{
  Ipv4Prefix p(A("10.1.2.3"));
  EXPECT_EQ(24, p.MaskLength(24));
  EXPECT_EQ("10.1.2.0/24", p.ToString());
  EXPECT_EQ(28, p.MaskLength(28));  // longer: network stays
  EXPECT_EQ("10.1.2.0/28", p.ToString());
  EXPECT_EQ(28, p.MaskLength(33));  // refused
  EXPECT_EQ("10.1.2.0/28", p.ToString());
  EXPECT_EQ(0, p.MaskLength(0));
  EXPECT_EQ("0.0.0.0/0", p.ToString());
}

TEST(Ipv4Prefix, MasksAndEndsForEveryLength)
{
  const uint32_t net = 0xC0A8F1F7u;  // 192.168.241.247
  for (int len = 0; len <= 32; ++len) {
    SCOPED_TRACE(len);
    // The mask is built in 64 bits because shifting 32-bit all-ones by 32 is undefined for length
    // 0; the & keeps the low 32 bits, so len 20 gives 0xFFFFF000, len 0 gives 0 and len 32 gives
    // 0xFFFFFFFF.
    uint64_t   mask = (0xFFFFFFFFull << (32 - len)) & 0xFFFFFFFFull;
    Ipv4Prefix p(Host(net), (uint8_t)len);
    EXPECT_EQ(mask, HostOf(p.Netmask()));
    // For len 20 the first address is 0xC0A8F1F7 & 0xFFFFF000 = 0xC0A8F000, and the last is that
    // value with the 12 host bits set, 0xC0A8FFFF.
    EXPECT_EQ(net & mask, HostOf(p.FirstAddress()));
    EXPECT_EQ(p.Network(), p.FirstAddress());
    EXPECT_EQ((net & mask) | (~mask & 0xFFFFFFFFu), HostOf(p.LastAddress()));
    // The network-and-netmask constructor must rebuild the same prefix for every one of the 33
    // lengths.
    EXPECT_EQ(Ipv4Prefix(p.Network(), p.Netmask()), p);
  }
  // The address's conversion to std::string gives its dotted text.
  EXPECT_EQ("10.255.255.255",
            static_cast<std::string>(P("10/8").LastAddress()));
  EXPECT_EQ("255.255.255.255",
            static_cast<std::string>(P("0/0").LastAddress()));
}

TEST(Ipv4Prefix, OrderIsNetworkThenLength)
{
  // With the same network, the shorter length sorts first.
  EXPECT_LT(P("10.0.0.0/8"), P("10.0.0.0/9"));
  EXPECT_LT(P("10.0.0.0/9"), P("10.0.1.0/24"));
  EXPECT_LT(P("10.0.0.0/16"), P("10.0.1.0/24"));
  EXPECT_LT(P("10.0.1.0/24"), P("11.0.0.0/8"));
  EXPECT_LT(P("1.0.0.2/32"), P("2.0.0.1/32"));
  EXPECT_GT(P("2.0.0.1/32"), P("1.0.0.2/32"));

  std::mt19937 rng(3);
  for (int i = 0; i < 20000; ++i) {
    Ipv4Prefix a =
      RandomPrefix(rng, (i % 2) ? 0 : 0x0A000000u, (i % 2) ? 0 : 22);
    // Every fifth pair compares a prefix with its own copy, so the equal branches are hit too.
    Ipv4Prefix b = (i % 5 == 0) ? a
                                : RandomPrefix(rng, (i % 2) ? 0 : 0x0A000000u,
                                               (i % 2) ? 0 : 22);
    // The model order is the tuple of host-order network and length; all four operators must agree
    // with it on every pair.
    auto       ka = std::make_tuple(HostOf(a.Network()), a.MaskLength());
    auto       kb = std::make_tuple(HostOf(b.Network()), b.MaskLength());
    ASSERT_EQ(ka < kb, a < b) << a << " " << b;
    ASSERT_EQ(kb<ka, a> b) << a << " " << b;
    ASSERT_EQ(ka == kb, a == b) << a << " " << b;
    ASSERT_EQ(ka != kb, a != b) << a << " " << b;
  }
}

TEST(Ipv4Prefix, ContainmentAdjacencyAndCombineAgainstRanges)
{
  std::mt19937 rng(5);
  for (int i = 0; i < 50000; ++i) {
    Ipv4Prefix p = RandomPrefix(rng, 0x0A000000u, 26);
    Ipv4Prefix q = RandomPrefix(rng, 0x0A000000u, 26);
    Range      rp = RangeOf(p), rq = RangeOf(q);

    // The probe address is drawn from the same 64-address window, so it is inside p about as often
    // as not.
    Ipv4Address addr = Host(0x0A000000u + (rng() & 63));
    ASSERT_EQ(HostOf(addr) >= rp.first && HostOf(addr) <= rp.last,
              p.Contains(addr))
      << p << " " << addr;
    // Prefix containment is range containment, so equal prefixes contain each other.
    ASSERT_EQ(rq.first >= rp.first && rq.last <= rp.last, p.Contains(q))
      << p << " " << q;
    // Adjacent means the two ranges touch end to start with no gap; ranges that overlap or are
    // equal are not adjacent.
    ASSERT_EQ(rp.last + 1 == rq.first || rq.last + 1 == rp.first, p.Adjacent(q))
      << p << " " << q;

    // Combine gives the one block that is exactly the union, if any.
    std::pair<bool, Ipv4Prefix> expected(false, P("255.255.255.255/32"));
    uint64_t lo = std::min(rp.first, rq.first), hi = std::max(rp.last, rq.last);
    // joined is true when the ranges overlap or touch, that is when their union has no gap.
    bool     joined = ! (rp.last + 1 < rq.first || rq.last + 1 < rp.first);
    uint64_t size = hi - lo + 1;
    if (joined && (size & (size - 1)) == 0 && lo % size == 0) {
      // The trailing zero bits of size are the host bits, so size 64 gives 6 and a length of 26.
      int hostBits = __builtin_ctzll(size);
      expected = {true,
                  Ipv4Prefix(Host((uint32_t)lo), (uint8_t)(32 - hostBits))};
    }
    auto got = p.Combine(q);
    ASSERT_EQ(expected.first, got.first) << p << " + " << q;
    ASSERT_EQ(expected.second, got.second) << p << " + " << q;
  }
}

TEST(Ipv4Prefix, RelationsAtTheEdgesOfTheSpace)
{
  // The /0 prefix contains the top prefix and the top address, so containment must not overflow at
  // the end of the space.
  EXPECT_TRUE(P("0/0").Contains(P("255.255.255.255/32")));
  EXPECT_TRUE(P("0/0").Contains(A("255.255.255.255")));
  EXPECT_TRUE(P("10/8").Contains(P("10/8")));
  EXPECT_FALSE(P("10.1/16").Contains(P("10/8")));

  struct
  {
    const char *a, *b;
    bool        adjacent;
  } adj[] = {
    {"10.0.0.0/24", "10.0.1.0/24", true},
    {"255.255.255.0/24", "255.255.255.255/32", false},
    {"255.255.255.255/32", "0.0.0.0/32", false},
    {"0.0.0.0/0", "0.0.0.0/0", false},
    {"10.0.0.0/24", "10.0.0.0/24", false},
    {"127.255.255.255/32", "128.0.0.0/1", true},
  };
  for (const auto & c : adj) {
    EXPECT_EQ(c.adjacent, P(c.a).Adjacent(P(c.b))) << c.a << " " << c.b;
    EXPECT_EQ(c.adjacent, P(c.b).Adjacent(P(c.a))) << c.b << " " << c.a;
  }

  struct
  {
    const char * a, *b;
    bool         ok;
    const char * result;
  } comb[] = {
    {"10.0.0.0/24", "10.0.1.0/24", true, "10.0.0.0/23"},
    {"10.0.1.0/24", "10.0.0.0/24", true, "10.0.0.0/23"},
    {"10.0.1.0/24", "10.0.2.0/24", false, "255.255.255.255/32"},
    {"10.0.0.0/24", "10.0.1.0/25", false, "255.255.255.255/32"},
    {"10.0.0.0/8", "10.1.0.0/16", true, "10.0.0.0/8"},
    {"10.1.0.0/16", "10.0.0.0/8", true, "10.0.0.0/8"},
    {"255.255.255.255/32", "255.255.255.255/32", true, "255.255.255.255/32"},
    {"0.0.0.0/1", "128.0.0.0/1", true, "0.0.0.0/0"},
    {"255.255.255.254/32", "255.255.255.255/32", true, "255.255.255.254/31"},
    {"10.0.0.0/8", "12.0.0.0/8", false, "255.255.255.255/32"},
  };
  for (const auto & c : comb) {
    auto r = P(c.a).Combine(P(c.b));
    EXPECT_EQ(c.ok, r.first) << c.a << " + " << c.b;
    EXPECT_EQ(c.result, r.second.ToString()) << c.a << " + " << c.b;
  }
}

TEST(Ipv4Prefix, SteppingStopsAtTheEnds)
{
  struct
  {
    const char * start;
    bool         up;
    const char * expected;
  } cases[] = {
    {"10.0.0.0/8", true, "11.0.0.0/8"},
    {"10.0.0.0/8", false, "9.0.0.0/8"},
    {"10.0.1.0/24", false, "10.0.0.0/24"},
    {"10.0.255.0/24", true, "10.1.0.0/24"},
    {"255.0.0.0/8", true, "255.0.0.0/8"},
    {"255.255.255.255/32", true, "255.255.255.255/32"},
    {"0.0.0.0/0", true, "0.0.0.0/0"},
    {"0.0.0.0/0", false, "0.0.0.0/0"},
    {"0.0.0.0/8", false, "0.0.0.0/8"},
    {"128.0.0.0/1", false, "0.0.0.0/1"},
    {"0.0.0.0/1", true, "128.0.0.0/1"},
  };
  for (const auto & c : cases) {
    Ipv4Prefix p = P(c.start);
    Ipv4Prefix old = c.up ? p++ : p--;
    EXPECT_EQ(c.start, old.ToString());
    EXPECT_EQ(c.expected, p.ToString()) << c.start << (c.up ? " ++" : " --");
    Ipv4Prefix q = P(c.start);
    // The prefix forms must end at the same place and return the moved value.
    EXPECT_EQ(c.expected, (c.up ? ++q : --q).ToString());
  }
}

TEST(Ipv4Prefix, TextForms)
{
  struct
  {
    const char *text, *shortText;
  } cases[] = {
    {"10.0.0.0/8", "10/8"},
    {"10.1.0.0/16", "10.1/16"},
    {"192.168.1.0/24", "192.168.1/24"},
    {"10.0.0.0/9", "10.0/9"},
    {"10.128.0.0/9", "10.128/9"},
    {"0.0.0.0/0", "0/0"},
    {"192.0.2.128/25", "192.0.2.128/25"},
    {"255.255.255.255/32", "255.255.255.255/32"},
    {"172.16.0.0/12", "172.16/12"},
  };
  for (const auto & c : cases) {
    Ipv4Prefix p = P(c.text);
    EXPECT_EQ(c.text, p.ToString());
    // The short form keeps the octets the mask length reaches, at least one: /9 and /12 keep two
    // octets, /25 keeps all four, /0 keeps "0".
    EXPECT_EQ(c.shortText, p.ToShortString());
    // Both forms parse back to the same prefix.
    EXPECT_EQ(p, P(c.shortText));
  }
  // operator<< treats the whole prefix text as one field: right-aligned under setw(14) by default,
  // padded after it once std::left is set.
  std::ostringstream os;
  os << std::setw(14) << P("10/8") << '|' << std::left << std::setw(12)
     << P("0/0") << '|';
  EXPECT_EQ("    10.0.0.0/8|0.0.0.0/0   |", os.str());
}

// The stored form is the four network bytes in order followed by the length byte, 0x10 for /16 and
// 0x20 for /32.
TEST(Ipv4Prefix, SameBytesOnEveryMedium)
{
  auto ops = VekTest::MemberOps<Ipv4Prefix>();
  VekTest::ExpectRoundTrip(ops, P("10.1.0.0/16"), "0A 01 00 00 10");
  VekTest::ExpectRoundTrip(ops, P("255.255.255.255/32"), "FF FF FF FF 20");
  VekTest::ExpectRoundTrip(ops, P("0/0"), "00 00 00 00 00", P("10/8"));
}

TEST(Ipv4Prefix, ResultsPerMedium)
{
  auto       ops = VekTest::MemberOps<Ipv4Prefix>();
  Ipv4Prefix p = P("10.1.0.0/16");
  // stdio counts items, the numeric media count bytes.
  VekTest::ExpectResultsPerMedium(ops, p, 1, 5, p.StreamedLength());
}

TEST(Ipv4Prefix, ShortReadsFailAndKeepTheValue)
{
  auto ops = VekTest::MemberOps<Ipv4Prefix>();
  VekTest::ExpectTruncatedReadsFail(ops, "0A 01 00 00 10", P("192.0.2.0/24"));
}

TEST(Ipv4Prefix, ReadsRefuseLongLengthsAndMaskTheNetwork)
{
  auto ops = VekTest::MemberOps<Ipv4Prefix>();
  // Length bytes 0x21 and 0xFF, that is 33 and 255, are above 32 and must be refused on every
  // medium without touching the prefix.
  for (const char * bad : {"0A 01 00 00 21", "0A 01 00 00 FF"}) {
    for (VekTest::Medium m : VekTest::AllMedia) {
      SCOPED_TRACE(std::string(VekTest::MediumName(m)) + " " + bad);
      Ipv4Prefix p = P("192.0.2.0/24");
      EXPECT_FALSE(
        VekTest::Succeeded(m, VekTest::Read(m, ops, VekTest::Unhex(bad), p)));
      EXPECT_EQ("192.0.2.0/24", p.ToString());
    }
  }
  for (VekTest::Medium m : VekTest::AllMedia) {
    SCOPED_TRACE(VekTest::MediumName(m));
    Ipv4Prefix p;
    EXPECT_TRUE(VekTest::Succeeded(
      m, VekTest::Read(m, ops, VekTest::Unhex("0A 01 02 03 10"), p)));
    EXPECT_EQ("10.1.0.0/16", p.ToString());
  }
}

//  Pipes and sockets deliver in pieces: the descriptor read keeps reading
//  until all 5 bytes are in, takes no byte beyond them, and changes the
//  prefix only when all arrived and the length is at most 32.
TEST(Ipv4Prefix, DescriptorReadAssemblesBytesDeliveredOneAtATime)
{
  struct
  {
    const char * fed;
    long long    result;
    // after is the prefix once the read is over, and rest holds the fed bytes still unread
    // afterwards, so "FF" shows that the read stopped after exactly 5 bytes.
    const char * after, *rest;
  } cases[] = {
    {"0A 01 00 00 10", 5, "10.1.0.0/16", ""},
    {"0A 01 02 03 10 FF", 5, "10.1.0.0/16", "FF"},
    {"0A 01 00 00", -1, "192.0.2.0/24", ""},
    {"0A 01 00 00 21", -1, "192.0.2.0/24", ""},
    {"", -1, "192.0.2.0/24", ""},
  };
  for (const auto & c : cases) {
    Ipv4Prefix  p = P("192.0.2.0/24");
    std::string rest;
    EXPECT_EQ(c.result, VekTest::TrickleRead(c.fed, p, rest)) << c.fed;
    EXPECT_EQ(c.after, p.ToString()) << c.fed;
    EXPECT_EQ(c.rest, rest) << c.fed;
  }
}

TEST(Ipv4Prefix, BadHandlesFail)
{
  Ipv4Prefix p = P("192.0.2.0/24");
  // Invalid handles fail without touching the prefix: -1 for descriptors, gzip and bzip2 handles,
  // 0 items for a null stdio FILE.
  EXPECT_EQ(-1, p.Read(-1));
  EXPECT_EQ(-1, p.Write(-1));
  EXPECT_EQ(0u, p.Read((FILE *)nullptr));
  EXPECT_EQ(0u, p.Write((FILE *)nullptr));
  EXPECT_EQ(-1, p.Read((gzFile) nullptr));
  EXPECT_EQ(-1, p.Write((gzFile) nullptr));
  EXPECT_EQ(-1, p.BZRead(nullptr));
  EXPECT_EQ(-1, p.BZWrite(nullptr));
  EXPECT_EQ("192.0.2.0/24", p.ToString());

  std::istringstream is(std::string("\x0A\x01\x00\x00\x10", 5));
  // A stream already in a failed state is neither read from nor written to.
  is.setstate(std::ios::failbit);
  p.Read(is);
  EXPECT_EQ("192.0.2.0/24", p.ToString());
  std::ostringstream os;
  os.setstate(std::ios::failbit);
  p.Write(os);
  EXPECT_EQ("", os.str());
}

TEST(Ipv4Prefix, StreamsWithOnlyEofSetAreReadAndWritten)
{
  std::stringstream ss;
  // With only eofbit set the stream is not failed, so the write goes through and the read that
  // follows must also go through.
  ss.setstate(std::ios::eofbit);
  P("10.1.0.0/16").Write(ss);
  EXPECT_FALSE(ss.fail());
  EXPECT_EQ("0A 01 00 00 10", VekTest::Hex(ss.str()));

  std::istringstream is(VekTest::Unhex("C0 00 02 80 19"));
  is.setstate(std::ios::eofbit);
  Ipv4Prefix p;
  p.Read(is);
  EXPECT_FALSE(is.fail());
  EXPECT_EQ("192.0.2.128/25", p.ToString());
}
