//===========================================================================
// test_ipv4address.cc
//===========================================================================
#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <iomanip>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "VekIpv4Address.h"
#include "VekMediaFixture.h"
#include "VekTricklePipe.h"

using Vek::Ipv4Address;

namespace {

  // Host takes a host-order integer and stores it through htonl, so the raw value is in network
  // order. For example, Host(0x0A000001) prints as 10.0.0.1. HostOf inverts it, which lets
  // arithmetic and masks be checked as plain integers.
  Ipv4Address Host(uint32_t h)
  {
    return Ipv4Address(htonl(h));
  }
  uint32_t HostOf(const Ipv4Address & a)
  {
    return ntohl(a.Raw());
  }
  std::string Text(const Ipv4Address & a)
  {
    return static_cast<std::string>(a);
  }

}  // namespace

// Each input text goes through the string constructor and is compared as dotted text. Shorthand
// forms follow the classic parsing rules. In "10.1" the last part fills the low 24 bits, giving
// 10.0.0.1. The single number 167772161 is 0x0A000001, so it also gives 10.0.0.1. "010" is octal
// 8.
TEST(Ipv4Address, TextConstructorFollowsThePlatformConversion)
{
  struct
  {
    const char * text;
    const char * expected;
  } cases[] = {
    {"", "0.0.0.0"},
    {"192.0.2.1", "192.0.2.1"},
    {"0.0.0.0", "0.0.0.0"},
    {"255.255.255.255", "255.255.255.255"},
    {"10.1", "10.0.0.1"},
    {"10.1.2", "10.1.0.2"},
    {"167772161", "10.0.0.1"},
    {"0x0A.0.0.0", "10.0.0.0"},
    {"010.0.0.1", "8.0.0.1"},
    {"1.2.3.4 abc", "1.2.3.4"},
    // Leading zeros mean octal, as in a real registry reply.
    {"074.125.000.000", "60.125.0.0"},
    // Rejected text gives the failure value, which is a valid address too.
    {"a.b.c.d", "255.255.255.255"},
    {"1.2.3.4.5", "255.255.255.255"},
    {"256.0.0.1", "255.255.255.255"},
    {" 1.2.3.4", "255.255.255.255"},
    {"1.2.3.", "255.255.255.255"},
  };
  // The input is printed in quotes after a failure so that leading or trailing spaces stay
  // visible.
  for (const auto & c : cases) {
    EXPECT_EQ(c.expected, Text(Ipv4Address(std::string(c.text))))
      << '"' << c.text << '"';
  }
}

TEST(Ipv4Address, RawValueIsNetworkOrderAndUnchanged)
{
  Ipv4Address   a(std::string("192.0.2.1"));
  unsigned char bytes[4];
  ipv4addr_t    raw = a.Raw();
  memcpy(bytes, &raw, 4);
  EXPECT_EQ(0xC0, bytes[0]);
  EXPECT_EQ(0x00, bytes[1]);
  EXPECT_EQ(0x02, bytes[2]);
  EXPECT_EQ(0x01, bytes[3]);
  // Building from a raw value stores it unchanged. A default address is zero.
  EXPECT_EQ(raw, Ipv4Address(raw).Raw());
  EXPECT_EQ(0u, Ipv4Address().Raw());
  EXPECT_EQ(4u, a.StreamedLength());
  EXPECT_FALSE(a.IsV6());
  EXPECT_EQ(32, Ipv4Address::MaxKeyBits());
}

TEST(Ipv4Address, OrderIsHostOrderNumeric)
{
  // Pairs where comparing the stored little-endian integers gives the
  // wrong answer.
  EXPECT_LT(Ipv4Address(std::string("9.255.255.255")),
            Ipv4Address(std::string("10.0.0.0")));
  EXPECT_LT(Ipv4Address(std::string("1.0.0.2")),
            Ipv4Address(std::string("2.0.0.1")));
  EXPECT_GT(Ipv4Address(std::string("2.0.0.1")),
            Ipv4Address(std::string("1.0.0.2")));

  // The seed is fixed so that any failing pair can be reproduced.
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    // Every fourth pair starts equal, which exercises == and !=. Every third pair is then forced
    // to differ in one random bit, which gives near-equal pairs where byte order matters most.
    uint32_t x = rng(), y = (i % 4 == 0) ? x : rng();
    if (i % 3 == 0) {
      y = x ^ (1u << (rng() % 32));
    }
    Ipv4Address a = Host(x), b = Host(y);
    // ASSERT stops at the first mismatch instead of reporting thousands of them.
    ASSERT_EQ(x < y, a < b) << Text(a) << " " << Text(b);
    ASSERT_EQ(x > y, a > b);
    ASSERT_EQ(x <= y, a <= b);
    ASSERT_EQ(x >= y, a >= b);
    ASSERT_EQ(x == y, a == b);
    ASSERT_EQ(x != y, a != b);
  }
}

TEST(Ipv4Address, SteppingSaturatesAtBothEnds)
{
  Ipv4Address a(std::string("10.0.0.255"));
  EXPECT_EQ("10.0.1.0", Text(++a));
  EXPECT_EQ("10.0.0.255", Text(--a));
  Ipv4Address old = a++;
  EXPECT_EQ("10.0.0.255", Text(old));
  EXPECT_EQ("10.0.1.0", Text(a));
  old = a--;
  EXPECT_EQ("10.0.1.0", Text(old));
  EXPECT_EQ("10.0.0.255", Text(a));

  // The all-ones value is the same in either byte order, so the raw constructor is used directly.
  // At either end, the prefix and postfix forms both stay put.
  Ipv4Address top(0xFFFFFFFFu), bottom;
  EXPECT_EQ("255.255.255.255", Text(++top));
  EXPECT_EQ("255.255.255.255", Text(top++));
  EXPECT_EQ("255.255.255.255", Text(top));
  EXPECT_EQ("0.0.0.0", Text(--bottom));
  EXPECT_EQ("0.0.0.0", Text(bottom--));
  EXPECT_EQ("0.0.0.0", Text(bottom));

  // += and -= clamp instead of wrapping. 0xFFFFFFF0 + 0x20 would wrap to 0x10 but gives
  // 0xFFFFFFFF. 0x10 - 0x20 gives 0.
  struct
  {
    uint32_t start;
    bool     add;
    uint32_t n;
    uint32_t expected;
  } arith[] = {
    {0x0A0000FFu, true, 1, 0x0A000100u},
    {0xFFFFFFF0u, true, 0x20, 0xFFFFFFFFu},
    {0x00000001u, true, 0xFFFFFFFFu, 0xFFFFFFFFu},
    {0x0A000100u, false, 1, 0x0A0000FFu},
    {0x00000010u, false, 0x20, 0x00000000u},
    {0xFFFFFFFFu, false, 0xFFFFFFFFu, 0x00000000u},
  };
  for (const auto & c : arith) {
    Ipv4Address x = Host(c.start);
    if (c.add) {
      x += c.n;
    }
    else {
      x -= c.n;
    }
    EXPECT_EQ(c.expected, HostOf(x))
      << std::hex << c.start << (c.add ? " + " : " - ") << c.n;
  }
}

// GetBit counts from the most significant bit, so bit 0 is the top bit of the first octet. Indexes
// outside 0..31 give 0, and the loop over -2..33 checks both sides.
TEST(Ipv4Address, BitsAndMasks)
{
  std::mt19937 rng(11);
  for (int i = 0; i < 200; ++i) {
    uint32_t    x = rng();
    Ipv4Address a = Host(x);
    for (int bit = -2; bit < 34; ++bit) {
      int expected = (bit >= 0 && bit < 32) ? (int)((x >> (31 - bit)) & 1) : 0;
      ASSERT_EQ(expected, a.GetBit(bit)) << x << " bit " << bit;
      ASSERT_EQ(expected != 0, a.BitIsSet((int8_t)bit));
    }
    uint32_t y = rng();
    // & and &= must match integer AND on the host-order values.
    EXPECT_EQ(x & y, HostOf(a & Host(y)));
    Ipv4Address b = a;
    b &= Host(y);
    EXPECT_EQ(x & y, HostOf(b));
  }
  // a.b.c.d gives (a + c) + 256 * (b + d) on the little-endian host.
  EXPECT_EQ((192u + 2u) + 256u * (0u + 1u),
            Ipv4Address(std::string("192.0.2.1")).IpSum());
  // All ones gives (255 + 255) + 256 * (255 + 255) = 510 + 130560 = 131070.
  EXPECT_EQ(131070u, Ipv4Address(0xFFFFFFFFu).IpSum());
}

TEST(Ipv4Address, InsertionIsOneStringWithWidthAndFill)
{
  Ipv4Address        a(std::string("192.0.2.1"));
  std::ostringstream os;
  os << std::setw(16) << std::setfill('*') << a << '|' << std::left
     << std::setw(12) << Ipv4Address() << '|';
  EXPECT_EQ("*******192.0.2.1|0.0.0.0*****|", os.str());

  // Insertion into a failed stream adds nothing.
  std::ostringstream failed;
  failed.setstate(std::ios::failbit);
  failed << a;
  failed.clear();
  EXPECT_EQ("", failed.str());
}

// The expected hex is the network-order octets of each address, so the byte form does not depend
// on host order.
TEST(Ipv4Address, SameBytesOnEveryMedium)
{
  auto ops = VekTest::MemberOps<Ipv4Address>();
  VekTest::ExpectRoundTrip(ops, Ipv4Address(std::string("192.0.2.1")),
                           "C0 00 02 01");
  VekTest::ExpectRoundTrip(ops, Ipv4Address(0xFFFFFFFFu), "FF FF FF FF");
  VekTest::ExpectRoundTrip(ops, Ipv4Address(), "00 00 00 00",
                           Ipv4Address(std::string("1.2.3.4")));
}

TEST(Ipv4Address, ResultsPerMedium)
{
  auto        ops = VekTest::MemberOps<Ipv4Address>();
  Ipv4Address a(std::string("192.0.2.1"));
  // stdio counts items, the numeric media count bytes.
  VekTest::ExpectResultsPerMedium(ops, a, 1, 4, a.StreamedLength());
}

TEST(Ipv4Address, ShortReadsFailAndKeepTheValue)
{
  auto ops = VekTest::MemberOps<Ipv4Address>();
  VekTest::ExpectTruncatedReadsFail(ops, "C0 00 02 01",
                                    Ipv4Address(std::string("10.9.8.7")));
}

//  Pipes and sockets deliver in pieces: the descriptor read keeps reading
//  until all 4 bytes are in, takes no byte beyond them, and changes the
//  address only when all arrived.
TEST(Ipv4Address, DescriptorReadAssemblesBytesDeliveredOneAtATime)
{
  // result is the byte count or -1. rest is whatever the read left unconsumed, so "FF" staying
  // behind shows the read takes no more than four bytes.
  struct
  {
    const char * fed;
    long long    result;
    const char * after, *rest;
  } cases[] = {
    {"C0 00 02 01", 4, "192.0.2.1", ""},
    {"C0 00 02 01 FF", 4, "192.0.2.1", "FF"},
    {"C0 00 02", -1, "10.9.8.7", ""},
    {"", -1, "10.9.8.7", ""},
  };
  for (const auto & c : cases) {
    Ipv4Address a(std::string("10.9.8.7"));
    std::string rest;
    EXPECT_EQ(c.result, VekTest::TrickleRead(c.fed, a, rest)) << c.fed;
    EXPECT_EQ(c.after, Text(a)) << c.fed;
    EXPECT_EQ(c.rest, rest) << c.fed;
  }
}

// Each medium gets an unusable handle. The FILE forms report 0 items, and the others report -1.
TEST(Ipv4Address, BadHandlesFailWithoutTouchingTheValue)
{
  Ipv4Address a(std::string("10.9.8.7"));
  EXPECT_EQ(-1, a.Read(-1));
  EXPECT_EQ(-1, a.Write(-1));
  EXPECT_EQ(0u, a.Read((FILE *)nullptr));
  EXPECT_EQ(0u, a.Write((FILE *)nullptr));
  EXPECT_EQ(-1, a.Read((gzFile) nullptr));
  EXPECT_EQ(-1, a.Write((gzFile) nullptr));
  EXPECT_EQ(-1, a.BZRead(nullptr));
  EXPECT_EQ(-1, a.BZWrite(nullptr));
  EXPECT_EQ("10.9.8.7", Text(a));

  // A descriptor the call cannot use: write to a full device, read from a
  // write-only descriptor.
  int full = open("/dev/full", O_WRONLY);
  // The descriptor checks run only where /dev/full can be opened.
  if (full >= 0) {
    EXPECT_EQ(-1, a.Write(full));
    EXPECT_EQ(-1, a.Read(full));
    close(full);
  }
  EXPECT_EQ("10.9.8.7", Text(a));
}

// Read on a stream with failbit set leaves the value alone. Once the stream is cleared, the same
// bytes are read.
TEST(Ipv4Address, FailedStreamsAreLeftAlone)
{
  Ipv4Address        a(std::string("10.9.8.7"));
  std::istringstream is(std::string("\xC0\x00\x02\x01", 4));
  is.setstate(std::ios::failbit);
  a.Read(is);
  EXPECT_EQ("10.9.8.7", Text(a));
  is.clear();
  a.Read(is);
  EXPECT_EQ("192.0.2.1", Text(a));

  // A write to a stream with badbit set writes nothing and leaves badbit set.
  std::ostringstream os;
  os.setstate(std::ios::badbit);
  a.Write(os);
  EXPECT_EQ("", os.str());
  EXPECT_TRUE(os.bad());
}

TEST(Ipv4Address, StreamsWithOnlyEofSetAreReadAndWritten)
{
  //  A stale eofbit is no failure: the bytes still move.
  std::stringstream ss;
  // Only eofbit is set here, and the write must still go through without setting failbit.
  ss.setstate(std::ios::eofbit);
  Ipv4Address(std::string("192.0.2.1")).Write(ss);
  EXPECT_FALSE(ss.fail());
  EXPECT_EQ(std::string("\xC0\x00\x02\x01", 4), ss.str());

  std::istringstream is(std::string("\x0A\x01\x02\x03", 4));
  is.setstate(std::ios::eofbit);
  Ipv4Address a;
  a.Read(is);
  EXPECT_FALSE(is.fail());
  EXPECT_EQ("10.1.2.3", Text(a));
}
