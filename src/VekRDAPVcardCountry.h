//===========================================================================
// VekRDAPVcardCountry.h  (internal to libVekRDAP)
//===========================================================================
//  The country named by the vCard address labels of an RDAP reply, which
//  the pooled sessions use for replies of the North American registry's
//  service that lack "country".
#ifndef VEK_RDAPVCARDCOUNTRY_H
#define VEK_RDAPVCARDCOUNTRY_H

#include <map>
#include <string>
#include <vector>

#include <json/json.h>

#include "VekRDAPJsonRead.h"

namespace Vek {

  namespace RDAP {

    class VcardCountry
    {
    public:
      //  Appends every "vcardArray" array of the tree @c jv, depth first:
      //  an object's own card, then its members in ascending byte order of
      //  their names, an array's elements in index order.  Members are
      //  visited by iterator, so a name holding a NUL byte is walked once,
      //  like any other.
      static void FindVcardArrays(const Json::Value &        jv,
                                  std::vector<Json::Value> & vcardArrays)
      {
        if (jv.isObject()) {
          const Json::Value * card = JsonRead::Member(jv, "vcardArray");
          if (card && card->isArray()) {
            vcardArrays.push_back(*card);
          }
          for (auto it = jv.begin(); it != jv.end(); ++it) {
            if (it.name() == "vcardArray") {
              continue;
            }
            FindVcardArrays(*it, vcardArrays);
          }
        }
        else if (jv.isArray()) {
          for (const Json::Value & element : jv) {
            FindVcardArrays(element, vcardArrays);
          }
        }
      }

      //  The alpha-2 code of the first non-US country that the last line
      //  of a vCard address label of @c jv names, in walk order; "US" when
      //  none does.
      static std::string FindCountryInVcard(const Json::Value & jv)
      {
        static const std::map<std::string, std::string> ccodeMap = {
          {"ANGUILLA", "AI"},
          {"ANTARCTICA", "AQ"},
          {"ANTIGUA AND BARBUDA", "AG"},
          {"BAHAMAS", "BS"},
          {"BARBADOS", "BB"},
          {"BERMUDA", "BM"},
          {"BOUVET ISLAND", "BV"},
          {"CANADA", "CA"},
          {"CAYMAN ISLANDS", "KY"},
          {"DOMINICA", "DM"},
          {"GRENADA", "GD"},
          {"GUADELOUPE", "GP"},
          {"HEARD AND MC DONALD ISLANDS", "HM"},
          {"JAMAICA", "JM"},
          {"MARTINIQUE", "MQ"},
          {"MONTSERRAT", "MS"},
          {"PUERTO RICO", "PR"},
          {"SAINT BARTHELEMY", "BL"},
          {"SAINT KITTS AND NEVIS", "KN"},
          {"SAINT LUCIA", "LC"},
          {"SAINT VINCENT AND THE GRENADINES", "VC"},
          {"ST. PIERRE AND MIQUELON", "PM"},
          {"ST. HELENA", "SH"},
          {"ST. MARTIN", "MF"},
          {"TURKS AND CAICOS ISLANDS", "TC"},
          {"UNITED STATES", "US"},
          {"UNITED STATES MINOR OUTLYING ISLANDS", "UM"},
          {"VIRGIN ISLANDS (BRITISH)", "VG"},
          {"VIRGIN ISLANDS (U.S.)", "VI"}};

        std::vector<Json::Value> vcardArrays;
        FindVcardArrays(jv, vcardArrays);
        for (const Json::Value & vcard : vcardArrays) {
          for (const Json::Value & properties : vcard) {
            if (! properties.isArray()) {
              continue;
            }
            for (const Json::Value & property : properties) {
              if (! property.isArray()) {
                continue;
              }
              for (const Json::Value & element : property) {
                const Json::Value * label = JsonRead::Member(element, "label");
                if ((! label) || (! label->isString())) {
                  continue;
                }
                const std::string text = label->asString();
                size_t            nl = text.rfind('\n');
                if (nl == std::string::npos || nl + 1 == text.size()) {
                  continue;
                }
                auto it = ccodeMap.find(text.substr(nl + 1));
                if (it != ccodeMap.end() && it->second != "US") {
                  return it->second;
                }
              }
            }
          }
        }
        return "US";
      }
    };

  }  // namespace RDAP

}  // namespace Vek

#endif  // VEK_RDAPVCARDCOUNTRY_H
