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

static Vek::SvnTag svntag("@(#) $VekPath: vek/libVekRDAP/tags/libVekRDAP-0.2.1/src/VekRDAPQuerySessions 9306 $");

namespace Vek {

  namespace RDAP {

    namespace {

      const char * const  k_file = "VekRDAPQuerySessions.cc";

      //  The RDAP service of the North American registry, whose replies
      //  may lack "country".
      const char * const  k_northAmericanRDAPDomain = "rdap.arin.net";

    }

    //------------------------------------------------------------------------
    QuerySessions::QuerySessions()
      : _context(HttpTransfer::NewClientContext())
    {
    }

    //------------------------------------------------------------------------
    QuerySessions::~QuerySessions()
    {
      for (auto & s : _sessions)
        delete s.second;
      _sessions.clear();
    }

    //------------------------------------------------------------------------
    Poco::Net::HTTPClientSession *
    QuerySessions::GetSession(const Query & query)
    {
      Poco::URI  uri(query.Uri());
      std::string  key = uri.getScheme() + "://" + uri.getHost() + ":"
        + std::to_string(uri.getPort());
      auto  it = _sessions.find(key);
      if (it != _sessions.end())
        return it->second;
      if (uri.getScheme() == "https" && ! _context)
        return nullptr;
      Poco::Net::HTTPClientSession  *sess =
        HttpExchange::NewSession(uri, _context, false);
      if (! sess)
        return nullptr;
      sess->setKeepAlive(true);
      _sessions[key] = sess;
      return sess;
    }

    //------------------------------------------------------------------------
    IPv4Response QuerySessions::Execute(const Query & query)
    {
      IPv4Response  reply;
      Poco::Net::HTTPClientSession  *sess = GetSession(query);
      if (! sess)
        return reply;
      Poco::URI    uri(query.Uri());
      std::string  host = uri.getHost();
      std::string  target = HttpExchange::Target(uri);

      //  A kept-alive connection may have been closed by the server while
      //  idle; that shows only when the next exchange fails before any
      //  response arrives.  GET is idempotent, so such an exchange is sent
      //  once more on a fresh connection.
      bool  mayRetry = sess->connected();
      auto  logFailure = [&] (const Poco::Exception & e) {
        SysLogger::Log(k_file, __LINE__, __PRETTY_FUNCTION__, LOG_ERR,
                       "Exception %s for URI %s: %s", e.name(),
                       uri.toString().c_str(), e.displayText().c_str());
      };
      for (;;) {
        bool  responded = false;
        try {
          Poco::Net::HTTPRequest  req(Poco::Net::HTTPRequest::HTTP_GET, target,
                                      Poco::Net::HTTPMessage::HTTP_1_1);
          std::ostream  &os = sess->sendRequest(req);
          if (! os.good()) {
            SysLogger::Log(k_file, __LINE__, __PRETTY_FUNCTION__, LOG_ERR,
                           "%s sendRequest failed", host.c_str());
            sess->reset();
            return reply;
          }
          Poco::Net::HTTPResponse  resp;
          sess->receiveResponse(resp);
          responded = true;
          Json::Value  jv;
          std::unique_ptr<Poco::Exception>  failure;
          HttpExchange::Body  body =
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
          if (jv.isObject()) {
            Query::FixIpv4Stupidity(jv["startAddress"]);
            Query::FixIpv4Stupidity(jv["endAddress"]);
            if (host.find(k_northAmericanRDAPDomain) != std::string::npos) {
              const Json::Value  *country = HttpExchange::Member(jv, "country");
              if ((! country)
                  || (country->isString() && country->asString().empty()))
                jv["country"] = FindCountryInVcard(jv);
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

    //------------------------------------------------------------------------
    void QuerySessions::FindVcardArrays(const Json::Value & jv,
                                        std::vector<Json::Value> & vcardArrays)
    {
      if (jv.isObject()) {
        const Json::Value  *card = HttpExchange::Member(jv, "vcardArray");
        if (card && card->isArray())
          vcardArrays.push_back(*card);
        for (const std::string & name : jv.getMemberNames()) {
          if (name == "vcardArray")
            continue;
          const Json::Value  *m = HttpExchange::Member(jv, name.c_str());
          if (m)
            FindVcardArrays(*m, vcardArrays);
        }
      }
      else if (jv.isArray()) {
        for (const Json::Value & element : jv)
          FindVcardArrays(element, vcardArrays);
      }
    }

    //------------------------------------------------------------------------
    std::string QuerySessions::FindCountryInVcard(const Json::Value & jv)
    {
      static const std::map<std::string, std::string>  ccodeMap = {
        { "ANGUILLA", "AI" },
        { "ANTARCTICA", "AQ" },
        { "ANTIGUA AND BARBUDA", "AG" },
        { "BAHAMAS", "BS" },
        { "BARBADOS", "BB" },
        { "BERMUDA", "BM" },
        { "BOUVET ISLAND", "BV" },
        { "CANADA", "CA" },
        { "CAYMAN ISLANDS", "KY" },
        { "DOMINICA", "DM" },
        { "GRENADA", "GD" },
        { "GUADELOUPE", "GP" },
        { "HEARD AND MC DONALD ISLANDS", "HM" },
        { "JAMAICA", "JM" },
        { "MARTINIQUE", "MQ" },
        { "MONTSERRAT", "MS" },
        { "PUERTO RICO", "PR" },
        { "SAINT BARTHELEMY", "BL" },
        { "SAINT KITTS AND NEVIS", "KN" },
        { "SAINT LUCIA", "LC" },
        { "SAINT VINCENT AND THE GRENADINES", "VC" },
        { "ST. PIERRE AND MIQUELON", "PM" },
        { "ST. HELENA", "SH" },
        { "ST. MARTIN", "MF" },
        { "TURKS AND CAICOS ISLANDS", "TC" },
        { "UNITED STATES", "US" },
        { "UNITED STATES MINOR OUTLYING ISLANDS", "UM" },
        { "VIRGIN ISLANDS (BRITISH)", "VG" },
        { "VIRGIN ISLANDS (U.S.)", "VI" }
      };

      std::vector<Json::Value>  vcardArrays;
      FindVcardArrays(jv, vcardArrays);
      for (const Json::Value & vcard : vcardArrays) {
        for (const Json::Value & properties : vcard) {
          if (! properties.isArray())
            continue;
          for (const Json::Value & property : properties) {
            if (! property.isArray())
              continue;
            for (const Json::Value & element : property) {
              const Json::Value  *label = HttpExchange::Member(element, "label");
              if ((! label) || (! label->isString()))
                continue;
              const std::string  text = label->asString();
              size_t  nl = text.rfind('\n');
              if (nl == std::string::npos || nl + 1 == text.size())
                continue;
              auto  it = ccodeMap.find(text.substr(nl + 1));
              if (it != ccodeMap.end() && it->second != "US")
                return it->second;
            }
          }
        }
      }
      return "US";
    }

  }  // namespace RDAP

}  // namespace Vek
