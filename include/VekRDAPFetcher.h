//===========================================================================
// VekRDAPFetcher.h
//===========================================================================
#ifndef VEK_RDAPFETCHER_H
#define VEK_RDAPFETCHER_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <json/json.h>

#include "VekIpv4Address.h"
#include "VekIpv4Prefix.h"
#include "VekSocket.h"
#include "VekTimeValue64.h"
#include "VekRDAPRequestMessage.h"
#include "VekRDAPResponseMessage.h"

namespace Vek {

  namespace RDAP {

    //! What the query daemon holds for one address: the covering prefix,
    //! the country code and when the entry was last updated, all as the
    //! daemon sent them.
    class FetchedEntry
    {
    public:
      //! 0.0.0.0/0, no country, the unset time.
      FetchedEntry();
      FetchedEntry(const Ipv4Prefix & prefix, const std::string & country,
                   const TimeValue64 & lastUpdated);

      const Ipv4Prefix &  Prefix() const { return _prefix; }
      const Ipv4Prefix &  Prefix(const Ipv4Prefix & prefix);
      const std::string & Country() const { return _country; }
      const std::string & Country(const std::string & country);
      const TimeValue64 & LastUpdated() const { return _lastUpdated; }
      const TimeValue64 & LastUpdated(const TimeValue64 & lastUpdated);

    private:
      Ipv4Prefix  _prefix;
      std::string _country;
      TimeValue64 _lastUpdated;
    };

    typedef std::map<Ipv4Address, FetchedEntry> FetchedEntryMap;

    //! Client of the query daemon vekrdapd: one authenticated, encrypted
    //! TCP session (port 6363) and one request/response exchange per batch
    //! of addresses.  One object per thread; not copyable.
    class Fetcher
    {
    public:
      Fetcher();
      Fetcher(const Fetcher &) = delete;
      Fetcher & operator=(const Fetcher &) = delete;
      //! Closes the session and wipes the key.
      ~Fetcher();

      //! Resolves rdapServer (IPv4), connects and authenticates with the
      //! own key in privKeyPath against the services listed in
      //! knownServicesPath.  An open session is closed first.  Failures
      //! are logged at LOG_ERR (an empty host name is not).
      bool OpenSession(const std::string & rdapServer,
                       const std::string & privKeyPath,
                       const std::string & knownServicesPath);

      //! The daemon's entries for addrs; empty when no session is open,
      //! the exchange fails or the reply holds no usable element.
      FetchedEntryMap GetEntries(const std::vector<Ipv4Address> & addrs);

      //! The daemon's entry for addr, or (false, default entry) when it
      //! sent none for that address.
      std::pair<bool, FetchedEntry> GetEntry(const Ipv4Address & addr);

      //! Closes the socket and overwrites the session key with as many
      //! NUL bytes as it holds.
      void CloseSession();

    private:
      bool RequestResponse(const RequestMessage & request,
                           ResponseMessage &      response);

      Socket      _rdapSocket;
      std::string _agreedKey;
    };

  }  // namespace RDAP

}  // namespace Vek

#endif  // VEK_RDAPFETCHER_H
