//===========================================================================
// test_xdrutils.cc
//===========================================================================
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "VekXDRUtils.h"

namespace {

  // Checks that the XDR float and double codec writes fixed big-endian byte patterns and
  // round-trips selected bit patterns exactly, through both the allocating Encode/Decode pair and
  // the caller-buffer EncodeTo/DecodeFrom pair. It also checks that EncodeTo and DecodeFrom return
  // false on a null buffer and leave the value unchanged, while Decode dies on one. Hex renders
  // each byte as two uppercase hex digits, separated by blanks, so expected bytes read as plain
  // strings.
  std::string Hex(const char * p, size_t n)
  {
    static const char digits[] = "0123456789ABCDEF";
    std::string       s;
    for (size_t i = 0; i < n; ++i) {
      if (i) {
        s += ' ';
      }
      // The high nibble comes first, so byte 0x3F prints as "3F".
      s += digits[((unsigned char)p[i]) >> 4];
      s += digits[((unsigned char)p[i]) & 0xF];
    }
    return s;
  }

}  // namespace

TEST(XDRUtils, KnownBytePatterns)
{
  char * buf = nullptr;
  // Encode allocates the buffer into the slot and returns its size in bytes.
  EXPECT_EQ(4u, Vek::XDRUtils::Encode(1.0f, &buf));
  EXPECT_EQ("3F 80 00 00", Hex(buf, 4));
  // A second Encode on the same slot frees the first buffer (LSan checks).
  EXPECT_EQ(4u, Vek::XDRUtils::Encode(-0.0f, &buf));
  EXPECT_EQ("80 00 00 00", Hex(buf, 4));
  EXPECT_EQ(8u, Vek::XDRUtils::Encode(1.0, &buf));
  EXPECT_EQ("3F F0 00 00 00 00 00 00", Hex(buf, 8));
  EXPECT_EQ(8u, Vek::XDRUtils::Encode(-2.5, &buf));
  EXPECT_EQ("C0 04 00 00 00 00 00 00", Hex(buf, 8));
  free(buf);
}

TEST(XDRUtils, RoundTripKeepsBitPatterns)
{
  const uint32_t fpatterns[] = {0x7FC00001u, 0x00000001u, 0x7F800000u,
                                0xFF7FFFFFu, 0x80000000u};
  for (uint32_t bits : fpatterns) {
    float f, g = 0;
    memcpy(&f, &bits, 4);
    char * buf = nullptr;
    Vek::XDRUtils::Encode(f, &buf);
    // The first byte equals the top eight bits of the pattern, so 0x7FC00001 gives 0x7F, which
    // proves the most significant byte is written first.
    EXPECT_EQ(bits >> 24, (uint8_t)buf[0]);
    Vek::XDRUtils::Decode(buf, g);
    uint32_t back;
    memcpy(&back, &g, 4);
    EXPECT_EQ(bits, back);
    free(buf);
  }
  const uint64_t dpatterns[] = {0x7FF8000000000001ull, 0x0000000000000001ull,
                                0xFFF0000000000000ull};
  for (uint64_t bits : dpatterns) {
    double d, e = 0;
    memcpy(&d, &bits, 8);
    // EncodeTo writes into this caller-owned array, so nothing here needs freeing.
    char buf[8];
    ASSERT_TRUE(Vek::XDRUtils::EncodeTo(d, buf));
    ASSERT_TRUE(Vek::XDRUtils::DecodeFrom(buf, e));
    uint64_t back;
    memcpy(&back, &e, 8);
    EXPECT_EQ(bits, back);
  }
}

TEST(XDRUtils, NullBuffersAreRefused)
{
  float  f = 3.0f;
  double d = 3.0;
  EXPECT_FALSE(Vek::XDRUtils::EncodeTo(f, nullptr));
  EXPECT_FALSE(Vek::XDRUtils::EncodeTo(d, nullptr));
  EXPECT_FALSE(Vek::XDRUtils::DecodeFrom(nullptr, f));
  EXPECT_FALSE(Vek::XDRUtils::DecodeFrom(nullptr, d));
  // The failed calls left both values as they were.
  EXPECT_EQ(3.0f, f);
  EXPECT_EQ(3.0, d);
}

TEST(XDRUtilsDeathTest, DecodeAssertsOnANullBuffer)
{
  float  f = 0;
  double d = 0;
  // The death message must contain "buf", as the text of an assertion on that argument would.
  EXPECT_DEATH(Vek::XDRUtils::Decode(nullptr, f), "buf");
  EXPECT_DEATH(Vek::XDRUtils::Decode(nullptr, d), "buf");
}
