//===========================================================================
// VekRDAPJsonRead.h  (internal to libVekRDAP)
//===========================================================================
//  Reading of the JSON documents that reach the RDAP client (registries,
//  replies): parses that never throw and member access that never
//  modifies or refuses.
#ifndef VEK_RDAPJSONREAD_H
#define VEK_RDAPJSONREAD_H

#include <cstring>
#include <istream>
#include <iterator>
#include <string>

#include <json/json.h>

namespace Vek {

  namespace RDAP {

    namespace JsonRead {

      //  Parses the whole text.  On any failure (syntax, nesting too deep)
      //  @c result is null and the answer is false.
      inline bool Parse(const std::string & text, ::Json::Value & result)
      {
        bool ok = false;
        try {
          ::Json::Reader reader;
          ok =
            reader.parse(text.data(), text.data() + text.size(), result, true);
        }
        catch (const std::exception &) {
          //  Json::Exception past the nesting limit.
          ok = false;
        }
        if (! ok) {
          result = ::Json::Value();
        }
        return ok;
      }

      //  Parse of the whole stream; false also for a stream that cannot be
      //  read, such as a folder.
      inline bool Parse(std::istream & is, ::Json::Value & result)
      {
        std::string text;
        try {
          text.assign(std::istreambuf_iterator<char>(is),
                      std::istreambuf_iterator<char>());
        }
        catch (const std::exception &) {
          //  std::ios_base::failure from a file buffer that cannot read.
          result = ::Json::Value();
          return false;
        }
        return Parse(text, result);
      }

      //  The member @c key of @c jv, or null when @c jv is not an object or
      //  lacks it.  Never modifies @c jv.
      inline const ::Json::Value * Member(const ::Json::Value & jv,
                                          const char *          key)
      {
        if (! jv.isObject()) {
          return nullptr;
        }
        return jv.find(key, key + strlen(key));
      }

    }  // namespace JsonRead

  }  // namespace RDAP

}  // namespace Vek

#endif  // VEK_RDAPJSONREAD_H
