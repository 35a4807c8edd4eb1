//===========================================================================
// VekRDAPResponse.h
//===========================================================================
#ifndef VEK_RDAPRESPONSE_H
#define VEK_RDAPRESPONSE_H

#include <string>
#include <utility>
#include <vector>

#include <json/json.h>

#include "VekDateTime.h"
#include "VekIpv4Address.h"
#include "VekIpv4Prefix.h"

namespace Vek {

  namespace RDAP {

    //! An RDAP reply: the parsed JSON document (null when nothing was read).
    class Response : public Json::Value
    {
    public:
      Response() {}
      Response(const Json::Value & jv) : Json::Value(jv) {}
    };

    //! The reply to an IPv4 query, an RDAP IP network object, with readers
    //! for the facts the country database needs.  The readers never modify
    //! the reply and give neutral results for missing or mistyped members.
    class IPv4Response : public Response
    {
    public:
      IPv4Response() {}
      IPv4Response(const Json::Value & jv) : Response(jv) {}

      //! ("startAddress", "endAddress"); (0.0.0.0, 0.0.0.0) when either is
      //! missing, not a string, empty or not an address.  Short forms such
      //! as "10" read as the first resp. last address of 10.0.0.0/8.
      std::pair<Ipv4Address, Ipv4Address> AddressRange() const;

      //! The fewest prefixes covering AddressRange(); empty when either end
      //! is 0.0.0.0.
      std::vector<Ipv4Prefix> Prefixes() const;

      //! "country" upper-cased when it is a string of exactly 2 bytes,
      //! otherwise empty.
      std::string Country() const;

      //! The latest parsable date of the "last changed" events; the epoch
      //! when there is none.
      DateTime LastChanged() const;
    };

  }  // namespace RDAP

}  // namespace Vek

#endif  // VEK_RDAPRESPONSE_H
