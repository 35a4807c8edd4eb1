//===========================================================================
// VekRDAPQuery.h
//===========================================================================
#ifndef VEK_RDAPQUERY_H
#define VEK_RDAPQUERY_H

#include <cstdint>
#include <string>

#include <json/json.h>

#include "VekIpv4Address.h"
#include "VekRDAPResponse.h"

namespace Vek {

  namespace RDAP {

    //! A query: the complete request URI of one RDAP lookup.  Empty means
    //! there is nothing to ask.
    class Query
    {
    public:
      Query() {}

      const std::string & Uri() const { return _uristr; }

      //! One GET of the URI on a session of its own and the parsed reply.
      //! Null when the URI is empty, the exchange fails or the body is not
      //! JSON; failures of the exchange are reported on standard error.
      //! Leading zeros are stripped from "startAddress" and "endAddress"
      //! of an object reply.  A URI that Poco::URI cannot parse raises its
      //! syntax exception.
      Response Execute() const;

      //! Strips the leading zeros of every run of decimal digits of a JSON
      //! string in place, keeping at least one digit per run
      //! ("010.001.000.255" becomes "10.1.0.255").  Other values stay.
      static void FixIpv4Stupidity(Json::Value & jv);

    protected:
      std::string _uristr;
    };

    //! The IP network query for an address, sent to the service that the
    //! bootstrap registry names for it (its first https URL, else its first
    //! URL).  Empty URI when the registry has no service for the address.
    class IPv4Query : public Query
    {
    public:
      explicit IPv4Query(const Ipv4Address & ip);

      IPv4Response Execute() const;
    };

    //! No URI rule: the URI stays empty and executing yields a null reply.
    class ASQuery : public Query
    {
    public:
      explicit ASQuery(uint32_t asnum);
    };

    //! No URI rule: the URI stays empty and executing yields a null reply.
    class DomainQuery : public Query
    {
    public:
      explicit DomainQuery(const std::string & domain);
    };

  }  // namespace RDAP

}  // namespace Vek

#endif  // VEK_RDAPQUERY_H
