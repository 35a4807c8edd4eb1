//===========================================================================
// VekDateTime.cc
//===========================================================================
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include "VekDateTime.h"

namespace Vek {

  namespace {

    //  9999-12-31 23:59:59 UTC, the last second whose year has four digits.
    const uint64_t k_lastFourDigitYearSecs = 253402300799u;

    bool IsDigit(char c)
    {
      return (c >= '0') && (c <= '9');
    }

    //------------------------------------------------------------------------
    //  ".digits": at least one digit; the first six give the microseconds.
    //------------------------------------------------------------------------
    bool ParseFraction(std::string_view & rest, uint32_t & usecs)
    {
      usecs = 0;
      if (rest.empty() || (rest[0] != '.')) {
        return true;
      }
      size_t   i = 1;
      uint32_t scale = 100000;
      while ((i < rest.size()) && IsDigit(rest[i])) {
        usecs += (uint32_t)(rest[i] - '0') * scale;
        scale /= 10;
        ++i;
      }
      if (i == 1) {
        return false;
      }
      rest.remove_prefix(i);
      return true;
    }

    bool TwoDigits(std::string_view s, size_t pos, int & value)
    {
      if ((pos + 2 > s.size()) || (! IsDigit(s[pos])) ||
          (! IsDigit(s[pos + 1]))) {
        return false;
      }
      value = (s[pos] - '0') * 10 + (s[pos + 1] - '0');
      return true;
    }

    //------------------------------------------------------------------------
    //  Nothing, "Z", or "+hh:mm", "-hh:mm", "+hhmm", "-hhmm".  @c offset is
    //  the zone's distance east of UTC in seconds.
    //------------------------------------------------------------------------
    bool ParseZone(std::string_view rest, int64_t & offset)
    {
      offset = 0;
      if (rest.empty() || (rest == "Z")) {
        return true;
      }
      if ((rest[0] != '+') && (rest[0] != '-')) {
        return false;
      }
      int hh = 0;
      int mm = 0;
      if (! TwoDigits(rest, 1, hh)) {
        return false;
      }
      if ((rest.size() == 6) && (rest[3] == ':')) {
        if (! TwoDigits(rest, 4, mm)) {
          return false;
        }
      }
      else if (rest.size() == 5) {
        if (! TwoDigits(rest, 3, mm)) {
          return false;
        }
      }
      else {
        return false;
      }
      if ((hh > 23) || (mm > 59)) {
        return false;
      }
      offset = (int64_t)hh * 3600 + (int64_t)mm * 60;
      if (rest[0] == '-') {
        offset = -offset;
      }
      return true;
    }

  }  // anonymous namespace

  //--------------------------------------------------------------------------
  DateTime::DateTime(bool now) : _tv(now) {}

  //--------------------------------------------------------------------------
  DateTime::DateTime(const TimeValue64 & tv) : _tv(tv) {}

  //--------------------------------------------------------------------------
  bool DateTime::operator<(const DateTime & dt) const
  {
    return (_tv < dt._tv);
  }

  //--------------------------------------------------------------------------
  std::string DateTime::Formatted(const std::string & format) const
  {
    //  Callers print four-digit years, and for the largest times that
    //  gmtime_r still converts, strftime's year overflows into a negative
    //  number.
    if (format.empty() || (_tv.Secs() > k_lastFourDigitYearSecs)) {
      return std::string();
    }
    time_t    t = (time_t)_tv.Secs();
    struct tm tm;
    if (! gmtime_r(&t, &tm)) {
      return std::string();
    }
    //  A trailing blank makes every good result non-empty, so that 0 from
    //  strftime always means "buffer too small".
    std::string       fmt = format + ' ';
    std::vector<char> buf(256);
    while (buf.size() <= (1u << 20)) {
      size_t len = strftime(buf.data(), buf.size(), fmt.c_str(), &tm);
      if (len > 0) {
        return std::string(buf.data(), len - 1);
      }
      buf.resize(buf.size() * 4);
    }
    return std::string();
  }

  //--------------------------------------------------------------------------
  bool DateTime::Parse(const std::string & text, const std::string & format)
  {
    struct tm tm;
    memset(&tm, 0, sizeof(tm));
    const char * begin = text.c_str();
    const char * end = strptime(begin, format.c_str(), &tm);
    if (! end) {
      return false;
    }
    //  The rest runs to the end of the string, so a NUL inside the text
    //  counts as trailing garbage.
    std::string_view rest(end, text.size() - (size_t)(end - begin));
    uint32_t         usecs = 0;
    int64_t          offset = 0;
    if ((! ParseFraction(rest, usecs)) || (! ParseZone(rest, offset))) {
      return false;
    }
    long gmtoff = tm.tm_gmtoff;  // set by a %z conversion
    tm.tm_isdst = 0;
    time_t t = timegm(&tm);
    if (t < 0) {
      return false;
    }
    int64_t secs = 0;
    if (__builtin_sub_overflow((int64_t)t, (int64_t)gmtoff + offset, &secs) ||
        (secs < 0)) {
      return false;
    }
    _tv.Set((uint64_t)secs, usecs);
    return true;
  }

}  // namespace Vek
