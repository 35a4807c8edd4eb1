//===========================================================================
// test_rdapbootstrap.cc
//===========================================================================
//  The bootstrap registry loaded from files (no network).
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>
#include <Poco/Exception.h>

#include "VekIpv4Address.h"
#include "VekIpv4Prefix.h"
#include "VekRDAPBootstrap.h"
#include "VekTempDir.h"

namespace {

  using Vek::RDAP::Bootstrap;
  using Strings = std::vector<std::string>;

  // Builds an address from dotted text, so the cases below can be written as plain literals.
  Vek::Ipv4Address A(const char * text)
  {
    return Vek::Ipv4Address(std::string(text));
  }

  // Builds a file URI under the directory named by the VEK_REALDATA_DIR macro, so Load reads the
  // registry copies kept beside the tests instead of fetching them over the network.
  std::string RealFile(const char * name)
  {
    return std::string("file://") + VEK_REALDATA_DIR + "/bootstrap/" + name;
  }

  // Gives each test its own temporary directory, so registries written by one test cannot be seen
  // by another.
  class RDAPBootstrap : public ::testing::Test
  {
  protected:
    //  Writes @c text into a new file and returns its file URI.
    std::string File(const std::string & text)
    {
      // The names run b0.json, b1.json and so on from _n, so a later call never overwrites a file
      // whose URI an earlier call returned.
      std::string path = _dir / ("b" + std::to_string(_n++) + ".json");
      // The temporary stream flushes and closes at the end of this statement, so the file is
      // complete before its URI is returned and loaded.
      std::ofstream(path, std::ios::binary) << text;
      return "file://" + path;
    }

    VekTest::TempDir _dir;
    // Counts the files written so far; it only ever grows.
    int              _n = 0;
  };

  // One service with two /8 prefixes and its URLs listed https first. The tests load it as a known
  // good table before each case that must fail.
  const char * k_example =
    R"({"version":"1.0","publication":"2024-01-01T00:00:00Z","description":"t",)"
    R"("services":[[["41.0.0.0/8","102.0.0.0/8"],)"
    R"(["https://rdap.example.net/rdap/","http://rdap.example.net/rdap/"]]]})";

}  // namespace

TEST_F(RDAPBootstrap, ListsAreSortedAndMerged)
{
  ASSERT_TRUE(Bootstrap::Load(File(k_example)));
  // The registry lists https first, but RDAPServers returns the URLs sorted, so http comes first.
  const Strings both = {"http://rdap.example.net/rdap/",
                        "https://rdap.example.net/rdap/"};
  EXPECT_EQ(both, Bootstrap::RDAPServers(A("41.1.2.3")));
  EXPECT_EQ(both, Bootstrap::RDAPServers(A("102.9.9.9")));
  // MatchingPrefix reports the entry that matched, not the address's own network.
  EXPECT_EQ("41.0.0.0/8", Bootstrap::MatchingPrefix(A("41.1.2.3")).ToString());

  //  One prefix in several services collects all their URLs, duplicates
  //  kept; a service without URLs adds nothing, not even its prefixes.
  ASSERT_TRUE(Bootstrap::Load(File(R"({"services":[
      [["41.0.0.0/8"],["http://b/"]],
      [["41.0.0.0/8"],["http://a/","http://b/"]],
      [["10.0.0.0/8"],[]]]})")));
  // b comes from the first service and a and b from the second: the lists are merged, sorted, and
  // the repeated b is kept.
  EXPECT_EQ(Strings({"http://a/", "http://b/", "http://b/"}),
            Bootstrap::RDAPServers(A("41.200.0.1")));
  EXPECT_EQ(Strings(), Bootstrap::RDAPServers(A("10.0.0.1")));
  EXPECT_EQ("0.0.0.0/0", Bootstrap::MatchingPrefix(A("10.0.0.1")).ToString());
}

TEST_F(RDAPBootstrap, LongestMatchWins)
{
  ASSERT_TRUE(Bootstrap::Load(File(R"({"services":[
      [["41.0.0.0/8"],["http://short/"]],
      [["41.128.0.0/9"],["http://long/"]],
      [["0.0.0.0/0"],["http://default/"]]]})")));
  struct Case
  {
    const char * addr;
    const char * prefix;
    const char * url;
  };
  const Case cases[] = {
    {"41.200.1.1", "41.128.0.0/9", "http://long/"},
    {"41.1.1.1", "41.0.0.0/8", "http://short/"},
    {"41.127.255.255", "41.0.0.0/8", "http://short/"},
    {"41.128.0.0", "41.128.0.0/9", "http://long/"},
    {"8.8.8.8", "0.0.0.0/0", "http://default/"},
  };
  for (const auto & c : cases) {
    // Streaming c.addr into the failure message names the address that failed.
    EXPECT_EQ(c.prefix, Bootstrap::MatchingPrefix(A(c.addr)).ToString())
      << c.addr;
    EXPECT_EQ(Strings({c.url}), Bootstrap::RDAPServers(A(c.addr))) << c.addr;
  }
}

TEST_F(RDAPBootstrap, RealRegistryAgainstAReference)
{
  for (const char * name : {"ipv4.json", "ipv4-2015-08-11-openrdap.json"}) {
    ASSERT_TRUE(Bootstrap::Load(RealFile(name))) << name;
    //  Reference: the document read directly, URLs per /8, sorted.
    std::ifstream is(std::string(VEK_REALDATA_DIR) + "/bootstrap/" + name);
    Json::Value   doc;
    ASSERT_TRUE(Json::Reader().parse(is, doc));
    // ref maps the first octet of each /8 to its URLs in document order. Every prefix in these
    // files is asserted to be a /8, so one address per octet covers the whole table.
    std::map<int, Strings> ref;
    for (const auto & service : doc["services"]) {
      for (const auto & p : service[0]) {
        for (const auto & u : service[1]) {
          int first = atoi(p.asString().c_str());
          ASSERT_EQ(std::to_string(first) + ".0.0.0/8", p.asString());
          ref[first].push_back(u.asString());
        }
      }
    }
    // Without this guard, a reference that parsed to almost nothing would let the comparisons
    // below pass while checking nothing.
    ASSERT_GT(ref.size(), 200u);
    for (int a = 0; a < 256; ++a) {
      // Any host part would do, because every entry is a /8.
      std::string text = std::to_string(a) + ".17.2.3";
      // count is checked before ref[a] is used, so a missing octet is not inserted into ref.
      Strings     want = ref.count(a) ? ref[a] : Strings();
      std::sort(want.begin(), want.end());
      EXPECT_EQ(want, Bootstrap::RDAPServers(A(text.c_str())))
        << name << " " << text;
      EXPECT_EQ(want.empty() ? std::string("0.0.0.0/0")
                             : std::to_string(a) + ".0.0.0/8",
                Bootstrap::MatchingPrefix(A(text.c_str())).ToString())
        << name << " " << text;
    }
  }
  //  Where the registry lists both schemes, the sorted list starts with http.
  ASSERT_TRUE(Bootstrap::Load(RealFile("ipv4.json")));
  // This address falls in a /8 whose service lists both schemes, so sorting puts the http URL
  // before the https one.
  EXPECT_EQ(Strings({"http://rdap.arin.net/registry/",
                     "https://rdap.arin.net/registry/"}),
            Bootstrap::RDAPServers(A("74.125.225.229")));
}

TEST_F(RDAPBootstrap, FailedLoadsLeaveAnEmptyTableAndReleaseTheLock)
{
  // deep nests 1500 arrays; deepServices puts the same nesting under services. Load must refuse
  // both.
  std::string deep;
  for (int i = 0; i < 1500; ++i) {
    deep += '[';
  }
  for (int i = 0; i < 1500; ++i) {
    deep += ']';
  }
  std::string       deepServices = "{\"services\":" + deep + "}";
  // Text that is not JSON, is not an object, lacks services or gives it the wrong type, or has
  // services whose entries have the wrong shape or wrong element types. Each one must make Load
  // return false.
  const std::string bad[] = {
    "",
    "<html>",
    "[]",
    "null",
    "\"services\"",
    "{}",
    R"({"services":5})",
    R"({"services":{"a":1}})",
    R"({"services":[5]})",
    R"({"services":[["41/8",["http://x/"]]]})",
    R"({"services":[[["41/8"]]]})",
    R"({"services":[[[5],["http://x/"]]]})",
    R"({"services":[[["41/8"],[{}]]]})",
    R"({"services":[[["41/8"],[5, null, ["http://x/"]]]]})",
    deep,
    deepServices,
    //  Truncated: the complete first service must not be used.
    R"({"services":[[["41.0.0.0/8"],["http://x/"]],[["42.0.0.0/8"],["http://y/")",
  };
  for (const auto & text : bad) {
    // The good table is loaded first, so each case checks that a failed load also clears what was
    // there, not merely that nothing new arrives.
    ASSERT_TRUE(Bootstrap::Load(File(k_example)));
    EXPECT_FALSE(Bootstrap::Load(File(text))) << text.substr(0, 80);
    EXPECT_TRUE(Bootstrap::Empty()) << text.substr(0, 80);
    EXPECT_EQ(Strings(), Bootstrap::RDAPServers(A("41.1.2.3")))
      << text.substr(0, 80);
  }
  //  A missing file and a folder load nothing.
  ASSERT_TRUE(Bootstrap::Load(File(k_example)));
  // A path that does not exist in the temporary directory.
  EXPECT_FALSE(Bootstrap::Load("file://" + (_dir / "no-such-file.json")));
  EXPECT_TRUE(Bootstrap::Empty());
  // The directory itself exists but cannot be read as a registry file.
  EXPECT_FALSE(Bootstrap::Load("file://" + _dir.Path()));
  EXPECT_TRUE(Bootstrap::Empty());
  //  Good entries beside malformed ones are kept.
  EXPECT_TRUE(Bootstrap::Load(
    File(R"({"services":[5, [[5,"41.0.0.0/8"],["http://x/",{}]]]})")));
  // Only the string prefix and the string URL of the second service remain. The bare 5 service,
  // the numeric prefix and the object URL are dropped.
  EXPECT_EQ(Strings({"http://x/"}), Bootstrap::RDAPServers(A("41.1.2.3")));
  // Checks that the number 5 did not become a prefix covering 5.x addresses.
  EXPECT_EQ(Strings(), Bootstrap::RDAPServers(A("5.1.2.3")));
}

//  Prefix texts that are no prefix are skipped: none of them may enter as
//  the parser's stand-in value, which for "bogus/0" is 0.0.0.0/0 and would
//  send every address without a real entry to that service.
TEST_F(RDAPBootstrap, PrefixTextsThatDoNotParseAreSkipped)
{
  // Each text fails as a prefix in a different way: no digits, an empty text, too many slashes or
  // octets, a length above 32 or not a number, trailing junk, an empty octet.
  const char * bogus[] = {
    "bogus/0",
    "garbage",
    "bogus.1.2.3",
    "",
    "/",
    "1/2/3",
    "41.0.0.0/33",
    "41.0.0.0/x",
    "41.0.0.0/8abc",
    "41..0.0/8",
    "41.0.0.0 junk/8",
    "1.2.3.4.5",
  };
  for (const char * text : bogus) {
    SCOPED_TRACE(std::string("\"") + text + "\"");
    Json::Value doc;
    // The document is built with the JSON library, so every text, including the empty one, is
    // quoted correctly.
    Json::Value service(Json::arrayValue);
    service.append(Json::Value(Json::arrayValue));
    service[0].append(text);
    service[0].append("41.0.0.0/8");
    service.append(Json::Value(Json::arrayValue));
    service[1].append("http://bogus/");
    doc["services"].append(service);
    ASSERT_TRUE(Bootstrap::Load(File(Json::FastWriter().write(doc))));
    //  The good prefix beside the bogus one is there, nothing else.
    EXPECT_EQ(Strings({"http://bogus/"}),
              Bootstrap::RDAPServers(A("41.1.2.3")));
    // These addresses lie outside 41/8 and include both ends of the address space, so any entry
    // the bogus text might have created would show up here.
    for (const char * addr :
         {"8.8.8.8", "255.255.255.255", "255.0.0.1", "0.0.0.0", "1.2.3.4"}) {
      EXPECT_EQ(Strings(), Bootstrap::RDAPServers(A(addr))) << addr;
      EXPECT_EQ("0.0.0.0/0", Bootstrap::MatchingPrefix(A(addr)).ToString())
        << addr;
    }
  }
  //  A registry of nothing but bogus prefixes loads nothing.
  EXPECT_FALSE(Bootstrap::Load(
    File(R"({"services":[[["bogus/0","garbage"],["http://x/"]]]})")));
  // A load that stores no entry counts as a failure and leaves the table empty.
  EXPECT_TRUE(Bootstrap::Empty());
  //  Real prefixes that look like stand-ins still load.
  ASSERT_TRUE(Bootstrap::Load(File(
    R"({"services":[[["0.0.0.0/0","255.255.255.255/32"],["http://x/"]]]})")));
  EXPECT_EQ("255.255.255.255/32",
            Bootstrap::MatchingPrefix(A("255.255.255.255")).ToString());
  EXPECT_EQ("0.0.0.0/0", Bootstrap::MatchingPrefix(A("8.8.8.8")).ToString());
  EXPECT_EQ(Strings({"http://x/"}), Bootstrap::RDAPServers(A("8.8.8.8")));
}

TEST_F(RDAPBootstrap, UnparsableUriRaisesAndLeavesTheTableUsable)
{
  ASSERT_TRUE(Bootstrap::Load(File(k_example)));
  // A port of 99999 is out of range, so parsing the URI throws. The table is still left empty.
  EXPECT_THROW(Bootstrap::Load("http://h:99999/"), Poco::SyntaxException);
  EXPECT_TRUE(Bootstrap::Empty());
  // A later Load succeeds, which shows the exception did not leave the table's lock held.
  EXPECT_TRUE(Bootstrap::Load(File(k_example)));
}

TEST_F(RDAPBootstrap, ConstructingAnotherKeepsTheTable)
{
  ASSERT_TRUE(Bootstrap::Load(File(k_example)));
  // Constructing an instance must not reset the shared table that the static Load filled.
  Bootstrap another;
  EXPECT_EQ(Strings({"http://rdap.example.net/rdap/",
                     "https://rdap.example.net/rdap/"}),
            Bootstrap::RDAPServers(A("41.1.2.3")));
}

TEST_F(RDAPBootstrap, LookupsDuringLoadsSeeWholeTables)
{
  //  Two registries that give different answers for the same address.  A
  //  load holds the lock from clearing to the last URL, so every lookup
  //  sees one of them whole, never an empty or half-filled table.
  std::string one =
    File(R"({"services":[[["41.0.0.0/8","42.0.0.0/8"],["http://one/"]]]})");
  std::string two = File(
    R"({"services":[[["41.0.0.0/8","42.0.0.0/8"],["http://two/","https://two/"]]]})");
  ASSERT_TRUE(Bootstrap::Load(one));
  std::atomic<bool>        stop(false);
  std::atomic<int>         bad(0);
  std::vector<std::thread> readers;
  // Each of the four readers loops until stop. It checks the URL list of one address, the matching
  // prefix of another, and that the table is not empty, and counts every mismatch.
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&]() {
      while (! stop) {
        Strings     s = Bootstrap::RDAPServers(A("42.1.1.1"));
        std::string p = Bootstrap::MatchingPrefix(A("41.1.1.1")).ToString();
        bool        okS = s == Strings({"http://one/"}) ||
                   s == Strings({"http://two/", "https://two/"});
        if ((! okS) || p != "41.0.0.0/8" || Bootstrap::Empty()) {
          ++bad;
        }
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    // The loads alternate between two and one, 200 in all. Each Load clears the table and then
    // refills it, so a reader that did not wait for the lock could catch the gap.
    ASSERT_TRUE(Bootstrap::Load(i % 2 ? one : two));
  }
  stop = true;
  for (auto & t : readers) {
    t.join();
  }
  // A single bad count would mean some reader saw an empty or partly filled table.
  EXPECT_EQ(0, bad.load());
}
