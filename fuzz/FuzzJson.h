//===========================================================================
// FuzzJson.h
//===========================================================================
//  Parses fuzz input as JSON the way the RDAP readers' callers do: the
//  JSON reader with comments collected, null on any failure.
#ifndef FUZZJSON_H
#define FUZZJSON_H

#include <cstdint>
#include <exception>
#include <sstream>
#include <string>

#include <json/json.h>

namespace Fuzz {

  inline bool ParseJson(const uint8_t * data, size_t size, Json::Value & jv)
  {
    jv = Json::Value();
    try {
      Json::Reader       reader;
      std::istringstream is(
        std::string(reinterpret_cast<const char *>(data), size));
      if (reader.parse(is, jv, true)) {
        return true;
      }
    }
    catch (const std::exception &) {
    }
    jv = Json::Value();
    return false;
  }

  //  True when @c s is valid UTF-8 (no overlong forms, surrogates or code
  //  points past U+10FFFF).  The JSON writers keep only such text as it
  //  is; other bytes come out as U+FFFD.
  inline bool IsUtf8(const std::string & s)
  {
    size_t       i = 0;
    const size_t n = s.size();
    while (i < n) {
      unsigned char c = (unsigned char)s[i];
      size_t        len;
      uint32_t      cp;
      if (c < 0x80) {
        ++i;
        continue;
      }
      else if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
      }
      else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
      }
      else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
      }
      else {
        return false;
      }
      if (i + len > n) {
        return false;
      }
      for (size_t k = 1; k < len; ++k) {
        unsigned char cc = (unsigned char)s[i + k];
        if ((cc & 0xC0) != 0x80) {
          return false;
        }
        cp = (cp << 6) | (cc & 0x3F);
      }
      static const uint32_t k_min[5] = {0, 0, 0x80, 0x800, 0x10000};
      if (cp < k_min[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return false;
      }
      i += len;
    }
    return true;
  }

  //  Every member name and string of @c jv is valid UTF-8.
  inline bool AllUtf8(const Json::Value & jv)
  {
    if (jv.isString()) {
      return IsUtf8(jv.asString());
    }
    if (jv.isObject()) {
      for (auto it = jv.begin(); it != jv.end(); ++it) {
        if (! IsUtf8(it.name()) || ! AllUtf8(*it)) {
          return false;
        }
      }
    }
    else if (jv.isArray()) {
      for (const Json::Value & e : jv) {
        if (! AllUtf8(e)) {
          return false;
        }
      }
    }
    return true;
  }

}  // namespace Fuzz

#endif  // FUZZJSON_H
