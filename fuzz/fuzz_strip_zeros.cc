//===========================================================================
// fuzz_strip_zeros.cc
//===========================================================================
//  Leading-zero stripping of reply addresses.  On inputs of up to 64
//  bytes the result equals the replacement of "(0*)([0-9]+)" by "$2"
//  with std::regex; on all inputs stripping twice changes nothing more
//  and no run of digits keeps a leading zero.  Values that are not
//  strings are left alone.
#include <regex>
#include <string>

#include <json/json.h>

#include "FuzzSupport.h"
#include "VekRDAPQuery.h"

namespace {

  bool Digit(char c)
  {
    return c >= '0' && c <= '9';
  }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
  const std::string text(reinterpret_cast<const char *>(data), size);

  Json::Value jv(text);
  Vek::RDAP::Query::FixIpv4Stupidity(jv);
  FUZZ_CHECK(jv.isString());
  const std::string stripped = jv.asString();

  if (size <= 64) {
    static const std::regex leadingZeros("(0*)([0-9]+)",
                                         std::regex_constants::ECMAScript |
                                           std::regex_constants::optimize);
    FUZZ_CHECK(stripped == std::regex_replace(text, leadingZeros, "$2"));
  }

  for (size_t i = 0; i + 1 < stripped.size(); ++i) {
    if (stripped[i] == '0' && Digit(stripped[i + 1])) {
      FUZZ_CHECK(i > 0 && Digit(stripped[i - 1]));
    }
  }
  Json::Value twice(stripped);
  Vek::RDAP::Query::FixIpv4Stupidity(twice);
  FUZZ_CHECK(twice.asString() == stripped);

  Json::Value number((Json::Int)size);
  Vek::RDAP::Query::FixIpv4Stupidity(number);
  FUZZ_CHECK(number.isInt() && number.asInt() == (int)size);
  return 0;
}
