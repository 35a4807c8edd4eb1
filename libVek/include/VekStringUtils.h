//===========================================================================
// VekStringUtils.h
//===========================================================================
#ifndef VEK_STRINGUTILS_H
#define VEK_STRINGUTILS_H

#include <cstdint>
#include <string>
#include <vector>

namespace Vek {

  //! True when @c s ends with @c suffix (byte for byte).  An empty suffix
  //! matches every text.
  bool EndsWith(const std::string & s, const std::string & suffix);

  //! Clears @c fields and appends the pieces of @c s between occurrences
  //! of @c sep, left to right.  With @c skipEmpty, empty pieces are left
  //! out.  True when @c fields is not empty afterwards.
  bool SplitString(const std::string & s, char sep,
                   std::vector<std::string> & fields, bool skipEmpty);

  //! Copies @c s into @c v; always true.
  bool FromString(const std::string & s, std::string & v);

  //! Integer conversions.  @c base is 0 (prefix decides) or 2..36.  The
  //! text must start with a number (leading white space is skipped);
  //! text after the number is ignored.  Fails when there is no number,
  //! the base is invalid, or the value is out of the target's range.
  //! @c v is written only on success.
  bool FromString(const std::string & s, char & v, int base = 10);
  bool FromString(const std::string & s, int8_t & v, int base = 10);
  bool FromString(const std::string & s, uint8_t & v, int base = 10);
  bool FromString(const std::string & s, int16_t & v, int base = 10);
  bool FromString(const std::string & s, uint16_t & v, int base = 10);
  bool FromString(const std::string & s, int32_t & v, int base = 10);
  bool FromString(const std::string & s, uint32_t & v, int base = 10);
  bool FromString(const std::string & s, long & v, int base = 10);
  bool FromString(const std::string & s, unsigned long & v, int base = 10);
  bool FromString(const std::string & s, long long & v, int base = 10);
  bool FromString(const std::string & s, unsigned long long & v, int base = 10);

  //! Extracts a float from the start of @c s (stream extraction; text
  //! after the number is ignored).  @c v is written only on success.
  bool FromString(const std::string & s, float & v);

  //! strtod of the whole of @c s.  @c v always receives the converted
  //! value when @c s is not empty; true only when there was no range
  //! error and every character was consumed.
  bool FromString(const std::string & s, double & v);

  //! "1" and "true" give true, "0" and "false" give false; any other
  //! text fails and leaves @c v unchanged.
  bool FromString(const std::string & s, bool & v);

}  // namespace Vek

#endif  // VEK_STRINGUTILS_H
