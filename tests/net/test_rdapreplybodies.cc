//===========================================================================
// test_rdapreplybodies.cc
//===========================================================================
//  Reply bodies that did not arrive whole, too large or too slowly, read by
//  the bootstrap load, the one-shot queries and the pooled sessions: each
//  is a failed exchange with that caller's own line, never a parse.
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/Net/HTTPServerResponse.h>

#include "VekLogCapture.h"
#include "VekRDAPBootstrap.h"
#include "VekRDAPQuery.h"
#include "VekRDAPQuerySessions.h"
#include "VekTestRDAP.h"
#include "VekTestRawReply.h"

namespace {

  using Vek::RDAP::Bootstrap;
  using VekTest::HttpServer;
  using VekTest::RawReply;
  using VekTest::ServerOptions;
  using VekTest::UriQuery;
  namespace Raw = VekTest::Raw;

  //  A whole registry and a whole RDAP reply: a cut that the framing does
  //  not notice would let them parse.
  const std::string k_registry =
    R"({"services":[[["41.0.0.0/8"],["https://rdap.afrinic.net/rdap/"]]]})";
  const std::string k_reply =
    R"({"objectClassName":"ip network","startAddress":"41.0.0.0","endAddress":"41.255.255.255"})";

  //  One faulty way of sending a body.
  struct Fault
  {
    // Test name suffix. PrintTo prints it, and the instantiation's name generator uses it.
    const char * name;
    // Chooses TLS or plain HTTP for the fixture's server. Only ResetMidBody runs without TLS.
    bool         tls;
    //  Serves @c body faultily under @c path.
    std::function<void(HttpServer &, const std::string &, const std::string &)>
                 serve;
    // A positive value makes SetUp install a ScopedLowSpeedWindow of that many milliseconds for
    // the test's lifetime. This is how the 300 ms Trickle and StallMidBody faults end quickly.
    int          lowSpeedWindowMs;  // 0: the shipped window
    const char * exceptionName;     // in every caller's line
    // The full text that follows the exception name in every caller's line, for example HTTP
    // Exception: Incomplete reply.
    const char * displayText;
  };

  // Lets gtest print a parameter by its name alone instead of dumping the bytes of a struct that
  // holds a std::function.
  void PrintTo(const Fault & f, std::ostream * os)
  {
    *os << f.name;
  }

  // Returns a serve function that routes the body, sent once, as chunked data with one third of
  // the body's length as the chunk size, cut at the given place. A 90-byte body would go in chunks
  // of 30.
  std::function<void(HttpServer &, const std::string &, const std::string &)>
  ServeCut(Raw::Cut cut)
  {
    return [cut](HttpServer & srv, const std::string & path,
                 const std::string & body) {
      srv.Route(path, Raw::Once(Raw::Chunked(body, body.size() / 3, cut)));
    };
  }

  const char * const k_incomplete = "HTTP Exception: Incomplete reply";

  // Each entry becomes one instantiation of the three parameterised tests, and each test reads
  // both the registry body and the reply body faultily.
  std::vector<Fault> Faults()
  {
    return {
      {"CutMidChunk", true, ServeCut(Raw::Cut::MidChunk), 0, "HTTP Exception",
       k_incomplete},
      {"CutAtLineBoundary", true, ServeCut(Raw::Cut::AtLineBoundary), 0,
       "HTTP Exception", k_incomplete},
      {"CutBeforeLastChunk", true, ServeCut(Raw::Cut::BeforeLastChunk), 0,
       "HTTP Exception", k_incomplete},
      //  The HTTP library alone reads a bad size line as the end of the body.
      {"InvalidChunkSizeAfterTheWholeDocument", true,
       [](HttpServer & srv, const std::string & path,
          const std::string & body) {
         // The whole body goes out in one chunk, and a non-numeric size line stands where the last
         // chunk belongs. The document is complete, so only the framing check can reject it.
         srv.Route(path, Raw::Once(Raw::ChunkedHead() + Raw::Chunk(body) +
                                   "not a size\r\n\r\n"));
       },
       0, "HTTP Exception", "HTTP Exception: Broken framing: chunk size line"},
      {"LengthCutShort", true,
       [](HttpServer & srv, const std::string & path,
          const std::string & body) {
         // Content-Length announces ten bytes more than are sent, so the body ends ten bytes
         // short.
         srv.Route(path, Raw::Once(Raw::LengthHead(body.size() + 10) + body));
       },
       0, "HTTP Exception", k_incomplete},
      {"LengthOverTheLimit", true,
       [](HttpServer & srv, const std::string & path,
          const std::string & body) {
         // Announces 16 MiB plus one byte, 16777217, but sends only the short body. The failure
         // names the limit, which shows that the announced length alone is checked against it.
         srv.Route(path,
                   Raw::Once(Raw::LengthHead(16 * 1024 * 1024 + 1) + body));
       },
       0, "HTTP Exception", "HTTP Exception: Reply body over 16777216 bytes"},
      {"ChunkedOverTheLimit", true,
       [](HttpServer & srv, const std::string & path, const std::string &) {
         // Chunked with no length: 17 blocks of 1 MiB make 17825792 bytes, which pass the
         // 16777216-byte limit only while the body is being read.
         srv.Route(path, [](const VekTest::LoggedRequest &,
                            Poco::Net::HTTPServerResponse & resp) {
           resp.setChunkedTransferEncoding(true);
           std::ostream & os = resp.send();
           std::string    block(1024 * 1024, ' ');
           os << "[";
           // The loop stops once the stream fails, as it does when the client drops the connection
           // after hitting the limit.
           for (int i = 0; i < 17 && os; ++i) {
             os << block;
           }
           os << "]";
         });
       },
       0, "HTTP Exception", "HTTP Exception: Reply body over 16777216 bytes"},
      {"Trickle", true,
       [](HttpServer & srv, const std::string & path,
          const std::string & body) {
         // Announces 100000 bytes more than the body but trickles only its first four bytes. With
         // the 300 ms window, fewer than 1024 bytes arrive within it.
         srv.Route(path, Raw::Trickle(Raw::LengthHead(body.size() + 100000),
                                      body.substr(0, 4), 20, 500));
       },
       300, "Timeout",
       "Timeout: Fewer than 1024 bytes within the low-speed window"},
      {"StallMidBody", true,
       [](HttpServer & srv, const std::string & path,
          const std::string & body) {
         // Sends the header and five body bytes, then nothing more, so only the low-speed window
         // can end the wait.
         srv.Route(
           path, Raw::Stall(Raw::LengthHead(body.size()) + body.substr(0, 5)));
       },
       300, "Timeout",
       "Timeout: Fewer than 1024 bytes within the low-speed window"},
      {"ResetMidBody", false,
       [](HttpServer & srv, const std::string & path,
          const std::string & body) {
         // Plain HTTP: five bytes, then a reset. The system's error text serves as both the
         // exception name and its display text.
         RawReply r =
           Raw::Once(Raw::LengthHead(body.size()) + body.substr(0, 5),
                     RawReply::End::Reset);
         r.steps[0].pauseMs = 200;
         srv.Route(path, r);
       },
       0, "Connection reset by peer", "Connection reset by peer"},
    };
  }

  // SetUp installs the same fault on the bootstrap path and on the IP path, so all three callers
  // read a faulty body from one server.
  class RDAPReplyBodies : public testing::TestWithParam<Fault>
  {
  protected:
    void SetUp() override
    {
      const Fault & f = GetParam();
      if (f.lowSpeedWindowMs > 0) {
        // Held in the fixture so the shortened window lasts until the test ends.
        _window.reset(new VekTest::ScopedLowSpeedWindow(f.lowSpeedWindowMs));
      }
      _server.reset(new HttpServer(ServerOptions(0, f.tls)));
      f.serve(*_server, "/b.json", k_registry);
      f.serve(*_server, "/ip/41.1.2.3", k_reply);
      // Routes are installed before Start. A failed start stops the test and reports the server's
      // error.
      ASSERT_TRUE(_server->Start()) << _server->LastError();
    }

    //  "<prefix><uri>, <class>, <name>, <display text>\n" with the class
    //  name as the HTTP library gives it.
    void ExpectLine(const std::string & err, const std::string & prefix)
    {
      // Checks the caller's prefix at position 0, the exact tail and a single newline. For
      // LengthCutShort the one-shot line reads Exception, URI <uri>, HTTP Exception, HTTP
      // Exception: Incomplete reply.
      const Fault & f = GetParam();
      EXPECT_EQ(0u, err.find(prefix)) << err;
      std::string tail =
        std::string(", ") + f.exceptionName + ", " + f.displayText + "\n";
      // Without this check, a short err would make the substr below start past the end, which
      // throws out_of_range.
      ASSERT_GE(err.size(), tail.size()) << err;
      EXPECT_EQ(tail, err.substr(err.size() - tail.size())) << err;
      // A second line would mean a second report for the same exchange, such as a parse failure
      // after the read failure.
      EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
    }

    std::unique_ptr<VekTest::ScopedLowSpeedWindow> _window;
    std::unique_ptr<HttpServer>                    _server;
  };

  TEST_P(RDAPReplyBodies, BootstrapLoadFailsWithItsLine)
  {
    std::string uri = _server->BaseUrl() + "/b.json";
    testing::internal::CaptureStderr();
    // Load returns false, and the check after it shows that the bootstrap holds no entries from
    // the faulty registry.
    EXPECT_FALSE(Bootstrap::Load(uri));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Bootstrap::Empty());
    // The bootstrap's line names the failing call, sess.receiveResponse, before the URI.
    ExpectLine(err, "Exception in sess.receiveResponse, URI " + uri + ", ");
  }

  TEST_P(RDAPReplyBodies, OneShotQueryFailsWithItsLine)
  {
    UriQuery q(_server->BaseUrl() + "/ip/41.1.2.3");
    testing::internal::CaptureStderr();
    Vek::RDAP::Response r = q.Execute();
    std::string         err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(r.isNull());
    // The one-shot prefix names no call, only the URI from q.Uri().
    ExpectLine(err, "Exception, URI " + q.Uri() + ", ");
  }

  // The pooled path reports through the logger as Exception <name> for URI <uri>: <display text>.
  // A Failed to parse line would mean the partial body reached the parser.
  TEST_P(RDAPReplyBodies, PooledSessionLogsAnExchangeFailureNotAParseFailure)
  {
    const Fault &            f = GetParam();
    UriQuery                 q(_server->BaseUrl() + "/ip/41.1.2.3");
    VekTest::LogCapture      logs;
    Vek::RDAP::QuerySessions qs;
    EXPECT_TRUE(qs.Execute(q).isNull());
    std::vector<std::string> lines = logs.Lines();
    ASSERT_EQ(1u, lines.size()) << logs.Text();
    std::string want = std::string("Exception ") + f.exceptionName +
                       " for URI " + q.Uri() + ": " + f.displayText;
    EXPECT_NE(std::string::npos, lines[0].find(want)) << lines[0];
    EXPECT_EQ(std::string::npos, lines[0].find("Failed to parse")) << lines[0];
  }

  // Names each instantiation after its fault, for example
  // Faults/RDAPReplyBodies.OneShotQueryFailsWithItsLine/Trickle.
  INSTANTIATE_TEST_SUITE_P(Faults, RDAPReplyBodies, testing::ValuesIn(Faults()),
                           [](const testing::TestParamInfo<Fault> & info) {
                             return std::string(info.param.name);
                           });

  //  Only a session's own receive timeout can end a body that stalls
  //  inside the low-speed window; it is the HTTP library's exception.
  TEST(RDAPReplyBodiesPooled, SessionTimeoutMidBodyIsAnExchangeFailure)
  {
    // No ScopedLowSpeedWindow is installed here, so the shipped window stays in force and the
    // stall sits inside it.
    HttpServer srv(ServerOptions(0, true));
    srv.Route("/ip/41.1.2.3", Raw::Stall(Raw::LengthHead(k_reply.size()) +
                                         k_reply.substr(0, 5)));
    ASSERT_TRUE(srv.Start()) << srv.LastError();
    UriQuery                 q(srv.BaseUrl() + "/ip/41.1.2.3");
    VekTest::LogCapture      logs;
    Vek::RDAP::QuerySessions qs;
    // GetSession hands out the pooled session that Execute then uses. Timespan(0, 300 * 1000) is 0
    // seconds plus 300000 microseconds, a 300 ms receive timeout.
    qs.GetSession(q)->setTimeout(Poco::Timespan(0, 300 * 1000));
    EXPECT_TRUE(qs.Execute(q).isNull());
    std::vector<std::string> lines = logs.Lines();
    ASSERT_EQ(1u, lines.size()) << logs.Text();
    // The display text is the bare Timeout rather than the low-speed window text, which shows
    // which limit fired.
    EXPECT_NE(std::string::npos, lines[0].find("Exception Timeout for URI " +
                                               q.Uri() + ": Timeout"))
      << lines[0];
  }

  //  Chunked and sized replies on one kept-alive connection, the session
  //  usable again after a failed body.
  TEST(RDAPReplyBodiesPooled, WholeBodiesKeepTheConnection)
  {
    // Three routes: a chunked body flushed in two parts, a sized body, and a chunked body cut
    // before its last chunk.
    HttpServer srv(ServerOptions(0, true));
    srv.Route("/ip/41.1.2.3", [](const VekTest::LoggedRequest &,
                                 Poco::Net::HTTPServerResponse & resp) {
      resp.setChunkedTransferEncoding(true);
      // The flush sends the first 10 bytes on their own, so the client must join chunks that
      // arrive in separate reads.
      resp.send() << k_reply.substr(0, 10) << std::flush << k_reply.substr(10);
    });
    srv.Route("/ip/41.1.2.4", k_reply);
    srv.Route("/ip/41.1.2.5",
              Raw::Once(Raw::Chunked(k_reply, 10, Raw::Cut::BeforeLastChunk)));
    ASSERT_TRUE(srv.Start()) << srv.LastError();
    VekTest::LogCapture      logs;
    Vek::RDAP::QuerySessions qs;
    UriQuery                 chunked(srv.BaseUrl() + "/ip/41.1.2.3");
    UriQuery                 sized(srv.BaseUrl() + "/ip/41.1.2.4");
    UriQuery                 cut(srv.BaseUrl() + "/ip/41.1.2.5");
    // Two rounds of both framings make four exchanges, and all of them must share one connection
    // for the count below to be 1.
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ("41.0.0.0", qs.Execute(chunked)["startAddress"].asString());
      EXPECT_EQ("41.0.0.0", qs.Execute(sized)["startAddress"].asString());
    }
    EXPECT_EQ(1, srv.TotalConnections());
    EXPECT_EQ("", logs.Text());
    // The cut body gives null and one log line, and the next chunked query still succeeds through
    // the same pool.
    EXPECT_TRUE(qs.Execute(cut).isNull());
    EXPECT_EQ("41.0.0.0", qs.Execute(chunked)["startAddress"].asString());
    // Exactly one line in all: only the cut exchange was logged.
    EXPECT_EQ(1u, logs.Lines().size()) << logs.Text();
  }

}  // namespace
