//===========================================================================
// test_httpcallers.cc
//===========================================================================
//  Replies that could desynchronise, mislead or hold a client (leftover
//  bytes, interim replies, bytes above 0x7f in the framing, transfer
//  codings, endless empty lines, other whitespace than one space in the
//  status line), through every caller of the exchange: pooled sessions,
//  one-shot queries, the bootstrap load and originfetch.  Each gets the
//  right reply, writes its own line and, for originfetch, exits as it
//  should.
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OriginFetchTestSupport.h"
#include "VekLogCapture.h"
#include "VekRDAPBootstrap.h"
#include "VekRDAPQuery.h"
#include "VekRDAPQuerySessions.h"
#include "VekTempDir.h"
#include "VekTestRDAP.h"
#include "VekTestRawReply.h"
#include "originfetch.h"

namespace {

  using VekTest::HttpServer;
  using VekTest::RawReply;
  using VekTest::UriQuery;
  namespace Raw = VekTest::Raw;

  //  One way of framing a body, and the reply that a second one smuggles
  //  after it.
  using Framer =
    std::function<RawReply(const std::string & body, const std::string & next)>;

  // One reply shape under test. `name` names the test instance; `failure` is compared verbatim
  // against what each caller writes.
  struct Fault
  {
    const char * name;
    Framer       frame;
    //  Empty: the body arrives.  Otherwise the failure's display text.
    const char * failure;
  };

  // Lets the test framework print a parameter by its name instead of dumping its bytes.
  void PrintTo(const Fault & f, std::ostream * os)
  {
    *os << f.name;
  }

  // Keeps the connection open after the bytes, so the client cannot find the end of the body by
  // end of stream and must rely on the framing alone.
  RawReply Open(const std::string & bytes)
  {
    return Raw::Once(bytes, RawReply::End::KeepOpen);
  }

  // Splits the body in half into two chunks. A 7-byte body "abcdefg" becomes "3\r\nabc\r\n"
  // followed by "4\r\ndefg\r\n".
  std::string Chunks(const std::string & body)
  {
    return Raw::Chunk(body.substr(0, body.size() / 2)) +
           Raw::Chunk(body.substr(body.size() / 2));
  }

  std::vector<Fault> Faults()
  {
    return {
      {"LeftoverReplyInTheSameWrite",
       [](const std::string & body, const std::string & next) {
         // A complete second reply follows the first in the same write. It is what a later request
         // on this connection would read if the leftover were kept.
         return Open(Raw::LengthHead(body.size()) + body +
                     Raw::LengthHead(next.size()) + next);
       },
       ""},
      {"LeftoverReplyALittleLater",
       [](const std::string & body, const std::string & next) {
         RawReply r = Open(Raw::LengthHead(body.size()) + body);
         // The first step pauses 100 ms before the leftover reply, so it arrives after the client
         // has already read the first body.
         r.steps[0].pauseMs = 100;
         r.steps.push_back(
           RawReply::Step{Raw::LengthHead(next.size()) + next, 0});
         return r;
       },
       ""},
      {"EarlyHints",
       [](const std::string & body, const std::string &) {
         // An interim 103 reply before the final one; the client must skip it and read the real
         // reply.
         return Open(Raw::Head("Link: </a.css>; rel=preload\r\n", 103) +
                     Raw::LengthHead(body.size()) + body);
       },
       ""},
      {"SwitchingProtocols",
       [](const std::string & body, const std::string &) {
         // A 101 is treated as broken framing rather than skipped like 103.
         return Open(Raw::Head("Upgrade: other\r\n", 101) +
                     Raw::LengthHead(body.size()) + body);
       },
       "HTTP Exception: Broken framing: status 101"},
      {"QuotedExtensionWithHighBytes",
       [](const std::string & body, const std::string &) {
         std::string size = Raw::SizeLine(body.size());
         // Drops the size line's CR LF so that a chunk extension, quoted and holding bytes above
         // 0x7f, can follow the size. A 7-byte body gives "7;name=..." then CR LF.
         return Open(Raw::ChunkedHead() + size.substr(0, size.size() - 2) +
                     ";name=\"caf\xc3\xa9\"\r\n" + body + "\r\n" +
                     Raw::k_lastChunk);
       },
       ""},
      {"TrailerWithHighByte",
       [](const std::string & body, const std::string & next) {
         // A trailer field carrying a 0xff byte, then a leftover reply that must not leak into the
         // next query.
         return Open(Raw::ChunkedHead() + Chunks(body) +
                     "0\r\nX-Note: \xff\r\n\r\n" +
                     Raw::LengthHead(next.size()) + next);
       },
       ""},
      {"GzipThenChunked",
       [](const std::string & body, const std::string &) {
         return Raw::Once(Raw::Head("Transfer-Encoding: gzip, chunked\r\n") +
                          Chunks(body) + Raw::k_lastChunk);
       },
       "HTTP Exception: Unsupported transfer coding: gzip, chunked"},
      {"CodingsInTwoFields",
       [](const std::string & body, const std::string &) {
         // Two Transfer-Encoding fields are read as one comma-joined list, so the failure text is
         // the same as for a single field.
         return Raw::Once(
           Raw::Head(
             "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n") +
           Chunks(body) + Raw::k_lastChunk);
       },
       "HTTP Exception: Unsupported transfer coding: gzip, chunked"},
      {"EndlessEmptyLines",
       [](const std::string &, const std::string &) {
         // No head at all, only CR LF pairs. The client must give up at 262144 bytes of head
         // instead of reading until the 256 MiB cap that Raw::Endless sets.
         return Raw::Endless("", "\r\n");
       },
       "HTTP Exception: Broken framing: reply head over 262144 bytes"},
      {"TabInTheStatusLine",
       [](const std::string & body, const std::string &) {
         // A tab where one space belongs. Splitting on any whitespace would take "200" as the
         // status.
         return Open("HTTP/1.1\t404 200 Not Found\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n" + body);
       },
       "HTTP Exception: Broken framing: reply status line"},
      {"ChunkedBesideALength",
       [](const std::string & body, const std::string & next) {
         // The Content-Length counts the smuggled reply, but chunked framing wins and the body
         // still arrives.
         return Open(
           Raw::Head("Transfer-Encoding: chunked\r\nContent-Length: " +
                     std::to_string(next.size()) + "\r\n") +
           Chunks(body) + Raw::k_lastChunk);
       },
       ""},
    };
  }

  std::string Reply(const char * start)
  {
    // Replies are told apart only by startAddress.
    return std::string(R"({"objectClassName":"ip network","startAddress":")") +
           start + R"(","endAddress":"41.255.255.255","country":"ZA"})";
  }

  const std::string k_reply = Reply("41.0.0.0");
  //  What a smuggled reply would hand the next query.
  const std::string k_wrong = Reply("41.9.9.9");
  const std::string k_second = Reply("41.2.0.0");

  class HttpCallers : public testing::TestWithParam<Fault>
  {
  protected:
    void SetUp() override
    {
      // A new server for each test, so routes from one case never answer another.
      _server.reset(new HttpServer(VekTest::ServerOptions(0, true)));
      ASSERT_TRUE(_server->Start()) << _server->LastError();
    }

    std::string Uri(const std::string & path) const
    {
      return _server->BaseUrl() + path;
    }

    // A fault fails exactly when its failure text is not empty.
    bool Fails() const { return *GetParam().failure != '\0'; }

    std::unique_ptr<HttpServer> _server;
  };

  TEST_P(HttpCallers, PooledSessionGivesEachQueryItsOwnReply)
  {
    const Fault & f = GetParam();
    _server->Route("/ip/41.1.2.3", f.frame(k_reply, k_wrong));
    // The second path gets a plain, well-framed reply.
    _server->Route("/ip/41.2.0.1", k_second);
    UriQuery                 first(Uri("/ip/41.1.2.3"));
    UriQuery                 second(Uri("/ip/41.2.0.1"));
    VekTest::LogCapture      logs;
    Vek::RDAP::QuerySessions qs;
    Vek::RDAP::IPv4Response  r1 = qs.Execute(first);
    //  Bytes that the server sends late have arrived before the next query.
    usleep(400 * 1000);
    Vek::RDAP::IPv4Response r2 = qs.Execute(second);
    if (Fails()) {
      EXPECT_TRUE(r1.isNull());
      std::vector<std::string> lines = logs.Lines();
      ASSERT_EQ(1u, lines.size()) << logs.Text();
      // The pooled caller writes one log line that names the URI and the exception text.
      EXPECT_NE(std::string::npos,
                lines[0].find("Exception HTTP Exception for URI " +
                              first.Uri() + ": " + f.failure))
        << lines[0];
    }
    else {
      EXPECT_EQ("41.0.0.0", r1["startAddress"].asString());
      EXPECT_EQ("", logs.Text());
    }
    // In every case the second query gets its own reply, never the smuggled k_wrong.
    EXPECT_EQ("41.2.0.0", r2["startAddress"].asString());
  }

  TEST_P(HttpCallers, OneShotQueryGivesTheReplyOrItsLine)
  {
    const Fault & f = GetParam();
    _server->Route("/ip/41.1.2.3", f.frame(k_reply, k_wrong));
    UriQuery q(Uri("/ip/41.1.2.3"));
    testing::internal::CaptureStderr();
    Vek::RDAP::Response r = q.Execute();
    std::string         err = testing::internal::GetCapturedStderr();
    if (Fails()) {
      EXPECT_TRUE(r.isNull());
      // The one-shot caller writes to stderr the mangled type name of Poco::Net::HTTPException,
      // followed by its message.
      EXPECT_EQ("Exception, URI " + q.Uri() +
                  ", N4Poco3Net13HTTPExceptionE, HTTP Exception, " + f.failure +
                  "\n",
                err);
    }
    else {
      EXPECT_EQ("41.0.0.0", r["startAddress"].asString());
      EXPECT_EQ("", err);
    }
  }

  TEST_P(HttpCallers, BootstrapLoadsTheRegistryOrWritesItsLine)
  {
    const Fault &     f = GetParam();
    const std::string registry =
      R"({"services":[[["41.0.0.0/8"],["https://rdap.afrinic.net/rdap/"]]]})";
    _server->Route("/b.json", f.frame(registry, "{}"));
    testing::internal::CaptureStderr();
    bool        loaded = Vek::RDAP::Bootstrap::Load(Uri("/b.json"));
    std::string err = testing::internal::GetCapturedStderr();
    if (Fails()) {
      EXPECT_FALSE(loaded);
      // The bootstrap loader writes its line from the receive step and names the registry's URI.
      EXPECT_EQ("Exception in sess.receiveResponse, URI " + Uri("/b.json") +
                  ", N4Poco3Net13HTTPExceptionE, HTTP Exception, " + f.failure +
                  "\n",
                err);
    }
    else {
      EXPECT_TRUE(loaded);
      EXPECT_EQ(std::vector<std::string>{"https://rdap.afrinic.net/rdap/"},
                Vek::RDAP::Bootstrap::RDAPServers(VekTest::A("41.1.2.3")));
      EXPECT_EQ("", err);
    }
    Vek::RDAP::Bootstrap::Load("file:///nonexistent");
  }

  TEST_P(HttpCallers, OriginFetchListsTheIndexOrFails)
  {
    const Fault &          f = GetParam();
    const std::string      path = "/datasets/routing/routeviews-prefix2as";
    const std::string      index = "7 1500000000 2017/07/a.gz\n";
    VekTest::ScopedTempCwd cwd;
    _server->Route(path + "/pfx2as-creation.log",
                   f.frame(index, "9 1600000000 2020/09/wrong.gz\n"));
    VekTest::OriginFetch::Argv argv({"-l"});
    // In UTC, 1500000000 prints as 2017/07/14_02:40:00, the time the listing below expects.
    setenv("TZ", "UTC", 1);
    tzset();
    // Resetting optind lets getopt parse this argv from the start, even after earlier runs in the
    // same process.
    optind = 0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int rc = RunOriginFetch(argv.Count(), argv.Get(), Uri(path));
    // Flushes cout so that everything originfetch printed is in the captured output.
    std::cout.flush();
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    if (Fails()) {
      EXPECT_EQ(1, rc);
      EXPECT_EQ("", out);
      // originfetch reports only the kind of failure: transfer-coding faults as one kind, every
      // other fault as broken framing.
      std::string what =
        std::string(f.failure).find("coding") != std::string::npos
          ? "Unsupported transfer coding"
          : "Broken framing";
      // After the failed download it reports that it found no files and exits with 1.
      EXPECT_EQ(what + ", URI " + Uri(path + "/pfx2as-creation.log") +
                  "\nUnable to find available files\n",
                err);
    }
    else {
      EXPECT_EQ(0, rc) << err;
      EXPECT_EQ("7       2017/07/14_02:40:00  a.gz\n", out);
      EXPECT_EQ("", err);
    }
  }

  // Each fault becomes one instance of every test above, named by Fault::name.
  INSTANTIATE_TEST_SUITE_P(Faults, HttpCallers, testing::ValuesIn(Faults()),
                           [](const testing::TestParamInfo<Fault> & info) {
                             return std::string(info.param.name);
                           });

}  // namespace
