//===========================================================================
// VekRDAPHttpExchange.h  (internal to libVekRDAP)
//===========================================================================
//  Pieces shared by the bootstrap registry, the one-shot queries and the
//  pooled sessions: the one TLS client context setting, session creation,
//  JSON parsing that never throws, type-checked member access and the
//  one-shot GET-and-parse exchange.
#ifndef _VekRDAPHttpExchange_h_
#define _VekRDAPHttpExchange_h_

#include <cstdio>
#include <cstring>
#include <istream>
#include <memory>
#include <string>

#include <json/json.h>

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLException.h>
#include <Poco/URI.h>

namespace Vek {

  namespace RDAP {

    class HttpExchange
    {
    public:
      //  A TLS client context: chain verified against the system's default
      //  CAs, host name checked (strict mode, also for loopback names),
      //  depth 9.  Null when the TLS library refuses to make one.
      static Poco::Net::Context::Ptr NewClientContext()
      {
        try {
          return new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE,
                                        "", "", "",
                                        Poco::Net::Context::VERIFY_STRICT, 9,
                                        true, "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH");
        }
        catch (...) {
          return Poco::Net::Context::Ptr();
        }
      }

      //  The port a plain HTTP session for @c uri connects to: the port the
      //  URI names, else 80 (also for schemes whose well-known port is
      //  another, such as "ftp").
      static unsigned short Port(const Poco::URI & uri)
      {
        unsigned short  port = uri.getSpecifiedPort();
        return port ? port : 80;
      }

      //  A new session: HTTPS for "https" with @c ctx, plain HTTP for
      //  "http", and for any other scheme when @c otherAsHttp is set.
      //  Null for other schemes otherwise.  Throws Poco::Net::SSLException
      //  for "https" without a context (callers catch Poco exceptions).
      static Poco::Net::HTTPClientSession *
      NewSession(const Poco::URI & uri, const Poco::Net::Context::Ptr & ctx,
                 bool otherAsHttp)
      {
        const std::string  &scheme = uri.getScheme();
        if (scheme == "https") {
          if (! ctx)
            throw Poco::Net::SSLContextException("No TLS client context");
          return new Poco::Net::HTTPSClientSession(uri.getHost(), uri.getPort(), ctx);
        }
        if (scheme == "http" || otherAsHttp)
          return new Poco::Net::HTTPClientSession(uri.getHost(), Port(uri));
        return nullptr;
      }

      //  The request target of @c uri; "/" when the URI has no path.
      static std::string Target(const Poco::URI & uri)
      {
        std::string  target = uri.getPathAndQuery();
        return target.empty() ? std::string("/") : target;
      }

      //  Parses the whole stream.  On any failure (syntax, nesting too
      //  deep, a stream that cannot be read, such as a folder) @c result
      //  is null and the answer is false.
      static bool ParseJson(std::istream & is, Json::Value & result)
      {
        bool  ok = false;
        try {
          Json::Reader  reader;
          ok = reader.parse(is, result, true);
        }
        catch (const std::exception &) {
          //  Json::Exception past the nesting limit; std::ios_base::failure
          //  from a file buffer that cannot read.
          ok = false;
        }
        if (! ok)
          result = Json::Value();
        return ok;
      }

      //  The member @c key of @c jv, or null when @c jv is not an object or
      //  lacks it.  Never modifies @c jv.
      static const Json::Value * Member(const Json::Value & jv, const char *key)
      {
        if (! jv.isObject())
          return nullptr;
        return jv.find(key, key + strlen(key));
      }

      //  One GET of @c uri on a session of its own and the body parsed as
      //  JSON; null when nothing usable was read.  An exception of the HTTP
      //  library prints one line to standard error that starts with
      //  @c what.  @c parsed tells whether a body parsed.
      static Json::Value GetJson(const Poco::URI & uri,
                                 const Poco::Net::Context::Ptr & ctx,
                                 const char *what, bool & parsed)
      {
        Json::Value  result;
        parsed = false;
        try {
          std::unique_ptr<Poco::Net::HTTPClientSession>
            sess(NewSession(uri, ctx, true));
          Poco::Net::HTTPRequest  req(Poco::Net::HTTPRequest::HTTP_GET,
                                      Target(uri),
                                      Poco::Net::HTTPMessage::HTTP_1_1);
          std::ostream  &os = sess->sendRequest(req);
          if (os.good()) {
            Poco::Net::HTTPResponse  resp;
            std::istream  &is = sess->receiveResponse(resp);
            parsed = ParseJson(is, result);
          }
        }
        catch (const Poco::Exception & e) {
          std::string  line = std::string(what) + uri.toString() + ", "
            + e.className() + ", " + e.name() + ", " + e.displayText() + "\n";
          fputs(line.c_str(), stderr);
          result = Json::Value();
          parsed = false;
        }
        return result;
      }
    };

  }  // namespace RDAP

}  // namespace Vek

#endif  // _VekRDAPHttpExchange_h_
