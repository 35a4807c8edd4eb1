//===========================================================================
// FuzzJson.h
//===========================================================================
//  Parses fuzz input as JSON the way the RDAP readers' callers do: the
//  JSON reader with comments collected, null on any failure.
#ifndef _FuzzJson_h_
#define _FuzzJson_h_

#include <exception>
#include <sstream>
#include <string>

#include <json/json.h>

namespace Fuzz {

  inline bool ParseJson(const uint8_t *data, size_t size, Json::Value & jv)
  {
    jv = Json::Value();
    try {
      Json::Reader        reader;
      std::istringstream  is(std::string(reinterpret_cast<const char *>(data),
                                         size));
      if (reader.parse(is, jv, true)) {
        return true;
      }
    }
    catch (const std::exception &) {
    }
    jv = Json::Value();
    return false;
  }

}  // namespace Fuzz

#endif  // _FuzzJson_h_
