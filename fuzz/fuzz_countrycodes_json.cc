//===========================================================================
// fuzz_countrycodes_json.cc
//===========================================================================
//  The country codes JSON reader, from a file.  Every record it keeps is
//  valid and found by its codes; the table written as JSON reads back to
//  an equal table when all its text is UTF-8 (the JSON writer turns other
//  bytes into U+FFFD).
#include <cctype>
#include <string>
#include <vector>

#include "FuzzJson.h"
#include "FuzzSupport.h"
#include "VekCountryCodes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
  const std::string path = Fuzz::TempPath("codes.json");
  Fuzz::WriteFile(path, data, size);

  Vek::CountryCodes table;
  const bool        ok = table.ReadJson(path);
  FUZZ_CHECK(ok == ! table.Empty());

  //  The empty pattern matches every name.
  const std::vector<Vek::CountryCode> all = table.FindByNameRegExp("");
  for (const Vek::CountryCode & cc : all) {
    FUZZ_CHECK(cc.IsValid());
    std::string upper = cc.Alpha2();
    for (char & c : upper) {
      c = (char)toupper((unsigned char)c);
    }
    if (upper == cc.Alpha2()) {
      FUZZ_CHECK(table.FindByCode(upper) == cc);
    }
  }

  const std::string out = Fuzz::TempPath("codes-out.json");
  FUZZ_CHECK(table.WriteJson(out));
  bool utf8 = true;
  for (const Vek::CountryCode & cc : all) {
    utf8 = utf8 && Fuzz::IsUtf8(cc.Alpha2()) && Fuzz::IsUtf8(cc.Alpha3()) &&
           Fuzz::IsUtf8(cc.Name());
  }
  if (utf8) {
    Vek::CountryCodes again;
    FUZZ_CHECK(again.ReadJson(out) == ok);
    FUZZ_CHECK(again == table);
  }
  return 0;
}
