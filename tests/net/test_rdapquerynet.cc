//  One-shot IPv4 queries against local registry servers.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VekRDAPBootstrap.h"
#include "VekRDAPQuery.h"
#include "VekTestRDAP.h"

namespace {

  using Strings = std::vector<std::string>;
  using VekTest::A;
  using VekTest::RealReply;
  using VekTest::ServerOptions;
  using VekTest::Texts;
  using VekTest::UriQuery;

  // Loads the named bootstrap file through RealBootstrapUri and passes Load's result back, so each
  // test can ASSERT on it before it builds IPv4 queries from the table.
  bool LoadRealBootstrap(const char *name = "ipv4.json")
  {
    return Vek::RDAP::Bootstrap::Load(VekTest::RealBootstrapUri(name));
  }

}  // namespace

// Every case goes through IPv4Query. The URI comes from the loaded bootstrap, and the expected
// prefixes and country come from the served reply file rather than from the queried address.
TEST(RDAPQueryNet, RealRepliesFromEachRegistryOverHttps)
{
  ASSERT_TRUE(LoadRealBootstrap());
  VekTest::HttpServer  https(ServerOptions(443, true));
  VekTest::HttpServer  http(ServerOptions(80, false));
  struct Case
  {
    const char                *addr;
    const char                *host;
    const char                *path;
    const char                *file;
    std::vector<std::string>   prefixes;
    const char                *country;
  };
  const Case  cases[] = {
    { "74.125.225.229", "rdap.arin.net", "/registry/ip/74.125.225.229",
      "arin-74.125.225.229-ipwhois-leading-zeros.json", { "74.125.0.0/16" }, "" },
    { "41.1.2.3", "rdap.afrinic.net", "/rdap/ip/41.1.2.3",
      "afrinic-196.11.240.215-ipwhois.json",
      { "196.11.239.0/24", "196.11.240.0/22", "196.11.244.0/23", "196.11.246.0/24" }, "ZA" },
    { "1.1.1.1", "rdap.apnic.net", "/ip/1.1.1.1",
      "apnic-1.1.1.1-whoisit-raw.json", { "1.1.1.0/24" }, "AU" },
    { "62.239.237.1", "rdap.db.ripe.net", "/ip/62.239.237.1",
      "ripe-62.239.237.1-ipwhois-old.json", { "62.239.237.0/24" }, "GB" },
    { "200.57.141.161", "rdap.lacnic.net", "/rdap/ip/200.57.141.161",
      "lacnic-200.57.141.161-ipwhois.json", { "200.57.141.161/32" }, "MX" },
  };
  for (const auto & c : cases) {
    https.Route(c.path, RealReply(c.file));
    // The plain HTTP server answers every path with country XX. A query that fell back to HTTP
    // would therefore show in Country() and in http's request count.
    http.Route(c.path, "{\"country\":\"XX\"}");
  }
  ASSERT_TRUE(https.Start()) << https.LastError();
  ASSERT_TRUE(http.Start()) << http.LastError();
  for (const auto & c : cases) {
    // Cleared for each case so the request log holds only this query's requests.
    https.ClearRequests();
    Vek::RDAP::IPv4Query  q(A(c.addr));
    EXPECT_EQ(std::string("https://") + c.host + c.path, q.Uri());
    Vek::RDAP::IPv4Response  r = q.Execute();
    ASSERT_TRUE(r.isObject()) << c.addr;
    EXPECT_EQ(c.prefixes, Texts(r.Prefixes())) << c.addr;
    EXPECT_EQ(c.country, r.Country()) << c.addr;
    auto  log = https.Requests();
    ASSERT_EQ(1u, log.size()) << c.addr;
    // The Host header may carry a port. When it has none, find gives npos and substr keeps the
    // whole value.
    EXPECT_EQ(c.host, log[0].host.substr(0, log[0].host.find(':')));
  }
  //  Leading zeros are gone from the reply itself.
  Vek::RDAP::IPv4Response  arin = Vek::RDAP::IPv4Query(A("74.125.225.229")).Execute();
  EXPECT_EQ("74.125.0.0", arin["startAddress"].asString());
  EXPECT_EQ("74.125.255.255", arin["endAddress"].asString());
  //  Each call has a session of its own; plain HTTP was never used.
  EXPECT_EQ(6, https.TotalConnections());
  // With the line above, six connections are the five cases plus the extra query for
  // 74.125.225.229. A zero here also rules out the XX body.
  EXPECT_EQ(0u, http.RequestCount());
}

// Uses a bootstrap file whose base URL for this host lacks its trailing slash. The route below
// matches only if the query still joins base and path into /registry/ip/13.72.183.192.
TEST(RDAPQueryNet, RegistryUrlWithoutTrailingSlash)
{
  ASSERT_TRUE(LoadRealBootstrap("ipv4-2015-08-11-openrdap.json"));
  VekTest::HttpServer  https(ServerOptions(443, true));
  https.Route("/registry/ip/13.72.183.192", RealReply("arin-13.72.183.192-whoisit.json"));
  ASSERT_TRUE(https.Start()) << https.LastError();
  Vek::RDAP::IPv4Response  r = Vek::RDAP::IPv4Query(A("13.72.183.192")).Execute();
  EXPECT_EQ(Strings({ "13.64.0.0/11", "13.96.0.0/13", "13.104.0.0/14" }), Texts(r.Prefixes()));
}

// One-shot replies are compared as FastWriter text. Objects gain null startAddress and endAddress
// members when these are missing, zero-padded address strings are normalised, a non-string address
// stays as it is, and the HTTP status makes no difference.
TEST(RDAPQueryNet, RepliesAsParsed)
{
  VekTest::HttpServer  srv(ServerOptions(0, false));
  ASSERT_TRUE(srv.Start()) << srv.LastError();
  // 1500 opening brackets followed by 1500 closing ones form valid but deeply nested JSON, which
  // is expected to come back null like the bodies that do not parse.
  std::string  deep(1500, '[');
  deep += std::string(1500, ']');
  struct Case
  {
    std::string  body;
    int          status;
    const char  *reply;   // styled-free FastWriter text; "null" for none
  };
  // Object members print in name order, so endAddress precedes startAddress in each expected text.
  // A bare string or an array is expected back unchanged, leading zeros included.
  const Case  cases[] = {
    { R"({"startAddress":"010.000.000.000","endAddress":"010.255.255.255"})", 200,
      R"({"endAddress":"10.255.255.255","startAddress":"10.0.0.0"})" },
    { R"({"startAddress":5})", 200, R"({"endAddress":null,"startAddress":5})" },
    //  An error object is a reply like any other.
    { R"({"errorCode":404,"title":"Not Found"})", 404,
      R"({"endAddress":null,"errorCode":404,"startAddress":null,"title":"Not Found"})" },
    { "[1,2]", 200, "[1,2]" },
    { "\"010.0.0.0\"", 200, "\"010.0.0.0\"" },
    { "<html>", 200, "null" },
    { R"({"startAddress":"010.0.0.0",)", 200, "null" },
    { deep, 200, "null" },
    { "", 200, "null" },
  };
  for (const auto & c : cases) {
    // The same path is routed again for each case, and the test relies on the newest route
    // answering.
    srv.Route("/ip/192.0.2.1", c.body, c.status);
    Vek::RDAP::Response  r = UriQuery(srv.BaseUrl() + "/ip/192.0.2.1").Execute();
    std::string  text = Json::FastWriter().write(r);
    // FastWriter ends its text with a newline, hence the one added here. The failure message shows
    // only the first 60 characters of the body, which keeps the deep case readable.
    EXPECT_EQ(std::string(c.reply) + "\n", text) << c.body.substr(0, 60);
  }
}

// BaseUrl with a host name pairs that name with the other server's port, so the first query can
// only reach other. The two URIs without a port go to on80.
TEST(RDAPQueryNet, HttpGoesToTheUrisOwnPort)
{
  VekTest::HttpServer  on80(ServerOptions(80, false));
  on80.Route("/ip/192.0.2.1", "{\"from\":80}");
  ASSERT_TRUE(on80.Start()) << on80.LastError();
  VekTest::HttpServer  other(ServerOptions(0, false));
  other.Route("/ip/192.0.2.1", "{\"from\":\"other\"}");
  ASSERT_TRUE(other.Start()) << other.LastError();
  EXPECT_EQ("other", UriQuery(other.BaseUrl("rdap.arin.net") + "/ip/192.0.2.1").Execute()["from"].asString());
  EXPECT_EQ(80, UriQuery("http://rdap.arin.net/ip/192.0.2.1").Execute()["from"].asInt());
  //  Any other scheme is sent as plain HTTP to port 80 unless it names one.
  EXPECT_EQ(80, UriQuery("ftp://rdap.arin.net/ip/192.0.2.1").Execute()["from"].asInt());
  // One request on other and two on on80, from the http and ftp queries, confirm where each query
  // went.
  EXPECT_EQ(1u, other.RequestCount());
  EXPECT_EQ(2u, on80.RequestCount());
}

// A failed exchange makes Execute return null and writes a single line to standard error: URI,
// runtime class name, exception name and display text.
TEST(RDAPQueryNet, ExchangeFailuresGiveNullAndAStandardErrorLine)
{
  //  Nothing listens on this port.
  std::string  uri = "http://127.0.0.1:81/ip/192.0.2.1";
  // Capture starts before Execute, and GetCapturedStderr ends it, so only this query's line is
  // compared.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(UriQuery(uri).Execute().isNull());
  EXPECT_EQ("Exception, URI " + uri + ", N4Poco3Net26ConnectionRefusedExceptionE, "
            "Connection refused, Connection refused\n",
            testing::internal::GetCapturedStderr());

  //  The certificate does not name the host.
  VekTest::HttpServer::Options  o = ServerOptions(443, true);
  // A certificate and key for another name make validation fail during the handshake, before any
  // request is sent. The zero request count below checks this.
  o.certFile = VekTest::PkiFile("other.crt");
  o.keyFile = VekTest::PkiFile("other.key");
  VekTest::HttpServer  wrongName(o);
  wrongName.Route("/ip/192.0.2.1", "{}");
  ASSERT_TRUE(wrongName.Start()) << wrongName.LastError();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(UriQuery("https://rdap.arin.net/ip/192.0.2.1").Execute().isNull());
  std::string  err = testing::internal::GetCapturedStderr();
  // Only the start of the line, up to the class name, is compared.
  EXPECT_EQ(0u, err.find("Exception, URI https://rdap.arin.net/ip/192.0.2.1, "
                         "N4Poco3Net30CertificateValidationExceptionE, ")) << err;
  EXPECT_EQ(0u, wrongName.RequestCount());
}
