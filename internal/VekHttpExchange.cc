//===========================================================================
// VekHttpExchange.cc
//===========================================================================
#include "VekHttpExchange.h"

#include <poll.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <typeinfo>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Net/Socket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/String.h>

#include "VekHttpHead.h"
#include "VekHttpPacer.h"
#include "VekHttpReader.h"
#include "VekTestSeam.h"

namespace Vek {

  namespace Http {

    namespace {

      //  Interim replies past this many are a server that never answers.
      const int k_maxInterimReplies = 16;

      //  How the body of a final reply is framed.
      struct Framing
      {
        // None is a reply with no body, Length a fixed byte count, Chunked the chunked coding, and
        // UntilClose a body that runs until the server closes the connection.
        enum class Kind
        {
          None,
          Length,
          Chunked,
          UntilClose
        };
        Kind     kind = Kind::None;
        uint64_t length = 0;
        bool     keep = false;  // the connection may serve the next request
      };

      //  Failures that are not exceptions are presented as the HTTP
      //  library presents its own, so every caller's line keeps one form.
      void Fail(Outcome & out, Cause cause, const std::string & detail)
      {
        // className uses the type name of the matching library exception, and text follows the
        // library's "name: detail" form; for example Incomplete gives "HTTP Exception: Incomplete
        // reply".
        out.cause = cause;
        if (cause == Cause::TooSlow) {
          out.className = typeid(Poco::TimeoutException).name();
          out.name = "Timeout";
        }
        else if (cause == Cause::NoTlsContext) {
          out.className = typeid(Poco::Net::SSLContextException).name();
          out.name = "SSL context exception";
        }
        else {
          out.className = typeid(Poco::Net::HTTPException).name();
          out.name = "HTTP Exception";
        }
        out.text = out.name + ": " + detail;
      }

      void Fail(Outcome & out, const Poco::Exception & e)
      {
        // A library exception keeps its own class, name and display text; only the cause is this
        // client's own.
        out.cause = Cause::Exception;
        out.className = e.className();
        out.name = e.name();
        out.text = e.displayText();
      }

      //  The session's own receive timeout ran out.
      void FailTimedOut(Outcome & out)
      {
        // This cause is kept apart from TooSlow, which the pacer reports for a low transfer rate.
        out.cause = Cause::TimedOut;
        out.className = typeid(Poco::TimeoutException).name();
        out.name = "Timeout";
        out.text = "Timeout";
      }

      //  No reply at all, presented as the HTTP library presents it.
      void FailNoReply(Outcome & out)
      {
        out.cause = Cause::NoReply;
        out.className = typeid(Poco::Net::NoMessageException).name();
        out.name = "No message received";
        out.text = "No message received";
      }

      //  The comma-separated elements of every field @c name, trimmed,
      //  empty ones dropped; @c joined gets the values as sent.
      std::vector<std::string> Elements(const Poco::Net::HTTPResponse & resp,
                                        const std::string &             name,
                                        std::string &                   joined)
      {
        std::vector<std::string> rc;
        joined.clear();
        // Field names are matched without regard to case, and every field of that name is taken in
        // order, so repeated fields add their elements together.
        for (const auto & field : resp) {
          if (Poco::icompare(field.first, name) != 0) {
            continue;
          }
          if (! joined.empty()) {
            joined += ", ";
          }
          joined += field.second;
          const std::string & v = field.second;
          // The test begin <= v.size() also runs once after a trailing comma. The empty piece that
          // gives is dropped below, as are pieces that trim to nothing. For example, "chunked, ,
          // gzip" yields {"chunked", "gzip"}.
          for (size_t begin = 0; begin <= v.size();) {
            size_t      end = std::min(v.find(',', begin), v.size());
            std::string element = Poco::trim(v.substr(begin, end - begin));
            if (! element.empty()) {
              rc.push_back(element);
            }
            begin = end + 1;
          }
        }
        return rc;
      }

      //  Digits only, any number of leading zeros, the value within 63
      //  bits.
      bool Decimal(const std::string & s, uint64_t & value)
      {
        // Digits after the leading zeros are capped at 18, so the value stays below 10^18 and the
        // loop cannot overflow. An all-zero string gives npos and the value 0. A non-digit
        // anywhere is rejected in the loop.
        size_t first = s.find_first_not_of('0');
        if (s.empty() ||
            (first != std::string::npos && s.size() - first > 18)) {
          return false;
        }
        value = 0;
        for (char c : s) {
          if (c < '0' || c > '9') {
            return false;
          }
          value = value * 10 + static_cast<uint64_t>(c - '0');
        }
        return true;
      }

      //  The framing of a final reply to @c method, or the cause that it
      //  frames nothing readable.
      Cause Frame(const Poco::Net::HTTPResponse & resp, int status,
                  const std::string & method, Framing & framing,
                  std::string & detail)
      {
        bool keepAlive = resp.getKeepAlive();
        // HEAD replies, 204 and 304 never carry a body, whatever their fields say.
        if (method == Poco::Net::HTTPRequest::HTTP_HEAD ||
            status == Poco::Net::HTTPResponse::HTTP_NO_CONTENT ||
            status == Poco::Net::HTTPResponse::HTTP_NOT_MODIFIED) {
          framing.kind = Framing::Kind::None;
          framing.keep = keepAlive;
          return Cause::Ok;
        }
        std::string              codings;
        std::vector<std::string> te =
          Elements(resp, Poco::Net::HTTPMessage::TRANSFER_ENCODING, codings);
        std::string              lengths;
        std::vector<std::string> cl =
          Elements(resp, Poco::Net::HTTPMessage::CONTENT_LENGTH, lengths);
        bool hasLength = resp.has(Poco::Net::HTTPMessage::CONTENT_LENGTH);
        // Field presence decides this branch, so a Transfer-Encoding whose elements are all empty
        // still fails as an unsupported coding, with its joined value as the detail.
        if (resp.has(Poco::Net::HTTPMessage::TRANSFER_ENCODING)) {
          //  This client asks for no coding: chunked alone, or nothing.
          if (te.size() != 1 || Poco::icompare(te[0], "chunked") != 0) {
            detail = codings;
            return Cause::UnsupportedCoding;
          }
          //  Content-Length beside it is ignored; such a reply, or one of
          //  HTTP/1.0, may be an attempt to desynchronise the connection.
          framing.kind = Framing::Kind::Chunked;
          // The connection is kept only when the reply allows keep-alive, sends no Content-Length
          // and is not HTTP/1.0.
          framing.keep = keepAlive && ! hasLength &&
                         resp.getVersion() != Poco::Net::HTTPMessage::HTTP_1_0;
          return Cause::Ok;
        }
        if (hasLength) {
          uint64_t length = 0;
          // Every element must be a valid decimal and all must agree: "5, 5" gives 5, while "5, 6"
          // or an empty value is broken framing.
          bool     ok = ! cl.empty();
          for (size_t i = 0; ok && i < cl.size(); ++i) {
            uint64_t v;
            ok = Decimal(cl[i], v) && (i == 0 || v == length);
            length = v;
          }
          if (! ok) {
            detail = "Content-Length " + lengths;
            return Cause::BrokenFraming;
          }
          framing.kind = Framing::Kind::Length;
          framing.length = length;
          framing.keep = keepAlive;
          return Cause::Ok;
        }
        framing.kind = Framing::Kind::UntilClose;
        // A body that ends at close leaves nothing reusable, so the connection is never kept.
        framing.keep = false;
        return Cause::Ok;
      }

      //  An idle kept-alive connection with something to read is out of
      //  step with its server (or closed by it).
      bool Readable(Poco::Net::HTTPClientSession & session)
      {
        Poco::Net::StreamSocket & sock = session.socket();
        // A TLS socket may hold decrypted bytes that poll() on the descriptor cannot see, so those
        // are checked first.
        if (sock.secure() && sock.available() > 0) {
          return true;
        }
        struct pollfd pfd = {static_cast<int>(sock.impl()->sockfd()), POLLIN,
                             0};
        // With a zero timeout poll() does not wait; any result but 0, an error included, counts as
        // readable, and so does end of stream.
        return ::poll(&pfd, 1, 0) != 0;
      }

      //  Resets the session on every way out, an exception of any kind
      //  included, but a kept reply.
      struct ResetUnlessKept
      {
        explicit ResetUnlessKept(Poco::Net::HTTPClientSession & s) : session(s)
        {}
        ~ResetUnlessKept()
        {
          // Resetting closes the connection, so the next request on this session reconnects
          // instead of reading bytes left over from this reply.
          if (! keep) {
            try {
              session.reset();
            }
            catch (...) {
              //  A destructor passes nothing on.
            }
          }
        }
        ResetUnlessKept(const ResetUnlessKept &) = delete;
        ResetUnlessKept & operator=(const ResetUnlessKept &) = delete;

        Poco::Net::HTTPClientSession & session;
        bool                           keep = false;
      };

      //  Runs the exchange; true when the connection may be kept.
      bool Run(Poco::Net::HTTPClientSession & session, const Request & request,
               const Limits & limits, const Sink & sink, Outcome & out)
      {
        // Reading stale bytes as this request's reply would mismatch the exchange, so the request
        // goes out on a fresh connection.
        if (session.connected() && Readable(session)) {
          session.reset();
        }
        Poco::Net::HTTPRequest req(request.method, request.target,
                                   Poco::Net::HTTPMessage::HTTP_1_1);
        std::ostream &         os = session.sendRequest(req);
        //  The HTTP library sends the head when the request stream is
        //  flushed; a failure there is kept as the session's exception.
        os.flush();
        if (session.networkException()) {
          // Rethrowing sends the send failure to Exchange's handler, where it is sorted into
          // TooSlow, TimedOut or a library exception.
          session.networkException()->rethrow();
        }
        if (! os.good()) {
          Fail(out, Cause::SendFailed, "Request not sent");
          return false;
        }
        Reader      reader(session);
        HeadScanner head;
        // Replies from 100 to 199 are read and skipped. A counter that starts at 0 means the 17th
        // such reply fails, so 16 are accepted.
        for (int interim = 0;; ++interim) {
          Cause c = reader.Head(head);
          if (c == Cause::NoReply) {
            FailNoReply(out);
            return false;
          }
          if (c != Cause::Ok) {
            Fail(out, c,
                 c == Cause::Incomplete
                   ? "Incomplete reply"
                   : "Broken framing: reply " + reader.Detail());
            return false;
          }
          int status = head.Status();
          // A 101 would hand the connection to another protocol this client does not speak, so it
          // is treated as broken framing like a status outside 100-599.
          if (status < 100 || status > 599 ||
              status == Poco::Net::HTTPResponse::HTTP_SWITCHING_PROTOCOLS) {
            Fail(out, Cause::BrokenFraming,
                 "Broken framing: status " + std::to_string(status));
            return false;
          }
          if (status >= 200) {
            break;
          }
          if (interim == k_maxInterimReplies) {
            Fail(out, Cause::BrokenFraming,
                 "Broken framing: over " + std::to_string(k_maxInterimReplies) +
                   " interim replies");
            return false;
          }
        }
        //  The status line is the scanner's; the HTTP library reads the
        //  fields of the final reply.
        Poco::Net::HTTPResponse resp;
        resp.setVersion(head.Version());
        // The extra CRLF supplies the empty line that ends the header block for the library's
        // field reader.
        std::istringstream is(head.Fields() + "\r\n");
        resp.Poco::Net::MessageHeader::read(is);
        int status = head.Status();
        // The status is recorded before the requireOk check, so a caller still sees it when the
        // reply fails as NotOk.
        out.responded = true;
        out.status = status;
        out.reason = head.Reason();
        if (request.requireOk &&
            out.status != Poco::Net::HTTPResponse::HTTP_OK) {
          // A non-200 reply fails without its body being read, and returning false makes the guard
          // reset the connection.
          Fail(out, Cause::NotOk,
               "Status " + std::to_string(out.status) + " " + out.reason);
          return false;
        }
        Framing     framing;
        std::string detail;
        Cause       c = Frame(resp, status, request.method, framing, detail);
        if (c == Cause::Ok) {
          switch (framing.kind) {
          case Framing::Kind::None: break;
          case Framing::Kind::Length:
            c = reader.Fixed(framing.length, limits.maxBodyBytes, sink);
            break;
          case Framing::Kind::Chunked:
            c = reader.Chunked(limits.maxBodyBytes, sink);
            break;
          case Framing::Kind::UntilClose:
            c = reader.UntilClose(limits.maxBodyBytes, sink);
            break;
          }
          // Only the reader's detail applies after a body read; a failure from Frame keeps Frame's
          // own detail.
          detail = reader.Detail();
        }
        switch (c) {
        case Cause::Ok:
          //  This client never pipelines: bytes past the reply are a
          //  server out of step.  The reply itself still counts.
          return framing.keep && ! reader.Ended() && ! reader.Leftover();
        case Cause::Incomplete: Fail(out, c, "Incomplete reply"); break;
        case Cause::BrokenFraming:
          Fail(out, c, "Broken framing: " + detail);
          break;
        case Cause::UnsupportedCoding:
          Fail(out, c, "Unsupported transfer coding: " + detail);
          break;
        case Cause::TooLarge:
          Fail(out, c,
               "Reply body over " + std::to_string(limits.maxBodyBytes) +
                 " bytes");
          break;
        case Cause::SinkFailed: Fail(out, c, "Body not taken"); break;
        default: Fail(out, c, "Failed"); break;
        }
        return false;
      }

    }  // namespace

    //------------------------------------------------------------------------
    Limits StandardLimits(uint64_t maxBodyBytes)
    {
      Limits limits;
      limits.maxBodyBytes = maxBodyBytes;
      // Only the body cap and the low-speed window are set; lowSpeedBytes keeps its default from
      // Limits.
      limits.lowSpeedWindow = TestSeam::LowSpeedWindow();
      return limits;
    }

    //------------------------------------------------------------------------
    Poco::Net::Context::Ptr NewClientContext()
    {
      try {
        Poco::Net::Context::Ptr ctx =
          new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, "", "", "",
                                 Poco::Net::Context::VERIFY_STRICT, 9, true,
                                 "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH");
        PaceTls(ctx);
        return ctx;
      }
      catch (...) {
        // Any failure gives a null context, which NewSession turns into no HTTPS session.
        return Poco::Net::Context::Ptr();
      }
    }

    //------------------------------------------------------------------------
    unsigned short PlainPort(const Poco::URI & uri)
    {
      unsigned short port = uri.getSpecifiedPort();
      // getSpecifiedPort() is 0 when the URI names no port, so plain sessions use 80 even for
      // other schemes carried as HTTP.
      return port ? port : 80;
    }

    //------------------------------------------------------------------------
    std::string Target(const Poco::URI & uri)
    {
      std::string target = uri.getPathAndQuery();
      // A URI with an empty path and no query still needs a request target, so "/" is used.
      return target.empty() ? std::string("/") : target;
    }

    //------------------------------------------------------------------------
    Poco::Net::HTTPClientSession *
    NewSession(const Poco::URI & uri, const Poco::Net::Context::Ptr & ctx,
               bool otherAsHttp)
    {
      const std::string & scheme = uri.getScheme();
      if (scheme == "https") {
        if (! ctx) {
          return nullptr;
        }
        // getPort() falls back to the scheme's default port here, unlike the plain branch.
        return new Poco::Net::HTTPSClientSession(uri.getHost(), uri.getPort(),
                                                 ctx);
      }
      if (scheme == "http" || otherAsHttp) {
        auto * session = new Poco::Net::HTTPClientSession(
          Poco::Net::StreamSocket(new PacedSocketImpl));
        session->setHost(uri.getHost());
        session->setPort(PlainPort(uri));
        return session;
      }
      // A null result covers both HTTPS without a context and any other scheme when otherAsHttp is
      // false.
      return nullptr;
    }

    //------------------------------------------------------------------------
    Outcome Exchange(Poco::Net::HTTPClientSession & session,
                     const Request & request, const Limits & limits,
                     const Sink & sink)
    {
      Outcome         out;
      // The guard is declared before the pacer, so it is destroyed after the pacer scope ends;
      // only then does it reset the session, unless Run returned true.
      ResetUnlessKept guard(session);
      Pacer           pacer(limits.lowSpeedBytes, limits.lowSpeedWindow,
                            session.getTimeout());
      Pacer::Scope    scope(pacer);
      try {
        // An exception skips this assignment, so keep stays false and the session is reset.
        guard.keep = Run(session, request, limits, sink, out);
      }
      catch (const Poco::Exception & e) {
        // Low speed and the session timeout both surface as library exceptions, so the pacer is
        // asked which of them caused this one.
        if (pacer.TooSlow()) {
          Fail(out, Cause::TooSlow,
               "Fewer than " + std::to_string(limits.lowSpeedBytes) +
                 " bytes within the low-speed window");
        }
        else if (pacer.TimedOut()) {
          FailTimedOut(out);
        }
        else {
          Fail(out, e);
        }
      }
      return out;
    }

    //------------------------------------------------------------------------
    Outcome Fetch(const Poco::URI & uri, const Poco::Net::Context::Ptr & ctx,
                  bool otherAsHttp, const Request & request,
                  const Limits & limits, const Sink & sink)
    {
      // The session lives only for this call and is deleted when Exchange returns, so the
      // connection is never reused.
      std::unique_ptr<Poco::Net::HTTPClientSession> session(
        NewSession(uri, ctx, otherAsHttp));
      if (! session) {
        Outcome out;
        // A null session is reported with cause NoTlsContext, whichever way NewSession returned
        // it.
        Fail(out, Cause::NoTlsContext, "No TLS client context");
        return out;
      }
      return Exchange(*session, request, limits, sink);
    }

  }  // namespace Http

}  // namespace Vek
