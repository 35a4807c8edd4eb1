//===========================================================================
// VekHttpExchange.h  (internal)
//===========================================================================
//  One HTTP or HTTPS exchange for every client of the system: the session
//  chosen by scheme, the request sent, interim replies skipped, the body
//  read whole under the limits the caller passes, and one outcome with
//  its cause, from which each caller writes its own line.  A connection
//  is kept only when its framing is beyond doubt, so a kept-alive session
//  never hands one exchange the bytes of another.
#ifndef VEK_HTTP_EXCHANGE_H
#define VEK_HTTP_EXCHANGE_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/URI.h>

namespace Vek {

  namespace Http {

    //  No size limit (a download streamed to disk).
    const uint64_t k_unlimited = UINT64_MAX;

    //  The low-speed rule: an exchange fails once it has received fewer
    //  than k_lowSpeedBytes from the socket within a window, the reply
    //  head included.  A server that trickles bytes would otherwise hold
    //  it forever.
    const uint64_t                  k_lowSpeedBytes = 1024;
    const std::chrono::microseconds k_lowSpeedWindow(60 * 1000 * 1000);

    struct Limits
    {
      //  Bytes of the body as sent after the head, chunk framing included.
      uint64_t                  maxBodyBytes = k_unlimited;
      uint64_t                  lowSpeedBytes = k_lowSpeedBytes;
      std::chrono::microseconds lowSpeedWindow = k_lowSpeedWindow;
    };

    //  Limits of at most @c maxBodyBytes with the shipped low-speed rule
    //  (whose window tests shorten through the test seam).
    Limits StandardLimits(uint64_t maxBodyBytes);

    struct Request
    {
      std::string method = "GET";  // "GET" or "HEAD"
      std::string target = "/";
      //  Only status 200 has its body read; any other ends the exchange.
      bool requireOk = false;
    };

    enum class Cause
    {
      Ok,                 // the whole reply arrived
      SendFailed,         // the request stream failed after sending
      Exception,          // an exception of the HTTP library
      NoReply,            // the connection ended or was reset before any
                          // byte of a reply
      TimedOut,           // the session's own receive timeout ran out
      Incomplete,         // the connection ended before the body did
      BrokenFraming,      // bytes that frame no reply
      UnsupportedCoding,  // a transfer coding other than chunked alone
      TooLarge,           // the body exceeds the limit
      TooSlow,            // the low-speed rule failed
      SinkFailed,         // the sink refused a block
      NotOk,              // a status other than 200 with requireOk
      NoTlsContext        // "https" without a TLS client context
    };

    struct Outcome
    {
      Cause cause = Cause::Ok;
      //  A final reply head arrived (status and reason are its).
      bool        responded = false;
      int         status = 0;
      std::string reason;
      //  As an exception of the HTTP library presents the failure: its
      //  class name, name and display text (empty for Ok).
      std::string className;
      std::string name;
      std::string text;

      bool Ok() const { return cause == Cause::Ok; }
    };

    //  Takes the body in blocks; false stops the exchange.
    using Sink = std::function<bool(const char *, size_t)>;

    //  A TLS client context: chain verified against the system's default
    //  CAs, host name checked (strict mode, also for loopback names),
    //  depth 9.  Null when the TLS library refuses to make one.
    Poco::Net::Context::Ptr NewClientContext();

    //  The port a plain HTTP session for @c uri connects to: the port the
    //  URI names, else 80 (also for schemes whose well-known port is
    //  another).
    unsigned short PlainPort(const Poco::URI & uri);

    //  The request target of @c uri; "/" when the URI has no path.
    std::string Target(const Poco::URI & uri);

    //  A new session: HTTPS for "https" with @c ctx, plain HTTP for
    //  "http", and for any other scheme when @c otherAsHttp is set.  Null
    //  for other schemes otherwise, and for "https" without a context.
    Poco::Net::HTTPClientSession *
    NewSession(const Poco::URI & uri, const Poco::Net::Context::Ptr & ctx,
               bool otherAsHttp);

    //  One exchange on @c session (made by NewSession; kept-alive or not).
    //  An idle connection that has anything to read is closed first.
    //  After any outcome but a cleanly framed, kept-alive reply, and when
    //  an exception of any kind (a sink's own) passes through, the
    //  connection is closed, so the next exchange starts afresh.
    Outcome Exchange(Poco::Net::HTTPClientSession & session,
                     const Request & request, const Limits & limits,
                     const Sink & sink);

    //  One exchange of @c request on a session of its own for @c uri.
    Outcome Fetch(const Poco::URI & uri, const Poco::Net::Context::Ptr & ctx,
                  bool otherAsHttp, const Request & request,
                  const Limits & limits, const Sink & sink);

  }  // namespace Http

}  // namespace Vek

#endif  // VEK_HTTP_EXCHANGE_H
