//===========================================================================
// VekRDAPFetcherDetail.h  (internal to libVekRDAP)
//===========================================================================
//  The daemon client's pieces that work without a session: the reading of
//  a reply document into entries and the wiping of the session key.
#ifndef VEK_RDAPFETCHERDETAIL_H
#define VEK_RDAPFETCHERDETAIL_H

#include <string.h>

#include <string>

#include <json/json.h>

#include "VekDateTime.h"
#include "VekIpv4Address.h"
#include "VekIpv4Prefix.h"
#include "VekRDAPFetcher.h"

namespace Vek {

  namespace RDAP {

    namespace FetcherDetail {

      //! True when jv is an object whose "ipv4addr", "prefix", "country"
      //! and "lastUpdated" are all strings.
      inline bool ResponseEntryHasData(const Json::Value & jv)
      {
        return jv.isObject() && jv.isMember("ipv4addr") &&
               jv["ipv4addr"].isString() && jv.isMember("prefix") &&
               jv["prefix"].isString() && jv.isMember("country") &&
               jv["country"].isString() && jv.isMember("lastUpdated") &&
               jv["lastUpdated"].isString();
      }

      //! The entries of a reply document: one per element that has the
      //! four string members, a later element for an address replacing an
      //! earlier one.  Empty unless reply is a non-empty array.
      inline FetchedEntryMap ResponseEntries(const Json::Value & reply)
      {
        FetchedEntryMap entries;
        if (! reply.isArray() || reply.empty()) {
          return entries;
        }
        for (const Json::Value & jv : reply) {
          if (! ResponseEntryHasData(jv)) {
            continue;
          }
          Ipv4Address addr(jv["ipv4addr"].asString());
          Ipv4Prefix  prefix(jv["prefix"].asString());
          //  A date that does not parse leaves this element's time unset.
          DateTime lastUpdated(false);
          lastUpdated.Parse(jv["lastUpdated"].asString(), "%Y-%m-%d %H:%M");
          entries[addr] = FetchedEntry(prefix, jv["country"].asString(),
                                       lastUpdated.GetTimeValue64());
        }
        return entries;
      }

      //! Overwrites key in place with as many NUL bytes as it holds; the
      //! length stays and no copy of the old bytes is left behind.
      inline void WipeKey(std::string & key)
      {
        if (! key.empty()) {
          explicit_bzero(&key[0], key.size());
        }
      }

    }  // namespace FetcherDetail

  }  // namespace RDAP

}  // namespace Vek

#endif  // VEK_RDAPFETCHERDETAIL_H
