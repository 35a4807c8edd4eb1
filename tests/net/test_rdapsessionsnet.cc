//===========================================================================
// test_rdapsessionsnet.cc
//===========================================================================
//  Pooled query sessions against local registry servers: what only the
//  pool does (sessions shared, reopened, failures logged, ARIN's vCard
//  country).  The scenarios it shares with one-shot queries are in
//  test_rdapclientsnet.cc.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/Net/HTTPServerResponse.h>

#include "VekRDAPBootstrap.h"
#include "VekRDAPQuerySessions.h"
#include "VekLogCapture.h"
#include "VekTestRDAP.h"
#include "VekTestRawReply.h"

namespace {

  using Strings = std::vector<std::string>;
  using VekTest::A;
  using VekTest::RealReply;
  using VekTest::ServerOptions;
  using VekTest::UriQuery;

  // Returns the compact JSON text of jv without the newline that FastWriter appends. The tests
  // compare it with literal JSON such as "CA" or null.
  std::string JsonText(const Json::Value & jv)
  {
    std::string s = Json::FastWriter().write(jv);
    return s.substr(0, s.size() - 1);
  }

  //  A vCard array with one address property labelled @c label.
  std::string Card(const std::string & label)
  {
    // The label goes through a Json::Value so that JsonText escapes its newlines and quotes into a
    // valid JSON string inside the card.
    Json::Value lbl(label);
    return R"(["vcard",[["version",{},"text","4.0"],["fn",{},"text","Example"],)"
           R"(["adr",{"label":)" +
           JsonText(lbl) + R"(},"text",["","","","","","",""]]]])";
  }

  //  An entity with its own card and nested entities.
  std::string Entity(const std::string & label, const std::string & nested = "")
  {
    // Builds a registrant entity with its own card. Nested entities, when given, follow in its
    // entities member.
    std::string e = R"({"roles":["registrant"],"vcardArray":)" + Card(label);
    if (! nested.empty()) {
      e += R"(,"entities":[)" + nested + "]";
    }
    return e + "}";
  }

  std::string Network(const std::string & members)
  {
    return R"({"objectClassName":"ip network","handle":"NET-192-0-2-0-1",)"
           R"("startAddress":"192.000.002.000","endAddress":"192.000.002.255")" +
           (members.empty() ? std::string() : "," + members) + "}";
  }

  // Address labels whose last line is the country. The Canada and US labels have five lines and
  // the Jamaica label has three.
  const std::string k_canada = "100 Main St\nToronto\nON\nM5V 1A1\nCANADA";
  const std::string k_us = "1 Way\nAnytown\nVA\n20151\nUNITED STATES";
  const std::string k_jamaica = "2 Hope Rd\nKingston\nJAMAICA";

}  // namespace

// Sessions are keyed by scheme, host and port. Queries to the same server share one session and
// one kept-alive connection.
TEST(RDAPSessionsNet, OneSessionPerSchemeHostAndPort)
{
  VekTest::HttpServer a(ServerOptions(0, false));
  VekTest::HttpServer b(ServerOptions(0, false));
  a.Route("/ip/192.0.2.1", "{}");
  a.Route("/ip/192.0.2.2", "{}");
  ASSERT_TRUE(a.Start()) << a.LastError();
  ASSERT_TRUE(b.Start()) << b.LastError();
  VekTest::LogCapture      logs;
  Vek::RDAP::QuerySessions qs;

  UriQuery                       q1(a.BaseUrl() + "/ip/192.0.2.1");
  UriQuery                       q2(a.BaseUrl() + "/ip/192.0.2.2");
  Poco::Net::HTTPClientSession * s1 = qs.GetSession(q1);
  ASSERT_NE(nullptr, s1);
  EXPECT_EQ(s1, qs.GetSession(q2));
  // GetSession only creates the session, and the first Execute opens the connection.
  EXPECT_EQ(0, a.TotalConnections());
  EXPECT_TRUE(qs.Execute(q1).isObject());
  EXPECT_TRUE(qs.Execute(q2).isObject());
  EXPECT_TRUE(qs.Execute(q1).isObject());
  EXPECT_EQ(1, a.TotalConnections());
  // Three requests over one connection: the session is reused across different paths on the same
  // server.
  EXPECT_EQ(3u, a.RequestCount());

  EXPECT_NE(s1, qs.GetSession(UriQuery(b.BaseUrl() + "/ip/192.0.2.1")));
  // Same port, different host name: the key uses the host as written, so localhost and the default
  // BaseUrl host get separate sessions.
  EXPECT_NE(s1,
            qs.GetSession(UriQuery(a.BaseUrl("localhost") + "/ip/192.0.2.1")));

  //  Default ports are part of the key; the URI class lowercases hosts.
  struct Same
  {
    const char * u1;
    const char * u2;
  };
  // Each pair differs only in path, in an explicit default port or in letter case, and both URIs
  // must map to one session.
  const Same same[] = {
    {"https://rdap.arin.net/registry/ip/1.2.3.4",
     "https://rdap.arin.net:443/x"},
    {"http://rdap.arin.net/registry/ip/1.2.3.4", "http://rdap.arin.net:80/x"},
    {"http://rdap.arin.net/x", "HTTP://RDAP.ARIN.NET/y"},
  };
  for (const auto & s : same) {
    Poco::Net::HTTPClientSession * p = qs.GetSession(UriQuery(s.u1));
    ASSERT_NE(nullptr, p) << s.u1;
    EXPECT_EQ(p, qs.GetSession(UriQuery(s.u2))) << s.u1 << " " << s.u2;
  }
  // A different scheme or a non-default port each makes a separate key.
  EXPECT_NE(qs.GetSession(UriQuery("http://rdap.arin.net/x")),
            qs.GetSession(UriQuery("https://rdap.arin.net/x")));
  EXPECT_NE(qs.GetSession(UriQuery("http://rdap.arin.net/x")),
            qs.GetSession(UriQuery("http://rdap.arin.net:8080/x")));

  //  Nothing to ask: no session, null reply, no message.
  for (const Vek::RDAP::Query & q :
       {(Vek::RDAP::Query)UriQuery("ftp://127.0.0.1/x"),
        (Vek::RDAP::Query)UriQuery(""),
        (Vek::RDAP::Query)Vek::RDAP::ASQuery(64496),
        (Vek::RDAP::Query)Vek::RDAP::DomainQuery("example.net")}) {
    // The one-shot path sends ftp URIs as plain HTTP, but the pool gives no session for them. Nor
    // does it give one for an empty URI or for these AS and domain queries, and in each case
    // Execute returns null.
    EXPECT_EQ(nullptr, qs.GetSession(q)) << q.Uri();
    EXPECT_TRUE(qs.Execute(q).isNull()) << q.Uri();
  }
  // None of these cases logs anything.
  EXPECT_EQ("", logs.Text());
}

// The server closes idle connections after 100 ms, and each later round waits 300 ms. Every later
// query therefore finds its pooled connection closed and must reopen it without logging.
TEST(RDAPSessionsNet, ConnectionClosedWhileIdleIsReopened)
{
  for (bool tls : {false, true}) {
    VekTest::HttpServer::Options o = ServerOptions(0, tls);
    o.keepAliveTimeoutMs = 100;
    VekTest::HttpServer srv(o);
    srv.Route("/ip/192.0.2.1", R"({"startAddress":"192.0.2.0"})");
    ASSERT_TRUE(srv.Start()) << srv.LastError();
    VekTest::LogCapture      logs;
    Vek::RDAP::QuerySessions qs;
    UriQuery                 q(srv.BaseUrl("localhost") + "/ip/192.0.2.1");
    for (int round = 0; round < 3; ++round) {
      if (round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      }
      EXPECT_EQ("192.0.2.0", qs.Execute(q)["startAddress"].asString())
        << (tls ? "https" : "http") << " round " << round;
    }
    // Three connections and three requests: each round opened a fresh connection, and the server
    // saw each query exactly once.
    EXPECT_EQ(3, srv.TotalConnections()) << (tls ? "https" : "http");
    EXPECT_EQ(3u, srv.RequestCount()) << (tls ? "https" : "http");
    EXPECT_EQ("", logs.Text());
  }
}

//  On a kept-alive connection, only no reply at all is sent once more: a
//  reply that began, even one cut in its status line, came from a server
//  that had the request.
TEST(RDAPSessionsNet, OnlyNoReplyAtAllIsSentOnceMore)
{
  struct Case
  {
    const char *           name;
    std::string            bytes;
    VekTest::RawReply::End end;
    size_t       requests;  // the server saw, the first query's included
    const char * failure;   // name and text in the log line
  };
  // The requests field counts what the server saw. It is 3 when the second query is sent again
  // after no reply at all, and 2 when a reply began and the query fails at once.
  const Case cases[] = {
    {"NoReplyAtAll", "", VekTest::RawReply::End::Close, 3,
     "No message received for URI %s: No message received"},
    {"ResetBeforeAnyByte", "", VekTest::RawReply::End::Reset, 3,
     "No message received for URI %s: No message received"},
    {"StatusLineCut", "HTTP/1.1 200 O", VekTest::RawReply::End::Close, 2,
     "HTTP Exception for URI %s: HTTP Exception: Incomplete reply"},
    {"EmptyLinesThenTheEnd", "\r\n", VekTest::RawReply::End::Close, 2,
     "HTTP Exception for URI %s: HTTP Exception: Incomplete reply"},
  };
  for (const auto & c : cases) {
    for (bool tls : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (tls ? ", https" : ", http"));
      VekTest::HttpServer srv(ServerOptions(0, tls));
      srv.Route("/ip/192.0.2.1", R"({"startAddress":"192.0.2.0"})");
      // The second path answers once with these bytes, then closes or resets the connection.
      srv.Route("/ip/192.0.2.2", VekTest::Raw::Once(c.bytes, c.end));
      ASSERT_TRUE(srv.Start()) << srv.LastError();
      VekTest::LogCapture      logs;
      Vek::RDAP::QuerySessions qs;
      UriQuery                 first(srv.BaseUrl() + "/ip/192.0.2.1");
      UriQuery                 second(srv.BaseUrl() + "/ip/192.0.2.2");
      EXPECT_EQ("192.0.2.0", qs.Execute(first)["startAddress"].asString());
      EXPECT_TRUE(qs.Execute(second).isNull());
      EXPECT_EQ(c.requests, srv.RequestCount());
      char line[256];
      // The %s in the failure text takes the second query's URI.
      snprintf(line, sizeof(line), c.failure, second.Uri().c_str());
      Strings lines = logs.Lines();
      ASSERT_EQ(1u, lines.size()) << logs.Text();
      // The log line must contain Exception followed by the filled failure text. Whatever precedes
      // it in the line is not checked.
      EXPECT_NE(std::string::npos,
                lines[0].find(std::string("Exception ") + line))
        << lines[0];
    }
  }
}

// For replies from rdap.arin.net, the pool fills a missing or empty country from adr labels. It
// takes a label's last line after a newline, in upper case only, and falls back to US when no
// label counts. Both schemes get the same treatment.
TEST(RDAPSessionsNet, CountryFromTheVcardsOfTheNorthAmericanRegistry)
{
  struct Case
  {
    const char * what;
    std::string  body;
    const char * country;  // JSON text of "country"; "" when absent
  };
  // Canada then Jamaica gives CA, but US then Jamaica gives JM: the first label naming CANADA or
  // JAMAICA wins, and a UNITED STATES label does not stop the search.
  const Case cases[] = {
    {"registrant in Canada, nested abuse contact in the US",
     Network(R"("entities":[)" + Entity(k_canada, Entity(k_us)) + "]"),
     "\"CA\""},
    {"US then Jamaica",
     Network(R"("entities":[)" + Entity(k_us) + "," + Entity(k_jamaica) + "]"),
     "\"JM\""},
    {"Jamaica then US",
     Network(R"("entities":[)" + Entity(k_jamaica) + "," + Entity(k_us) + "]"),
     "\"JM\""},
    {"Canada then Jamaica",
     Network(R"("entities":[)" + Entity(k_canada) + "," + Entity(k_jamaica) +
             "]"),
     "\"CA\""},
    {"Jamaica then Canada",
     Network(R"("entities":[)" + Entity(k_jamaica) + "," + Entity(k_canada) +
             "]"),
     "\"JM\""},
    {"own card before nested ones",
     Network(R"("entities":[)" + Entity(k_jamaica, Entity(k_canada)) + "]"),
     "\"JM\""},
    {"members in name order",
     Network(R"("a":)" + Entity(k_jamaica) + R"(,"entities":[)" +
             Entity(k_canada) + "]"),
     "\"JM\""},
    {"mixed case",
     Network(R"("entities":[)" + Entity("1 St\nToronto\nCanada") + "]"),
     "\"US\""},
    {"no newline", Network(R"("entities":[)" + Entity("CANADA") + "]"),
     "\"US\""},
    {"trailing newline",
     Network(R"("entities":[)" + Entity(k_canada + "\n") + "]"), "\"US\""},
    {"no cards", Network(""), "\"US\""},
    {"empty country",
     Network(R"("country":"","entities":[)" + Entity(k_canada) + "]"),
     "\"CA\""},
    {"country kept",
     Network(R"("country":"DE","entities":[)" + Entity(k_canada) + "]"),
     "\"DE\""},
    {"null country kept",
     Network(R"("country":null,"entities":[)" + Entity(k_canada) + "]"),
     "null"},
    {"mistyped cards are passed over",
     Network(
       R"("entities":[{"vcardArray":{"x":1}},{"vcardArray":["vcard",5,[5,["adr",5,)"
       R"({"label":5},{"label":["x"]},[{"label":"a\nCANADA"}]]]]},)" +
       Entity(k_jamaica) + "]"),
     "\"JM\""},
    {"real reply, UNITED STATES",
     RealReply("arin-74.125.225.229-ipwhois-leading-zeros.json"), "\"US\""},
    {"real reply, mixed-case United States",
     RealReply("arin-192.198.0.0-icann-rdap.json"), "\"US\""},
    {"real error object", RealReply("error-ripe-404-20c.json"), "\"US\""},
  };
  VekTest::HttpServer https(ServerOptions(443, true));
  VekTest::HttpServer http(ServerOptions(80, false));
  ASSERT_TRUE(https.Start()) << https.LastError();
  ASSERT_TRUE(http.Start()) << http.LastError();
  VekTest::LogCapture      logs;
  Vek::RDAP::QuerySessions qs;
  for (const auto & c : cases) {
    // Both servers serve the same body, so the https and http queries to rdap.arin.net must agree.
    https.Route("/registry/ip/192.0.2.1", c.body);
    http.Route("/registry/ip/192.0.2.1", c.body);
    for (const char * uri : {"https://rdap.arin.net/registry/ip/192.0.2.1",
                             "http://rdap.arin.net/registry/ip/192.0.2.1"}) {
      Vek::RDAP::IPv4Response r = qs.Execute(UriQuery(uri));
      ASSERT_TRUE(r.isObject()) << c.what << " " << uri;
      // JsonText tells the string "CA" apart from JSON null, and an absent member becomes an empty
      // string to match the table.
      EXPECT_EQ(c.country,
                r.isMember("country") ? JsonText(r["country"]) : std::string())
        << c.what << " " << uri;
    }
  }
  // All 36 queries, 18 cases over two schemes, reuse one connection per server.
  EXPECT_EQ(1, https.TotalConnections());
  EXPECT_EQ(1, http.TotalConnections());
  EXPECT_EQ("", logs.Text());
}

TEST(RDAPSessionsNet, OtherRegistriesGetNoCountry)
{
  const std::string body = Network(R"("entities":[)" + Entity(k_canada) + "]");
  VekTest::HttpServer https(ServerOptions(443, true));
  https.Route("/ip/192.0.2.1", body);
  https.Route("/ip/130.59.31.80", RealReply("ripe-130.59.0.0-whoisit.json"));
  ASSERT_TRUE(https.Start()) << https.LastError();
  Vek::RDAP::QuerySessions qs;
  for (const char * uri :
       {"https://rdap.db.ripe.net/ip/192.0.2.1",
        "https://127.0.0.1/ip/192.0.2.1", "https://localhost/ip/192.0.2.1"}) {
    Vek::RDAP::IPv4Response r = qs.Execute(UriQuery(uri));
    ASSERT_TRUE(r.isObject()) << uri;
    EXPECT_FALSE(r.isMember("country")) << uri;
    EXPECT_EQ("192.0.2.0", r["startAddress"].asString()) << uri;
  }
  Vek::RDAP::IPv4Response ripe =
    qs.Execute(UriQuery("https://rdap.db.ripe.net/ip/130.59.31.80"));
  // The reply from rdap.db.ripe.net keeps its own country, read through Country(), and its range
  // gives a single prefix.
  EXPECT_EQ("CH", ripe.Country());
  EXPECT_EQ(Strings({"130.59.0.0/16"}), VekTest::Texts(ripe.Prefixes()));
}

TEST(RDAPSessionsNet, IPv4QueriesThroughTheRealRegistry)
{
  // IPv4Query URIs built from the real bootstrap go through the pool. Both addresses map to the
  // same host and share one connection.
  ASSERT_TRUE(Vek::RDAP::Bootstrap::Load(VekTest::RealBootstrapUri()));
  VekTest::HttpServer https(ServerOptions(443, true));
  https.Route("/registry/ip/74.125.225.229",
              RealReply("arin-74.125.225.229-ipwhois-leading-zeros.json"));
  https.Route("/registry/ip/13.72.183.192",
              RealReply("arin-13.72.183.192-whoisit.json"));
  ASSERT_TRUE(https.Start()) << https.LastError();
  Vek::RDAP::QuerySessions qs;
  Vek::RDAP::IPv4Response  r =
    qs.Execute(Vek::RDAP::IPv4Query(A("74.125.225.229")));
  EXPECT_EQ("74.125.0.0", r["startAddress"].asString());
  EXPECT_EQ("74.125.255.255", r["endAddress"].asString());
  EXPECT_EQ("US", r.Country());
  // at() throws and fails the test if Prefixes() is empty, rather than reading past the end.
  EXPECT_EQ("74.125.0.0/16", r.Prefixes().at(0).ToString());
  Vek::RDAP::IPv4Response r2 =
    qs.Execute(Vek::RDAP::IPv4Query(A("13.72.183.192")));
  EXPECT_EQ("US", r2.Country());
  // Three prefixes, because that reply's range is no single CIDR.
  EXPECT_EQ(3u, r2.Prefixes().size());
  EXPECT_EQ(1, https.TotalConnections());
}

TEST(RDAPSessionsNet, FailuresAreLoggedAndGiveNull)
{
  // Bodies that arrive whole but do not parse are logged at error level with the peer address and
  // source location. The session then serves the next query.
  std::string deep(1500, '[');
  deep += std::string(1500, ']');
  VekTest::HttpServer srv(ServerOptions(0, false));
  ASSERT_TRUE(srv.Start()) << srv.LastError();
  VekTest::LogCapture      logs;
  Vek::RDAP::QuerySessions qs;
  UriQuery                 q(srv.BaseUrl() + "/ip/192.0.2.1");
  for (const std::string & body :
       {std::string("<html>"), std::string("{\"startAddress\":\"010.0.0.0\","),
        deep, std::string()}) {
    // Cleared for each body so that each line count covers one failed query.
    logs.Clear();
    srv.Route("/ip/192.0.2.1", body);
    EXPECT_TRUE(qs.Execute(q).isNull()) << body.substr(0, 40);
    Strings lines = logs.Lines();
    ASSERT_EQ(1u, lines.size()) << body.substr(0, 40);
    EXPECT_EQ(
      0u,
      lines[0].find(
        "[E] Failed to parse response from 127.0.0.1 {VekRDAPQuerySessions.cc:"))
      << lines[0];
    //  The session is usable again.
    srv.Route("/ip/192.0.2.1", "{}");
    EXPECT_TRUE(qs.Execute(q).isObject()) << body.substr(0, 40);
  }

  //  A body cut short by the server closing the connection.
  srv.Route("/ip/192.0.2.1", [](const VekTest::LoggedRequest &,
                                Poco::Net::HTTPServerResponse & resp) {
    // Announces 200 bytes, sends 34 and closes because keep-alive is off, so the body is cut by
    // the close.
    resp.setKeepAlive(false);
    resp.setContentLength(200);
    resp.setContentType("application/rdap+json");
    resp.send() << "{\"startAddress\":\"192.0.2.0\",\"endAd";
  });
  logs.Clear();
  EXPECT_TRUE(qs.Execute(q).isNull());
  // Only a single report is required here; its text is not checked.
  EXPECT_EQ(1u, logs.Lines().size()) << logs.Text();
  srv.Route("/ip/192.0.2.1", "{}");
  // The next query works even though the server closed the previous connection.
  EXPECT_TRUE(qs.Execute(q).isObject()) << logs.Text();

  //  A reply that is not an object comes back as parsed, untouched.
  srv.Route("/ip/192.0.2.1", "[\"010.0.0.0\"]");
  // The array comes back as parsed, and the string inside it keeps its leading zeros, because
  // normalisation is applied only to object members.
  EXPECT_EQ("[\"010.0.0.0\"]", JsonText(qs.Execute(q)));
}
