//===========================================================================
// VekRDAPBootstrap.cc
//===========================================================================
#include <algorithm>
#include <fstream>

#include <Poco/URI.h>

#include "VekSvnTag.h"
#include "VekRDAPBootstrap.h"
#include "VekRDAPGetJson.h"

// Maps IPv4 prefixes to sorted lists of RDAP server URLs, filled from a JSON bootstrap document
// whose "services" array holds [prefixes, urls] pairs. A static Bootstrap built at library load
// fills the shared table from a local default file if the table is empty, and Load can refill it
// later from any file or network URI. Every access to the static table takes the one static mutex,
// and lookups pick the longest prefix that covers the address. GetJsonResponse reads file URIs
// straight from disk and fetches the rest through the shared TLS client context.
static Vek::SvnTag svntag(
  "@(#) $VekPath: vek/libVekRDAP/tags/libVekRDAP-0.2.1/src/VekRDAPBootstrap 9306 $");

namespace Vek {

  namespace RDAP {

    namespace {

      const char * const k_defaultBootstrapURI =
        "file:///usr/local/etc/ipv4_rdap.json";

    }

    //  Initialisation order matters: the TLS context and the table must
    //  exist before g_bootstrap loads the default registry.
    static Poco::Net::Context::Ptr g_context = Http::NewClientContext();

    // Shared by every Bootstrap instance, so any instance's Load replaces what all of them answer.
    Ipv4Routes<std::vector<std::string>> Bootstrap::_addrs2rdaps;
    std::mutex                           Bootstrap::_mtx;

    static Bootstrap g_bootstrap;

    //------------------------------------------------------------------------
    Bootstrap::Bootstrap()
    {
      // The flag is read under the lock and the lock is dropped before Load, which takes the same
      // non-recursive mutex and would deadlock if it were still held here.
      bool empty;
      {
        std::lock_guard<std::mutex> lck(_mtx);
        empty = _addrs2rdaps.Empty();
      }
      if (empty) {
        //  This runs at library load, where nothing may escape.
        try {
          Load(k_defaultBootstrapURI);
        }
        catch (...) {
        }
      }
    }

    //------------------------------------------------------------------------
    bool Bootstrap::Load(const std::string & bootstrapURI)
    {
      std::lock_guard<std::mutex> lck(_mtx);
      // Clearing comes before the fetch, so a missing file, an empty document or a throw from the
      // fetch leaves the table empty rather than keeping the previous contents.
      _addrs2rdaps.Clear();
      Json::Value         doc = GetJsonResponse(bootstrapURI);
      const Json::Value * services = JsonRead::Member(doc, "services");
      if (services && services->isArray()) {
        for (const Json::Value & service : *services) {
          // Elements after the second are ignored; shorter or non-array services are skipped.
          if ((! service.isArray()) || service.size() < 2) {
            continue;
          }
          const Json::Value & prefixes = service[0];
          const Json::Value & urls = service[1];
          if ((! prefixes.isArray()) || (! urls.isArray())) {
            continue;
          }
          for (const Json::Value & prefix : prefixes) {
            //  Text that is no prefix would otherwise enter as the
            //  parser's stand-in value (0.0.0.0/0 for "bogus/0") and draw
            //  addresses that no real entry covers.
            if ((! prefix.isString()) ||
                (! Ipv4Prefix::Parses(prefix.asString()))) {
              continue;
            }
            for (const Json::Value & url : urls) {
              if (! url.isString()) {
                continue;
              }
              // A new prefix gets an empty list here, and a prefix named in several services
              // collects the URLs of all of them.
              std::vector<std::string> & list =
                _addrs2rdaps[Ipv4Prefix(prefix.asString())];
              list.push_back(url.asString());
              std::sort(list.begin(), list.end());
            }
          }
        }
      }
      // True only if this document supplied at least one valid prefix with a string URL.
      return ! _addrs2rdaps.Empty();
    }

    //------------------------------------------------------------------------
    bool Bootstrap::Empty()
    {
      std::lock_guard<std::mutex> lck(_mtx);
      return _addrs2rdaps.Empty();
    }

    //------------------------------------------------------------------------
    std::vector<std::string> Bootstrap::RDAPServers(const Ipv4Address & addr)
    {
      // Stays empty when no loaded prefix covers addr.
      std::vector<std::string>                        rc;
      std::pair<Ipv4Prefix, std::vector<std::string>> match;
      std::lock_guard<std::mutex>                     lck(_mtx);
      if (_addrs2rdaps.FindLongest(addr, match)) {
        rc = match.second;
      }
      return rc;
    }

    //------------------------------------------------------------------------
    Ipv4Prefix Bootstrap::MatchingPrefix(const Ipv4Address & addr)
    {
      // Returned unchanged when nothing matches, so "no match" looks the same as a match on a
      // loaded 0/0 entry.
      Ipv4Prefix                                      rc("0/0");
      std::pair<Ipv4Prefix, std::vector<std::string>> match;
      std::lock_guard<std::mutex>                     lck(_mtx);
      if (_addrs2rdaps.FindLongest(addr, match)) {
        rc = match.first;
      }
      return rc;
    }

    //------------------------------------------------------------------------
    Json::Value Bootstrap::GetJsonResponse(const std::string & uristr)
    {
      Json::Value rc;
      Poco::URI   uri(uristr);
      // A query part, if present, becomes part of the file name opened; an unopenable file leaves
      // rc as a null value.
      if (uri.getScheme() == "file") {
        std::ifstream is(uri.getPathAndQuery());
        if (is) {
          JsonRead::Parse(is, rc);
        }
        return rc;
      }
      GetJson(uri, g_context, "Exception in sess.receiveResponse, URI ", rc);
      return rc;
    }

  }  // namespace RDAP

}  // namespace Vek
