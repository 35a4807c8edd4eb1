//===========================================================================
// test_rdapquery.cc
//===========================================================================
//  Query URIs and leading-zero stripping (no network).
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <json/json.h>
#include <Poco/Exception.h>

#include "VekIpv4Address.h"
#include "VekRDAPBootstrap.h"
#include "VekRDAPQuery.h"
#include "VekTempDir.h"

namespace {

  //  Bootstrap files written into a private folder.
  class TempBootstrap
  {
  public:
    //  Writes @c json and loads it; true on success.
    bool Load(const std::string & json)
    {
      // Each Load writes a new numbered file (b0.json, b1.json, ...), so an earlier file is never
      // overwritten.
      std::string path = _dir / ("b" + std::to_string(_n++) + ".json");
      // The temporary stream is flushed and closed at the end of this statement, before Load reads
      // the file.
      std::ofstream(path) << json;
      // The loaded bootstrap is what later IPv4Query objects in the same test use to pick their
      // server.
      return Vek::RDAP::Bootstrap::Load("file://" + path);
    }

  private:
    VekTest::TempDir _dir;
    int              _n = 0;
  };

  std::string Fixed(const Json::Value & in)
  {
    // A copy is taken because FixIpv4Stupidity changes its argument in place.
    Json::Value jv = in;
    Vek::RDAP::Query::FixIpv4Stupidity(jv);
    // Strings come back as plain text; any other value is compared in its styled JSON form.
    return jv.isString() ? jv.asString() : jv.toStyledString();
  }

}  // namespace

TEST(RDAPQuery, FixIpv4StupidityTable)
{
  struct Case
  {
    const char * in;
    const char * out;
  };
  // Each run of digits loses its leading zeros but keeps at least one digit, so "000" becomes "0"
  // and "00x00" becomes "0x0"; letters, dots and slashes split runs.
  const Case cases[] = {
    {"010.001.000.255", "10.1.0.255"},
    {"074.125.000.000", "74.125.0.0"},
    {"10.0.0.0", "10.0.0.0"},
    {"000", "0"},
    {"0", "0"},
    {"a00b", "a0b"},
    {"00x00", "0x0"},
    {"0100", "100"},
    {"62.239.237.000/032", "62.239.237.0/32"},
    {"abc", "abc"},
  };
  for (const auto & c : cases) {
    EXPECT_EQ(c.out, Fixed(Json::Value(c.in))) << c.in;
  }

  //  Values that are not non-empty strings stay as they are.
  for (const Json::Value & v :
       {Json::Value(""), Json::Value(5), Json::Value(),
        Json::Value(Json::arrayValue), Json::Value(true)}) {
    Json::Value jv = v;
    Vek::RDAP::Query::FixIpv4Stupidity(jv);
    EXPECT_EQ(v, jv) << v.toStyledString();
  }
}

TEST(RDAPQuery, FixIpv4StupidityMatchesTheRegularExpression)
{
  //  The reference: every match of (0*)([0-9]+) replaced by its digits.
  const std::regex re("(0*)([0-9]+)",
                      std::regex::ECMAScript | std::regex::optimize);
  // Three of the twelve characters are '0' so that zero runs are common; sizeof minus 1 drops the
  // terminating NUL from the choice.
  const char       alphabet[] = "0001239./a x";
  // A fixed seed makes every run test the same 5000 strings.
  std::mt19937     rng(42);
  for (int i = 0; i < 5000; ++i) {
    std::string s;
    size_t      len = 1 + rng() % 12;
    for (size_t k = 0; k < len; ++k) {
      s += alphabet[rng() % (sizeof(alphabet) - 1)];
    }
    // ASSERT stops at the first mismatch, so one bad case does not flood the output.
    ASSERT_EQ(std::regex_replace(s, re, "$2"), Fixed(Json::Value(s)))
      << "'" << s << "'";
  }
}

TEST(RDAPQuery, FixIpv4StupidityOnAHugeDigitRun)
{
  // A digit run of 100001 characters: all leading zeros go, and a long run without zeros survives
  // whole.
  std::string s(100000, '0');
  s += "1";
  EXPECT_EQ("1", Fixed(Json::Value(s)));
  std::string t(100000, '7');
  EXPECT_EQ(t, Fixed(Json::Value("0" + t)));
}

TEST(RDAPQuery, IPv4QueryUri)
{
  TempBootstrap tb;
  // The cases cover a base URL with and without a trailing slash, several URLs per block, an
  // upper-case scheme and a block with no https URL.
  ASSERT_TRUE(tb.Load(R"({"services":[
      [["192.0.2.0/24"], ["http://127.0.0.1:8080/rdap"]],
      [["198.51.100.0/24"], ["http://127.0.0.1:8080/rdap/"]],
      [["203.0.113.0/24"], ["http://x/r/", "https://x/r/"]],
      [["10.0.0.0/8"], ["HTTPS://UPPER.example/r/", "http://a/"]],
      [["11.0.0.0/8"], ["http://b/", "ftp://c/"]],
      [["12.0.0.0/8"], ["https://z/"]]]})"));
  struct Case
  {
    const char * addr;
    const char * uri;
  };
  const Case cases[] = {
    {"192.0.2.1", "http://127.0.0.1:8080/rdap/ip/192.0.2.1"},
    {"198.51.100.7", "http://127.0.0.1:8080/rdap/ip/198.51.100.7"},
    //  https is taken although http sorts first.
    {"203.0.113.9", "https://x/r/ip/203.0.113.9"},
    {"10.1.2.3", "HTTPS://UPPER.example/r/ip/10.1.2.3"},
    //  No https: the first URL of the sorted list.
    {"11.1.1.1", "ftp://c/ip/11.1.1.1"},
    {"12.0.0.1", "https://z/ip/12.0.0.1"},
    {"8.8.8.8", ""},
  };
  for (const auto & c : cases) {
    // The URI is the chosen server base plus "ip/" and the address, with a slash added where the
    // base lacks one; an address that no block covers gives "".
    EXPECT_EQ(c.uri,
              Vek::RDAP::IPv4Query(Vek::Ipv4Address(std::string(c.addr))).Uri())
      << c.addr;
  }
  //  The registry's own list keeps its byte-wise order.
  EXPECT_EQ(std::vector<std::string>({"http://x/r/", "https://x/r/"}),
            Vek::RDAP::Bootstrap::RDAPServers(
              Vek::Ipv4Address(std::string("203.0.113.9"))));
}

TEST(RDAPQuery, IPv4QueryUriFromTheRealRegistries)
{
  struct Case
  {
    const char * file;
    const char * addr;
    const char * uri;
  };
  const Case cases[] = {
    {"ipv4.json", "74.125.225.229",
     "https://rdap.arin.net/registry/ip/74.125.225.229"},
    {"ipv4.json", "41.1.2.3", "https://rdap.afrinic.net/rdap/ip/41.1.2.3"},
    {"ipv4.json", "1.1.1.1", "https://rdap.apnic.net/ip/1.1.1.1"},
    {"ipv4.json", "62.239.237.1", "https://rdap.db.ripe.net/ip/62.239.237.1"},
    {"ipv4.json", "200.57.141.161",
     "https://rdap.lacnic.net/rdap/ip/200.57.141.161"},
    //  The 2015 copy lists the North American URLs without a trailing "/".
    {"ipv4-2015-08-11-openrdap.json", "74.125.225.229",
     "https://rdap.arin.net/registry/ip/74.125.225.229"},
    {"ipv4-2015-08-11-openrdap.json", "127.0.0.1", ""},
  };
  for (const auto & c : cases) {
    // Each case loads its own file before querying, so the query sees that file's table.
    ASSERT_TRUE(Vek::RDAP::Bootstrap::Load(
      std::string("file://") + VEK_REALDATA_DIR + "/bootstrap/" + c.file))
      << c.file;
    EXPECT_EQ(c.uri,
              Vek::RDAP::IPv4Query(Vek::Ipv4Address(std::string(c.addr))).Uri())
      << c.file << " " << c.addr;
  }
}

TEST(RDAPQuery, QueriesWithoutUriGiveANullReply)
{
  TempBootstrap tb;
  ASSERT_TRUE(
    tb.Load(R"({"services":[[["192.0.2.0/24"], ["http://127.0.0.1:9/"]]]})"));
  Vek::RDAP::IPv4Query uncovered(Vek::Ipv4Address(std::string("8.8.8.8")));
  EXPECT_EQ("", uncovered.Uri());
  EXPECT_TRUE(uncovered.Execute().isNull());
}

namespace {

  //  A query of a kind that has no URI.
  struct UnaskedQuery
  {
    const char *     name;
    Vek::RDAP::Query query;
  };

  // Lets googletest print a parameter by its name in failure messages.
  void PrintTo(const UnaskedQuery & c, std::ostream * os)
  {
    *os << c.name;
  }

  const UnaskedQuery k_unaskedQueries[] = {
    {"AutonomousSystem", Vek::RDAP::ASQuery(64496)},
    {"Domain", Vek::RDAP::DomainQuery("example.net")},
    {"Plain", Vek::RDAP::Query()},
  };

  class RDAPQueryWithoutUri : public testing::TestWithParam<UnaskedQuery>
  {};

}  // namespace

TEST_P(RDAPQueryWithoutUri, GivesANullReply)
{
  const Vek::RDAP::Query & q = GetParam().query;
  EXPECT_EQ("", q.Uri());
  EXPECT_TRUE(q.Execute().isNull());
}

// The generator names each instance after its case, so the names must stay valid test identifiers
// (letters and digits).
INSTANTIATE_TEST_SUITE_P(Kinds, RDAPQueryWithoutUri,
                         testing::ValuesIn(k_unaskedQueries),
                         [](const testing::TestParamInfo<UnaskedQuery> & info) {
                           return std::string(info.param.name);
                         });

TEST(RDAPQuery, UnparsableUriRaisesTheSyntaxException)
{
  // Sets the protected URI directly; port 99999 is above the largest TCP port, 65535, so the URI
  // cannot be parsed.
  struct BadQuery : Vek::RDAP::Query
  {
    BadQuery() { _uristr = "http://h:99999/ip/1.2.3.4"; }
  };
  EXPECT_THROW(BadQuery().Execute(), Poco::SyntaxException);
}
