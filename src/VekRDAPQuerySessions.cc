//===========================================================================
// VekRDAPQuerySessions.cc
//===========================================================================
#include <syslog.h>

#include <memory>

#include <Poco/URI.h>

#include "VekSvnTag.h"
#include "VekSysLogger.h"
#include "VekRDAPGetJson.h"
#include "VekRDAPQuerySessions.h"
#include "VekRDAPReplyCleanup.h"
#include "VekRDAPVcardCountry.h"

static Vek::SvnTag svntag(
  "@(#) $VekPath: vek/libVekRDAP/tags/libVekRDAP-0.2.1/src/VekRDAPQuerySessions 9306 $");

namespace Vek {

  namespace RDAP {

    namespace {

      // Named as the source file of every log line written here.
      const char * const k_file = "VekRDAPQuerySessions.cc";

      //  The RDAP service of the North American registry, whose replies
      //  may lack "country".
      const char * const k_northAmericanRDAPDomain = "rdap.arin.net";

    }  // namespace

    //------------------------------------------------------------------------
    QuerySessions::QuerySessions() : _context(Http::NewClientContext()) {}

    //------------------------------------------------------------------------
    QuerySessions::~QuerySessions()
    {
      // The map owns its sessions, so any pointer GetSession handed out is invalid once the pool
      // is destroyed.
      for (auto & s : _sessions) {
        delete s.second;
      }
      _sessions.clear();
    }

    //------------------------------------------------------------------------
    Poco::Net::HTTPClientSession *
    QuerySessions::GetSession(const Query & query)
    {
      Poco::URI   uri(query.Uri());
      std::string key = uri.getScheme() + "://" + uri.getHost() + ":" +
                        std::to_string(uri.getPort());
      auto it = _sessions.find(key);
      if (it != _sessions.end()) {
        return it->second;
      }
      // Other schemes are not served here. A null result is not stored, so each later query for
      // such a URI also gets null.
      Poco::Net::HTTPClientSession * sess =
        Http::NewSession(uri, _context, false);
      if (! sess) {
        return nullptr;
      }
      // Keep-alive lets later queries to the same server reuse the open connection.
      sess->setKeepAlive(true);
      _sessions[key] = sess;
      return sess;
    }

    //------------------------------------------------------------------------
    IPv4Response QuerySessions::Execute(const Query & query)
    {
      Poco::Net::HTTPClientSession * sess = GetSession(query);
      if (! sess) {
        // No session means no exchange and no log line, only a default response.
        return IPv4Response();
      }
      Poco::URI     uri(query.Uri());
      std::string   host = uri.getHost();
      Http::Request request;
      request.target = Http::Target(uri);

      //  A kept-alive connection may have been closed by the server while
      //  idle; that shows only when the next exchange gets no reply at
      //  all.  GET is idempotent, so such an exchange is sent once more on
      //  a fresh connection.
      bool          mayRetry = sess->connected();
      // Cleared on every pass so a retried exchange does not append to the body of the one that
      // got no reply.
      std::string   body;
      Http::Outcome out;
      for (;;) {
        body.clear();
        out =
          Http::Exchange(*sess, request, Http::StandardLimits(k_maxReplyBytes),
                         [&body](const char * data, size_t len) {
                           body.append(data, len);
                           return true;
                         });
        // A retry happens at most once, and only when a connection was already open before the
        // exchange. A failure on a fresh connection is logged as it is.
        if (mayRetry && out.cause == Http::Cause::NoReply) {
          mayRetry = false;
          continue;
        }
        break;
      }
      // A send failure is logged with the host alone. Every other failure is logged with the
      // failure's name, the full URI and its text.
      if (out.cause == Http::Cause::SendFailed) {
        SysLogger::Log(k_file, __LINE__, __PRETTY_FUNCTION__, LOG_ERR,
                       "%s sendRequest failed", host.c_str());
        return IPv4Response();
      }
      if (! out.Ok()) {
        SysLogger::Log(k_file, __LINE__, __PRETTY_FUNCTION__, LOG_ERR,
                       "Exception %s for URI %s: %s", out.name.c_str(),
                       uri.toString().c_str(), out.text.c_str());
        return IPv4Response();
      }
      Json::Value jv;
      // A body that is not valid JSON is logged and dropped, as is one whose nesting is too deep.
      if (! JsonRead::Parse(body, jv)) {
        SysLogger::Log(k_file, __LINE__, __PRETTY_FUNCTION__, LOG_ERR,
                       "Failed to parse response from %s", host.c_str());
        return IPv4Response();
      }
      ReplyCleanup::StripAddressZeros(jv);
      // Matching a substring of the host also covers its subdomains. The country is taken from the
      // vCard only when "country" is missing or an empty string; a non-string value is kept as it
      // is.
      if (jv.isObject() &&
          host.find(k_northAmericanRDAPDomain) != std::string::npos) {
        const Json::Value * country = JsonRead::Member(jv, "country");
        if ((! country) ||
            (country->isString() && country->asString().empty())) {
          jv["country"] = VcardCountry::FindCountryInVcard(jv);
        }
      }
      return IPv4Response(jv);
    }

  }  // namespace RDAP

}  // namespace Vek
