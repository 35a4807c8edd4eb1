//===========================================================================
// test_netharness.cc
//===========================================================================
//  The network test harness itself: the namespace, the hosts file, the test
//  PKI and the server fixture.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/StreamCopier.h>

#include "VekTestHttpServer.h"
#include "VekTestNet.h"

namespace {

  // Reads the hosts file from the source tree and returns every name on each line after the first
  // field, the address; empty lines and lines beginning with '#' are skipped. A missing file
  // yields an empty list, which then fails the caller's size check.
  std::vector<std::string> HostsFileNames()
  {
    std::ifstream            is(VEK_SOURCE_DIR "/tests/net/hosts");
    std::vector<std::string> names;
    std::string              line;
    while (std::getline(is, line)) {
      if (line.empty() || line[0] == '#') {
        continue;
      }
      std::istringstream ls(line);
      std::string        addr, name;
      ls >> addr;
      while (ls >> name) {
        names.push_back(name);
      }
    }
    return names;
  }

  // Resolves a name to its first IPv4 address as dotted text. Any resolver failure gives
  // "unresolved", so a failed expectation shows that the name did not resolve rather than an empty
  // string.
  std::string ResolveV4(const std::string & name)
  {
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo * res = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || ! res) {
      return "unresolved";
    }
    char buf[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &((sockaddr_in *)res->ai_addr)->sin_addr, buf,
              sizeof(buf));
    freeaddrinfo(res);
    return buf;
  }

  //  GET on a fresh or given session; returns status and body.
  std::pair<int, std::string> Get(Poco::Net::HTTPClientSession & sess,
                                  const std::string &            path)
  {
    // Sends an HTTP/1.1 GET on the caller's session and reads the whole body, so a kept-alive
    // session stays usable for the next call; the status comes back as an int for plain
    // comparisons.
    Poco::Net::HTTPRequest req(Poco::Net::HTTPRequest::HTTP_GET, path,
                               Poco::Net::HTTPMessage::HTTP_1_1);
    sess.sendRequest(req);
    Poco::Net::HTTPResponse resp;
    std::istream &          rs = sess.receiveResponse(resp);
    std::string             body;
    Poco::StreamCopier::copyToString(rs, body);
    return {(int)resp.getStatus(), body};
  }

  // A client context with no key, certificate or CA location of its own, strict verification to
  // depth 9, and the default CA store loaded. With SSL_CERT_FILE pointing at the test CA, that
  // default store is what the servers' certificates are checked against.
  Poco::Net::Context::Ptr StrictClientContext()
  {
    return new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, "", "",
                                  "", Poco::Net::Context::VERIFY_STRICT, 9,
                                  true, "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH");
  }

}  // namespace

// The process must see only the loopback interface, and OpenSSL's default certificate file must be
// the harness's CA, so that default trust means the test PKI.
TEST(NetHarness, NamespaceHasOnlyLoopbackAndTheTestTrustAnchor)
{
  ifaddrs * ifs = nullptr;
  ASSERT_EQ(0, getifaddrs(&ifs));
  std::set<std::string> names;
  for (ifaddrs * p = ifs; p; p = p->ifa_next) {
    names.insert(p->ifa_name);
  }
  freeifaddrs(ifs);
  EXPECT_EQ(std::set<std::string>({"lo"}), names);

  ASSERT_FALSE(VekTest::PkiDir().empty());
  const char * certFile = getenv("SSL_CERT_FILE");
  ASSERT_NE(nullptr, certFile);
  EXPECT_EQ(VekTest::PkiFile("ca.crt"), certFile);
  // Every PKI file the servers use must exist and be non-empty.
  for (const char * f :
       {"ca.crt", "server.crt", "server.key", "other.crt", "other.key"}) {
    EXPECT_FALSE(VekTest::ReadFile(VekTest::PkiFile(f)).empty()) << f;
  }
}

TEST(NetHarness, EveryHostsFileNameIsLoopback)
{
  std::vector<std::string> names = HostsFileNames();
  // At least seven names must be listed, and each one must resolve to loopback, so that requests
  // to the public host names stay local.
  ASSERT_GE(names.size(), 7u);
  for (const auto & name : names) {
    EXPECT_EQ("127.0.0.1", ResolveV4(name)) << name;
  }
}

// Port 80 with a public host name that the hosts file sends to the local server. Three requests on
// one kept-alive session must use one connection. The query string still matches the route, an
// unknown path gives 404 with a JSON errorCode, and the log keeps the method, the target and the
// Host header.
TEST(NetHarness, HttpOnPort80WithRoutesLogAndConnectionCount)
{
  VekTest::HttpServer::Options opts;
  opts.port = 80;
  VekTest::HttpServer srv(opts);
  srv.Route("/registry/ip/192.0.2.1", "{\"handle\":\"X\"}");
  ASSERT_TRUE(srv.Start()) << srv.LastError();
  EXPECT_EQ(80, srv.Port());
  {
    Poco::Net::HTTPClientSession sess("rdap.arin.net", 80);
    sess.setKeepAlive(true);
    auto r1 = Get(sess, "/registry/ip/192.0.2.1");
    EXPECT_EQ(200, r1.first);
    EXPECT_EQ("{\"handle\":\"X\"}", r1.second);
    auto r2 = Get(sess, "/registry/ip/192.0.2.1?x=1");
    EXPECT_EQ(200, r2.first);
    auto r3 = Get(sess, "/nowhere");
    EXPECT_EQ(404, r3.first);
    EXPECT_NE(std::string::npos, r3.second.find("\"errorCode\":404"));
  }
  EXPECT_EQ(1, srv.TotalConnections());
  auto log = srv.Requests();
  ASSERT_EQ(3u, log.size());
  EXPECT_EQ("GET", log[0].method);
  EXPECT_EQ("/registry/ip/192.0.2.1", log[0].uri);
  EXPECT_EQ("rdap.arin.net", log[0].host);
  EXPECT_EQ("/registry/ip/192.0.2.1?x=1", log[1].uri);
}

// Each host name gets a new session to port 443, hence four connections; catching per host lets
// one failed handshake be reported without skipping the rest.
TEST(NetHarness, HttpsOnPort443TrustsTheTestCaUnderStrictChecks)
{
  VekTest::HttpServer::Options opts;
  opts.port = 443;
  opts.tls = true;
  VekTest::HttpServer srv(opts);
  srv.Route("/ok", "ok", 200, "text/plain");
  ASSERT_TRUE(srv.Start()) << srv.LastError();
  Poco::Net::Context::Ptr ctx = StrictClientContext();
  for (const char * host :
       {"rdap.arin.net", "rdap.db.ripe.net", "localhost", "127.0.0.1"}) {
    Poco::Net::HTTPSClientSession sess(host, 443, ctx);
    try {
      EXPECT_EQ("ok", Get(sess, "/ok").second) << host;
    }
    catch (const Poco::Exception & e) {
      ADD_FAILURE() << host << ": " << e.displayText();
    }
  }
  EXPECT_EQ(4, srv.TotalConnections());
}

// The "other" certificate fails the name check during the handshake, so no request reaches the
// server.
TEST(NetHarness, HttpsCertificateForAnotherNameIsRefused)
{
  VekTest::HttpServer::Options opts;
  opts.tls = true;
  opts.certFile = VekTest::PkiFile("other.crt");
  opts.keyFile = VekTest::PkiFile("other.key");
  VekTest::HttpServer srv(opts);
  srv.Route("/ok", "ok", 200, "text/plain");
  ASSERT_TRUE(srv.Start()) << srv.LastError();
  Poco::Net::HTTPSClientSession sess("rdap.arin.net", srv.Port(),
                                     StrictClientContext());
  EXPECT_THROW(Get(sess, "/ok"), Poco::Exception);
  EXPECT_EQ(0u, srv.RequestCount());
}

namespace {

  class NetHarnessRequestLog : public testing::TestWithParam<bool>
  {};

}  // namespace

// Turning the log off stops recording but not counting; ClearRequests resets the count and the log
// together.
TEST_P(NetHarnessRequestLog, CanBeTurnedOffButRequestsAreCounted)
{
  const bool                   logRequests = GetParam();
  VekTest::HttpServer::Options opts;
  opts.logRequests = logRequests;
  VekTest::HttpServer srv(opts);
  srv.Route("/ok", "ok", 200, "text/plain");
  ASSERT_TRUE(srv.Start()) << srv.LastError();
  Poco::Net::HTTPClientSession sess("127.0.0.1", srv.Port());
  sess.setKeepAlive(true);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ("ok", Get(sess, "/ok").second);
  }
  EXPECT_EQ(3u, srv.RequestCount());
  EXPECT_EQ(logRequests ? 3u : 0u, srv.Requests().size());
  srv.ClearRequests();
  EXPECT_EQ(0u, srv.RequestCount());
  EXPECT_TRUE(srv.Requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, NetHarnessRequestLog,
                         testing::Values(true, false),
                         [](const testing::TestParamInfo<bool> & info) {
                           return std::string(info.param ? "Logged"
                                                         : "NotLogged");
                         });
