//===========================================================================
// VekRDAPBootstrap.h
//===========================================================================
#ifndef VEK_RDAPBOOTSTRAP_H
#define VEK_RDAPBOOTSTRAP_H

#include <mutex>
#include <string>
#include <vector>

#include <json/json.h>

#include "VekIpv4Address.h"
#include "VekIpv4Prefix.h"
#include "VekIpv4Routes.h"

namespace Vek {

  namespace RDAP {

    //! The process-wide RDAP bootstrap registry for IPv4: prefixes mapped
    //! to the base URLs of the RDAP services that answer for them.  All
    //! members are static; every Bootstrap object shares the one table.
    //! When the library is loaded the table is filled from
    //! "file:///usr/local/etc/ipv4_rdap.json" (if that file is readable).
    class Bootstrap
    {
    public:
      //! Loads the default registry if the table is empty.
      Bootstrap();

      //! Replaces the table with the registry read from @c bootstrapURI
      //! (a "file", "http" or "https" URI).  True when the table holds at
      //! least one prefix afterwards.  A URI that Poco::URI cannot parse
      //! raises its syntax exception; the table is then empty.
      static bool Load(const std::string & bootstrapURI);

      //! True when the table holds no prefix.
      static bool Empty();

      //! The URL list (ascending byte-wise order) of the longest prefix
      //! that contains @c addr; empty when none does.
      static std::vector<std::string> RDAPServers(const Ipv4Address & addr);

      //! The longest prefix that contains @c addr; 0.0.0.0/0 when none does.
      static Ipv4Prefix MatchingPrefix(const Ipv4Address & addr);

    private:
      static Json::Value GetJsonResponse(const std::string & uristr);

      static Ipv4Routes<std::vector<std::string>> _addrs2rdaps;
      static std::mutex                           _mtx;
    };

  }  // namespace RDAP

}  // namespace Vek

#endif  // VEK_RDAPBOOTSTRAP_H
