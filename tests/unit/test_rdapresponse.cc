//===========================================================================
// test_rdapresponse.cc
//===========================================================================
//  Reading IPv4 RDAP replies: address range, prefixes, country, last change;
//  and the library's internal pieces that work on parsed replies: the
//  zero-stripping of the address ends shared by the one-shot queries and
//  the pooled sessions, and the vCard country walk of the pooled sessions.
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
#include "VekRDAPReplyCleanup.h"
#include "VekRDAPVcardCountry.h"

using Vek::RDAP::ReplyCleanup;
using Vek::RDAP::VcardCountry;

namespace {

  Json::Value ParseJson(const std::string & text)
  {
    Json::Value  jv;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(text, jv)) << text;
    return jv;
  }

  Vek::RDAP::IPv4Response Reply(const std::string & text)
  {
    return Vek::RDAP::IPv4Response(ParseJson(text));
  }

  Json::Value RealJson(const std::string & name)
  {
    std::ifstream is(std::string(VEK_REALDATA_DIR) + "/rdap/" + name);
    EXPECT_TRUE(is.good()) << name;
    std::stringstream ss;
    ss << is.rdbuf();
    return ParseJson(ss.str());
  }

  Vek::RDAP::IPv4Response RealReply(const std::string & name)
  {
    return Vek::RDAP::IPv4Response(RealJson(name));
  }

  std::vector<std::string> Texts(const std::vector<Vek::Ipv4Prefix> & v)
  {
    std::vector<std::string> rc;
    for (const auto & p : v) {
      rc.push_back(p.ToString());
    }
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

  std::string Compact(const Json::Value & jv)
  {
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    return Json::writeString(b, jv);
  }

  //  A vCard with one "adr" property whose label is @c label.
  Json::Value Card(const std::string & label)
  {
    Json::Value params(Json::objectValue);
    params["label"] = label;
    Json::Value adr(Json::arrayValue);
    adr.append("adr");
    adr.append(params);
    adr.append("text");
    adr.append("");
    Json::Value props(Json::arrayValue);
    props.append(adr);
    Json::Value card(Json::arrayValue);
    card.append("vcard");
    card.append(props);
    return card;
  }

  Json::Value Entity(const std::string & label)
  {
    Json::Value e(Json::objectValue);
    e["vcardArray"] = Card(label);
    return e;
  }

  //  The last label line of each card, in the order the walk found them.
  std::vector<std::string> CardCountries(const Json::Value & jv)
  {
    std::vector<Json::Value> cards;
    VcardCountry::FindVcardArrays(jv, cards);
    std::vector<std::string> rc;
    for (const Json::Value & c : cards) {
      const std::string label = c[1][0][1]["label"].asString();
      rc.push_back(label.substr(label.rfind('\n') + 1));
    }
    return rc;
  }

  //  Reference walk: every "vcardArray" array member anywhere in the tree.
  size_t ReferenceCardCount(const Json::Value & jv)
  {
    size_t n = 0;
    if (jv.isObject()) {
      for (auto it = jv.begin(); it != jv.end(); ++it) {
        if (it.name() == "vcardArray") {
          n += it->isArray() ? 1 : 0;
        }
        else {
          n += ReferenceCardCount(*it);
        }
      }
    }
    else if (jv.isArray()) {
      for (const Json::Value & e : jv) {
        n += ReferenceCardCount(e);
      }
    }
    return n;
  }

}  // namespace

TEST(RDAPResponse, AddressRangeAndPrefixes)
{
  struct Case
  {
    const char *             json;
    const char *             range;
    std::vector<std::string> prefixes;
  };
  const Case cases[] = {
    {R"({"startAddress":"192.0.2.0","endAddress":"192.0.2.255"})",
     "192.0.2.0-192.0.2.255",
     {"192.0.2.0/24"}},
    {R"({"startAddress":"192.0.2.0","endAddress":"192.0.3.127"})",
     "192.0.2.0-192.0.3.127",
     {"192.0.2.0/24", "192.0.3.0/25"}},
    {R"({"startAddress":"192.0.2.0"})", "0.0.0.0-0.0.0.0", {}},
    {R"({"startAddress":"192.0.2.0","endAddress":""})", "0.0.0.0-0.0.0.0", {}},
    {R"({"endAddress":"192.0.2.255"})", "0.0.0.0-0.0.0.0", {}},
    {R"({"startAddress":5,"endAddress":"192.0.2.255"})", "0.0.0.0-0.0.0.0", {}},
    {R"({"startAddress":"192.0.2.0","endAddress":null})",
     "0.0.0.0-0.0.0.0",
     {}},
    {R"({"startAddress":"0.0.0.0","endAddress":"0.255.255.255"})",
     "0.0.0.0-0.255.255.255",
     {}},
    //  Short forms stand for a whole block.
    {R"({"startAddress":"10","endAddress":"10"})",
     "10.0.0.0-10.255.255.255",
     {"10.0.0.0/8"}},
    {R"({"startAddress":"10.1","endAddress":"10.1"})",
     "10.1.0.0-10.1.255.255",
     {"10.1.0.0/16"}},
    //  The old RIPE form with a "/32" suffix.
    {R"({"startAddress":"62.239.237.0/32","endAddress":"62.239.237.255/32"})",
     "62.239.237.0-62.239.237.255",
     {"62.239.237.0/24"}},
    //  The ends in either order.
    {R"({"startAddress":"192.0.2.255","endAddress":"192.0.2.0"})",
     "192.0.2.255-192.0.2.0",
     {"192.0.2.0/24"}},
    //  The literal all-ones address is a real address.
    {R"({"startAddress":"255.255.255.0","endAddress":"255.255.255.255"})",
     "255.255.255.0-255.255.255.255",
     {"255.255.255.0/24"}},
    //  Ends that are not addresses must not stretch the range to the end
    //  of the address space.
    {R"({"startAddress":"10.0.0.0","endAddress":"10.0.0.256"})",
     "0.0.0.0-0.0.0.0",
     {}},
    {R"({"startAddress":"10.0.0.0","endAddress":"ten"})",
     "0.0.0.0-0.0.0.0",
     {}},
    {R"({"startAddress":"10.0.0.0","endAddress":"10.0.0.1/33"})",
     "0.0.0.0-0.0.0.0",
     {}},
    {R"({"startAddress":"10.0.0.0","endAddress":"1.2.3.4.5"})",
     "0.0.0.0-0.0.0.0",
     {}},
    {R"({"startAddress":"10.0.0.0","endAddress":"1/2/3"})",
     "0.0.0.0-0.0.0.0",
     {}},
    {R"({"startAddress":"10..0.0","endAddress":"10.255.255.255"})",
     "0.0.0.0-0.0.0.0",
     {}},
    {R"({"startAddress":"abc/8","endAddress":"10.255.255.255"})",
     "0.0.0.0-0.0.0.0",
     {}},
    {R"({"startAddress":"10.0.0.0","endAddress":"/"})", "0.0.0.0-0.0.0.0", {}},
    //  Ends that the prefix parser reads only in part: a length that is no
    //  number would stand for /0, a blank hides what follows it.
    {R"({"startAddress":"10.0.0.0/x","endAddress":"10.0.0.255"})",
     "0.0.0.0-0.0.0.0",
     {}},
    {R"({"startAddress":"10.0.0.0","endAddress":"10.0.0.255/32x"})",
     "0.0.0.0-0.0.0.0",
     {}},
    {R"({"startAddress":"10.0.0.0 x","endAddress":"10.0.0.255"})",
     "0.0.0.0-0.0.0.0",
     {}},
    {R"({"startAddress":"bogus/0","endAddress":"10.0.0.255"})",
     "0.0.0.0-0.0.0.0",
     {}},
    //  Not an object at all.
    {R"([1,2])", "0.0.0.0-0.0.0.0", {}},
    {R"("192.0.2.0")", "0.0.0.0-0.0.0.0", {}},
    {R"(null)", "0.0.0.0-0.0.0.0", {}},
  };
  for (const auto & c : cases) {
    Vek::RDAP::IPv4Response r = Reply(c.json);
    Json::Value             before = r;
    EXPECT_EQ(c.range, RangeText(r.AddressRange())) << c.json;
    EXPECT_EQ(c.prefixes, Texts(r.Prefixes())) << c.json;
    EXPECT_EQ(before, (const Json::Value &)r)
      << "reader changed the reply: " << c.json;
  }
}

TEST(RDAPResponse, PrefixesCoverExactlyTheRange)
{
  //  Against a brute-force reference: every address of the range is in
  //  exactly one prefix, none outside; prefixes ascending.
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) {
    uint32_t    lo = (rng() & 0x00FFFFFFu) | 0x0A000000u;
    uint32_t    hi = lo + (rng() % 3000);
    Json::Value jv;
    jv["startAddress"] = (std::string)Vek::Ipv4Address(htonl(lo));
    jv["endAddress"] = (std::string)Vek::Ipv4Address(htonl(hi));
    std::vector<Vek::Ipv4Prefix> ps = Vek::RDAP::IPv4Response(jv).Prefixes();
    ASSERT_FALSE(ps.empty());
    uint32_t next = lo;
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
    const char * json;
    const char * country;
  };
  const Case cases[] = {
    {R"({"country":"nl"})", "NL"},
    {R"({"country":"Nl"})", "NL"},
    {R"({"country":"CH"})", "CH"},
    {R"({"country":"n1"})", "N1"},
    {R"({"country":"NLD"})", ""},
    {R"({"country":"N"})", ""},
    {R"({"country":""})", ""},
    {R"({"country":12})", ""},
    {R"({"country":null})", ""},
    {R"({"country":["NL"]})", ""},
    {R"({})", ""},
    {R"(["NL"])", ""},
    //  Two bytes that are not ASCII letters pass through unchanged.
    {"{\"country\":\"\xC3\xA9\"}", "\xC3\xA9"},
  };
  for (const auto & c : cases) {
    EXPECT_EQ(c.country, Reply(c.json).Country()) << c.json;
  }

  //  Every pair of bytes: letters a-z upper-cased, everything else kept.
  for (int b = 1; b < 256; ++b) {
    std::string s(2, (char)b);
    Json::Value jv;
    jv["country"] = s;
    char want = (b >= 'a' && b <= 'z') ? (char)(b - 'a' + 'A') : (char)b;
    EXPECT_EQ(std::string(2, want), Vek::RDAP::IPv4Response(jv).Country()) << b;
  }
}

TEST(RDAPResponse, LastChanged)
{
  struct Case
  {
    const char * json;
    uint64_t     secs;
  };
  const Case cases[] = {
    {R"({"events":[
          {"eventAction":"last changed","eventDate":"2019-03-05T14:21:28Z"},
          {"eventAction":"last changed","eventDate":"2020-06-01T00:00:00Z"},
          {"eventAction":"registration","eventDate":"2021-01-01T12:00:00Z"},
          {"eventAction":"Last Changed","eventDate":"2022-01-01T00:00:00Z"}]})",
     1590969600},
    {R"({"events":[
          {"eventAction":"last changed","eventDate":"2020-06-01T00:00:00Z"},
          {"eventAction":"last changed","eventDate":"2019-03-05T14:21:28Z"}]})",
     1590969600},
    //  Offsets are applied: 23:00 at -02:00 is later than midnight UTC.
    {R"({"events":[
          {"eventAction":"last changed","eventDate":"2020-06-01T00:00:00Z"},
          {"eventAction":"last changed","eventDate":"2020-05-31T23:00:00-02:00"}]})",
     1590973200},
    {R"({"events":[{"eventAction":"last changed","eventDate":"2020-06-01T00:00:00-04:00"}]})",
     1590984000},
    //  A date that does not parse is skipped.
    {R"({"events":[
          {"eventAction":"last changed","eventDate":"2019-03-05T14:21:28Z"},
          {"eventAction":"last changed","eventDate":"2021-01-01"},
          {"eventAction":"last changed","eventDate":"yesterday"}]})",
     1551795688},
    {R"({})", 0},
    {R"({"events":[]})", 0},
    {R"({"events":{"eventAction":"last changed","eventDate":"2019-03-05T14:21:28Z"}})",
     0},
    {R"({"events":[{"eventAction":"last changed"}]})", 0},
    //  Mistyped events are ignored without harm.
    {R"({"events":[5, null, "x", [], {"eventAction":[],"eventDate":{}},
          {"eventAction":"last changed","eventDate":5},
          {"eventAction":"last changed","eventDate":"2019-03-05T14:21:28Z"}]})",
     1551795688},
    {R"([{"eventAction":"last changed","eventDate":"2019-03-05T14:21:28Z"}])",
     0},
  };
  for (const auto & c : cases) {
    EXPECT_EQ(c.secs, Secs(Reply(c.json).LastChanged())) << c.json;
  }
}

TEST(RDAPResponse, RealRepliesOfTheFiveRegistries)
{
  struct Case
  {
    const char *             file;
    const char *             range;
    std::vector<std::string> prefixes;
    const char *             country;
    uint64_t                 lastChanged;
  };
  const Case cases[] = {
    {"afrinic-196.11.240.215-ipwhois.json",
     "196.11.239.0-196.11.246.255",
     {"196.11.239.0/24", "196.11.240.0/22", "196.11.244.0/23",
      "196.11.246.0/24"},
     "ZA",
     0},
    {"apnic-1.1.1.1-whoisit-raw.json",
     "1.1.1.0-1.1.1.255",
     {"1.1.1.0/24"},
     "AU",
     1682549878},
    {"apnic-210.107.73.73-ipwhois.json",
     "210.107.0.0-210.107.127.255",
     {"210.107.0.0/17"},
     "KR",
     1440552335},
    {"arin-13.72.183.192-whoisit.json",
     "13.64.0.0-13.107.255.255",
     {"13.64.0.0/11", "13.96.0.0/13", "13.104.0.0/14"},
     "",
     1639531733},
    {"arin-192.198.0.0-icann-rdap.json",
     "192.198.0.0-192.198.3.255",
     {"192.198.0.0/22"},
     "",
     1363698843},
    {"arin-206.41.110.0-20c.json",
     "206.41.110.0-206.41.110.255",
     {"206.41.110.0/24"},
     "",
     1639531725},
    {"lacnic-200.57.141.161-ipwhois.json",
     "200.57.141.161-200.57.141.161",
     {"200.57.141.161/32"},
     "MX",
     1405525425},
    {"ripe-130.59.0.0-whoisit.json",
     "130.59.0.0-130.59.255.255",
     {"130.59.0.0/16"},
     "CH",
     1634627562},
    {"ripe-62.239.237.1-ipwhois-old.json",
     "62.239.237.0-62.239.237.255",
     {"62.239.237.0/24"},
     "GB",
     1218732870},
    {"error-apnic-404-20c.json", "0.0.0.0-0.0.0.0", {}, "", 0},
    {"error-ripe-400-20c.json", "0.0.0.0-0.0.0.0", {}, "", 0},
    {"error-ripe-404-20c.json", "0.0.0.0-0.0.0.0", {}, "", 0},
    {"error-ripe-501-icann-rdap.json", "0.0.0.0-0.0.0.0", {}, "", 0},
  };
  for (const auto & c : cases) {
    Vek::RDAP::IPv4Response r = RealReply(c.file);
    EXPECT_EQ(c.range, RangeText(r.AddressRange())) << c.file;
    EXPECT_EQ(c.prefixes, Texts(r.Prefixes())) << c.file;
    EXPECT_EQ(c.country, r.Country()) << c.file;
    EXPECT_EQ(c.lastChanged, Secs(r.LastChanged())) << c.file;
    //  Where the registry lists its own CIDR blocks, they agree.
    const Json::Value & cidrs = r["cidr0_cidrs"];
    if (cidrs.isArray()) {
      std::vector<std::string> listed;
      for (const auto & c0 : cidrs) {
        listed.push_back(c0["v4prefix"].asString() + "/" +
                         std::to_string(c0["length"].asInt()));
      }
      EXPECT_EQ(listed, Texts(r.Prefixes())) << c.file;
    }
  }
}

TEST(RDAPResponse, LeadingZerosAreReadOnlyAfterStripping)
{
  //  The readers do not strip; the query paths do before returning.
  Vek::RDAP::IPv4Response r =
    RealReply("arin-74.125.225.229-ipwhois-leading-zeros.json");
  EXPECT_EQ("074.125.000.000", r["startAddress"].asString());
  Vek::RDAP::Query::FixIpv4Stupidity(r["startAddress"]);
  Vek::RDAP::Query::FixIpv4Stupidity(r["endAddress"]);
  EXPECT_EQ("74.125.0.0-74.125.255.255", RangeText(r.AddressRange()));
  EXPECT_EQ(std::vector<std::string>({"74.125.0.0/16"}), Texts(r.Prefixes()));
  EXPECT_EQ("", r.Country());
  EXPECT_EQ(1330094674u, Secs(r.LastChanged()));
}

//---------------------------------------------------------------------------
//  Zero-stripping of the address ends
//---------------------------------------------------------------------------

TEST(ReplyCleanup, StripsTheAddressEndsOfObjectRepliesOnly)
{
  struct
  {
    const char * reply;
    const char * after;
  } cases[] = {
    {R"({"startAddress":"010.000.000.000","endAddress":"010.255.255.255"})",
     R"({"endAddress":"10.255.255.255","startAddress":"10.0.0.0"})"},
    //  Missing ends appear as null; ends that are no string stay.
    {R"({"startAddress":"192.000.002.000"})",
     R"({"endAddress":null,"startAddress":"192.0.2.0"})"},
    {R"({})", R"({"endAddress":null,"startAddress":null})"},
    {R"({"startAddress":5,"endAddress":[1]})",
     R"({"endAddress":[1],"startAddress":5})"},
    {R"({"startAddress":"","endAddress":"0"})",
     R"({"endAddress":"0","startAddress":""})"},
    //  Other members are untouched, also when they carry zeros.
    {R"({"handle":"NET-074-125","startAddress":"1.02.003.0004"})",
     R"({"endAddress":null,"handle":"NET-074-125","startAddress":"1.2.3.4"})"},
    //  Replies that are no object refuse member access and stay as read.
    {R"([1,2])", R"([1,2])"},
    {R"("010.0.0.0")", R"("010.0.0.0")"},
    {R"(7)", R"(7)"},
    {R"(null)", R"(null)"},
  };
  for (const auto & c : cases) {
    Json::Value jv = ParseJson(c.reply);
    ReplyCleanup::StripAddressZeros(jv);
    EXPECT_EQ(c.after, Compact(jv)) << c.reply;
  }
}

TEST(ReplyCleanup, RealReplyWithLeadingZeros)
{
  Json::Value jv = RealJson("arin-74.125.225.229-ipwhois-leading-zeros.json");
  ASSERT_EQ("074.125.000.000", jv["startAddress"].asString());
  const Json::Value links = jv["links"];
  ReplyCleanup::StripAddressZeros(jv);
  EXPECT_EQ("74.125.0.0", jv["startAddress"].asString());
  EXPECT_EQ("74.125.255.255", jv["endAddress"].asString());
  EXPECT_EQ(links, jv["links"]);
}

//---------------------------------------------------------------------------
//  vCard country walk
//---------------------------------------------------------------------------

TEST(VcardCountry, CountryFromTheLastLabelLine)
{
  struct
  {
    std::vector<std::string> labels;
    const char *             country;
  } cases[] = {
    {{"1 Main St\nOttawa\nON\nK1A 0A1\nCANADA"}, "CA"},
    //  Any non-US country wins over "US", whatever the order.
    {{"x\nUNITED STATES", "y\nJAMAICA"}, "JM"},
    {{"y\nJAMAICA", "x\nUNITED STATES"}, "JM"},
    //  Among several non-US countries the first in walk order wins.
    {{"a\nBERMUDA", "b\nCANADA"}, "BM"},
    {{"a\nST. HELENA"}, "SH"},
    {{"a\nHEARD AND MC DONALD ISLANDS"}, "HM"},
    {{"a\nVIRGIN ISLANDS (U.S.)"}, "VI"},
    //  Exact match only: case, missing newline, trailing newline, blanks.
    {{"a\nCanada"}, "US"},
    {{"CANADA"}, "US"},
    {{"a\nCANADA\n"}, "US"},
    {{"a\nCANADA "}, "US"},
    {{"a\nHEARD AND MCDONALD ISLANDS"}, "US"},
    {{"a\nUNITED STATES"}, "US"},
    {{}, "US"},
  };
  for (const auto & c : cases) {
    Json::Value reply(Json::objectValue);
    for (const std::string & label : c.labels) {
      reply["entities"].append(Entity(label));
    }
    EXPECT_EQ(c.country, VcardCountry::FindCountryInVcard(reply))
      << Compact(reply);
  }
}

//  An entity's own card comes before the cards nested in it; members are
//  walked in ascending byte order of their names, arrays in index order.
TEST(VcardCountry, WalkOrder)
{
  Json::Value reply = Entity("x\nTOP");
  Json::Value outer = Entity("x\nOUTER");
  outer["entities"].append(Entity("x\nINNER"));
  reply["entities"].append(outer);
  reply["entities"].append(Entity("x\nSECOND"));
  reply["b"] = Entity("x\nMEMBER B");
  reply["a"] = Entity("x\nMEMBER A");
  EXPECT_EQ((std::vector<std::string>{"TOP", "MEMBER A", "MEMBER B", "OUTER",
                                      "INNER", "SECOND"}),
            CardCountries(reply));
}

//  A member name with a NUL byte in it is a name like any other: walked
//  once, in its place, and neither lost nor mistaken for the name before
//  the NUL.
TEST(VcardCountry, MemberNamesWithNulBytesAreWalkedOnce)
{
  const std::string nulName("a\0b", 3);
  const std::string nulCard("vcardArray\0x", 12);

  Json::Value alone(Json::objectValue);
  alone[nulName] = Entity("x\nJAMAICA");
  EXPECT_EQ(std::vector<std::string>{"JAMAICA"}, CardCountries(alone));
  EXPECT_EQ("JM", VcardCountry::FindCountryInVcard(alone));

  Json::Value beside(Json::objectValue);
  beside["a"] = Entity("x\nCANADA");
  beside[nulName] = Entity("x\nJAMAICA");
  EXPECT_EQ((std::vector<std::string>{"CANADA", "JAMAICA"}),
            CardCountries(beside));

  //  A name that only starts with "vcardArray" is walked, not taken as a
  //  card; the card under it is found.
  Json::Value lookalike(Json::objectValue);
  lookalike[nulCard] = Entity("x\nBERMUDA");
  EXPECT_EQ(std::vector<std::string>{"BERMUDA"}, CardCountries(lookalike));

  //  The same from parsed text.
  Json::Value parsed = ParseJson(
    "{\"a\\u0000b\":{\"vcardArray\":[\"vcard\",[[\"adr\",{\"label\":\"x\\nJAMAICA\"},\"text\",\"\"]]]}}");
  EXPECT_EQ("JM", VcardCountry::FindCountryInVcard(parsed));
}

//  Malformed cards are passed over, and a "vcardArray" that is no array is
//  not a card but is not walked either.
TEST(VcardCountry, MalformedCardsArePassedOver)
{
  const char * replies[] = {
    R"({"vcardArray":{"x":["vcard",[["adr",{"label":"x\nCANADA"},"text",""]]]}})",
    R"({"vcardArray":["vcard",5,[5,["adr",5,{"label":5},{"label":"CANADA"}]]]})",
    R"({"vcardArray":["vcard",[["adr",{"label":["x\nCANADA"]},"text",""]]]})",
    R"([1,"x\nCANADA",null,{"label":"x\nCANADA"}])",
    R"("x\nCANADA")",
    R"(null)",
  };
  for (const char * text : replies) {
    EXPECT_EQ("US", VcardCountry::FindCountryInVcard(ParseJson(text))) << text;
  }
}

//  Real replies of the North American registry: the walk finds every card
//  that a plain reference walk finds, and all of them name the US.  With
//  the nested card's country changed, that country is the answer.
TEST(VcardCountry, RealReplies)
{
  for (const char * name :
       {"arin-74.125.225.229-ipwhois-leading-zeros.json",
        "arin-192.198.0.0-icann-rdap.json", "arin-206.41.110.0-20c.json",
        "arin-13.72.183.192-whoisit.json"}) {
    SCOPED_TRACE(name);
    Json::Value              jv = RealJson(name);
    std::vector<Json::Value> cards;
    VcardCountry::FindVcardArrays(jv, cards);
    EXPECT_EQ(ReferenceCardCount(jv), cards.size());
    EXPECT_GE(cards.size(), 2u);
    EXPECT_EQ("US", VcardCountry::FindCountryInVcard(jv));
  }
  Json::Value jv = RealJson("arin-74.125.225.229-ipwhois-leading-zeros.json");
  std::ostringstream os;
  os << jv;
  std::string text = os.str();
  size_t      last = text.rfind("UNITED STATES");
  ASSERT_NE(std::string::npos, last);
  text.replace(last, 13, "CANADA");
  EXPECT_EQ("CA", VcardCountry::FindCountryInVcard(ParseJson(text)));
}
