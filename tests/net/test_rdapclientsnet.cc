//===========================================================================
// test_rdapclientsnet.cc
//===========================================================================
//  The scenarios both RDAP clients share, against the same local registry
//  servers: each call on its own (Query::Execute) and calls through one
//  pool of sessions (QuerySessions::Execute).  Where the clients differ
//  (connections, ARIN's vCard country, schemes, where a failure is
//  reported) the difference is a parameter.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "VekLogCapture.h"
#include "VekRDAPBootstrap.h"
#include "VekRDAPQuery.h"
#include "VekRDAPQuerySessions.h"
#include "VekTestRDAP.h"

namespace {

  using Strings = std::vector<std::string>;
  using testing::HasSubstr;
  using testing::StartsWith;
  using VekTest::A;
  using VekTest::RealReply;
  using VekTest::ServerOptions;
  using VekTest::Texts;
  using VekTest::UriQuery;

  //  What tells one client from the other in the shared scenarios.
  struct ClientKind
  {
    const char * name;
    bool         pooled;
    //  The country of ARIN's real reply: only the pooled sessions read it
    //  from the reply's vCards.
    const char * arinCountry;
    //  Connections for the six calls to the five registries.
    int registryConnections;
    //  Host of the plain-HTTP port scenario.
    const char * portHost;
    //  A URI of another scheme goes to port 80 as plain HTTP; otherwise
    //  it is not asked at all.
    bool otherSchemesAsHttp;
    //  The one line a refused connection to @c uri gives.
    testing::Matcher<const std::string &> (*refusedLine)(
      const std::string & uri);
    //  The line of a certificate that does not name the host of @c uri.
    testing::Matcher<const std::string &> (*wrongCertLine)(
      const std::string & uri);
  };

  void PrintTo(const ClientKind & k, std::ostream * os)
  {
    *os << k.name;
  }

  //  One-shot calls report on standard error, pooled sessions through the
  //  logger.
  const ClientKind k_kinds[] = {
    {"OneShot", false, "", 6, "rdap.arin.net", true,
     [](const std::string & uri) -> testing::Matcher<const std::string &> {
       return testing::Eq("Exception, URI " + uri +
                          ", N4Poco3Net26ConnectionRefusedExceptionE, "
                          "Connection refused, Connection refused\n");
     },
     [](const std::string & uri) -> testing::Matcher<const std::string &> {
       return StartsWith("Exception, URI " + uri +
                         ", "
                         "N4Poco3Net30CertificateValidationExceptionE, ");
     }},
    {"Pooled", true, "US", 5, "rdap.apnic.net", false,
     [](const std::string & uri) -> testing::Matcher<const std::string &> {
       return StartsWith("[E] Exception Connection refused for URI " + uri +
                         ": Connection refused {");
     },
     [](const std::string &) -> testing::Matcher<const std::string &> {
       return HasSubstr("Certificate validation error");
     }},
  };

  //  The client of one test: one pool for the whole test when pooled.  A
  //  test declares it after its servers, so that pooled connections are
  //  closed before the servers stop.
  class Client
  {
  public:
    explicit Client(const ClientKind & kind) : _kind(kind) {}

    Vek::RDAP::IPv4Response Execute(const Vek::RDAP::Query & q)
    {
      if (_kind.pooled) {
        return _sessions.Execute(q);
      }
      return Vek::RDAP::IPv4Response(q.Execute());
    }

    //  Execute() and, in @c report, what the call reported.
    Vek::RDAP::IPv4Response Execute(const Vek::RDAP::Query & q,
                                    std::string &            report)
    {
      _logs.Clear();
      if (! _kind.pooled) {
        testing::internal::CaptureStderr();
      }
      Vek::RDAP::IPv4Response r = Execute(q);
      report =
        _kind.pooled ? _logs.Text() : testing::internal::GetCapturedStderr();
      return r;
    }

  private:
    const ClientKind &       _kind;
    VekTest::LogCapture      _logs;
    Vek::RDAP::QuerySessions _sessions;
  };

  class RDAPClientsNet : public testing::TestWithParam<ClientKind>
  {};

  bool LoadRealBootstrap(const char * name = "ipv4.json")
  {
    return Vek::RDAP::Bootstrap::Load(VekTest::RealBootstrapUri(name));
  }

}  // namespace

TEST_P(RDAPClientsNet, RealRepliesFromEachRegistryOverHttps)
{
  ASSERT_TRUE(LoadRealBootstrap());
  VekTest::HttpServer https(ServerOptions(443, true));
  VekTest::HttpServer http(ServerOptions(80, false));
  struct Case
  {
    const char *             addr;
    const char *             host;
    const char *             path;
    const char *             file;
    std::vector<std::string> prefixes;
    const char *             country;  // nullptr: the client's ARIN country
  };
  const Case cases[] = {
    {"74.125.225.229",
     "rdap.arin.net",
     "/registry/ip/74.125.225.229",
     "arin-74.125.225.229-ipwhois-leading-zeros.json",
     {"74.125.0.0/16"},
     nullptr},
    {"41.1.2.3",
     "rdap.afrinic.net",
     "/rdap/ip/41.1.2.3",
     "afrinic-196.11.240.215-ipwhois.json",
     {"196.11.239.0/24", "196.11.240.0/22", "196.11.244.0/23",
      "196.11.246.0/24"},
     "ZA"},
    {"1.1.1.1",
     "rdap.apnic.net",
     "/ip/1.1.1.1",
     "apnic-1.1.1.1-whoisit-raw.json",
     {"1.1.1.0/24"},
     "AU"},
    {"62.239.237.1",
     "rdap.db.ripe.net",
     "/ip/62.239.237.1",
     "ripe-62.239.237.1-ipwhois-old.json",
     {"62.239.237.0/24"},
     "GB"},
    {"200.57.141.161",
     "rdap.lacnic.net",
     "/rdap/ip/200.57.141.161",
     "lacnic-200.57.141.161-ipwhois.json",
     {"200.57.141.161/32"},
     "MX"},
  };
  for (const auto & c : cases) {
    https.Route(c.path, RealReply(c.file));
    http.Route(c.path, "{\"country\":\"XX\"}");
  }
  ASSERT_TRUE(https.Start()) << https.LastError();
  ASSERT_TRUE(http.Start()) << http.LastError();
  Client client(GetParam());
  for (const auto & c : cases) {
    https.ClearRequests();
    Vek::RDAP::IPv4Query q(A(c.addr));
    EXPECT_EQ(std::string("https://") + c.host + c.path, q.Uri());
    Vek::RDAP::IPv4Response r = client.Execute(q);
    ASSERT_TRUE(r.isObject()) << c.addr;
    EXPECT_EQ(c.prefixes, Texts(r.Prefixes())) << c.addr;
    EXPECT_EQ(c.country ? c.country : GetParam().arinCountry, r.Country())
      << c.addr;
    auto log = https.Requests();
    ASSERT_EQ(1u, log.size()) << c.addr;
    EXPECT_EQ(c.host, log[0].host.substr(0, log[0].host.find(':')));
  }
  //  Leading zeros are gone from the reply itself.
  Vek::RDAP::IPv4Response arin =
    client.Execute(Vek::RDAP::IPv4Query(A("74.125.225.229")));
  EXPECT_EQ("74.125.0.0", arin["startAddress"].asString());
  EXPECT_EQ("74.125.255.255", arin["endAddress"].asString());
  //  One-shot calls have a session each, the pool one per host; plain HTTP
  //  was never used.
  EXPECT_EQ(GetParam().registryConnections, https.TotalConnections());
  EXPECT_EQ(0u, http.RequestCount());
}

TEST_P(RDAPClientsNet, RegistryUrlWithoutTrailingSlash)
{
  ASSERT_TRUE(LoadRealBootstrap("ipv4-2015-08-11-openrdap.json"));
  VekTest::HttpServer https(ServerOptions(443, true));
  https.Route("/registry/ip/13.72.183.192",
              RealReply("arin-13.72.183.192-whoisit.json"));
  ASSERT_TRUE(https.Start()) << https.LastError();
  Client                  client(GetParam());
  Vek::RDAP::IPv4Response r =
    client.Execute(Vek::RDAP::IPv4Query(A("13.72.183.192")));
  EXPECT_EQ(Strings({"13.64.0.0/11", "13.96.0.0/13", "13.104.0.0/14"}),
            Texts(r.Prefixes()));
}

TEST_P(RDAPClientsNet, RepliesAsParsed)
{
  VekTest::HttpServer srv(ServerOptions(0, false));
  ASSERT_TRUE(srv.Start()) << srv.LastError();
  Client      client(GetParam());
  std::string deep(1500, '[');
  deep += std::string(1500, ']');
  struct Case
  {
    std::string  body;
    int          status;
    const char * reply;  // styled-free FastWriter text; "null" for none
  };
  const Case cases[] = {
    {R"({"startAddress":"010.000.000.000","endAddress":"010.255.255.255"})",
     200, R"({"endAddress":"10.255.255.255","startAddress":"10.0.0.0"})"},
    {R"({"startAddress":5})", 200, R"({"endAddress":null,"startAddress":5})"},
    //  An error object is a reply like any other.
    {R"({"errorCode":404,"title":"Not Found"})", 404,
     R"({"endAddress":null,"errorCode":404,"startAddress":null,"title":"Not Found"})"},
    {"[1,2]", 200, "[1,2]"},
    {"\"010.0.0.0\"", 200, "\"010.0.0.0\""},
    {"<html>", 200, "null"},
    {R"({"startAddress":"010.0.0.0",)", 200, "null"},
    {deep, 200, "null"},
    {"", 200, "null"},
  };
  for (const auto & c : cases) {
    srv.Route("/ip/192.0.2.1", c.body, c.status);
    Vek::RDAP::Response r =
      client.Execute(UriQuery(srv.BaseUrl() + "/ip/192.0.2.1"));
    std::string text = Json::FastWriter().write(r);
    EXPECT_EQ(std::string(c.reply) + "\n", text) << c.body.substr(0, 60);
  }
}

TEST_P(RDAPClientsNet, HttpGoesToTheUrisOwnPort)
{
  const std::string   host = GetParam().portHost;
  VekTest::HttpServer on80(ServerOptions(80, false));
  on80.Route("/ip/192.0.2.1", "{\"from\":80}");
  ASSERT_TRUE(on80.Start()) << on80.LastError();
  VekTest::HttpServer other(ServerOptions(0, false));
  other.Route("/ip/192.0.2.1", "{\"from\":\"other\"}");
  ASSERT_TRUE(other.Start()) << other.LastError();
  Client client(GetParam());
  EXPECT_EQ(
    "other",
    client.Execute(UriQuery(other.BaseUrl(host) + "/ip/192.0.2.1"))["from"]
      .asString());
  EXPECT_EQ(80,
            client.Execute(UriQuery("http://" + host + "/ip/192.0.2.1"))["from"]
              .asInt());
  Vek::RDAP::IPv4Response ftp =
    client.Execute(UriQuery("ftp://" + host + "/ip/192.0.2.1"));
  if (GetParam().otherSchemesAsHttp) {
    //  Sent as plain HTTP to port 80 unless the URI names one.
    EXPECT_EQ(80, ftp["from"].asInt());
  }
  else {
    EXPECT_TRUE(ftp.isNull());
  }
  EXPECT_EQ(1u, other.RequestCount());
  EXPECT_EQ(GetParam().otherSchemesAsHttp ? 2u : 1u, on80.RequestCount());
}

TEST_P(RDAPClientsNet, ExchangeFailuresGiveNullAndTheClientsLine)
{
  //  A server whose certificate does not name the host.
  VekTest::HttpServer::Options o = ServerOptions(443, true);
  o.certFile = VekTest::PkiFile("other.crt");
  o.keyFile = VekTest::PkiFile("other.key");
  VekTest::HttpServer wrongName(o);
  wrongName.Route("/ip/192.0.2.1", "{}");
  Client client(GetParam());

  //  Nothing listens on this port.
  const std::string refused = "http://127.0.0.1:81/ip/192.0.2.1";
  std::string       report;
  EXPECT_TRUE(client.Execute(UriQuery(refused), report).isNull());
  EXPECT_EQ(1, std::count(report.begin(), report.end(), '\n')) << report;
  EXPECT_THAT(report, GetParam().refusedLine(refused));

  ASSERT_TRUE(wrongName.Start()) << wrongName.LastError();
  for (const char * host : {"127.0.0.1", "localhost", "rdap.arin.net"}) {
    const std::string uri = std::string("https://") + host + "/ip/192.0.2.1";
    EXPECT_TRUE(client.Execute(UriQuery(uri), report).isNull()) << host;
    EXPECT_THAT(report, GetParam().wrongCertLine(uri)) << host;
  }
  EXPECT_EQ(0u, wrongName.RequestCount());
}

INSTANTIATE_TEST_SUITE_P(Clients, RDAPClientsNet, testing::ValuesIn(k_kinds),
                         [](const testing::TestParamInfo<ClientKind> & info) {
                           return std::string(info.param.name);
                         });
