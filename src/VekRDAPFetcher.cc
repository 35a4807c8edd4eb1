//===========================================================================
// VekRDAPFetcher.cc
//===========================================================================
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <syslog.h>

#include "VekAuthPeerAuthenticator.h"
#include "VekSvnTag.h"
#include "VekSysLogger.h"
#include "VekRDAPFetcher.h"
#include "VekRDAPFetcherDetail.h"

// Client side of the link to vekrdapd: it resolves a host to its first IPv4 address, connects on a
// fixed port, and runs the peer authenticator, which yields a session key. Requests and responses
// then travel over that socket, both sealed with the key. GetEntries sends one request for a batch
// of addresses and turns the JSON reply into a map of FetchedEntry values (prefix, country, last
// update), and GetEntry wraps it for a single address. The socket and key are the session state:
// lookups return empty until OpenSession succeeds, and CloseSession, which also runs from the
// destructor and on any reopen, closes the socket and wipes the key.
static Vek::SvnTag svntag(
  "@(#) $VekPath: vek/libVekRDAP/tags/libVekRDAP-0.2.1/src/VekRDAPFetcher 9458 $");

namespace Vek {

  namespace RDAP {

    namespace {

      // Source name given to every log record this file writes.
      const char * const k_file = "VekRDAPFetcher.cc";
      const uint16_t     k_daemonPort = 6363;

      //  The first IPv4 address of host, by the re-entrant resolver.
      bool ResolveIpv4(const std::string & host, in_addr & addr)
      {
        // The buffer doubles on ERANGE from 2048 bytes until it reaches 1 MiB (2048, 4096, …,
        // 1048576); at that size a further ERANGE is no longer retried and falls through to the
        // failure return.
        std::vector<char> buf(2048);
        for (;;) {
          hostent   he;
          hostent * result = nullptr;
          int       herr = 0;
          int rc = gethostbyname2_r(host.c_str(), AF_INET, &he, buf.data(),
                                    buf.size(), &result, &herr);
          if (rc == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
          }
          // Anything other than a four-byte IPv4 first address counts as failure.
          if (rc != 0 || result == nullptr || result->h_addrtype != AF_INET ||
              result->h_length != sizeof(in_addr) ||
              result->h_addr_list == nullptr ||
              result->h_addr_list[0] == nullptr) {
            return false;
          }
          // Only the first address is used; there is no fallback to later ones if connecting
          // fails.
          memcpy(&addr, result->h_addr_list[0], sizeof(addr));
          return true;
        }
      }

    }  // namespace

    //------------------------------------------------------------------------
    FetchedEntry::FetchedEntry() : _prefix(), _country(), _lastUpdated(false) {}

    //------------------------------------------------------------------------
    FetchedEntry::FetchedEntry(const Ipv4Prefix &  prefix,
                               const std::string & country,
                               const TimeValue64 & lastUpdated)
        : _prefix(prefix), _country(country), _lastUpdated(lastUpdated)
    {}

    //------------------------------------------------------------------------
    const Ipv4Prefix & FetchedEntry::Prefix(const Ipv4Prefix & prefix)
    {
      // Each setter returns a reference to the stored copy, not to the argument.
      _prefix = prefix;
      return _prefix;
    }

    //------------------------------------------------------------------------
    const std::string & FetchedEntry::Country(const std::string & country)
    {
      _country = country;
      return _country;
    }

    //------------------------------------------------------------------------
    const TimeValue64 &
    FetchedEntry::LastUpdated(const TimeValue64 & lastUpdated)
    {
      _lastUpdated = lastUpdated;
      return _lastUpdated;
    }

    //------------------------------------------------------------------------
    Fetcher::Fetcher() : _rdapSocket(), _agreedKey() {}

    //------------------------------------------------------------------------
    Fetcher::~Fetcher()
    {
      // Also wipes the session key when no socket is open.
      CloseSession();
    }

    //------------------------------------------------------------------------
    bool Fetcher::OpenSession(const std::string & rdapServer,
                              const std::string & privKeyPath,
                              const std::string & knownServicesPath)
    {
      //  A second open must not leak the old descriptor or keep its key.
      if (_rdapSocket) {
        CloseSession();
      }
      // An empty host name is rejected before any resolver call.
      if (rdapServer.empty()) {
        return false;
      }

      in_addr hostAddr;
      if (! ResolveIpv4(rdapServer, hostAddr)) {
        SysLogger::Log(k_file, __LINE__, __PRETTY_FUNCTION__, LOG_ERR,
                       "Unknown vekrdapd host %s", rdapServer.c_str());
        return false;
      }
      sockaddr_in sin;
      // Zeroing clears the padding bytes of sockaddr_in that the fields below do not set.
      memset(&sin, 0, sizeof(sin));
      sin.sin_family = AF_INET;
      // The port is fixed, in network byte order, regardless of the host.
      sin.sin_port = htons(k_daemonPort);
      sin.sin_addr = hostAddr;

      if (! _rdapSocket.Open(PF_INET, SOCK_STREAM, 0)) {
        SysLogger::Log(k_file, __LINE__, __PRETTY_FUNCTION__, LOG_ERR,
                       "Failed to open socket for vekrdapd@%s",
                       rdapServer.c_str());
        return false;
      }
      if (! _rdapSocket.Connect(sin)) {
        // Closing on connect failure leaves the fetcher reporting no session, so later lookups
        // return empty instead of writing to an unconnected socket.
        _rdapSocket.Close();
        SysLogger::Log(k_file, __LINE__, __PRETTY_FUNCTION__, LOG_ERR,
                       "Failed to connect to vekrdapd@%s", rdapServer.c_str());
        return false;
      }
      Auth::PeerAuthenticator auth(privKeyPath, knownServicesPath);
      std::string             theirId;
      // On success the authenticator fills _agreedKey, which every later request and response
      // uses.
      if (! auth.Authenticate(_rdapSocket, theirId, _agreedKey)) {
        _rdapSocket.Close();
        SysLogger::Log(k_file, __LINE__, __PRETTY_FUNCTION__, LOG_ERR,
                       "Failed to authenticate to vekrdapd@%s",
                       rdapServer.c_str());
        return false;
      }
      return true;
    }

    //------------------------------------------------------------------------
    FetchedEntryMap Fetcher::GetEntries(const std::vector<Ipv4Address> & addrs)
    {
      FetchedEntryMap entries;
      // No session, a failed exchange and a reply with no entries all give the same empty map.
      if (! _rdapSocket) {
        return entries;
      }
      RequestMessage  request(addrs);
      ResponseMessage response;
      if (! RequestResponse(request, response)) {
        return entries;
      }
      // The map is keyed by address, which is what GetEntry searches.
      return FetcherDetail::ResponseEntries(response.Json());
    }

    //------------------------------------------------------------------------
    std::pair<bool, FetchedEntry> Fetcher::GetEntry(const Ipv4Address & addr)
    {
      // A one-element batch; a failed exchange or a reply that omits addr gives false with a
      // default entry.
      FetchedEntryMap entries = GetEntries(std::vector<Ipv4Address>(1, addr));
      auto            it = entries.find(addr);
      if (it == entries.end()) {
        return std::make_pair(false, FetchedEntry());
      }
      return std::make_pair(true, it->second);
    }

    //------------------------------------------------------------------------
    void Fetcher::CloseSession()
    {
      if (_rdapSocket) {
        _rdapSocket.Close();
      }
      // The key is wiped even when the socket was already closed.
      FetcherDetail::WipeKey(_agreedKey);
    }

    //------------------------------------------------------------------------
    bool Fetcher::RequestResponse(const RequestMessage & request,
                                  ResponseMessage &      response)
    {
      if (! _rdapSocket) {
        return false;
      }
      // A failed write skips the read; neither failure closes the socket.
      if (! request.Write(_rdapSocket, _agreedKey)) {
        return false;
      }
      return response.Read(_rdapSocket, _agreedKey);
    }

  }  // namespace RDAP

}  // namespace Vek
