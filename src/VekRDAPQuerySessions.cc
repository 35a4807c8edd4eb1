//===========================================================================
// VekRDAPQuerySessions.cc
//===========================================================================
#include <syslog.h>

#include <memory>

#include <Poco/URI.h>

#include "VekSvnTag.h"
#include "VekSysLogger.h"
#include "VekRDAPHttpExchange.h"
#include "VekRDAPQuerySessions.h"
#include "VekRDAPReplyCleanup.h"
#include "VekRDAPVcardCountry.h"

static Vek::SvnTag svntag(
  "@(#) $VekPath: vek/libVekRDAP/tags/libVekRDAP-0.2.1/src/VekRDAPQuerySessions 9306 $");

namespace Vek {

  namespace RDAP {

    namespace {

      const char * const k_file = "VekRDAPQuerySessions.cc";

      //  The RDAP service of the North American registry, whose replies
      //  may lack "country".
      const char * const k_northAmericanRDAPDomain = "rdap.arin.net";

    }  // namespace

    //------------------------------------------------------------------------
    QuerySessions::QuerySessions() : _context(HttpTransfer::NewClientContext())
    {}

    //------------------------------------------------------------------------
    QuerySessions::~QuerySessions()
    {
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
      if (uri.getScheme() == "https" && ! _context) {
        return nullptr;
      }
      Poco::Net::HTTPClientSession * sess =
        HttpExchange::NewSession(uri, _context, false);
      if (! sess) {
        return nullptr;
      }
      sess->setKeepAlive(true);
      _sessions[key] = sess;
      return sess;
    }

    //------------------------------------------------------------------------
    IPv4Response QuerySessions::Execute(const Query & query)
    {
      IPv4Response                   reply;
      Poco::Net::HTTPClientSession * sess = GetSession(query);
      if (! sess) {
        return reply;
      }
      Poco::URI   uri(query.Uri());
      std::string host = uri.getHost();
      std::string target = HttpExchange::Target(uri);

      //  A kept-alive connection may have been closed by the server while
      //  idle; that shows only when the next exchange fails before any
      //  response arrives.  GET is idempotent, so such an exchange is sent
      //  once more on a fresh connection.
      bool mayRetry = sess->connected();
      auto logFailure = [&](const Poco::Exception & e) {
        SysLogger::Log(k_file, __LINE__, __PRETTY_FUNCTION__, LOG_ERR,
                       "Exception %s for URI %s: %s", e.name(),
                       uri.toString().c_str(), e.displayText().c_str());
      };
      for (;;) {
        bool responded = false;
        try {
          Poco::Net::HTTPRequest req(Poco::Net::HTTPRequest::HTTP_GET, target,
                                     Poco::Net::HTTPMessage::HTTP_1_1);
          std::ostream &         os = sess->sendRequest(req);
          if (! os.good()) {
            SysLogger::Log(k_file, __LINE__, __PRETTY_FUNCTION__, LOG_ERR,
                           "%s sendRequest failed", host.c_str());
            sess->reset();
            return reply;
          }
          Poco::Net::HTTPResponse resp;
          sess->receiveResponse(resp);
          responded = true;
          Json::Value                      jv;
          std::unique_ptr<Poco::Exception> failure;
          HttpExchange::Body               body =
            HttpExchange::ReceiveJson(*sess, resp, jv, failure);
          if (body == HttpExchange::Body::Failed) {
            //  The connection is out of step with the framing.
            sess->reset();
            logFailure(*failure);
            return reply;
          }
          if (body == HttpExchange::Body::Unparsed) {
            SysLogger::Log(k_file, __LINE__, __PRETTY_FUNCTION__, LOG_ERR,
                           "Failed to parse response from %s", host.c_str());
            return reply;
          }
          ReplyCleanup::StripAddressZeros(jv);
          if (jv.isObject() &&
              host.find(k_northAmericanRDAPDomain) != std::string::npos) {
            const Json::Value * country = HttpExchange::Member(jv, "country");
            if ((! country) ||
                (country->isString() && country->asString().empty())) {
              jv["country"] = VcardCountry::FindCountryInVcard(jv);
            }
          }
          reply = IPv4Response(jv);
          return reply;
        }
        catch (const Poco::TimeoutException & e) {
          sess->reset();
          logFailure(e);
          return IPv4Response();
        }
        catch (const Poco::Exception & e) {
          sess->reset();
          if (mayRetry && ! responded) {
            mayRetry = false;
            continue;
          }
          logFailure(e);
          return IPv4Response();
        }
      }
    }

  }  // namespace RDAP

}  // namespace Vek
