//===========================================================================
// VekRDAPResponse.cc
//===========================================================================
#include <cctype>

#include "VekSvnTag.h"
#include "VekRDAPJsonRead.h"
#include "VekRDAPResponse.h"
#include "VekTimeValue64.h"

static Vek::SvnTag svntag(
  "@(#) $VekPath: vek/libVekRDAP/tags/libVekRDAP-0.2.1/src/VekRDAPResponse 8926 $");

namespace Vek {

  namespace RDAP {

    namespace {

      //  The text of a string member, or null.
      const Json::Value * StringMember(const Json::Value & jv, const char * key)
      {
        // A member that exists but is not a string is treated as missing.
        const Json::Value * m = JsonRead::Member(jv, key);
        return (m && m->isString()) ? m : nullptr;
      }

    }  // namespace

    //------------------------------------------------------------------------
    std::pair<Ipv4Address, Ipv4Address> IPv4Response::AddressRange() const
    {
      // Returned unchanged when either bound is missing, empty or does not parse.
      std::pair<Ipv4Address, Ipv4Address> rc;
      const Json::Value * start = StringMember(*this, "startAddress");
      const Json::Value * end = StringMember(*this, "endAddress");
      if ((! start) || (! end)) {
        return rc;
      }
      std::string startText = start->asString();
      std::string endText = end->asString();
      if (startText.empty() || endText.empty()) {
        return rc;
      }
      // Both texts are checked before any Ipv4Prefix is built from them.
      if ((! Ipv4Prefix::Parses(startText)) ||
          (! Ipv4Prefix::Parses(endText))) {
        return rc;
      }
      // The start takes the first address of its prefix and the end the last address of its own,
      // so a bound written as a prefix widens the range to cover it whole.
      rc.first = Ipv4Prefix(startText).FirstAddress();
      rc.second = Ipv4Prefix(endText).LastAddress();
      return rc;
    }

    //------------------------------------------------------------------------
    std::vector<Ipv4Prefix> IPv4Response::Prefixes() const
    {
      std::pair<Ipv4Address, Ipv4Address> range = AddressRange();
      if (range.first.Raw() == 0 || range.second.Raw() == 0) {
        return std::vector<Ipv4Prefix>();
      }
      return Ipv4RangePrefixes(range.first, range.second);
    }

    //------------------------------------------------------------------------
    std::string IPv4Response::Country() const
    {
      const Json::Value * country = StringMember(*this, "country");
      if (! country) {
        return std::string();
      }
      std::string rc = country->asString();
      // Only two-character values count, upper-cased: "de" becomes "DE", while "DEU" or "" give an
      // empty string.
      if (rc.size() != 2) {
        return std::string();
      }
      for (char & c : rc) {
        c = (char)toupper((unsigned char)c);
      }
      return rc;
    }

    //------------------------------------------------------------------------
    DateTime IPv4Response::LastChanged() const
    {
      // Starts at time value zero, which is the answer when there are no usable events.
      DateTime            rc(TimeValue64(0, 0));
      // A single scratch value is reused for each event date that is parsed.
      DateTime            scratch(false);
      const Json::Value * events = JsonRead::Member(*this, "events");
      if ((! events) || (! events->isArray())) {
        return rc;
      }
      for (Json::ArrayIndex i = 0; i < events->size(); ++i) {
        const Json::Value & event = (*events)[i];
        const Json::Value * action = StringMember(event, "eventAction");
        const Json::Value * date = StringMember(event, "eventDate");
        if ((! action) || (! date)) {
          continue;
        }
        // Only "last changed" events with a date that parses count. The latest of them is kept,
        // whatever their order in the array.
        if (action->asString() != "last changed") {
          continue;
        }
        if (scratch.Parse(date->asString(), "%Y-%m-%dT%H:%M:%S") &&
            rc < scratch) {
          rc = scratch;
        }
      }
      return rc;
    }

  }  // namespace RDAP

}  // namespace Vek
