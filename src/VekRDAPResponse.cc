//===========================================================================
// VekRDAPResponse.cc
//===========================================================================
#include <arpa/inet.h>

#include <cctype>
#include <cstdlib>

#include "VekSvnTag.h"
#include "VekRDAPHttpExchange.h"
#include "VekRDAPResponse.h"
#include "VekTimeValue64.h"

static Vek::SvnTag svntag("@(#) $VekPath: vek/libVekRDAP/tags/libVekRDAP-0.2.1/src/VekRDAPResponse 8926 $");

namespace Vek {

  namespace RDAP {

    namespace {

      //  The text of a string member, or null.
      const Json::Value * StringMember(const Json::Value & jv, const char *key)
      {
        const Json::Value  *m = HttpExchange::Member(jv, key);
        return (m && m->isString()) ? m : nullptr;
      }

      //  True when the prefix text parser reads a real address out of
      //  @c text rather than its 255.255.255.255 failure value: one or two
      //  "/"-separated fields (empty fields skipped), an address part that
      //  converts once padded to four parts, and a mask length of 0 to 32.
      bool PrefixTextParses(const std::string & text)
      {
        std::vector<std::string>  fields;
        size_t  pos = 0;
        while (pos <= text.size()) {
          size_t  slash = text.find('/', pos);
          if (slash == std::string::npos)
            slash = text.size();
          if (slash > pos)
            fields.push_back(text.substr(pos, slash - pos));
          pos = slash + 1;
        }
        if (fields.empty() || fields.size() > 2)
          return false;
        const std::string  &addr = fields[0];
        int  parts = 0;
        bool  inPart = false;
        for (char c : addr) {
          if (c == '.')
            inPart = false;
          else if (! inPart) {
            inPart = true;
            ++parts;
          }
        }
        long  length;
        if (fields.size() == 2)
          length = strtol(fields[1].c_str(), nullptr, 10);
        else
          length = 8L * parts;
        if (length < 0 || length > 32)
          return false;
        std::string  padded = addr;
        for (int i = parts; i < 4; ++i)
          padded += ".0";
        in_addr  ia;
        return inet_aton(padded.c_str(), &ia) != 0;
      }

    }  // namespace

    //------------------------------------------------------------------------
    std::pair<Ipv4Address, Ipv4Address> IPv4Response::AddressRange() const
    {
      std::pair<Ipv4Address, Ipv4Address>  rc;
      const Json::Value  *start = StringMember(*this, "startAddress");
      const Json::Value  *end = StringMember(*this, "endAddress");
      if ((! start) || (! end))
        return rc;
      std::string  startText = start->asString();
      std::string  endText = end->asString();
      if (startText.empty() || endText.empty())
        return rc;
      if ((! PrefixTextParses(startText)) || (! PrefixTextParses(endText)))
        return rc;
      rc.first = Ipv4Prefix(startText).FirstAddress();
      rc.second = Ipv4Prefix(endText).LastAddress();
      return rc;
    }

    //------------------------------------------------------------------------
    std::vector<Ipv4Prefix> IPv4Response::Prefixes() const
    {
      std::pair<Ipv4Address, Ipv4Address>  range = AddressRange();
      if (range.first.Raw() == 0 || range.second.Raw() == 0)
        return std::vector<Ipv4Prefix>();
      return Ipv4RangePrefixes(range.first, range.second);
    }

    //------------------------------------------------------------------------
    std::string IPv4Response::Country() const
    {
      const Json::Value  *country = StringMember(*this, "country");
      if (! country)
        return std::string();
      std::string  rc = country->asString();
      if (rc.size() != 2)
        return std::string();
      for (char & c : rc)
        c = (char)toupper((unsigned char)c);
      return rc;
    }

    //------------------------------------------------------------------------
    DateTime IPv4Response::LastChanged() const
    {
      DateTime  rc(TimeValue64(0, 0));
      DateTime  scratch(false);
      const Json::Value  *events = HttpExchange::Member(*this, "events");
      if ((! events) || (! events->isArray()))
        return rc;
      for (Json::ArrayIndex i = 0; i < events->size(); ++i) {
        const Json::Value  &event = (*events)[i];
        const Json::Value  *action = StringMember(event, "eventAction");
        const Json::Value  *date = StringMember(event, "eventDate");
        if ((! action) || (! date))
          continue;
        if (action->asString() != "last changed")
          continue;
        if (scratch.Parse(date->asString(), "%Y-%m-%dT%H:%M:%S")
            && rc < scratch)
          rc = scratch;
      }
      return rc;
    }

  }  // namespace RDAP

}  // namespace Vek
