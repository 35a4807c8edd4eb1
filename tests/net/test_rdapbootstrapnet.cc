//  The bootstrap registry fetched over HTTP and HTTPS from local servers.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VekIpv4Address.h"
#include "VekRDAPBootstrap.h"
#include "VekTestHttpServer.h"
#include "VekTestNet.h"

namespace {

  using Vek::RDAP::Bootstrap;
  using Strings = std::vector<std::string>;

  Vek::Ipv4Address A(const char *text)  { return Vek::Ipv4Address(std::string(text)); }

  std::string RealBootstrap()
  {
    return Vek::Test::ReadFile(std::string(VEK_REALDATA_DIR) + "/bootstrap/ipv4.json");
  }

  const char  *k_small = R"({"services":[[["41.0.0.0/8"],["http://small/"]]]})";

  Vek::Test::HttpServer::Options Opts(uint16_t port, bool tls)
  {
    Vek::Test::HttpServer::Options  o;
    o.port = port;
    o.tls = tls;
    return o;
  }

}  // namespace

TEST(RDAPBootstrapNet, LoadsFromTheRegistryHostOverHttpAndHttps)
{
  const std::string  doc = RealBootstrap();
  ASSERT_FALSE(doc.empty());
  for (bool tls : { false, true }) {
    Vek::Test::HttpServer  srv(Opts(tls ? 443 : 80, tls));
    srv.Route("/rdap/ipv4.json", doc, 200, "application/json");
    ASSERT_TRUE(srv.Start()) << srv.LastError();
    std::string  uri = std::string(tls ? "https" : "http") + "://data.iana.org/rdap/ipv4.json";
    EXPECT_TRUE(Bootstrap::Load(uri)) << uri;
    EXPECT_EQ(Strings({ "http://rdap.arin.net/registry/", "https://rdap.arin.net/registry/" }),
              Bootstrap::RDAPServers(A("74.125.225.229"))) << uri;
    EXPECT_EQ("1.0.0.0/8", Bootstrap::MatchingPrefix(A("1.1.1.1")).ToString()) << uri;
    auto  log = srv.Requests();
    ASSERT_EQ(1u, log.size()) << uri;
    EXPECT_EQ("GET", log[0].method);
    EXPECT_EQ("/rdap/ipv4.json", log[0].uri);
    EXPECT_EQ("data.iana.org", log[0].host.substr(0, log[0].host.find(':')));
  }
}

TEST(RDAPBootstrapNet, HttpGoesToTheUrisOwnPort)
{
  Vek::Test::HttpServer  on80(Opts(80, false));
  on80.Route("/b.json", R"({"services":[[["41.0.0.0/8"],["http://wrong-port/"]]]})");
  ASSERT_TRUE(on80.Start()) << on80.LastError();
  Vek::Test::HttpServer  other(Opts(0, false));
  other.Route("/b.json", k_small);
  ASSERT_TRUE(other.Start()) << other.LastError();

  EXPECT_TRUE(Bootstrap::Load(other.BaseUrl() + "/b.json"));
  EXPECT_EQ(Strings({ "http://small/" }), Bootstrap::RDAPServers(A("41.1.1.1")));
  EXPECT_EQ(1u, other.RequestCount());
  EXPECT_EQ(0u, on80.RequestCount());
}

TEST(RDAPBootstrapNet, UnusableBodiesLoadNothing)
{
  std::string  deep(1500, '[');
  deep += std::string(1500, ']');
  const std::string  full = RealBootstrap();
  struct Case
  {
    std::string  body;
    int          status;
  };
  const Case  cases[] = {
    { "<html><body>Service Unavailable</body></html>", 503 },
    { R"({"errorCode":404,"title":"Not Found"})", 404 },
    { "", 200 },
    { deep, 200 },
    //  A download cut short must not give a partial registry.
    { full.substr(0, full.size() / 2), 200 },
  };
  Vek::Test::HttpServer  srv(Opts(80, false));
  ASSERT_TRUE(srv.Start()) << srv.LastError();
  for (const auto & c : cases) {
    srv.Route("/b.json", c.body, c.status);
    ASSERT_TRUE(Bootstrap::Load(std::string("file://") + VEK_REALDATA_DIR + "/bootstrap/ipv4.json"));
    EXPECT_FALSE(Bootstrap::Load("http://data.iana.org/b.json")) << c.body.substr(0, 60);
    EXPECT_TRUE(Bootstrap::Empty()) << c.body.substr(0, 60);
  }
  //  An error status with a usable body is still a registry.
  srv.Route("/b.json", k_small, 500);
  EXPECT_TRUE(Bootstrap::Load("http://data.iana.org/b.json"));
}

TEST(RDAPBootstrapNet, ExchangeFailuresAreReportedOnStandardError)
{
  //  A certificate for another name, on an explicit https port.
  Vek::Test::HttpServer::Options  o = Opts(0, true);
  o.certFile = Vek::Test::PkiFile("other.crt");
  o.keyFile = Vek::Test::PkiFile("other.key");
  Vek::Test::HttpServer  wrongName(o);
  wrongName.Route("/b.json", k_small);
  ASSERT_TRUE(wrongName.Start()) << wrongName.LastError();
  std::string  uri = wrongName.BaseUrl() + "/b.json";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(Bootstrap::Load(uri));
  std::string  err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(Bootstrap::Empty());
  EXPECT_EQ(1, wrongName.TotalConnections());
  EXPECT_EQ(0u, wrongName.RequestCount());
  EXPECT_EQ(0u, err.find("Exception in sess.receiveResponse, URI " + uri + ", ")) << err;
  EXPECT_NE(std::string::npos, err.find("CertificateValidationException")) << err;
  EXPECT_EQ('\n', err.back());

  //  Nobody listens on port 80.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(Bootstrap::Load("http://data.iana.org/rdap/ipv4.json"));
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ("Exception in sess.receiveResponse, URI http://data.iana.org/rdap/ipv4.json, "
            "N4Poco3Net26ConnectionRefusedExceptionE, Connection refused, "
            "Connection refused\n", err);
}
