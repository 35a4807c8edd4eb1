//===========================================================================
// test_httpexchange.cc
//===========================================================================
//  The HTTP exchange against scripted local servers: one framing table
//  (each row's outcome, and the next request on the same kept-alive
//  session answered with its own reply), size limits, the low-speed rule
//  over plain HTTP and TLS, failures of the connection and the TLS client
//  context.
#include <chrono>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/URI.h>

#include "VekHttpExchange.h"
#include "VekTestHttpServer.h"
#include "VekTestNet.h"
#include "VekTestRawReply.h"

namespace {

  using Vek::Http::Cause;
  using VekTest::HttpServer;
  using VekTest::RawReply;
  namespace Raw = VekTest::Raw;
  namespace Http = Vek::Http;

  // Turns a Cause into its enumerator's name, so that failed EXPECT_STREQ checks print readable
  // causes instead of numbers. The switch has no default, so a value outside the listed
  // enumerators leaves it and gets "?".
  const char * Name(Cause c)
  {
    switch (c) {
    case Cause::Ok: return "Ok";
    case Cause::SendFailed: return "SendFailed";
    case Cause::Exception: return "Exception";
    case Cause::NoReply: return "NoReply";
    case Cause::TimedOut: return "TimedOut";
    case Cause::Incomplete: return "Incomplete";
    case Cause::BrokenFraming: return "BrokenFraming";
    case Cause::UnsupportedCoding: return "UnsupportedCoding";
    case Cause::TooLarge: return "TooLarge";
    case Cause::TooSlow: return "TooSlow";
    case Cause::SinkFailed: return "SinkFailed";
    case Cause::NotOk: return "NotOk";
    case Cause::NoTlsContext: return "NoTlsContext";
    }
    return "?";
  }

  // Options for a scripted server: TLS on or off, and keep-alive on unless the caller turns it
  // off. The low-speed tests turn it off, since they never need a second request.
  HttpServer::Options Options(bool tls, bool keepAlive = true)
  {
    HttpServer::Options o;
    o.tls = tls;
    o.keepAlive = keepAlive;
    return o;
  }

  // Limits with a low-speed window of the given milliseconds and, optionally, a body cap. Every
  // other field keeps its default from Http::Limits.
  Http::Limits Window(int ms, uint64_t maxBytes = Http::k_unlimited)
  {
    Http::Limits limits;
    limits.maxBodyBytes = maxBytes;
    limits.lowSpeedWindow = std::chrono::milliseconds(ms);
    return limits;
  }

  //  "<row>_Http" or "<row>_Https" for a row run over both transports.
  template <class Row>
  std::string
  RowAndTransport(const testing::TestParamInfo<std::tuple<Row, bool>> & info)
  {
    // Builds the test name from the row's own name and the transport flag. For example, row
    // "LengthWhole" with the flag true becomes "LengthWhole_Https".
    return std::string(std::get<0>(info.param).name) +
           (std::get<1>(info.param) ? "_Https" : "_Http");
  }

  //  A kept-alive session to one server, made as the clients make theirs.
  class Client
  {
  public:
    // The context is made before the session because _ctx is declared before _session, and members
    // are initialized in declaration order. Swapping the two declarations would hand NewSession a
    // context that is not yet built.
    explicit Client(const HttpServer & server)
        : _ctx(Http::NewClientContext()),
          _session(Http::NewSession(Poco::URI(server.BaseUrl()), _ctx, false))
    {
      // Keep-alive is set here so that several Get calls reuse one connection. The tests count
      // connections on the server to see whether that reuse happened.
      _session->setKeepAlive(true);
    }

    Poco::Net::HTTPClientSession & Session() { return *_session; }

    // Runs one exchange on the shared session. The reply body is appended to the caller's string,
    // and the Outcome is returned. With refuse set, the sink rejects the first data it gets.
    Http::Outcome Get(const std::string & path, std::string & body,
                      const Http::Limits & limits = Http::Limits(),
                      const std::string & method = "GET", bool refuse = false)
    {
      // The body is cleared first, so after each call it holds only this exchange's data, even
      // when the caller reuses the string.
      body.clear();
      Http::Request request;
      request.method = method;
      request.target = path;
      // The sink lambda captures body by reference. It appends each piece in arrival order and
      // returns false exactly when refuse is set, which is how the sink-refusal test gets
      // SinkFailed.
      return Http::Exchange(*_session, request, limits,
                            [&body, refuse](const char * data, size_t len) {
                              body.append(data, len);
                              return ! refuse;
                            });
    }

  private:
    // Owns the TLS client context for the session's whole life. The session is built from it, so
    // the two live and die together inside this Client.
    Poco::Net::Context::Ptr                       _ctx;
    std::unique_ptr<Poco::Net::HTTPClientSession> _session;
  };

  //-------------------------------------------------------------------------
  //  The framing table.  Every row is served on a kept-alive connection;
  //  "/next" follows on the same session and must get its own reply, on
  //  the same connection exactly when the row's framing leaves no doubt.
  //-------------------------------------------------------------------------
  struct FramingCase
  {
    // Row name; it becomes part of the test name and is also printed by PrintTo.
    const char * name;
    RawReply     reply;
    // The cause the first exchange must end with.
    Cause        cause;
    std::string  body;  // what reached the sink
    bool         kept;  // the connection served "/next"
    // Body cap for the first exchange. It defaults to no cap, so only the size-limit rows set it.
    uint64_t     maxBytes = Http::k_unlimited;
    // Request method. The HEAD rows use it to check that no body is read, whatever the head
    // announces.
    const char * method = "GET";
    // Pause after the first exchange, before "/next" is sent. It lets late leftover bytes land on
    // the socket first.
    int          waitMs = 0;  // before "/next"
  };

  // Lets gtest print a row by its name instead of dumping its bytes.
  void PrintTo(const FramingCase & c, std::ostream * os)
  {
    *os << c.name;
  }

  // A one-shot reply that leaves the connection open after its bytes. A reply framed by its own
  // length or chunks can then be followed by "/next" on the same connection.
  RawReply Open(const std::string & bytes)
  {
    return Raw::Once(bytes, RawReply::End::KeepOpen);
  }

  // A one-shot reply whose connection the server closes after the bytes. This is needed for
  // until-close bodies and for replies cut short.
  RawReply Closed(const std::string & bytes)
  {
    return Raw::Once(bytes);
  }

  // A reply that sends its head, then repeats the piece without end. It tests bounds that only a
  // limit can stop.
  RawReply Endless(const std::string & head, const std::string & piece)
  {
    return Raw::Endless(head, piece);
  }

  // Repeats the line until the total reaches at least the given size, so the result may run past
  // it by less than one line. For example, Lines("\r\n", 5) gives three pairs, six bytes.
  std::string Lines(const std::string & line, size_t bytes)
  {
    std::string rc;
    while (rc.size() < bytes) {
      rc += line;
    }
    return rc;
  }

  // Builds the framing table. Each row pairs a scripted reply with the cause, the sink's body and
  // whether the connection may serve "/next".
  std::vector<FramingCase> FramingCases()
  {
    using namespace Raw;
    // Bytes that follow a complete reply uninvited. If the client read them as the reply to
    // "/next", the check for "next reply" would fail.
    const std::string second = LengthHead(5) + "wrong";
    // The first step sends a whole reply; after the pause, the second step sends the stray reply.
    // The row's 400 ms wait is longer than the 100 ms pause, so the stray bytes are already on the
    // socket when "/next" goes out.
    RawReply          later = Open(LengthHead(5) + "hello");
    later.steps[0].pauseMs = 100;
    later.steps.push_back(RawReply::Step{second, 0});
    std::string extensions;
    // Each chunk is "1;x=" plus a 4000-byte extension, its line end, and one data byte 'z' with
    // its line end: 4009 bytes. With a 64 KiB cap, 16 chunks fit (64144 bytes) and the 17th
    // crosses it, which is why the row expects sixteen 'z' bytes before TooLarge.
    for (int i = 0; i < 100; ++i) {
      extensions += "1;x=" + std::string(4000, 'e') + "\r\nz\r\n";
    }
    // Each trailer line is 99 bytes, and lines are added until the total reaches 100 KiB. Without
    // a cap, the trailer section's own bound stops it with BrokenFraming; with a 32 KiB cap, the
    // size limit stops it first with TooLarge.
    const std::string trailers =
      Lines("X-Pad: " + std::string(90, 'p') + "\r\n", 100 * 1024);
    std::string interims;
    // Twenty 103 heads before the final reply. The EndlessInterimReplies row expects this to break
    // the bound on interim replies, while three interim heads pass in
    // ProcessingAndEarlyHintsThenFinal.
    for (int i = 0; i < 20; ++i) {
      interims += Head("", 103);
    }
    // A whole chunked reply of "hello", reused as a base by several rows.
    const std::string hello = Chunked("hello", 3, Cut::None);
    // Row fields, in order: name, reply, cause, body reached by the sink, whether "/next" reused
    // the connection, then the optional cap, method and wait. In the length rows,
    // "0000000000000000000000005" passes while the 19-digit "1000000000000000000" fails, so a
    // length is judged by its value, not its width. "10000000000000000" is seventeen hex digits,
    // 16^16 = 2^64, one past the 64-bit range.
    return {
      // Today's good framings.
      {"LengthWhole", Open(LengthHead(5) + "hello"), Cause::Ok, "hello", true},
      {"LengthZero", Open(LengthHead(0)), Cause::Ok, "", true},
      {"ChunkedWhole", Open(hello), Cause::Ok, "hello", true},
      {"ChunkedExtensionsTrailerAndHexCase",
       Open(ChunkedHead() +
            "3;name=value\r\nhel\r\nA \r\n0123456789\r\n0\r\nX-Sum: 1\r\n\r\n"),
       Cause::Ok, "hel0123456789", true},
      {"ChunkedUpperCaseAndZeroPaddedSizes",
       Open(ChunkedHead() + "000A\r\n0123456789\r\n00\r\n\r\n"), Cause::Ok,
       "0123456789", true},
      {"ChunkedBareLineFeeds", Open(ChunkedHead() + "5\nhello\n0\n\n"),
       Cause::Ok, "hello", true},
      {"ChunkedCodingNameInAnyCase",
       Open(Head("Transfer-Encoding: Chunked\r\n") + "5\r\nhello\r\n0\r\n\r\n"),
       Cause::Ok, "hello", true},
      {"NoContent", Open(Head("", 204)), Cause::Ok, "", true},
      {"NotModified", Open(Head("", 304)), Cause::Ok, "", true},
      {"ContinueThenFinal", Open(Head("", 100) + LengthHead(5) + "hello"),
       Cause::Ok, "hello", true},
      {"UntilClose", Closed(Head("") + "hello"), Cause::Ok, "hello", false},
      {"Http10Length",
       Open("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello"), Cause::Ok,
       "hello", false},
      {"ConnectionClose",
       Open(Head("Connection: close\r\nContent-Length: 5\r\n") + "hello"),
       Cause::Ok, "hello", false},
      {"LengthAtLimit", Open(LengthHead(8) + "12345678"), Cause::Ok, "12345678",
       true, 8},
      {"ChunkedAtLimitWithItsFraming", Open(Chunked("12345678", 4, Cut::None)),
       Cause::Ok, "12345678", true, 23},
      // Leftover bytes: the reply counts, the connection goes.
      {"LeftoverInTheSameWrite", Open(LengthHead(5) + "hello" + second),
       Cause::Ok, "hello", false},
      {"LeftoverALittleLater", later, Cause::Ok, "hello", false,
       Http::k_unlimited, "GET", 400},
      {"LeftoverAfterTheLastChunk", Open(hello + second), Cause::Ok, "hello",
       false},
      // Interim replies.
      {"EarlyHintsThenFinal",
       Open(Head("Link: </s.css>; rel=preload\r\n", 103) + LengthHead(5) +
            "hello"),
       Cause::Ok, "hello", true},
      {"ProcessingAndEarlyHintsThenFinal",
       Open(Head("", 102) + Head("", 103) + Head("", 103) + hello), Cause::Ok,
       "hello", true},
      {"SwitchingProtocols", Open(Head("Upgrade: other\r\n", 101) + hello),
       Cause::BrokenFraming, "", false},
      {"StatusAbove599", Open(Head("Content-Length: 5\r\n", 600) + "hello"),
       Cause::BrokenFraming, "", false},
      {"StatusBelow100",
       Open("HTTP/1.1 099 Low\r\nContent-Length: 5\r\n\r\nhello"),
       Cause::BrokenFraming, "", false},
      {"EndlessInterimReplies", Open(interims + hello), Cause::BrokenFraming,
       "", false},
      // HEAD: no body, whatever the head announces.
      {"HeadHasNoBody", Open(LengthHead(5)), Cause::Ok, "", true,
       Http::k_unlimited, "HEAD"},
      {"HeadHasNoChunks", Open(ChunkedHead()), Cause::Ok, "", true,
       Http::k_unlimited, "HEAD"},
      // Bytes 0x80 and above are data.
      {"QuotedExtensionWithHighBytes",
       Open(ChunkedHead() + "5;name=\"caf\xc3\xa9\"\r\nhello\r\n0\r\n\r\n"),
       Cause::Ok, "hello", true},
      {"TrailerWithHighByte",
       Open(ChunkedHead() + "5\r\nhello\r\n0\r\nX-Note: \xff\r\n\r\n"),
       Cause::Ok, "hello", true},
      // Cut or broken framing.
      {"LengthShort", Closed(LengthHead(10) + "hello"), Cause::Incomplete,
       "hello", false},
      {"ChunkedCutMidChunk", Closed(Chunked("hello world", 3, Cut::MidChunk)),
       Cause::Incomplete, "hello w", false},
      {"ChunkedCutAtLineBoundary",
       Closed(Chunked("hello", 3, Cut::AtLineBoundary)), Cause::Incomplete,
       "hel", false},
      {"ChunkedCutBeforeLastChunk",
       Closed(Chunked("hello", 3, Cut::BeforeLastChunk)), Cause::Incomplete,
       "hello", false},
      {"ChunkedCutInSizeLine", Closed(ChunkedHead() + Chunk("hello") + "0"),
       Cause::Incomplete, "hello", false},
      {"ChunkedLastChunkWithoutTrailerEnd",
       Closed(ChunkedHead() + Chunk("hello") + "0\r\n"), Cause::Ok, "hello",
       false},
      {"ChunkedSizeNotHex",
       Open(ChunkedHead() + Chunk("hel") + "zz\r\nlo\r\n0\r\n\r\n"),
       Cause::BrokenFraming, "hel", false},
      {"ChunkedEmptySizeLine", Open(ChunkedHead() + "\r\nhello\r\n0\r\n\r\n"),
       Cause::BrokenFraming, "", false},
      {"ChunkedSizeOverflows",
       Open(ChunkedHead() + "10000000000000000\r\nhello"), Cause::BrokenFraming,
       "", false},
      {"ChunkedDataOverrunsItsSize",
       Open(ChunkedHead() + "3\r\nhello\r\n0\r\n\r\n"), Cause::BrokenFraming,
       "hel", false},
      {"ChunkedSizeLineTooLong",
       Open(ChunkedHead() + "5;" + std::string(20000, 'x') +
            "\r\nhello\r\n0\r\n\r\n"),
       Cause::BrokenFraming, "", false},
      // Framing that carries no data has bounds.
      {"EndlessTrailerSection",
       Open(ChunkedHead() + Chunk("hello") + "0\r\n" + trailers + "\r\n"),
       Cause::BrokenFraming, "hello", false},
      {"TrailersCountTowardTheLimit",
       Open(ChunkedHead() + Chunk("hello") + "0\r\n" + trailers + "\r\n"),
       Cause::TooLarge, "hello", false, 32 * 1024},
      {"ExtensionsCountTowardTheLimit",
       Open(ChunkedHead() + extensions + "0\r\n\r\n"), Cause::TooLarge,
       std::string(16, 'z'), false, 64 * 1024},
      // Transfer codings: chunked alone.
      {"GzipThenChunked",
       Open(Head("Transfer-Encoding: gzip, chunked\r\n") +
            "5\r\nhello\r\n0\r\n\r\n"),
       Cause::UnsupportedCoding, "", false},
      {"GzipAlone", Closed(Head("Transfer-Encoding: gzip\r\n") + "hello"),
       Cause::UnsupportedCoding, "", false},
      {"CodingsInTwoFields",
       Open(Head("Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n") +
            "5\r\nhello\r\n0\r\n\r\n"),
       Cause::UnsupportedCoding, "", false},
      {"ChunkedTwice",
       Open(
         Head("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n") +
         "5\r\nhello\r\n0\r\n\r\n"),
       Cause::UnsupportedCoding, "", false},
      {"ChunkedBesideALength",
       Open(Head("Transfer-Encoding: chunked\r\nContent-Length: 3\r\n") +
            "5\r\nhello\r\n0\r\n\r\n"),
       Cause::Ok, "hello", false},
      // Content-Length: digits only, all agreeing.
      {"AgreeingLengths",
       Open(Head("Content-Length: 5\r\nContent-Length: 5, 5\r\n") + "hello"),
       Cause::Ok, "hello", true},
      {"LengthWithAComma",
       Open(Head("Content-Length: 1,3\r\n") + "hello world!!"),
       Cause::BrokenFraming, "", false},
      {"LengthWithAPlus", Open(Head("Content-Length: +5\r\n") + "hello"),
       Cause::BrokenFraming, "", false},
      {"NegativeLength", Open(Head("Content-Length: -1\r\n") + "hello"),
       Cause::BrokenFraming, "", false},
      {"LengthNotDigits", Open(Head("Content-Length: 5x\r\n") + "hello"),
       Cause::BrokenFraming, "", false},
      {"DifferingLengthFields",
       Open(Head("Content-Length: 5\r\nContent-Length: 6\r\n") + "hello!"),
       Cause::BrokenFraming, "", false},
      {"DifferingLengthList", Open(Head("Content-Length: 5, 6\r\n") + "hello!"),
       Cause::BrokenFraming, "", false},
      // Empty lines before a status line count toward the head's bound.
      {"FewEmptyLinesBeforeTheReply",
       Open("\r\n\n\r\n" + LengthHead(5) + "hello"), Cause::Ok, "hello", true},
      {"FewEmptyLinesAfterAnInterimReply",
       Open(Head("", 100) + "\r\n\r\n" + LengthHead(5) + "hello"), Cause::Ok,
       "hello", true},
      {"EmptyLinesPastTheHeadBound",
       Open(Lines("\r\n", 1024 * 1024) + LengthHead(5) + "hello"),
       Cause::BrokenFraming, "", false},
      {"EmptyLinesPastTheHeadBoundAfterAnInterimReply",
       Open(Head("", 100) + Lines("\r\n", 1024 * 1024) + LengthHead(5) +
            "hello"),
       Cause::BrokenFraming, "", false},
      {"EndlessEmptyLines", Endless("", "\r\n"), Cause::BrokenFraming, "",
       false},
      {"EndlessEmptyLinesAfterAnInterimReply", Endless(Head("", 100), "\r\n"),
       Cause::BrokenFraming, "", false},
      {"EndlessBareLineFeeds", Endless("", "\n"), Cause::BrokenFraming, "",
       false},
      // One status line: "HTTP/" digit "." digit, one space, three digits,
      // then nothing or one space and the reason.
      {"StatusLineWithoutReason",
       Open("HTTP/1.1 200\r\nContent-Length: 5\r\n\r\nhello"), Cause::Ok,
       "hello", true},
      {"ReasonWithTabAndHighBytes",
       Open("HTTP/1.1 200 \xc3\x89tat\tbon\r\nContent-Length: 5\r\n\r\nhello"),
       Cause::Ok, "hello", true},
      {"TabBeforeTheStatusCode",
       Open("HTTP/1.1\t404 200 Not Found\r\nContent-Length: 4\r\n\r\ngone"),
       Cause::BrokenFraming, "", false},
      {"TabAfterTheStatusCode",
       Open("HTTP/1.1 200\tOK\r\nContent-Length: 5\r\n\r\nhello"),
       Cause::BrokenFraming, "", false},
      {"TwoSpacesBeforeTheStatusCode",
       Open("HTTP/1.1  200 OK\r\nContent-Length: 5\r\n\r\nhello"),
       Cause::BrokenFraming, "", false},
      {"SpaceBeforeTheVersion",
       Open(" HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"),
       Cause::BrokenFraming, "", false},
      {"VerticalTabAfterTheVersion",
       Open("HTTP/1.1\v200 OK\r\nContent-Length: 5\r\n\r\nhello"),
       Cause::BrokenFraming, "", false},
      {"StatusCodeOfFourDigits",
       Open("HTTP/1.1 2000 OK\r\nContent-Length: 5\r\n\r\nhello"),
       Cause::BrokenFraming, "", false},
      {"VersionInLowerCase",
       Open("http/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"),
       Cause::BrokenFraming, "", false},
      {"VersionOfThreeDigits",
       Open("HTTP/1.10 200 OK\r\nContent-Length: 5\r\n\r\nhello"),
       Cause::BrokenFraming, "", false},
      {"ControlByteInTheReason",
       Open("HTTP/1.1 200 O\x01K\r\nContent-Length: 5\r\n\r\nhello"),
       Cause::BrokenFraming, "", false},
      {"CarriageReturnInTheReason",
       Open("HTTP/1.1 200 OK\r\r\nContent-Length: 5\r\n\r\nhello"),
       Cause::BrokenFraming, "", false},
      {"TabInAnInterimStatusLine",
       Open("HTTP/1.1\t100 Continue\r\n\r\n" + LengthHead(5) + "hello"),
       Cause::BrokenFraming, "", false},
      // A reply that began and was cut is incomplete; none at all is its
      // own cause.
      {"StatusLineCutBeforeItsEnd", Closed("HTTP/1.1 200 O"), Cause::Incomplete,
       "", false},
      {"StatusLineCutAfterAnInterimReply",
       Closed(Head("", 100) + "HTTP/1.1 20"), Cause::Incomplete, "", false},
      {"EmptyLinesThenTheEnd", Closed("\r\n\r\n"), Cause::Incomplete, "",
       false},
      {"NoReplyAtAll", Closed(""), Cause::NoReply, "", false},
      // Leading zeros in a length, any number of them.
      {"LengthWithManyLeadingZeros",
       Open(Head("Content-Length: 0000000000000000000000005\r\n") + "hello"),
       Cause::Ok, "hello", true},
      {"LengthOfManyZeros",
       Open(Head("Content-Length: 00000000000000000000000\r\n")), Cause::Ok, "",
       true},
      {"LengthOfNineteenSignificantDigits",
       Open(Head("Content-Length: 1000000000000000000\r\n") + "hello"),
       Cause::BrokenFraming, "", false},
      // Size limits.
      {"LengthOverLimitIsNotRead", Open(LengthHead(9) + "123456789"),
       Cause::TooLarge, "", false, 8},
      {"ChunkedOverLimit", Open(Chunked("123456789", 4, Cut::None)),
       Cause::TooLarge, "1234", false, 8},
      {"UntilCloseOverLimit", Closed(Head("") + "123456789"), Cause::TooLarge,
       "", false, 8},
    };
  }

  // Each test gets a tuple of a framing row and a TLS flag, so every row runs over both plain HTTP
  // and HTTPS.
  class ExchangeFraming
      : public testing::TestWithParam<std::tuple<FramingCase, bool>>
  {};

  // Runs the row's request, checks its cause and body, then sends "/next" on the same Client.
  // "/next" must always get its own reply, whatever the first exchange left behind.
  TEST_P(ExchangeFraming, OutcomeAndTheNextReplyOnTheSameSession)
  {
    const FramingCase & c = std::get<0>(GetParam());
    // The server keeps connections alive, so whether "/next" reuses the first connection depends
    // only on what the exchange decided about it.
    HttpServer          server(Options(std::get<1>(GetParam())));
    server.Route("/r", c.reply);
    server.Route("/next", "next reply");
    ASSERT_TRUE(server.Start()) << server.LastError();
    Client       client(server);
    Http::Limits limits;
    limits.maxBodyBytes = c.maxBytes;
    std::string   body;
    // The cap and method come from the row. The default low-speed settings of Limits are kept.
    Http::Outcome out = client.Get("/r", body, limits, c.method);
    EXPECT_STREQ(Name(c.cause), Name(out.cause)) << out.text;
    EXPECT_EQ(c.body, body);
    // Only the delayed-leftover row sets a wait. It needs the stray bytes to arrive before the
    // next request goes out.
    if (c.waitMs > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(c.waitMs));
    }
    // "/next" uses default limits and GET, so a failure here can only come from the state the
    // first exchange left on the session.
    out = client.Get("/next", body);
    EXPECT_STREQ("Ok", Name(out.cause)) << out.text;
    EXPECT_EQ("next reply", body);
    // One connection means "/next" reused the first connection; two means the first exchange
    // dropped it and the session reconnected. Rows whose framing leaves any doubt must give two.
    EXPECT_EQ(c.kept ? 1 : 2, server.TotalConnections());
  }

  // Combines every row with false and true for TLS, and names each instance by RowAndTransport.
  INSTANTIATE_TEST_SUITE_P(Cases, ExchangeFraming,
                           testing::Combine(testing::ValuesIn(FramingCases()),
                                            testing::Bool()),
                           RowAndTransport<FramingCase>);

  //  The failures name their cause in the HTTP library's form.
  TEST(Exchange, FailuresNameTheirCause)
  {
    // A route name, the raw reply, the body cap, and the exact text the Outcome must carry.
    struct Case
    {
      const char * name;
      std::string  reply;
      uint64_t     maxBytes;
      const char * text;
    };
    // Each reply is sent once and then the connection closes. The "blanks" and "longfield" rows
    // both exceed the 262144-byte head bound named in their expected text: one with empty lines
    // before the status line, one with a single long header field.
    const Case cases[] = {
      {"cut", Raw::LengthHead(10) + "hello", Http::k_unlimited,
       "HTTP Exception: Incomplete reply"},
      {"coding", Raw::Head("Transfer-Encoding: gzip, chunked\r\n"),
       Http::k_unlimited,
       "HTTP Exception: Unsupported transfer coding: gzip, chunked"},
      {"length", Raw::Head("Content-Length: 1,3\r\n") + "hello world!!",
       Http::k_unlimited, "HTTP Exception: Broken framing: Content-Length 1,3"},
      {"status", Raw::Head("", 101), Http::k_unlimited,
       "HTTP Exception: Broken framing: status 101"},
      {"size", Raw::LengthHead(9) + "123456789", 8,
       "HTTP Exception: Reply body over 8 bytes"},
      {"cutstatus", "HTTP/1.1 200 O", Http::k_unlimited,
       "HTTP Exception: Incomplete reply"},
      {"tab", "HTTP/1.1\t404 200 Not Found\r\n\r\n", Http::k_unlimited,
       "HTTP Exception: Broken framing: reply status line"},
      {"blanks", Lines("\r\n", 300 * 1024) + Raw::LengthHead(0),
       Http::k_unlimited,
       "HTTP Exception: Broken framing: reply head over 262144 bytes"},
      {"longfield",
       "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(300 * 1024, 'p') + "\r\n",
       Http::k_unlimited,
       "HTTP Exception: Broken framing: reply head over 262144 bytes"},
    };
    // Plain HTTP only; these cases check message texts, not transport.
    HttpServer server(Options(false));
    for (const auto & c : cases) {
      server.Route(std::string("/") + c.name, Raw::Once(c.reply));
    }
    ASSERT_TRUE(server.Start()) << server.LastError();
    // A new Client for each case, so a connection left in a bad state by one case cannot affect
    // the next.
    for (const auto & c : cases) {
      Client       client(server);
      Http::Limits limits;
      limits.maxBodyBytes = c.maxBytes;
      std::string   body;
      Http::Outcome out = client.Get(std::string("/") + c.name, body, limits);
      // Every framing, size and coding failure is reported under the same name, with its detail
      // only in the text.
      EXPECT_EQ("HTTP Exception", out.name) << c.name;
      EXPECT_EQ(c.text, out.text) << c.name;
    }
  }

  //  Property: any chunking of any body, cut anywhere and closed cleanly,
  //  is whole exactly when the zero-size chunk's line arrived, and the
  //  sink only ever sees a prefix of the body (all of it when whole).
  TEST(Exchange, ChunkedCutsAgainstReference)
  {
    HttpServer server(Options(true));
    ASSERT_TRUE(server.Start()) << server.LastError();
    // A fixed seed makes every round, and its cut point, the same on each run, so a failing round
    // can be reproduced from the round number in the trace.
    std::mt19937 rng(20261215);
    for (int round = 0; round < 40; ++round) {
      // Body length from 0 to 299 lowercase letters. An empty body makes a wire of only the head
      // and the last chunk.
      std::string body(rng() % 300, '\0');
      for (auto & ch : body) {
        ch = static_cast<char>('a' + rng() % 26);
      }
      std::string wire = Raw::ChunkedHead();
      size_t      headSize = wire.size();
      // Splits the body into chunks of 1 to 70 bytes, the last one taking whatever remains.
      for (size_t pos = 0; pos < body.size();) {
        size_t n = std::min<size_t>(body.size() - pos, 1 + rng() % 70);
        wire += Raw::Chunk(body.substr(pos, n));
        pos += n;
      }
      // The offset right after the zero-size chunk's "0\r\n". Any cut at or past it leaves that
      // line whole, so the reply counts as complete even if the trailer's end is missing, as in
      // ChunkedLastChunkWithoutTrailerEnd.
      size_t lastLineEnd = wire.size() + 3;  // after "0\r\n"
      wire += Raw::k_lastChunk;
      // The cut falls anywhere from the end of the head to the full wire, both ends included. For
      // a 10-byte head and a 40-byte wire, rng() % 31 gives cuts 10 through 40.
      size_t      cut = headSize + rng() % (wire.size() - headSize + 1);
      std::string path = "/p" + std::to_string(round);
      server.Route(path, Raw::Once(wire.substr(0, cut)));

      Client        client(server);
      std::string   got;
      Http::Outcome out = client.Get(path, got);
      SCOPED_TRACE("round " + std::to_string(round) + ", cut at " +
                   std::to_string(cut) + " of " + std::to_string(wire.size()));
      // The expected cause depends only on whether the cut reaches lastLineEnd.
      EXPECT_STREQ(Name(cut >= lastLineEnd ? Cause::Ok : Cause::Incomplete),
                   Name(out.cause));
      // Whatever reached the sink must be the start of the body, even when the reply was cut
      // mid-chunk.
      EXPECT_EQ(body.substr(0, got.size()), got);
      // A complete reply must have delivered the whole body, not just a prefix of it.
      if (out.Ok()) {
        EXPECT_EQ(body, got);
      }
    }
  }

  TEST(Exchange, RefusingSinkStopsTheExchange)
  {
    HttpServer server(Options(true));
    // The whole reply is small and arrives at once, so the refusal happens on the first piece the
    // sink sees.
    server.Route("/r", Raw::Once(Raw::LengthHead(5) + "hello"));
    ASSERT_TRUE(server.Start()) << server.LastError();
    Client      client(server);
    std::string body;
    // refuse is true, so the sink returns false and the exchange must end with SinkFailed rather
    // than Ok.
    EXPECT_STREQ(
      "SinkFailed",
      Name(client.Get("/r", body, Http::Limits(), "GET", true).cause));
  }

  //  A sink that throws leaves the exchange with the reply half read: the
  //  rest of it, arriving later, must not reach the next exchange.
  TEST(Exchange, ThrowingSinkResetsTheConnection)
  {
    struct Case
    {
      const char *          name;
      std::function<void()> raise;
    };
    // One exception of the test's own and one std::bad_alloc. Both must leave the exchange, and
    // both must leave the session ready for a new request.
    const Case cases[] = {
      {"OwnException", [] { throw std::runtime_error("sink"); }},
      {"OutOfMemory", [] { throw std::bad_alloc(); }},
    };
    for (const auto & c : cases) {
      for (bool tls : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (tls ? ", https" : ", http"));
        HttpServer server(Options(tls));
        // Announces 10 bytes but sends only "hello" at first, so the sink throws while five bytes
        // are still to come.
        RawReply   reply = Open(Raw::LengthHead(10) + "hello");
        // The pause holds back "world" until after the throw. If the session kept the connection,
        // those five bytes would be read as the start of the reply to "/next".
        reply.steps[0].pauseMs = 300;
        reply.steps.push_back(RawReply::Step{"world", 0});
        server.Route("/r", reply);
        server.Route("/next", "next reply");
        ASSERT_TRUE(server.Start()) << server.LastError();
        Client        client(server);
        Http::Request request;
        request.target = "/r";
        // The exception comes out of Exchange itself, not as an Outcome, so the test calls
        // Exchange directly with a throwing sink.
        EXPECT_ANY_THROW(Http::Exchange(client.Session(), request,
                                        Http::Limits(),
                                        [&c](const char *, size_t) {
                                          c.raise();
                                          return true;
                                        }));
        std::string   body;
        Http::Outcome out = client.Get("/next", body);
        EXPECT_STREQ("Ok", Name(out.cause)) << out.text;
        EXPECT_EQ("next reply", body);
        // Two connections show that the half-read connection was dropped and "/next" was served on
        // a new one.
        EXPECT_EQ(2, server.TotalConnections());
      }
    }
  }

  TEST(Exchange, OnlyStatusOkIsReadWhenRequired)
  {
    HttpServer server(Options(false));
    // A 404 with a four-byte body on a connection left open, followed by "/next" on the same
    // server.
    server.Route(
      "/missing",
      Raw::Once("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone",
                RawReply::End::KeepOpen));
    server.Route("/next", "next reply");
    ASSERT_TRUE(server.Start()) << server.LastError();
    Client        client(server);
    Http::Request request;
    request.target = "/missing";
    // With requireOk set, any status other than 200 is to be reported as NotOk without the body
    // being read.
    request.requireOk = true;
    std::string   body;
    Http::Outcome out =
      Http::Exchange(client.Session(), request, Http::Limits(),
                     [&body](const char * data, size_t len) {
                       body.append(data, len);
                       return true;
                     });
    // The Outcome still carries the status code and reason from the reply.
    EXPECT_STREQ("NotOk", Name(out.cause));
    EXPECT_EQ(404, out.status);
    EXPECT_EQ("Not Found", out.reason);
    // The sink must not have seen the 404's body, "gone".
    EXPECT_EQ("", body);
    EXPECT_STREQ("Ok", Name(client.Get("/next", body).cause));
    EXPECT_EQ("next reply", body);
  }

  //-------------------------------------------------------------------------
  //  Kept-alive sessions: whole bodies leave the connection in step,
  //  whatever the framing, and the session's own timeout is untouched.
  //-------------------------------------------------------------------------
  TEST(Exchange, CompleteBodiesKeepTheConnectionInStep)
  {
    HttpServer        server(Options(true));
    const std::string big(100000, 'b');
    server.Route("/length", "length body");
    // A chunked body written by the server itself: a short first part, flushed on its own, then
    // 100000 bytes. The reply arrives in more than one chunk.
    server.Route("/chunked", [&big](const VekTest::LoggedRequest &,
                                    Poco::Net::HTTPServerResponse & resp) {
      resp.setChunkedTransferEncoding(true);
      std::ostream & os = resp.send();
      os << "first part;" << std::flush << big;
    });
    server.Route("/empty", "");
    ASSERT_TRUE(server.Start()) << server.LastError();
    Client client(server);
    // A session timeout of 7 s that must survive six exchanges unchanged. The assertion at the end
    // checks the socket's receive timeout.
    client.Session().setTimeout(Poco::Timespan(7, 0));
    std::string body;
    for (int i = 0; i < 2; ++i) {
      EXPECT_STREQ("Ok", Name(client.Get("/chunked", body).cause));
      EXPECT_EQ("first part;" + big, body);
      EXPECT_STREQ("Ok", Name(client.Get("/length", body).cause));
      EXPECT_EQ("length body", body);
      EXPECT_STREQ("Ok", Name(client.Get("/empty", body).cause));
      EXPECT_EQ("", body);
    }
    // All six exchanges on one connection show that chunked, length-framed and empty bodies each
    // left the connection in step.
    EXPECT_EQ(1, server.TotalConnections());
    // Compared in microseconds, the socket's receive timeout must still equal the 7 s set before
    // the loop.
    EXPECT_EQ(
      Poco::Timespan(7, 0).totalMicroseconds(),
      client.Session().socket().getReceiveTimeout().totalMicroseconds());
  }

  //-------------------------------------------------------------------------
  //  The low-speed rule, with a short window: it holds for the head and
  //  the body, over plain HTTP and over TLS whatever the record size.
  //-------------------------------------------------------------------------
  struct SlowCase
  {
    const char * name;
    RawReply     reply;
  };

  void PrintTo(const SlowCase & c, std::ostream * os)
  {
    *os << c.name;
  }

  // Wraps a list of steps as a RawReply, for scripts that Raw's helpers do not cover.
  RawReply Steps(std::vector<RawReply::Step> steps)
  {
    RawReply r;
    r.steps = std::move(steps);
    return r;
  }

  std::vector<SlowCase> SlowCases()
  {
    // 2000 bytes: more than the 1024 bytes the low-speed text names, so a slow trickle of it
    // cannot finish inside one window.
    const std::string body(2000, 'x');
    // At 8 bytes per 20 ms, a 300 ms window holds about 120 bytes, far below 1024, though some
    // data arrives in every window. The Bytewise rows send one byte every 10 ms, about 30 bytes
    // per window. The Stall rows test silence before the head, inside it, and mid-body.
    return {
      //  8 bytes every 20 ms: always some data, never 1 KiB in a window.
      {"LengthBodyTrickle",
       Raw::Trickle(Raw::LengthHead(100000), "12345678", 20, 500)},
      {"ChunkedBodyTrickle",
       Raw::Trickle(Raw::ChunkedHead(), "1\r\nx\r\n", 20, 500)},
      //  One record (over TLS) of head and body, one byte every 10 ms.
      {"OneRecordTrickle",
       Steps({Raw::Bytewise(Raw::LengthHead(body.size()) + body, 10)})},
      {"HeadTrickle",
       Steps({Raw::Bytewise(
         "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(2000, 'p') + "\r\n", 10)})},
      {"BodyTrickleAfterAWholeHead",
       Steps({RawReply::Step{Raw::LengthHead(body.size()), 0},
              Raw::Bytewise(body, 10)})},
      {"StallBeforeTheHead", Raw::Stall("")},
      {"StallInTheHead", Raw::Stall("HTTP/1.1 200 OK\r\nContent-")},
      {"StallMidBody", Raw::Stall(Raw::LengthHead(100) + "hel")},
    };
  }

  // Each SlowCase runs over plain HTTP and over TLS.
  class ExchangeLowSpeed
      : public testing::TestWithParam<std::tuple<SlowCase, bool>>
  {};

  //  The exchange of @c reply fails by the low-speed rule, sooner than
  //  @c bound.
  void ExpectTooSlow(const RawReply & reply, bool tls, int windowMs,
                     std::chrono::milliseconds bound)
  {
    // Keep-alive is off because only one request is sent.
    HttpServer server(Options(tls, false));
    server.Route("/r", reply);
    ASSERT_TRUE(server.Start()) << server.LastError();
    Client      client(server);
    std::string body;
    auto        start = std::chrono::steady_clock::now();
    EXPECT_STREQ("TooSlow",
                 Name(client.Get("/r", body, Window(windowMs)).cause));
    // Measured with steady_clock so clock adjustments cannot skew it. The bound is well under the
    // trickle's full run, so a pass means the rule cut the exchange short.
    EXPECT_LT(std::chrono::steady_clock::now() - start, bound);
  }

  // A 300 ms window against an 8 s bound. A reply that lived out its whole trickle would exceed
  // the bound even if it ended TooSlow.
  TEST_P(ExchangeLowSpeed, FailsWithinTheWindow)
  {
    //  Every trickle runs for at least 10 s when it is not cut short.
    ExpectTooSlow(std::get<0>(GetParam()).reply, std::get<1>(GetParam()), 300,
                  std::chrono::seconds(8));
  }

  // Names come out as "<row>_Http" or "<row>_Https", as for the framing table.
  INSTANTIATE_TEST_SUITE_P(Cases, ExchangeLowSpeed,
                           testing::Combine(testing::ValuesIn(SlowCases()),
                                            testing::Bool()),
                           RowAndTransport<SlowCase>);

  //  A full stall over TLS ends after one window, not two.
  TEST(Exchange, StallOverTlsEndsAfterOneWindow)
  {
    // With a 3000 ms window, the 4500 ms bound passes after one window but fails after two, which
    // would be 6000 ms.
    ExpectTooSlow(Raw::Stall(Raw::LengthHead(100) + "hel", 20000), true, 3000,
                  std::chrono::milliseconds(4500));
  }

  TEST(Exchange, SteadyBodyPassesTheLowSpeedRule)
  {
    HttpServer        server(Options(true));
    // A 4 MiB body sent as fast as the server can. It must finish Ok under a 2000 ms window,
    // showing the rule does not fire on a steady transfer.
    const std::string big(4 * 1024 * 1024, 'z');
    server.Route("/r", big);
    ASSERT_TRUE(server.Start()) << server.LastError();
    Client      client(server);
    std::string body;
    // The sizes are compared rather than the strings, so a failure does not print 4 MiB of 'z'.
    EXPECT_STREQ("Ok", Name(client.Get("/r", body, Window(2000)).cause));
    EXPECT_EQ(big.size(), body.size());
  }

  //  A stall ends by the shorter of the two limits: the low-speed window,
  //  or the session's own receive timeout, as the HTTP library's Timeout.
  TEST(Exchange, StallMidBodyEndsByTheShorterLimit)
  {
    struct Case
    {
      const char * name;
      int          windowMs;
      int          sessionTimeoutMs;  // 0: the library's default
      Cause        cause;
    };
    // With a 300 ms window and the default timeout, the window fires first. With a 60 s window and
    // a 300 ms session timeout, the library's own timeout fires first.
    const Case cases[] = {
      {"WindowFirst", 300, 0, Cause::TooSlow},
      {"SessionTimeoutFirst", 60000, 300, Cause::TimedOut},
    };
    for (const auto & c : cases) {
      for (bool tls : {true, false}) {
        SCOPED_TRACE(std::string(c.name) + (tls ? ", https" : ", http"));
        HttpServer server(Options(tls, false));
        server.Route("/r", Raw::Stall(Raw::LengthHead(100) + "hel"));
        ASSERT_TRUE(server.Start()) << server.LastError();
        Client client(server);
        // A zero in the row leaves the session's timeout untouched.
        if (c.sessionTimeoutMs > 0) {
          client.Session().setTimeout(
            Poco::Timespan(0, c.sessionTimeoutMs * 1000));
        }
        std::string   body;
        Http::Outcome out = client.Get("/r", body, Window(c.windowMs));
        EXPECT_STREQ(Name(c.cause), Name(out.cause));
        EXPECT_EQ("hel", body);
        // The session timeout shows up under the library's name and text, "Timeout", with no
        // detail added.
        if (c.cause == Cause::TimedOut) {
          EXPECT_EQ("Timeout", out.name);
          EXPECT_EQ("Timeout", out.text);
        }
        else {
          // The low-speed failure carries its own message, naming the 1024-byte floor.
          EXPECT_EQ(
            "Timeout: Fewer than 1024 bytes within the low-speed window",
            out.text);
        }
      }
    }
  }

  //-------------------------------------------------------------------------
  //  A reset while the body is read is the HTTP library's exception.
  //-------------------------------------------------------------------------
  TEST(Exchange, ResetMidBodyIsAnException)
  {
    struct Case
    {
      const char * path;
      std::string  bytes;
    };
    // Three framings (length, chunked with size 0x64 = 100, and until-close), each reset after its
    // first three body bytes.
    const Case cases[] = {
      {"/length", Raw::LengthHead(100) + "hel"},
      {"/chunked", Raw::ChunkedHead() + "64\r\nhel"},
      {"/untilclose", Raw::Head("") + "hel"},
    };
    HttpServer server(Options(false));
    for (const auto & c : cases) {
      // End::Reset ends the connection with a reset instead of a close.
      RawReply reply = Raw::Once(c.bytes, RawReply::End::Reset);
      //  Lets the bytes arrive before the reset, which would discard them.
      reply.steps[0].pauseMs = 200;
      server.Route(c.path, reply);
    }
    ASSERT_TRUE(server.Start()) << server.LastError();
    for (const auto & c : cases) {
      SCOPED_TRACE(c.path);
      Client        client(server);
      std::string   body;
      Http::Outcome out = client.Get(c.path, body);
      EXPECT_STREQ("Exception", Name(out.cause));
      // A reset mid-body surfaces as the library's exception, with the socket error as its name.
      EXPECT_EQ("Connection reset by peer", out.name);
    }
  }

  //  A connection reset before any byte of a reply, like one ended there,
  //  gave no reply at all.
  TEST(Exchange, ResetBeforeAnyByteIsNoReply)
  {
    for (bool tls : {false, true}) {
      SCOPED_TRACE(tls ? "https" : "http");
      HttpServer server(Options(tls));
      // No bytes at all before the reset. This must be reported like a reply that ended before its
      // first byte: NoReply, not Exception.
      server.Route("/r", Raw::Once("", RawReply::End::Reset));
      ASSERT_TRUE(server.Start()) << server.LastError();
      Client        client(server);
      std::string   body;
      Http::Outcome out = client.Get("/r", body);
      EXPECT_STREQ("NoReply", Name(out.cause)) << out.text;
      // The Outcome's name is the library's message for a reply that never began.
      EXPECT_EQ("No message received", out.name);
    }
  }

  //-------------------------------------------------------------------------
  //  The TLS client context: verified chain, checked host name.
  //-------------------------------------------------------------------------
  TEST(Exchange, ClientContextVerifiesChainAndName)
  {
    Poco::Net::Context::Ptr ctx = Http::NewClientContext();
    ASSERT_FALSE(ctx.isNull());
    // The context is built for client use, not server use.
    EXPECT_FALSE(ctx->isForServerUse());
    // Strict verification is what makes the peer's chain and name checks fail the exchange.
    EXPECT_EQ(Poco::Net::Context::VERIFY_STRICT, ctx->verificationMode());

    //  The harness's leaf names 127.0.0.1; "other" names only otherhost.
    HttpServer good(Options(true));
    good.Route("/r", "ok");
    HttpServer::Options o = Options(true);
    o.certFile = VekTest::PkiFile("other.crt");
    o.keyFile = VekTest::PkiFile("other.key");
    HttpServer wrongName(o);
    wrongName.Route("/r", "ok");
    ASSERT_TRUE(good.Start()) << good.LastError();
    ASSERT_TRUE(wrongName.Start()) << wrongName.LastError();
    std::string body;
    // Both servers run at once. Only the host name in the certificate differs between the two
    // exchanges.
    Client      toGood(good);
    EXPECT_STREQ("Ok", Name(toGood.Get("/r", body).cause));
    Client toWrongName(wrongName);
    // A name mismatch ends the exchange with Exception, so no reply body is read.
    EXPECT_STREQ("Exception", Name(toWrongName.Get("/r", body).cause));
  }

}  // namespace
