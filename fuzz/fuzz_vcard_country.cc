//===========================================================================
// fuzz_vcard_country.cc
//===========================================================================
//  The vCard country walk of the pooled sessions, on any JSON reply.  The
//  answer is two upper-case letters, and "US" whenever the reply holds no
//  "label" member at all.
#include <string>

#include <json/json.h>

#include "FuzzJson.h"
#include "FuzzSupport.h"
#include "VekRDAPVcardCountry.h"

namespace {

  bool HasLabel(const Json::Value & jv)
  {
    if (jv.isObject()) {
      for (auto it = jv.begin(); it != jv.end(); ++it) {
        if (it.name() == "label" || HasLabel(*it)) {
          return true;
        }
      }
    }
    else if (jv.isArray()) {
      for (const Json::Value & e : jv) {
        if (HasLabel(e)) {
          return true;
        }
      }
    }
    return false;
  }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
  Json::Value jv;
  Fuzz::ParseJson(data, size, jv);
  const std::string code = Vek::RDAP::VcardCountry::FindCountryInVcard(jv);
  FUZZ_CHECK(code.size() == 2);
  FUZZ_CHECK(code[0] >= 'A' && code[0] <= 'Z' && code[1] >= 'A' &&
             code[1] <= 'Z');
  if (! HasLabel(jv)) {
    FUZZ_CHECK(code == "US");
  }
  return 0;
}
