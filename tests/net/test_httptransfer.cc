//===========================================================================
// test_httptransfer.cc
//===========================================================================
//  Reply bodies read by the shared transfer piece against scripted local
//  servers: framing completeness, size limits, the low-speed limit, errors
//  of the connection, and kept-alive sessions after complete bodies.
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/NetException.h>

#include "VekHttpTransfer.h"
#include "VekTestHttpServer.h"
#include "VekTestNet.h"
#include "VekTestRawReply.h"

namespace {

  using Vek::HttpTransfer::BodyResult;
  using VekTest::HttpServer;
  using VekTest::RawReply;
  namespace Raw = VekTest::Raw;

  // Turns a BodyResult into its enumerator's name, so that EXPECT_STREQ failures print a readable
  // word rather than a number; a value outside the listed enumerators gives "?".
  const char * Name(BodyResult r)
  {
    switch (r) {
    case BodyResult::Complete: return "Complete";
    case BodyResult::Incomplete: return "Incomplete";
    case BodyResult::TooLarge: return "TooLarge";
    case BodyResult::TooSlow: return "TooSlow";
    case BodyResult::SinkFailed: return "SinkFailed";
    }
    return "?";
  }

  // Builds server options with only the transport and keep-alive chosen; every other field keeps
  // the harness default.
  HttpServer::Options Options(bool tls, bool keepAlive = false)
  {
    HttpServer::Options o;
    o.tls = tls;
    o.keepAlive = keepAlive;
    return o;
  }

  //  A client of one server: GETs a path and reads the body.
  class Client
  {
  public:
    // A TLS server gets an HTTPS session built on the context that NewClientContext makes, so the
    // tests exercise that context's chain and name checks. Keep-alive is on so that a later Get
    // can reuse the connection once the previous body was read completely.
    explicit Client(const HttpServer & server)
    {
      if (server.Tls()) {
        _session.reset(new Poco::Net::HTTPSClientSession(
          "127.0.0.1", server.Port(), Vek::HttpTransfer::NewClientContext()));
      }
      else {
        _session.reset(
          new Poco::Net::HTTPClientSession("127.0.0.1", server.Port()));
      }
      _session->setKeepAlive(true);
    }

    Poco::Net::HTTPClientSession & Session() { return *_session; }

    // Sends one HTTP/1.1 GET and hands the session and the received head to ReadBody. The sink
    // appends each block before answering !refuse, so a refusing sink still records the first
    // block before the transfer stops. Exceptions from sending, from receiving the head or from
    // reading the body pass straight to the test, which is how the reset and timeout tests observe
    // them.
    BodyResult Get(const std::string & path, std::string & body,
                   uint64_t maxBytes = Vek::HttpTransfer::k_unlimited,
                   bool     refuse = false)
    {
      // Cleared on each call, so after a failed exchange the string holds only bytes of that
      // reply.
      body.clear();
      Poco::Net::HTTPRequest req(Poco::Net::HTTPRequest::HTTP_GET, path,
                                 Poco::Net::HTTPMessage::HTTP_1_1);
      _session->sendRequest(req);
      Poco::Net::HTTPResponse resp;
      _session->receiveResponse(resp);
      return Vek::HttpTransfer::ReadBody(
        *_session, resp, maxBytes,
        [&body, refuse](const char * data, size_t len) {
          body.append(data, len);
          return ! refuse;
        });
    }

  private:
    // Owns either a plain or an HTTPS session through the base type; Session() exposes it for
    // timeouts and socket checks.
    std::unique_ptr<Poco::Net::HTTPClientSession> _session;
  };

  //-------------------------------------------------------------------------
  //  Framing and size limits, over TLS with an orderly close after the
  //  scripted bytes (so a cut reads as a clean end of the connection).
  //-------------------------------------------------------------------------
  struct FramingCase
  {
    const char * name;
    std::string  reply;  // head and body as sent
    // Limit passed to ReadBody; k_any is the unlimited value.
    uint64_t     maxBytes;
    // Expected result, compared by name.
    BodyResult   result;
    std::string  body;  // what reached the sink
  };

  // gtest prints parameters with this; printing just the name keeps failure output short, since
  // some replies hold 20000 bytes.
  void PrintTo(const FramingCase & c, std::ostream * os)
  {
    *os << c.name;
  }

  const uint64_t k_any = Vek::HttpTransfer::k_unlimited;

  // Each case pairs raw bytes with the result and the exact bytes the sink must have seen. Against
  // an 8-byte limit an announced length of 9 is refused before any byte reaches the sink, the body
  // in 4-byte chunks delivers only "1234", and the until-close body delivers nothing; at exactly 8
  // bytes both framings complete. In ChunkedSizeOverflows the size 0x10000000000000000 is 2^64,
  // one past the largest 64-bit value, and the hex case uses an uppercase "A" (10) with a trailing
  // space.
  std::vector<FramingCase> FramingCases()
  {
    using namespace Raw;
    return {
      {"LengthWhole", LengthHead(5) + "hello", k_any, BodyResult::Complete,
       "hello"},
      {"LengthShort", LengthHead(10) + "hello", k_any, BodyResult::Incomplete,
       "hello"},
      {"LengthZero", LengthHead(0), k_any, BodyResult::Complete, ""},
      {"UntilCloseWhole", Head("") + "hello", k_any, BodyResult::Complete,
       "hello"},
      {"NoContentHasNoBody", Head("", 204), k_any, BodyResult::Complete, ""},
      {"ChunkedWhole", Chunked("hello", 3, Cut::None), k_any,
       BodyResult::Complete, "hello"},
      {"ChunkedCutMidChunk", Chunked("hello world", 3, Cut::MidChunk), k_any,
       BodyResult::Incomplete, "hello w"},
      {"ChunkedCutAtLineBoundary", Chunked("hello", 3, Cut::AtLineBoundary),
       k_any, BodyResult::Incomplete, "hel"},
      {"ChunkedCutBeforeLastChunk", Chunked("hello", 3, Cut::BeforeLastChunk),
       k_any, BodyResult::Incomplete, "hello"},
      {"ChunkedCutInSizeLine", ChunkedHead() + Chunk("hello") + "0", k_any,
       BodyResult::Incomplete, "hello"},
      {"ChunkedCutAfterChunkData", ChunkedHead() + "5\r\nhello", k_any,
       BodyResult::Incomplete, "hello"},
      {"ChunkedExtensionsTrailerAndHexCase",
       ChunkedHead() +
         "3;name=value\r\nhel\r\nA \r\n0123456789\r\n0\r\nX-Sum: 1\r\n\r\n",
       k_any, BodyResult::Complete, "hel0123456789"},
      {"ChunkedLastChunkWithoutTrailerEnd",
       ChunkedHead() + Chunk("hello") + "0\r\n", k_any, BodyResult::Complete,
       "hello"},
      {"ChunkedBareLineFeeds", ChunkedHead() + "5\nhello\n0\n\n", k_any,
       BodyResult::Complete, "hello"},
      {"ChunkedSizeNotHex",
       ChunkedHead() + Chunk("hel") + "zz\r\nlo\r\n0\r\n\r\n", k_any,
       BodyResult::Incomplete, "hel"},
      {"ChunkedEmptySizeLine", ChunkedHead() + "\r\nhello\r\n0\r\n\r\n", k_any,
       BodyResult::Incomplete, ""},
      {"ChunkedSizeOverflows", ChunkedHead() + "10000000000000000\r\nhello",
       k_any, BodyResult::Incomplete, ""},
      {"ChunkedDataOverrunsItsSize", ChunkedHead() + "3\r\nhello\r\n0\r\n\r\n",
       k_any, BodyResult::Incomplete, "hel"},
      {"ChunkedSizeLineTooLong",
       ChunkedHead() + "5;" + std::string(20000, 'x') +
         "\r\nhello\r\n0\r\n\r\n",
       k_any, BodyResult::Incomplete, ""},
      {"LengthAtLimit", LengthHead(8) + "12345678", 8, BodyResult::Complete,
       "12345678"},
      {"LengthOverLimitIsNotRead", LengthHead(9) + "123456789", 8,
       BodyResult::TooLarge, ""},
      {"ChunkedOverLimit", Chunked("123456789", 4, Cut::None), 8,
       BodyResult::TooLarge, "1234"},
      {"UntilCloseOverLimit", Head("") + "123456789", 8, BodyResult::TooLarge,
       ""},
      {"ChunkedAtLimit", Chunked("12345678", 4, Cut::None), 8,
       BodyResult::Complete, "12345678"},
    };
  }

  class TransferFraming : public testing::TestWithParam<FramingCase>
  {};

  // Each case gets its own TLS server whose /r route sends the scripted bytes once and closes in
  // order, so the client meets a clean end of the connection right after the last scripted byte.
  TEST_P(TransferFraming, ResultAndDeliveredBytes)
  {
    const FramingCase & c = GetParam();
    HttpServer          server(Options(true));
    server.Route("/r", Raw::Once(c.reply));
    ASSERT_TRUE(server.Start()) << server.LastError();
    Client      client(server);
    std::string body;
    BodyResult  r = client.Get("/r", body, c.maxBytes);
    EXPECT_STREQ(Name(c.result), Name(r));
    EXPECT_EQ(c.body, body);
  }

  // The name function turns each case's name into the test's suffix, so names must stay unique and
  // made only of letters, digits and underscores.
  INSTANTIATE_TEST_SUITE_P(
    Cases, TransferFraming, testing::ValuesIn(FramingCases()),
    [](const testing::TestParamInfo<FramingCase> & info) {
      return std::string(info.param.name);
    });

  //  Property: any chunking of any body, cut anywhere and closed cleanly,
  //  is complete exactly when the zero-size chunk's line arrived, and the
  //  sink only ever sees a prefix of the body (all of it when complete).
  TEST(Transfer, ChunkedCutsAgainstReference)
  {
    HttpServer server(Options(true));
    ASSERT_TRUE(server.Start()) << server.LastError();
    // A fixed seed replays the same 40 rounds on every run, so a failing round and cut named in
    // the trace can be reproduced.
    std::mt19937 rng(20261215);
    for (int round = 0; round < 40; ++round) {
      // Bodies are 0 to 299 lowercase letters; a length of 0 leaves the wire as just the head and
      // the last chunk.
      std::string body(rng() % 300, '\0');
      for (auto & ch : body) {
        ch = static_cast<char>('a' + rng() % 26);
      }
      std::string wire = Raw::ChunkedHead();
      size_t      headSize = wire.size();
      for (size_t pos = 0; pos < body.size();) {
        // Chunks hold 1 to 70 bytes, the last one whatever remains.
        size_t n = std::min<size_t>(body.size() - pos, 1 + rng() % 70);
        wire += Raw::Chunk(body.substr(pos, n));
        pos += n;
      }
      // For example, with the data chunks ending at offset 100, a cut at 103 or later must give
      // Complete and any shorter cut Incomplete.
      size_t lastLineEnd = wire.size() + 3;  // after "0\r\n"
      wire += Raw::k_lastChunk;
      // The cut ranges from headSize to wire.size() inclusive, so the head always arrives whole
      // and the largest cut sends the entire wire.
      size_t      cut = headSize + rng() % (wire.size() - headSize + 1);
      // Each round routes a fresh path on the one shared server, so no round's reply answers
      // another round's request.
      std::string path = "/p" + std::to_string(round);
      server.Route(path, Raw::Once(wire.substr(0, cut)));

      Client      client(server);
      std::string got;
      BodyResult  r = client.Get(path, got);
      SCOPED_TRACE("round " + std::to_string(round) + ", cut at " +
                   std::to_string(cut) + " of " + std::to_string(wire.size()));
      EXPECT_STREQ(Name(cut >= lastLineEnd ? BodyResult::Complete
                                           : BodyResult::Incomplete),
                   Name(r));
      // Whatever the result, the delivered bytes must be a prefix of the body.
      EXPECT_EQ(body.substr(0, got.size()), got);
      if (r == BodyResult::Complete) {
        EXPECT_EQ(body, got);
      }
    }
  }

  TEST(Transfer, RefusingSinkStopsTheTransfer)
  {
    HttpServer server(Options(true));
    server.Route("/r", Raw::Once(Raw::LengthHead(5) + "hello"));
    ASSERT_TRUE(server.Start()) << server.LastError();
    Client      client(server);
    std::string body;
    // The sink receives "hello", yet the result is SinkFailed, because the sink's false answer
    // ends the transfer.
    EXPECT_STREQ("SinkFailed", Name(client.Get("/r", body, k_any, true)));
  }

  //-------------------------------------------------------------------------
  //  Kept-alive sessions: a complete body leaves the connection in step for
  //  the next exchange, whatever the framing.
  //-------------------------------------------------------------------------
  TEST(Transfer, CompleteBodiesKeepTheConnectionInStep)
  {
    // Keep-alive is on for the server as well as the client, so all six exchanges can share one
    // connection.
    HttpServer        server(Options(true, true));
    const std::string big(100000, 'b');
    server.Route("/length", "length body");
    // The flush after "first part;" sends it ahead of the 100000 bytes, so the chunked body
    // arrives as several chunks rather than one.
    server.Route("/chunked", [&big](const VekTest::LoggedRequest &,
                                    Poco::Net::HTTPServerResponse & resp) {
      resp.setChunkedTransferEncoding(true);
      std::ostream & os = resp.send();
      os << "first part;" << std::flush << big;
    });
    server.Route("/empty", "");
    ASSERT_TRUE(server.Start()) << server.LastError();
    Client client(server);
    // The 7 s timeout is set before any read and compared after the last one, so a read that
    // changed the receive timeout without putting it back would show up at the end.
    client.Session().setTimeout(Poco::Timespan(7, 0));
    std::string body;
    // Two rounds make every framing, the empty body included, be followed by another exchange on
    // the same connection.
    for (int i = 0; i < 2; ++i) {
      EXPECT_STREQ("Complete", Name(client.Get("/chunked", body)));
      EXPECT_EQ("first part;" + big, body);
      EXPECT_STREQ("Complete", Name(client.Get("/length", body)));
      EXPECT_EQ("length body", body);
      EXPECT_STREQ("Complete", Name(client.Get("/empty", body)));
      EXPECT_EQ("", body);
    }
    // A single connection in total shows that no complete body left the session out of step and
    // forced a reconnect.
    EXPECT_EQ(1, server.TotalConnections());
    //  The low-speed limit borrowed the socket's timeout only while reading.
    EXPECT_EQ(
      Poco::Timespan(7, 0).totalMicroseconds(),
      client.Session().socket().getReceiveTimeout().totalMicroseconds());
  }

  //-------------------------------------------------------------------------
  //  Low-speed limit, with the window shortened for the test.
  //-------------------------------------------------------------------------
  TEST(Transfer, TrickleHitsTheLowSpeedLimit)
  {
    // The low-speed window is 300 ms for the scope of this test.
    VekTest::ScopedLowSpeedWindow window(300);
    // Both transports run, since TLS adds a layer between the socket reads and the body.
    for (bool tls : {true, false}) {
      SCOPED_TRACE(tls ? "https" : "http");
      HttpServer server(Options(tls));
      //  8 bytes every 20 ms for up to 10 s: always some data, never 1 KiB
      //  within the window; each byte restarts the receive timeout.
      server.Route("/length",
                   Raw::Trickle(Raw::LengthHead(100000), "12345678", 20, 500));
      // The chunked trickle sends a one-byte chunk every 20 ms: data keeps coming, but far below
      // the 1 KiB the window asks for.
      server.Route("/chunked",
                   Raw::Trickle(Raw::ChunkedHead(), "1\r\nx\r\n", 20, 500));
      ASSERT_TRUE(server.Start()) << server.LastError();
      for (const char * path : {"/length", "/chunked"}) {
        // A fresh client per path, since a TooSlow transfer leaves its connection in the middle of
        // a body.
        Client      client(server);
        std::string body;
        EXPECT_STREQ("TooSlow", Name(client.Get(path, body))) << path;
        // A non-empty body shows the limit ended a transfer that was delivering data, not one that
        // never started.
        EXPECT_FALSE(body.empty()) << path;
      }
    }
  }

  TEST(Transfer, SteadyBodyPassesTheLowSpeedLimit)
  {
    // A 2000 ms window while 4 MiB is served at full speed: the limit must not end a transfer that
    // keeps up.
    VekTest::ScopedLowSpeedWindow window(2000);
    HttpServer                    server(Options(true));
    const std::string             big(4 * 1024 * 1024, 'z');
    server.Route("/r", big);
    ASSERT_TRUE(server.Start()) << server.LastError();
    Client      client(server);
    std::string body;
    EXPECT_STREQ("Complete", Name(client.Get("/r", body)));
    EXPECT_EQ(big.size(), body.size());
  }

  //-------------------------------------------------------------------------
  //  Failures of the connection while the body is read are the HTTP
  //  library's exceptions, for the callers' exchange-failure reports.
  //-------------------------------------------------------------------------
  //  A stall mid-body ends by the shorter of the two limits: the low-speed
  //  window also while one read blocks, the session's receive timeout as
  //  the HTTP library's exception.
  TEST(Transfer, StallMidBodyEndsByTheShorterLimit)
  {
    struct Case
    {
      const char * name;
      int          windowMs;
      int          sessionTimeoutMs;  // 0: the library's default
      bool         raises;
    };
    // In WindowFirst the 300 ms window ends the stall while the session keeps the library's
    // default timeout, so ReadBody returns TooSlow; in SessionTimeoutFirst the window is 60 s and
    // the 300 ms receive timeout fires first, raising Poco::TimeoutException.
    const Case cases[] = {
      {"WindowFirst", 300, 0, false},
      {"SessionTimeoutFirst", 60000, 300, true},
    };
    for (const auto & c : cases) {
      VekTest::ScopedLowSpeedWindow window(c.windowMs);
      for (bool tls : {true, false}) {
        SCOPED_TRACE(std::string(c.name) + (tls ? ", https" : ", http"));
        HttpServer server(Options(tls));
        // The reply announces 100 bytes, sends the head and "hel", then stalls.
        server.Route("/r", Raw::Stall(Raw::LengthHead(100) + "hel"));
        ASSERT_TRUE(server.Start()) << server.LastError();
        Client client(server);
        if (c.sessionTimeoutMs > 0) {
          // Timespan's second argument is in microseconds, so 300 ms becomes 300000.
          client.Session().setTimeout(
            Poco::Timespan(0, c.sessionTimeoutMs * 1000));
        }
        std::string body;
        if (c.raises) {
          EXPECT_THROW(client.Get("/r", body), Poco::TimeoutException);
        }
        else {
          EXPECT_STREQ("TooSlow", Name(client.Get("/r", body)));
        }
        // Either way the three bytes that did arrive reached the sink.
        EXPECT_EQ("hel", body);
      }
    }
  }

  TEST(Transfer, ResetMidBodyRaises)
  {
    struct Case
    {
      const char * path;
      std::string  bytes;
    };
    // One case per framing: an announced length, a chunk announced as 0x64 (100) bytes, and a body
    // read until close; each sends "hel" and then resets.
    const Case cases[] = {
      {"/length", Raw::LengthHead(100) + "hel"},
      {"/chunked", Raw::ChunkedHead() + "64\r\nhel"},
      {"/untilclose", Raw::Head("") + "hel"},
    };
    // The reset cases run over plain HTTP only.
    HttpServer server(Options(false));
    for (const auto & c : cases) {
      RawReply reply = Raw::Once(c.bytes, RawReply::End::Reset);
      //  Lets the bytes arrive before the reset, which would discard them.
      reply.steps[0].pauseMs = 200;
      server.Route(c.path, reply);
    }
    ASSERT_TRUE(server.Start()) << server.LastError();
    for (const auto & c : cases) {
      SCOPED_TRACE(c.path);
      Client      client(server);
      std::string body;
      // Each framing surfaces the reset as a Poco::Net::NetException rather than as a BodyResult.
      EXPECT_THROW(client.Get(c.path, body), Poco::Net::NetException);
    }
  }

  //-------------------------------------------------------------------------
  //  The TLS client context: verified chain, checked host name.
  //-------------------------------------------------------------------------
  TEST(Transfer, ClientContextVerifiesChainAndName)
  {
    // The context must be a client context with strict verification.
    Poco::Net::Context::Ptr ctx = Vek::HttpTransfer::NewClientContext();
    ASSERT_FALSE(ctx.isNull());
    EXPECT_FALSE(ctx->isForServerUse());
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
    Client      toGood(good);
    EXPECT_STREQ("Complete", Name(toGood.Get("/r", body)));
    Client toWrongName(wrongName);
    // The name mismatch surfaces as a Poco exception from the exchange.
    EXPECT_THROW(toWrongName.Get("/r", body), Poco::Exception);
  }

}  // namespace
