//===========================================================================
// VekStringUtils.cc
//===========================================================================
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "VekStringUtils.h"
#include "VekSvnTag.h"

static Vek::SvnTag svntag(
  "@(#) $VekPath: vek/libVek/tags/libVek-0.8.3/src/VekStringUtils 11135 $");

namespace Vek {

  namespace {

    bool BaseIsValid(int base)
    {
      // Base 0 lets strtoll and strtoull choose the base from the prefix: "0x1F" gives 31 and
      // "017" gives 15. Any base outside 2..36 fails before any parsing.
      return (base == 0) || (base >= 2 && base <= 36);
    }

    //  Signed targets go through strtoll, with the target's range.
    template <typename T>
    bool SignedFromString(const std::string & s, T & v, int base)
    {
      if (! BaseIsValid(base)) {
        return false;
      }
      const char * begin = s.c_str();
      char *       end = nullptr;
      // strtoll sets errno only on overflow and never clears it, so it must be zeroed first.
      // Otherwise an earlier ERANGE would make a valid string fail.
      errno = 0;
      long long val = strtoll(begin, &end, base);
      if (errno != 0) {
        return false;
      }
      // The range check narrows the long long to T. For example, int8_t with "200" fails because
      // 200 > 127, and int16_t with "-40000" fails as well.
      if (val < (long long)std::numeric_limits<T>::min() ||
          val > (long long)std::numeric_limits<T>::max()) {
        return false;
      }
      // No digits were consumed, for example with "" or "abc", where strtoll returns 0. Text after
      // the digits is not checked, so "12x" gives 12.
      if (end == begin) {
        return false;
      }
      v = (T)val;
      return true;
    }

    //  Unsigned targets go through strtoull, with the target's range.
    template <typename T>
    bool UnsignedFromString(const std::string & s, T & v, int base)
    {
      if (! BaseIsValid(base)) {
        return false;
      }
      const char * begin = s.c_str();
      char *       end = nullptr;
      errno = 0;
      unsigned long long val = strtoull(begin, &end, base);
      if (errno != 0) {
        return false;
      }
      // Only the upper bound is needed, because the value is unsigned. For example, uint8_t with
      // "300" fails.
      if (val > (unsigned long long)std::numeric_limits<T>::max()) {
        return false;
      }
      if (end == begin) {
        return false;
      }
      // v is assigned only on success, so on false it keeps its previous value.
      v = (T)val;
      return true;
    }

  }  // anonymous namespace

  //--------------------------------------------------------------------------
  bool EndsWith(const std::string & s, const std::string & suffix)
  {
    // A suffix longer than s cannot match, and this test also keeps the subtraction below from
    // wrapping. An empty suffix matches any s.
    if (suffix.size() > s.size()) {
      return false;
    }
    return (s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0);
  }

  //--------------------------------------------------------------------------
  bool SplitString(const std::string & s, char sep,
                   std::vector<std::string> & fields, bool skipEmpty)
  {
    // SplitString on "a,,b" with ',' gives "a", "", "b", or "a", "b" with skipEmpty. A trailing
    // separator adds one empty field unless skipEmpty is set.
    fields.clear();
    std::string::size_type start = 0;
    std::string::size_type pos;
    while ((pos = s.find(sep, start)) != std::string::npos) {
      if (! (skipEmpty && pos == start)) {
        fields.push_back(s.substr(start, pos - start));
      }
      start = pos + 1;
    }
    // An empty s gives one empty field and returns true without skipEmpty. With skipEmpty it gives
    // no fields and returns false.
    if (start < s.size()) {
      fields.push_back(s.substr(start));
    }
    else if (! skipEmpty) {
      fields.push_back(std::string());
    }
    return (! fields.empty());
  }

  //--------------------------------------------------------------------------
  bool FromString(const std::string & s, std::string & v)
  {
    v = s;
    return true;
  }

  //--------------------------------------------------------------------------
  bool FromString(const std::string & s, char & v, int base)
  {
    //  char holds -128..127 whatever its signedness on the platform.
    signed char c;
    if (! SignedFromString(s, c, base)) {
      return false;
    }
    v = (char)c;
    return true;
  }

  bool FromString(const std::string & s, int8_t & v, int base)
  {
    return SignedFromString(s, v, base);
  }

  bool FromString(const std::string & s, uint8_t & v, int base)
  {
    return UnsignedFromString(s, v, base);
  }

  bool FromString(const std::string & s, int16_t & v, int base)
  {
    return SignedFromString(s, v, base);
  }

  bool FromString(const std::string & s, uint16_t & v, int base)
  {
    return UnsignedFromString(s, v, base);
  }

  bool FromString(const std::string & s, int32_t & v, int base)
  {
    return SignedFromString(s, v, base);
  }

  bool FromString(const std::string & s, uint32_t & v, int base)
  {
    return UnsignedFromString(s, v, base);
  }

  bool FromString(const std::string & s, long & v, int base)
  {
    return SignedFromString(s, v, base);
  }

  bool FromString(const std::string & s, unsigned long & v, int base)
  {
    return UnsignedFromString(s, v, base);
  }

  bool FromString(const std::string & s, long long & v, int base)
  {
    return SignedFromString(s, v, base);
  }

  bool FromString(const std::string & s, unsigned long long & v, int base)
  {
    return UnsignedFromString(s, v, base);
  }

  //--------------------------------------------------------------------------
  bool FromString(const std::string & s, float & v)
  {
    // An empty string is rejected before the stream read. Leading blanks are skipped by >>, and
    // trailing text is ignored, so "1.5x" gives 1.5.
    if (s.empty()) {
      return false;
    }
    std::istringstream is(s);
    float              val = 0;
    is >> val;
    // failbit is set when no number could be read, for example with "abc" or with a value outside
    // the range of float.
    if (is.fail()) {
      return false;
    }
    v = val;
    return true;
  }

  //--------------------------------------------------------------------------
  bool FromString(const std::string & s, double & v)
  {
    if (s.empty()) {
      return false;
    }
    const char * begin = s.c_str();
    char *       end = nullptr;
    errno = 0;
    // v is written before the checks, so it holds strtod's result even when false is returned.
    v = strtod(begin, &end);
    if (errno != 0) {
      return false;
    }
    // Unlike the integer and float cases, the whole string must be consumed: "1.5" succeeds, while
    // "1.5x" and "1.5 " fail.
    return (end == begin + s.size());
  }

  //--------------------------------------------------------------------------
  bool FromString(const std::string & s, bool & v)
  {
    // The match is exact and case-sensitive, so "True", "yes" and " 1" all fail and leave v
    // unchanged.
    if (s == "1" || s == "true") {
      v = true;
      return true;
    }
    if (s == "0" || s == "false") {
      v = false;
      return true;
    }
    return false;
  }

}  // namespace Vek
