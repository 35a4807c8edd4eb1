//===========================================================================
// VekRDAPQuery.cc
//===========================================================================
#include <strings.h>

#include <Poco/URI.h>

#include "VekSvnTag.h"
#include "VekRDAPBootstrap.h"
#include "VekRDAPGetJson.h"
#include "VekRDAPQuery.h"
#include "VekRDAPReplyCleanup.h"

// Built when the library loads; its constructor is given the identification string shown.
static Vek::SvnTag svntag(
  "@(#) $VekPath: vek/libVekRDAP/tags/libVekRDAP-0.2.1/src/VekRDAPQuery 8946 $");

namespace Vek {

  namespace RDAP {

    // One TLS client context, made when the library loads and shared by the https exchanges of
    // every one-shot query.
    static Poco::Net::Context::Ptr g_context = Http::NewClientContext();

    //------------------------------------------------------------------------
    Response Query::Execute() const
    {
      Response reply;
      // An empty URI (an IPv4Query whose address has no bootstrap server) gives a default Response
      // without any network traffic.
      if (_uristr.empty()) {
        return reply;
      }
      Poco::URI   uri(_uristr);
      Json::Value jv;
      // The clean-up runs only on a body that parsed; otherwise jv stays null and the Response
      // wraps null. Failures are reported on standard error after the "Exception, URI " prefix.
      if (GetJson(uri, g_context, "Exception, URI ", jv)) {
        ReplyCleanup::StripAddressZeros(jv);
      }
      return Response(jv);
    }

    //------------------------------------------------------------------------
    void Query::FixIpv4Stupidity(Json::Value & jv)
    {
      // Non-strings are left alone, including the null that ReplyCleanup gives a missing member.
      if (! jv.isString()) {
        return;
      }
      const std::string s = jv.asString();
      if (s.empty()) {
        return;
      }
      std::string out;
      out.reserve(s.size());
      size_t       i = 0;
      const size_t n = s.size();
      while (i < n) {
        if (s[i] >= '0' && s[i] <= '9') {
          size_t end = i;
          while (end < n && s[end] >= '0' && s[end] <= '9') {
            ++end;
          }
          //  Drop the run's leading zeros, keeping its last digit.
          size_t start = i;
          // Stopping one short of the run's end keeps an all-zero run such as "000" as "0" instead
          // of dropping it.
          while (start + 1 < end && s[start] == '0') {
            ++start;
          }
          out.append(s, start, end - start);
          i = end;
        }
        else {
          out += s[i++];
        }
      }
      jv = out;
    }

    //------------------------------------------------------------------------
    IPv4Query::IPv4Query(const Ipv4Address & ip)
    {
      std::vector<std::string> servers = Bootstrap::RDAPServers(ip);
      // With no server, _uristr stays empty and Execute answers a default response.
      if (servers.empty()) {
        return;
      }
      //  Prefer an authenticated server; the list is in byte-wise order, so
      //  a plain "http" URL of the same host would come first.
      const std::string * chosen = &servers.front();
      for (const std::string & url : servers) {
        if (url.size() >= 8 && strncasecmp(url.c_str(), "https://", 8) == 0) {
          chosen = &url;
          break;
        }
      }
      _uristr = *chosen;
      if (_uristr.empty() || _uristr.back() != '/') {
        _uristr += '/';
      }
      _uristr += "ip/";
      _uristr += (std::string)ip;
    }

    //------------------------------------------------------------------------
    IPv4Response IPv4Query::Execute() const
    {
      // Runs the shared fetch and wraps the generic reply as an IPv4 reply.
      return IPv4Response(Query::Execute());
    }

    //------------------------------------------------------------------------
    ASQuery::ASQuery(uint32_t) {}

    //------------------------------------------------------------------------
    DomainQuery::DomainQuery(const std::string &) {}

  }  // namespace RDAP

}  // namespace Vek
