//===========================================================================
// VekRDAPHttpExchange.h  (internal to libVekRDAP)
//===========================================================================
//  Pieces shared by the bootstrap registry, the one-shot queries and the
//  pooled sessions: session creation, reply bodies read whole and parsed
//  as JSON without throwing, type-checked member access and the one-shot
//  GET-and-parse exchange.
#ifndef VEK_RDAPHTTPEXCHANGE_H
#define VEK_RDAPHTTPEXCHANGE_H

#include <cstdio>
#include <cstring>
#include <istream>
#include <memory>
#include <sstream>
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

#include "VekHttpTransfer.h"

namespace Vek {

  namespace RDAP {

    class HttpExchange
    {
    public:
      //  The port a plain HTTP session for @c uri connects to: the port the
      //  URI names, else 80 (also for schemes whose well-known port is
      //  another, such as "ftp").
      static unsigned short Port(const Poco::URI & uri)
      {
        unsigned short port = uri.getSpecifiedPort();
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
        const std::string & scheme = uri.getScheme();
        if (scheme == "https") {
          if (! ctx) {
            throw Poco::Net::SSLContextException("No TLS client context");
          }
          return new Poco::Net::HTTPSClientSession(uri.getHost(), uri.getPort(),
                                                   ctx);
        }
        if (scheme == "http" || otherAsHttp) {
          return new Poco::Net::HTTPClientSession(uri.getHost(), Port(uri));
        }
        return nullptr;
      }

      //  The request target of @c uri; "/" when the URI has no path.
      static std::string Target(const Poco::URI & uri)
      {
        std::string target = uri.getPathAndQuery();
        return target.empty() ? std::string("/") : target;
      }

      //  Parses the whole stream.  On any failure (syntax, nesting too
      //  deep, a stream that cannot be read, such as a folder) @c result
      //  is null and the answer is false.
      static bool ParseJson(std::istream & is, Json::Value & result)
      {
        bool ok = false;
        try {
          Json::Reader reader;
          ok = reader.parse(is, result, true);
        }
        catch (const std::exception &) {
          //  Json::Exception past the nesting limit; std::ios_base::failure
          //  from a file buffer that cannot read.
          ok = false;
        }
        if (! ok) {
          result = Json::Value();
        }
        return ok;
      }

      //  The member @c key of @c jv, or null when @c jv is not an object or
      //  lacks it.  Never modifies @c jv.
      static const Json::Value * Member(const Json::Value & jv,
                                        const char *        key)
      {
        if (! jv.isObject()) {
          return nullptr;
        }
        return jv.find(key, key + strlen(key));
      }

      //  Replies and bootstrap files are under 100 KiB; the limit keeps a
      //  server from exhausting memory with a huge or endless body.
      static constexpr uint64_t k_maxBodyBytes = 16 * 1024 * 1024;

      enum class Body
      {
        Parsed,    // whole and valid JSON
        Unparsed,  // whole, but not valid JSON
        Failed     // not received whole: see the failure
      };

      //  Reads the body of the reply whose head @c resp arrived on
      //  @c sess and parses it into @c result (null unless Parsed).
      //  Exceptions of the HTTP library pass to the caller.  A body cut
      //  short, over k_maxBodyBytes or too slow is a failed exchange like
      //  one that raised: @c failure then describes it as an exception of
      //  the HTTP library (not thrown), for the caller's usual line.
      static Body ReceiveJson(Poco::Net::HTTPClientSession &     sess,
                              const Poco::Net::HTTPResponse &    resp,
                              Json::Value &                      result,
                              std::unique_ptr<Poco::Exception> & failure)
      {
        result = Json::Value();
        std::string              body;
        HttpTransfer::BodyResult rc = HttpTransfer::ReadBody(
          sess, resp, k_maxBodyBytes, [&body](const char * data, size_t len) {
            body.append(data, len);
            return true;
          });
        switch (rc) {
        case HttpTransfer::BodyResult::Complete: {
          std::istringstream is(body);
          return ParseJson(is, result) ? Body::Parsed : Body::Unparsed;
        }
        case HttpTransfer::BodyResult::TooSlow:
          failure.reset(new Poco::TimeoutException(
            "Fewer than " + std::to_string(HttpTransfer::k_lowSpeedBytes) +
            " bytes within the low-speed window"));
          break;
        case HttpTransfer::BodyResult::TooLarge:
          failure.reset(new Poco::Net::HTTPException(
            "Reply body over " + std::to_string(k_maxBodyBytes) + " bytes"));
          break;
        default:
          failure.reset(new Poco::Net::HTTPException("Incomplete reply"));
          break;
        }
        return Body::Failed;
      }

      //  One GET of @c uri on a session of its own and the body parsed as
      //  JSON; null when nothing usable was read.  A failed exchange prints
      //  one line to standard error that starts with @c what.  @c parsed
      //  tells whether a body parsed.
      static Json::Value GetJson(const Poco::URI &               uri,
                                 const Poco::Net::Context::Ptr & ctx,
                                 const char * what, bool & parsed)
      {
        Json::Value result;
        parsed = false;
        auto report = [&](const Poco::Exception & e) {
          std::string line = std::string(what) + uri.toString() + ", " +
                             e.className() + ", " + e.name() + ", " +
                             e.displayText() + "\n";
          fputs(line.c_str(), stderr);
          result = Json::Value();
        };
        try {
          std::unique_ptr<Poco::Net::HTTPClientSession> sess(
            NewSession(uri, ctx, true));
          Poco::Net::HTTPRequest req(Poco::Net::HTTPRequest::HTTP_GET,
                                     Target(uri),
                                     Poco::Net::HTTPMessage::HTTP_1_1);
          std::ostream &         os = sess->sendRequest(req);
          if (os.good()) {
            Poco::Net::HTTPResponse resp;
            sess->receiveResponse(resp);
            std::unique_ptr<Poco::Exception> failure;
            Body body = ReceiveJson(*sess, resp, result, failure);
            if (body == Body::Failed) {
              report(*failure);
            }
            parsed = (body == Body::Parsed);
          }
        }
        catch (const Poco::Exception & e) {
          report(e);
          parsed = false;
        }
        return result;
      }
    };

  }  // namespace RDAP

}  // namespace Vek

#endif  // VEK_RDAPHTTPEXCHANGE_H
