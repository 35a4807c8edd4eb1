//===========================================================================
// test_stringutils.cc
//===========================================================================
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cfloat>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VekStringUtils.h"

namespace {

  //  Digits of v in base b (2..36), with a leading '-' when negative.
  std::string ToBase(__int128 v, int b)
  {
    // Digits come out least significant first, so each one is inserted at the front; for example
    // ToBase(-255, 16) takes u = 255, emits 'f' twice and returns "-ff".
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    bool              neg = (v < 0);
    // The magnitude is taken as unsigned 128-bit, so the most negative test value, -ULLONG_MAX -
    // 1, still has an exact magnitude of 2^64.
    unsigned __int128 u = neg ? (unsigned __int128)(-v) : (unsigned __int128)v;
    std::string       s;
    // The do-while always emits at least one digit, so zero becomes "0" and not an empty string.
    do {
      s.insert(s.begin(), digits[(int)(u % b)]);
      u /= b;
    } while (u != 0);
    return neg ? "-" + s : s;
  }

  //  Brute-force reference for one integer target: parse the optional
  //  sign and the digits ourselves, then check the 64-bit conversion
  //  range and the target's range.
  template <typename T>
  bool Reference(const std::string & s, int base, T & out)
  {
    size_t i = 0;
    bool   neg = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
      neg = (s[i] == '-');
      ++i;
    }
    unsigned __int128 mag = 0;
    size_t            start = i;
    // The scan stops at the first character that is not a digit in this base. Trailing text is
    // ignored, as strtol does, but in bases above 33 part of an appended "xyz!" is itself digits:
    // in base 36, "10xyz!" reads "10xyz".
    for (; i < s.size(); ++i) {
      int d = (s[i] >= '0' && s[i] <= '9')   ? s[i] - '0'
              : (s[i] >= 'a' && s[i] <= 'z') ? s[i] - 'a' + 10
                                             : 99;
      if (d >= base) {
        break;
      }
      mag = mag * base + d;
      // 2^70 is well above ULLONG_MAX, so an input that passes this cap fails in both branches
      // below anyway; the cap stops the 128-bit magnitude from overflowing on long digit runs.
      if (mag > ((unsigned __int128)1 << 70)) {
        return false;
      }
    }
    // No digits after the optional sign counts as a failure, as with "-" alone or a text that
    // starts with "xyz!".
    if (i == start) {
      return false;
    }
    __int128 val;
    // char takes the signed path whatever its signedness, and the check at 479 narrows it to
    // -128..127.
    if (std::is_signed<T>::value || std::is_same<T, char>::value) {
      //  strtoll: fails outside the long long range.
      __int128 sv = neg ? -(__int128)mag : (__int128)mag;
      // The long long range is checked before the target's range, so LLONG_MIN - 1 fails for every
      // signed target, long long included.
      if (sv < (__int128)LLONG_MIN || sv > (__int128)LLONG_MAX) {
        return false;
      }
      val = sv;
      if (val < (__int128)std::numeric_limits<T>::min() ||
          val > (__int128)std::numeric_limits<T>::max()) {
        return false;
      }
      if (std::is_same<T, char>::value && (val < -128 || val > 127)) {
        return false;
      }
    }
    else {
      //  strtoull: fails above ULLONG_MAX, negates a negative magnitude.
      if (mag > (unsigned __int128)ULLONG_MAX) {
        return false;
      }
      unsigned long long uv = (unsigned long long)mag;
      if (neg) {
        // A negative magnitude wraps as strtoull does. "-1" gives ULLONG_MAX, which passes for
        // unsigned long long but fails the check at 492 for uint8_t through uint32_t.
        uv = (unsigned long long)(0 - uv);
      }
      if (uv > (unsigned long long)std::numeric_limits<T>::max()) {
        return false;
      }
      val = uv;
    }
    out = (T)val;
    return true;
  }

  // The sentinel 7 in both outputs shows whether FromString wrote to its target on failure; every
  // value is compared against Reference in a random base.
  template <typename T>
  void CheckAgainstReference(std::mt19937_64 & rng, const char * name)
  {
    // The bounds are kept in 128 bits so that lo - 2 and hi + 2 cannot overflow; for unsigned long
    // long, hi + 1 is 2^64.
    const __int128 lo = (__int128)std::numeric_limits<T>::min();
    const __int128 hi = (__int128)std::numeric_limits<T>::max();
    //  Values around both ends of the target and of the 64-bit range.
    std::vector<__int128> edges = {0,
                                   1,
                                   -1,
                                   lo,
                                   hi,
                                   lo - 1,
                                   hi + 1,
                                   lo - 2,
                                   hi + 2,
                                   (__int128)LLONG_MIN,
                                   (__int128)LLONG_MIN - 1,
                                   (__int128)LLONG_MAX,
                                   (__int128)ULLONG_MAX,
                                   (__int128)ULLONG_MAX + 1,
                                   -(__int128)ULLONG_MAX,
                                   -(__int128)ULLONG_MAX - 1};
    for (int i = 0; i < 400; ++i) {
      // bits runs from 0 to 65. Values 1..64 keep the top bits of a 64-bit draw, so bits = 3 gives
      // rng() >> 61, in 0..7; 65 uses a full draw plus ULLONG_MAX to go past the 64-bit range.
      int      bits = (int)(rng() % 66);
      __int128 v =
        (bits == 0) ? 0 : (__int128)(rng() >> (64 - std::min(bits, 64)));
      if (bits == 65) {
        v += (__int128)ULLONG_MAX;
      }
      if (rng() & 1) {
        v = -v;
      }
      edges.push_back(v);
    }
    for (__int128 v : edges) {
      // The base is drawn from 2..36, the range that ToBase and Reference both handle.
      int         base = 2 + (int)(rng() % 35);
      std::string text = ToBase(v, base);
      // About one text in four gets trailing junk, to exercise partial parsing.
      if (rng() % 4 == 0) {
        text += "xyz!";  // trailing text is ignored
      }
      T    expect = (T)7, got = (T)7;
      bool ok = Reference(text, base, expect);
      SCOPED_TRACE(std::string(name) + " text '" + text + "' base " +
                   std::to_string(base));
      EXPECT_EQ(ok, Vek::FromString(text, got, base));
      if (ok) {
        EXPECT_EQ(expect, got);
      }
      else {
        EXPECT_EQ((T)7, got);  // untouched on failure
      }
    }
  }

}  // anonymous namespace

//----------------------------------------------------------------------------
TEST(StringUtils, EndsWith)
{
  struct Case
  {
    const char *text, *suffix;
    bool        expect;
  };
  // These cases cover an empty suffix, a suffix longer than the text, an exact match and case
  // sensitivity.
  const Case cases[] = {
    {"abc", "", true},     {"", "", true},       {"bc", "abc", false},
    {"abcbc", "bc", true}, {"abc", "abc", true}, {"abc", "ABC", false},
    {"abc", "ab", false},  {"", "a", false},
  };
  for (const Case & c : cases) {
    EXPECT_EQ(c.expect, Vek::EndsWith(c.text, c.suffix))
      << "'" << c.text << "' / '" << c.suffix << "'";
  }
  //  Bytes after a NUL count too.
  EXPECT_TRUE(Vek::EndsWith(std::string("a\0b", 3), std::string("\0b", 2)));
  // Explicit lengths keep the embedded NUL, so the comparison runs over bytes and not over C
  // strings.
  EXPECT_FALSE(Vek::EndsWith(std::string("a\0b", 3), std::string("xb", 2)));
}

TEST(StringUtils, SplitString)
{
  using V = std::vector<std::string>;
  struct Case
  {
    std::string text;
    bool        skip;
    bool        expect;
    V           fields;
  };
  // Without skipping, n separators give n + 1 fields. With skipping, empty fields are dropped, and
  // the result is false when nothing remains.
  const Case cases[] = {
    {"10/8", false, true, {"10", "8"}},
    {"10/8", true, true, {"10", "8"}},
    {"a//b/", false, true, {"a", "", "b", ""}},
    {"a//b/", true, true, {"a", "b"}},
    {"", false, true, {""}},
    {"", true, false, {}},
    {"/", true, false, {}},
    {"/", false, true, {"", ""}},
    {"/a", false, true, {"", "a"}},
    {"/a", true, true, {"a"}},
    {"abc", false, true, {"abc"}},
    {"//", false, true, {"", "", ""}},
  };
  for (const Case & c : cases) {
    // The output starts as {"old"} and no expected list contains it, which shows that SplitString
    // replaces the vector and empties it on a false result.
    V out = {"old"};
    EXPECT_EQ(c.expect, Vek::SplitString(c.text, '/', out, c.skip))
      << "'" << c.text << "' skip " << c.skip;
    EXPECT_EQ(c.fields, out) << "'" << c.text << "' skip " << c.skip;
  }
}

TEST(StringUtils, SplitJoinRoundTrip)
{
  //  Without skipping, joining the fields with the separator gives the
  //  text back, and the field count is one more than the separators.
  std::mt19937 rng(5);
  // The random texts are up to 11 characters drawn from 'a', 'b' and ','.
  for (int i = 0; i < 500; ++i) {
    std::string text;
    int         len = (int)(rng() % 12);
    for (int k = 0; k < len; ++k) {
      text += "ab,"[rng() % 3];
    }
    std::vector<std::string> out;
    ASSERT_TRUE(Vek::SplitString(text, ',', out, false));
    std::string joined;
    for (size_t k = 0; k < out.size(); ++k) {
      joined += (k ? "," : "") + out[k];
    }
    EXPECT_EQ(text, joined);
    EXPECT_EQ((size_t)std::count(text.begin(), text.end(), ',') + 1,
              out.size());
    std::vector<std::string> skipped;
    // The return value is not checked here because an all-comma or empty text yields false with
    // skipping.
    Vek::SplitString(text, ',', skipped, true);
    std::vector<std::string> nonEmpty;
    for (auto & f : out) {
      if (! f.empty()) {
        nonEmpty.push_back(f);
      }
    }
    EXPECT_EQ(nonEmpty, skipped);
  }
}

TEST(StringUtils, FromStringCopiesText)
{
  // The string target takes the text verbatim: an empty text succeeds, and its spaces are kept.
  std::string out = "old";
  EXPECT_TRUE(Vek::FromString("", out));
  EXPECT_EQ("", out);
  EXPECT_TRUE(Vek::FromString(" x y ", out));
  EXPECT_EQ(" x y ", out);
}

TEST(StringUtils, IntegerCases)
{
  {
    int32_t v = 5;
    // Trailing text is accepted and leading blanks are skipped. Base 0 reads a prefix, so "0x1F"
    // is 31 and "017" is octal 15.
    EXPECT_TRUE(Vek::FromString("12abc", v, 10));
    EXPECT_EQ(12, v);
    EXPECT_TRUE(Vek::FromString("  -42", v));
    EXPECT_EQ(-42, v);
    EXPECT_TRUE(Vek::FromString("0x1F", v, 0));
    EXPECT_EQ(31, v);
    EXPECT_TRUE(Vek::FromString("0x1F", v, 16));
    EXPECT_EQ(31, v);
    EXPECT_TRUE(Vek::FromString("017", v, 0));
    EXPECT_EQ(15, v);
    // Each of the following failures must leave 5 in place; 2147483648 is INT32_MAX + 1.
    v = 5;
    EXPECT_FALSE(Vek::FromString("", v));
    EXPECT_FALSE(Vek::FromString("   ", v));
    EXPECT_FALSE(Vek::FromString("abc", v));
    EXPECT_FALSE(Vek::FromString("-", v));
    EXPECT_FALSE(Vek::FromString("2147483648", v));
    EXPECT_EQ(5, v);
    EXPECT_TRUE(Vek::FromString("-2147483648", v));
    EXPECT_EQ(INT32_MIN, v);
  }
  {
    uint8_t v = 9;
    // 300 exceeds 255, and "-1" is refused for the narrow unsigned target.
    EXPECT_FALSE(Vek::FromString("300", v));
    EXPECT_FALSE(Vek::FromString("-1", v));
    EXPECT_EQ(9, v);
    EXPECT_TRUE(Vek::FromString("255", v));
    EXPECT_EQ(255, v);
  }
  {
    uint16_t a = 1;
    uint32_t b = 1;
    EXPECT_FALSE(Vek::FromString("-1", a));
    EXPECT_FALSE(Vek::FromString("-1", b));
    EXPECT_FALSE(Vek::FromString("4294967296", b));
    EXPECT_EQ(1u, b);
    unsigned long      c = 0;
    unsigned long long d = 0;
    // For unsigned long and unsigned long long, "-1" wraps to the type's maximum, as strtoull
    // does.
    EXPECT_TRUE(Vek::FromString("-1", c));
    EXPECT_EQ(std::numeric_limits<unsigned long>::max(), c);
    EXPECT_TRUE(Vek::FromString("-1", d));
    EXPECT_EQ(18446744073709551615ull, d);
  }
  {
    long long v = 3;
    EXPECT_FALSE(Vek::FromString("99999999999999999999", v));
    EXPECT_EQ(3, v);
    // The overflow leaves errno set to ERANGE from the conversion.
    EXPECT_EQ(ERANGE, errno);
  }
  {
    char c = 'x';
    // char accepts only -128..127 here.
    EXPECT_FALSE(Vek::FromString("-129", c));
    EXPECT_FALSE(Vek::FromString("128", c));
    EXPECT_EQ('x', c);
    EXPECT_TRUE(Vek::FromString("65", c));
    EXPECT_EQ('A', c);
    EXPECT_TRUE(Vek::FromString("-128", c));
    // The cast through signed char compares the same way whether char is signed or not.
    EXPECT_EQ(-128, (int)(signed char)c);
  }
}

TEST(StringUtils, InvalidBaseFailsForEveryTarget)
{
  // These bases fall outside 0 and 2..36, and every target type refuses them.
  for (int base : {-1, 1, 37, 100}) {
    SCOPED_TRACE(base);
    char               c = 1;
    int8_t             a = 1;
    uint8_t            b = 1;
    int16_t            d = 1;
    uint16_t           e = 1;
    int32_t            f = 1;
    uint32_t           g = 1;
    long               h = 1;
    unsigned long      i = 1;
    long long          j = 1;
    unsigned long long k = 1;
    EXPECT_FALSE(Vek::FromString("1", c, base));
    EXPECT_FALSE(Vek::FromString("1", a, base));
    EXPECT_FALSE(Vek::FromString("1", b, base));
    EXPECT_FALSE(Vek::FromString("1", d, base));
    EXPECT_FALSE(Vek::FromString("1", e, base));
    EXPECT_FALSE(Vek::FromString("1", f, base));
    EXPECT_FALSE(Vek::FromString("1", g, base));
    EXPECT_FALSE(Vek::FromString("1", h, base));
    EXPECT_FALSE(Vek::FromString("1", i, base));
    EXPECT_FALSE(Vek::FromString("1", j, base));
    EXPECT_FALSE(Vek::FromString("1", k, base));
  }
  int32_t v = 0;
  // 36 and 2 are the largest and smallest explicit bases that are accepted.
  EXPECT_TRUE(Vek::FromString("z", v, 36));
  EXPECT_EQ(35, v);
  EXPECT_TRUE(Vek::FromString("101", v, 2));
  EXPECT_EQ(5, v);
}

TEST(StringUtils, IntegersAgreeWithReference)
{
  // A fixed seed keeps the run repeatable; sharing one generator gives each type different draws.
  std::mt19937_64 rng(20240601);
  CheckAgainstReference<char>(rng, "char");
  CheckAgainstReference<int8_t>(rng, "int8_t");
  CheckAgainstReference<uint8_t>(rng, "uint8_t");
  CheckAgainstReference<int16_t>(rng, "int16_t");
  CheckAgainstReference<uint16_t>(rng, "uint16_t");
  CheckAgainstReference<int32_t>(rng, "int32_t");
  CheckAgainstReference<uint32_t>(rng, "uint32_t");
  CheckAgainstReference<long>(rng, "long");
  CheckAgainstReference<unsigned long>(rng, "unsigned long");
  CheckAgainstReference<long long>(rng, "long long");
  CheckAgainstReference<unsigned long long>(rng, "unsigned long long");
}

TEST(StringUtils, Float)
{
  float v = 2.0f;
  // float accepts trailing text, unlike double at 790.
  EXPECT_TRUE(Vek::FromString("1.5abc", v));
  EXPECT_EQ(1.5f, v);
  EXPECT_TRUE(Vek::FromString("  -0.25", v));
  EXPECT_EQ(-0.25f, v);
  v = 2.0f;
  //  Failures leave the output alone, also where the extraction itself
  //  would store 0 or the largest float.
  for (const char * bad : {"", "abc", "1e999", "-1e999", " "}) {
    EXPECT_FALSE(Vek::FromString(bad, v)) << "'" << bad << "'";
    EXPECT_EQ(2.0f, v) << "'" << bad << "'";
  }
}

TEST(StringUtils, Double)
{
  double v = 2.0;
  EXPECT_TRUE(Vek::FromString("1.5", v));
  EXPECT_EQ(1.5, v);
  EXPECT_TRUE(Vek::FromString("-1e300", v));
  EXPECT_EQ(-1e300, v);
  //  Trailing text fails, but the value is still stored.
  EXPECT_FALSE(Vek::FromString("1.5abc", v));
  EXPECT_EQ(1.5, v);
  EXPECT_FALSE(Vek::FromString("1e999", v));
  EXPECT_EQ(ERANGE, errno);
  v = 2.0;
  EXPECT_FALSE(Vek::FromString("", v));
  EXPECT_EQ(2.0, v);
  //  A range error left over from earlier code does not fail good text.
  errno = ERANGE;
  EXPECT_TRUE(Vek::FromString("2.25", v));
  EXPECT_EQ(2.25, v);
}

TEST(StringUtils, Bool)
{
  struct Case
  {
    const char * text;
    bool         ok;
    bool         value;
  };
  // Only the exact texts "1", "true", "0" and "false" are accepted: no other case, no blanks, no
  // other digits.
  const Case cases[] = {
    {"1", true, true},      {"true", true, true},    {"0", true, false},
    {"false", true, false}, {"True", false, false},  {"yes", false, false},
    {" 1", false, false},   {"1 ", false, false},    {"", false, false},
    {"2", false, false},    {"FALSE", false, false},
  };
  for (const Case & c : cases) {
    // Both starting values are tried so that a failure is seen to leave v unchanged whatever it
    // held.
    for (bool initial : {false, true}) {
      bool v = initial;
      EXPECT_EQ(c.ok, Vek::FromString(c.text, v)) << "'" << c.text << "'";
      EXPECT_EQ(c.ok ? c.value : initial, v) << "'" << c.text << "'";
    }
  }
}
