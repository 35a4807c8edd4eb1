//===========================================================================
// test_rdapbootstrapnet.cc
//===========================================================================
//  The bootstrap registry fetched over HTTP and HTTPS from local servers,
//  and the default registry read when the library loads.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VekRDAPBootstrap.h"
#include "VekTestRDAP.h"

namespace {

  using Vek::RDAP::Bootstrap;
  using VekTest::A;
  using VekTest::RealBootstrap;
  using VekTest::ServerOptions;
  using Strings = std::vector<std::string>;

  const char * k_small = R"({"services":[[["41.0.0.0/8"],["http://small/"]]]})";

}  // namespace

namespace {

  // The parameter picks the scheme: true serves over TLS on port 443 and fetches an https URI,
  // false serves plain HTTP on port 80.
  class RDAPBootstrapNetScheme : public testing::TestWithParam<bool>
  {};

}  // namespace

TEST_P(RDAPBootstrapNetScheme, LoadsFromTheRegistryHost)
{
  const bool        tls = GetParam();
  const std::string doc = RealBootstrap();
  ASSERT_FALSE(doc.empty());
  // The server listens on the scheme's default port, so the data.iana.org URI (which names no
  // port) is expected to reach it; the request log below checks that it did.
  VekTest::HttpServer srv(ServerOptions(tls ? 443 : 80, tls));
  srv.Route("/rdap/ipv4.json", doc, 200, "application/json");
  ASSERT_TRUE(srv.Start()) << srv.LastError();
  std::string uri =
    std::string(tls ? "https" : "http") + "://data.iana.org/rdap/ipv4.json";
  EXPECT_TRUE(Bootstrap::Load(uri)) << uri;
  EXPECT_EQ(Strings({"http://rdap.arin.net/registry/",
                     "https://rdap.arin.net/registry/"}),
            Bootstrap::RDAPServers(A("74.125.225.229")))
    << uri;
  EXPECT_EQ("1.0.0.0/8", Bootstrap::MatchingPrefix(A("1.1.1.1")).ToString())
    << uri;
  auto log = srv.Requests();
  ASSERT_EQ(1u, log.size()) << uri;
  EXPECT_EQ("GET", log[0].method);
  EXPECT_EQ("/rdap/ipv4.json", log[0].uri);
  // The Host header may carry ":port", so only the part before any colon is compared; with no
  // colon, find gives npos and substr keeps the whole string.
  EXPECT_EQ("data.iana.org", log[0].host.substr(0, log[0].host.find(':')));
}

// Names the two instances Http and Https, after the bool parameter.
INSTANTIATE_TEST_SUITE_P(Schemes, RDAPBootstrapNetScheme,
                         testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> & info) {
                           return std::string(info.param ? "Https" : "Http");
                         });

TEST(RDAPBootstrapNet, HttpGoesToTheUrisOwnPort)
{
  // The two servers give different bodies for the same path, so the lookup result and both request
  // counts show which port Load used.
  VekTest::HttpServer on80(ServerOptions(80, false));
  on80.Route("/b.json",
             R"({"services":[[["41.0.0.0/8"],["http://wrong-port/"]]]})");
  ASSERT_TRUE(on80.Start()) << on80.LastError();
  VekTest::HttpServer other(ServerOptions(0, false));
  other.Route("/b.json", k_small);
  ASSERT_TRUE(other.Start()) << other.LastError();

  EXPECT_TRUE(Bootstrap::Load(other.BaseUrl() + "/b.json"));
  EXPECT_EQ(Strings({"http://small/"}), Bootstrap::RDAPServers(A("41.1.1.1")));
  EXPECT_EQ(1u, other.RequestCount());
  EXPECT_EQ(0u, on80.RequestCount());
}

TEST(RDAPBootstrapNet, UnusableBodiesLoadNothing)
{
  // A body nested 1500 arrays deep, expected to load nothing.
  std::string deep(1500, '[');
  deep += std::string(1500, ']');
  const std::string full = RealBootstrap();
  struct Case
  {
    std::string body;
    int         status;
  };
  const Case cases[] = {
    {"<html><body>Service Unavailable</body></html>", 503},
    {R"({"errorCode":404,"title":"Not Found"})", 404},
    {"", 200},
    {deep, 200},
    //  A download cut short must not give a partial registry.
    {full.substr(0, full.size() / 2), 200},
  };
  VekTest::HttpServer srv(ServerOptions(80, false));
  ASSERT_TRUE(srv.Start()) << srv.LastError();
  for (const auto & c : cases) {
    srv.Route("/b.json", c.body, c.status);
    // The real registry is loaded before each case, so the Empty() check below shows that a failed
    // Load cleared the previous registry rather than keeping it.
    ASSERT_TRUE(Bootstrap::Load(VekTest::RealBootstrapUri()));
    EXPECT_FALSE(Bootstrap::Load("http://data.iana.org/b.json"))
      << c.body.substr(0, 60);
    EXPECT_TRUE(Bootstrap::Empty()) << c.body.substr(0, 60);
  }
  //  An error status with a usable body is still a registry.
  srv.Route("/b.json", k_small, 500);
  // The 500 status with k_small still loads, so Load goes by the body rather than the status.
  EXPECT_TRUE(Bootstrap::Load("http://data.iana.org/b.json"));
}

TEST(RDAPBootstrapNet, ExchangeFailuresAreReportedOnStandardError)
{
  //  A certificate for another name, on an explicit https port.
  VekTest::HttpServer::Options o = ServerOptions(0, true);
  o.certFile = VekTest::PkiFile("other.crt");
  o.keyFile = VekTest::PkiFile("other.key");
  VekTest::HttpServer wrongName(o);
  wrongName.Route("/b.json", k_small);
  ASSERT_TRUE(wrongName.Start()) << wrongName.LastError();
  std::string uri = wrongName.BaseUrl() + "/b.json";
  // Standard error is captured around Load alone, so err holds only what this exchange reported.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(Bootstrap::Load(uri));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(Bootstrap::Empty());
  // One connection but no request: the exchange fails during the TLS handshake, before any request
  // is sent.
  EXPECT_EQ(1, wrongName.TotalConnections());
  EXPECT_EQ(0u, wrongName.RequestCount());
  // A find result of 0 means the report starts with this prefix.
  EXPECT_EQ(0u,
            err.find("Exception in sess.receiveResponse, URI " + uri + ", "))
    << err;
  EXPECT_NE(std::string::npos, err.find("CertificateValidationException"))
    << err;
  EXPECT_EQ('\n', err.back());

  //  Nobody listens on port 80.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(Bootstrap::Load("http://data.iana.org/rdap/ipv4.json"));
  err = testing::internal::GetCapturedStderr();
  // The whole report must be this single line: the mangled exception type name followed by the
  // message twice.
  EXPECT_EQ(
    "Exception in sess.receiveResponse, URI http://data.iana.org/rdap/ipv4.json, "
    "N4Poco3Net26ConnectionRefusedExceptionE, Connection refused, "
    "Connection refused\n",
    err);
}

TEST(RDAPBootstrapNet, LibraryLoadReadsTheDefaultRegistryAndNeverEndsTheProcess)
{
  //  The default location gets a private tmpfs; this mount namespace is the
  //  test's own.
  const std::string dir = "/usr/local/etc";
  const std::string file = dir + "/ipv4_rdap.json";
  const std::string probe = VEK_LINKPROBE_PROGRAM;
  // Checking the probe first makes a missing build fail with a clear message instead of as wrong
  // output.
  ASSERT_EQ(0, access(probe.c_str(), X_OK)) << probe << " is not built";
  // Each case writes the default registry file into this tmpfs; the probe run below loads the
  // library, which reads that file.
  ASSERT_EQ(0, mount("vek-test", dir.c_str(), "tmpfs", 0, "size=16m"))
    << strerror(errno);
  std::string deep(1500, '[');
  deep += std::string(1500, ']');
  const std::string full = RealBootstrap();
  struct Case
  {
    const char * what;
    std::string  content;  // "-" for no file, "/" for a folder
    const char * state;
  };
  const Case cases[] = {
    {"the real registry", full, "loaded"},
    {"no file", "-", "empty"},
    {"a folder", "/", "empty"},
    {"empty file", "", "empty"},
    {"cut short", full.substr(0, full.size() / 2), "empty"},
    {"nested too deep", deep, "empty"},
    {"services of the wrong type", R"({"services":5})", "empty"},
    {"top level not an object", "[[[\"41.0.0.0/8\"],[\"http://x/\"]]]",
     "empty"},
    {"mistyped service elements", R"({"services":[[["41/8"],[{}]],[5]]})",
     "empty"},
  };
  for (const auto & c : cases) {
    // The content "/" puts a folder at the file's path, "-" leaves nothing there, and any other
    // content is written as the file.
    if (c.content == "/") {
      ASSERT_EQ(0, mkdir(file.c_str(), 0755)) << c.what;
    }
    else if (c.content != "-") {
      // The temporary stream is closed at the end of this statement, so the file is complete
      // before the probe runs.
      std::ofstream(file, std::ios::binary) << c.content;
    }
    int         status;
    // Standard error is merged into the output, so any extra diagnostic breaks the exact match
    // below; the probe must print only its state line.
    std::string out = VekTest::RunCommand(probe + " 2>&1", status);
    EXPECT_EQ(std::string(c.state) + "\n", out) << c.what;
    // Exit status 0 comes only with "loaded"; every bad file must still give a normal exit with
    // status 1.
    EXPECT_EQ(std::string(c.state) == "loaded" ? 0 : 1, status) << c.what;
    // Each case removes what it made, so the next case starts with no file; a folder needs rmdir
    // rather than unlink.
    if (c.content == "/") {
      rmdir(file.c_str());
    }
    else {
      unlink(file.c_str());
    }
  }
  // Unmounting drops the tmpfs and every file the cases left in it.
  EXPECT_EQ(0, umount(dir.c_str())) << strerror(errno);
}
