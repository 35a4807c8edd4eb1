//  Reading IPv4 RDAP replies: address range, prefixes, country, last change.
#include <arpa/inet.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "VekIpv4Address.h"
#include "VekIpv4Prefix.h"
#include "VekRDAPQuery.h"
#include "VekRDAPResponse.h"

namespace {

  Json::Value ParseJson(const std::string & text)
  {
    Json::Value  jv;
    Json::Reader  reader;
    EXPECT_TRUE(reader.parse(text, jv)) << text;
    return jv;
  }

  Vek::RDAP::IPv4Response Reply(const std::string & text)
  {
    return Vek::RDAP::IPv4Response(ParseJson(text));
  }

  Vek::RDAP::IPv4Response RealReply(const std::string & name)
  {
    std::ifstream  is(std::string(VEK_REALDATA_DIR) + "/rdap/" + name);
    EXPECT_TRUE(is.good()) << name;
    std::stringstream  ss;
    ss << is.rdbuf();
    return Reply(ss.str());
  }

  std::vector<std::string> Texts(const std::vector<Vek::Ipv4Prefix> & v)
  {
    std::vector<std::string>  rc;
    for (const auto & p : v)
      rc.push_back(p.ToString());
    return rc;
  }

  std::string RangeText(const std::pair<Vek::Ipv4Address, Vek::Ipv4Address> & r)
  {
    return (std::string)r.first + "-" + (std::string)r.second;
  }

  uint64_t Secs(const Vek::DateTime & dt)
  {
    return dt.GetTimeValue64().Secs();
  }

}  // namespace

TEST(RDAPResponse, AddressRangeAndPrefixes)
{
  struct Case
  {
    const char                *json;
    const char                *range;
    std::vector<std::string>   prefixes;
  };
  const Case  cases[] = {
    { R"({"startAddress":"192.0.2.0","endAddress":"192.0.2.255"})",
      "192.0.2.0-192.0.2.255", { "192.0.2.0/24" } },
    { R"({"startAddress":"192.0.2.0","endAddress":"192.0.3.127"})",
      "192.0.2.0-192.0.3.127", { "192.0.2.0/24", "192.0.3.0/25" } },
    { R"({"startAddress":"192.0.2.0"})", "0.0.0.0-0.0.0.0", {} },
    { R"({"startAddress":"192.0.2.0","endAddress":""})", "0.0.0.0-0.0.0.0", {} },
    { R"({"endAddress":"192.0.2.255"})", "0.0.0.0-0.0.0.0", {} },
    { R"({"startAddress":5,"endAddress":"192.0.2.255"})", "0.0.0.0-0.0.0.0", {} },
    { R"({"startAddress":"192.0.2.0","endAddress":null})", "0.0.0.0-0.0.0.0", {} },
    { R"({"startAddress":"0.0.0.0","endAddress":"0.255.255.255"})",
      "0.0.0.0-0.255.255.255", {} },
    //  Short forms stand for a whole block.
    { R"({"startAddress":"10","endAddress":"10"})",
      "10.0.0.0-10.255.255.255", { "10.0.0.0/8" } },
    { R"({"startAddress":"10.1","endAddress":"10.1"})",
      "10.1.0.0-10.1.255.255", { "10.1.0.0/16" } },
    //  The old RIPE form with a "/32" suffix.
    { R"({"startAddress":"62.239.237.0/32","endAddress":"62.239.237.255/32"})",
      "62.239.237.0-62.239.237.255", { "62.239.237.0/24" } },
    //  The ends in either order.
    { R"({"startAddress":"192.0.2.255","endAddress":"192.0.2.0"})",
      "192.0.2.255-192.0.2.0", { "192.0.2.0/24" } },
    //  The literal all-ones address is a real address.
    { R"({"startAddress":"255.255.255.0","endAddress":"255.255.255.255"})",
      "255.255.255.0-255.255.255.255", { "255.255.255.0/24" } },
    //  Ends that are not addresses must not stretch the range to the end
    //  of the address space.
    { R"({"startAddress":"10.0.0.0","endAddress":"10.0.0.256"})", "0.0.0.0-0.0.0.0", {} },
    { R"({"startAddress":"10.0.0.0","endAddress":"ten"})", "0.0.0.0-0.0.0.0", {} },
    { R"({"startAddress":"10.0.0.0","endAddress":"10.0.0.1/33"})", "0.0.0.0-0.0.0.0", {} },
    { R"({"startAddress":"10.0.0.0","endAddress":"1.2.3.4.5"})", "0.0.0.0-0.0.0.0", {} },
    { R"({"startAddress":"10.0.0.0","endAddress":"1/2/3"})", "0.0.0.0-0.0.0.0", {} },
    { R"({"startAddress":"10..0.0","endAddress":"10.255.255.255"})", "0.0.0.0-0.0.0.0", {} },
    { R"({"startAddress":"abc/8","endAddress":"10.255.255.255"})", "0.0.0.0-0.0.0.0", {} },
    { R"({"startAddress":"10.0.0.0","endAddress":"/"})", "0.0.0.0-0.0.0.0", {} },
    //  Not an object at all.
    { R"([1,2])", "0.0.0.0-0.0.0.0", {} },
    { R"("192.0.2.0")", "0.0.0.0-0.0.0.0", {} },
    { R"(null)", "0.0.0.0-0.0.0.0", {} },
  };
  for (const auto & c : cases) {
    Vek::RDAP::IPv4Response  r = Reply(c.json);
    Json::Value  before = r;
    EXPECT_EQ(c.range, RangeText(r.AddressRange())) << c.json;
    EXPECT_EQ(c.prefixes, Texts(r.Prefixes())) << c.json;
    EXPECT_EQ(before, (const Json::Value &)r) << "reader changed the reply: " << c.json;
  }
}

TEST(RDAPResponse, PrefixesCoverExactlyTheRange)
{
  //  Against a brute-force reference: every address of the range is in
  //  exactly one prefix, none outside; prefixes ascending.
  std::mt19937  rng(7);
  for (int i = 0; i < 300; ++i) {
    uint32_t  lo = (rng() & 0x00FFFFFFu) | 0x0A000000u;
    uint32_t  hi = lo + (rng() % 3000);
    Json::Value  jv;
    jv["startAddress"] = (std::string)Vek::Ipv4Address(htonl(lo));
    jv["endAddress"] = (std::string)Vek::Ipv4Address(htonl(hi));
    std::vector<Vek::Ipv4Prefix>  ps = Vek::RDAP::IPv4Response(jv).Prefixes();
    ASSERT_FALSE(ps.empty());
    uint32_t  next = lo;
    for (const auto & p : ps) {
      ASSERT_EQ(next, ntohl(p.FirstAddress().Raw())) << jv.toStyledString();
      next = ntohl(p.LastAddress().Raw()) + 1;
    }
    ASSERT_EQ(hi + 1, next) << jv.toStyledString();
  }
}

TEST(RDAPResponse, Country)
{
  struct Case
  {
    const char  *json;
    const char  *country;
  };
  const Case  cases[] = {
    { R"({"country":"nl"})", "NL" },
    { R"({"country":"Nl"})", "NL" },
    { R"({"country":"CH"})", "CH" },
    { R"({"country":"n1"})", "N1" },
    { R"({"country":"NLD"})", "" },
    { R"({"country":"N"})", "" },
    { R"({"country":""})", "" },
    { R"({"country":12})", "" },
    { R"({"country":null})", "" },
    { R"({"country":["NL"]})", "" },
    { R"({})", "" },
    { R"(["NL"])", "" },
    //  Two bytes that are not ASCII letters pass through unchanged.
    { "{\"country\":\"\xC3\xA9\"}", "\xC3\xA9" },
  };
  for (const auto & c : cases)
    EXPECT_EQ(c.country, Reply(c.json).Country()) << c.json;

  //  Every pair of bytes: letters a-z upper-cased, everything else kept.
  for (int b = 1; b < 256; ++b) {
    std::string  s(2, (char)b);
    Json::Value  jv;
    jv["country"] = s;
    char  want = (b >= 'a' && b <= 'z') ? (char)(b - 'a' + 'A') : (char)b;
    EXPECT_EQ(std::string(2, want), Vek::RDAP::IPv4Response(jv).Country()) << b;
  }
}

TEST(RDAPResponse, LastChanged)
{
  struct Case
  {
    const char  *json;
    uint64_t     secs;
  };
  const Case  cases[] = {
    { R"({"events":[
          {"eventAction":"last changed","eventDate":"2019-03-05T14:21:28Z"},
          {"eventAction":"last changed","eventDate":"2020-06-01T00:00:00Z"},
          {"eventAction":"registration","eventDate":"2021-01-01T12:00:00Z"},
          {"eventAction":"Last Changed","eventDate":"2022-01-01T00:00:00Z"}]})",
      1590969600 },
    { R"({"events":[
          {"eventAction":"last changed","eventDate":"2020-06-01T00:00:00Z"},
          {"eventAction":"last changed","eventDate":"2019-03-05T14:21:28Z"}]})",
      1590969600 },
    //  Offsets are applied: 23:00 at -02:00 is later than midnight UTC.
    { R"({"events":[
          {"eventAction":"last changed","eventDate":"2020-06-01T00:00:00Z"},
          {"eventAction":"last changed","eventDate":"2020-05-31T23:00:00-02:00"}]})",
      1590973200 },
    { R"({"events":[{"eventAction":"last changed","eventDate":"2020-06-01T00:00:00-04:00"}]})",
      1590984000 },
    //  A date that does not parse is skipped.
    { R"({"events":[
          {"eventAction":"last changed","eventDate":"2019-03-05T14:21:28Z"},
          {"eventAction":"last changed","eventDate":"2021-01-01"},
          {"eventAction":"last changed","eventDate":"yesterday"}]})",
      1551795688 },
    { R"({})", 0 },
    { R"({"events":[]})", 0 },
    { R"({"events":{"eventAction":"last changed","eventDate":"2019-03-05T14:21:28Z"}})", 0 },
    { R"({"events":[{"eventAction":"last changed"}]})", 0 },
    //  Mistyped events are ignored without harm.
    { R"({"events":[5, null, "x", [], {"eventAction":[],"eventDate":{}},
          {"eventAction":"last changed","eventDate":5},
          {"eventAction":"last changed","eventDate":"2019-03-05T14:21:28Z"}]})",
      1551795688 },
    { R"([{"eventAction":"last changed","eventDate":"2019-03-05T14:21:28Z"}])", 0 },
  };
  for (const auto & c : cases)
    EXPECT_EQ(c.secs, Secs(Reply(c.json).LastChanged())) << c.json;
}

TEST(RDAPResponse, RealRepliesOfTheFiveRegistries)
{
  struct Case
  {
    const char                *file;
    const char                *range;
    std::vector<std::string>   prefixes;
    const char                *country;
    uint64_t                   lastChanged;
  };
  const Case  cases[] = {
    { "afrinic-196.11.240.215-ipwhois.json", "196.11.239.0-196.11.246.255",
      { "196.11.239.0/24", "196.11.240.0/22", "196.11.244.0/23", "196.11.246.0/24" },
      "ZA", 0 },
    { "apnic-1.1.1.1-whoisit-raw.json", "1.1.1.0-1.1.1.255", { "1.1.1.0/24" },
      "AU", 1682549878 },
    { "apnic-210.107.73.73-ipwhois.json", "210.107.0.0-210.107.127.255",
      { "210.107.0.0/17" }, "KR", 1440552335 },
    { "arin-13.72.183.192-whoisit.json", "13.64.0.0-13.107.255.255",
      { "13.64.0.0/11", "13.96.0.0/13", "13.104.0.0/14" }, "", 1639531733 },
    { "arin-192.198.0.0-icann-rdap.json", "192.198.0.0-192.198.3.255",
      { "192.198.0.0/22" }, "", 1363698843 },
    { "arin-206.41.110.0-20c.json", "206.41.110.0-206.41.110.255",
      { "206.41.110.0/24" }, "", 1639531725 },
    { "lacnic-200.57.141.161-ipwhois.json", "200.57.141.161-200.57.141.161",
      { "200.57.141.161/32" }, "MX", 1405525425 },
    { "ripe-130.59.0.0-whoisit.json", "130.59.0.0-130.59.255.255",
      { "130.59.0.0/16" }, "CH", 1634627562 },
    { "ripe-62.239.237.1-ipwhois-old.json", "62.239.237.0-62.239.237.255",
      { "62.239.237.0/24" }, "GB", 1218732870 },
    { "error-apnic-404-20c.json", "0.0.0.0-0.0.0.0", {}, "", 0 },
    { "error-ripe-400-20c.json", "0.0.0.0-0.0.0.0", {}, "", 0 },
    { "error-ripe-404-20c.json", "0.0.0.0-0.0.0.0", {}, "", 0 },
    { "error-ripe-501-icann-rdap.json", "0.0.0.0-0.0.0.0", {}, "", 0 },
  };
  for (const auto & c : cases) {
    Vek::RDAP::IPv4Response  r = RealReply(c.file);
    EXPECT_EQ(c.range, RangeText(r.AddressRange())) << c.file;
    EXPECT_EQ(c.prefixes, Texts(r.Prefixes())) << c.file;
    EXPECT_EQ(c.country, r.Country()) << c.file;
    EXPECT_EQ(c.lastChanged, Secs(r.LastChanged())) << c.file;
    //  Where the registry lists its own CIDR blocks, they agree.
    const Json::Value  &cidrs = r["cidr0_cidrs"];
    if (cidrs.isArray()) {
      std::vector<std::string>  listed;
      for (const auto & c0 : cidrs)
        listed.push_back(c0["v4prefix"].asString() + "/" + std::to_string(c0["length"].asInt()));
      EXPECT_EQ(listed, Texts(r.Prefixes())) << c.file;
    }
  }
}

TEST(RDAPResponse, LeadingZerosAreReadOnlyAfterStripping)
{
  //  The readers do not strip; the query paths do before returning.
  Vek::RDAP::IPv4Response  r = RealReply("arin-74.125.225.229-ipwhois-leading-zeros.json");
  EXPECT_EQ("074.125.000.000", r["startAddress"].asString());
  Vek::RDAP::Query::FixIpv4Stupidity(r["startAddress"]);
  Vek::RDAP::Query::FixIpv4Stupidity(r["endAddress"]);
  EXPECT_EQ("74.125.0.0-74.125.255.255", RangeText(r.AddressRange()));
  EXPECT_EQ(std::vector<std::string>({ "74.125.0.0/16" }), Texts(r.Prefixes()));
  EXPECT_EQ("", r.Country());
  EXPECT_EQ(1330094674u, Secs(r.LastChanged()));
}
