//===========================================================================
// fuzz_bootstrap_file.cc
//===========================================================================
//  The bootstrap registry loader, from a file.  Load reports whether the
//  table holds a prefix; every prefix that a service lists with a URL, and
//  whose text parses as a prefix, is then matched by a prefix at least as
//  long that contains it, never longer than /32, and served by a sorted,
//  non-empty URL list.
#include <algorithm>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>

#include "FuzzSupport.h"
#include "VekRDAPBootstrap.h"

namespace {

  //  The prefix texts that parse, of the services that list at least one
  //  URL text.
  std::vector<std::string> ListedPrefixes(const std::string & text)
  {
    std::vector<std::string> rc;
    Json::Value              doc;
    try {
      Json::Reader       reader;
      std::istringstream is(text);
      if (! reader.parse(is, doc, true) || ! doc.isObject()) {
        return rc;
      }
    }
    catch (const std::exception &) {
      return rc;
    }
    static const char   k_services[] = "services";
    const Json::Value * services =
      doc.find(k_services, k_services + sizeof(k_services) - 1);
    if (! services || ! services->isArray()) {
      return rc;
    }
    for (const Json::Value & service : *services) {
      if (! service.isArray() || service.size() < 2 || ! service[0].isArray() ||
          ! service[1].isArray()) {
        continue;
      }
      bool anyUrl = false;
      for (const Json::Value & url : service[1]) {
        anyUrl = anyUrl || url.isString();
      }
      for (const Json::Value & prefix : service[0]) {
        if (anyUrl && prefix.isString() && rc.size() < 64 &&
            Vek::Ipv4Prefix::Parses(prefix.asString())) {
          rc.push_back(prefix.asString());
        }
      }
    }
    return rc;
  }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
  const std::string text(reinterpret_cast<const char *>(data), size);
  const std::string path = Fuzz::TempPath("ipv4.json");
  Fuzz::WriteFile(path, data, size);

  const bool loaded = Vek::RDAP::Bootstrap::Load("file://" + path);
  FUZZ_CHECK(loaded == ! Vek::RDAP::Bootstrap::Empty());

  const std::vector<std::string> listed = ListedPrefixes(text);
  FUZZ_CHECK(listed.empty() || loaded);
  for (const std::string & t : listed) {
    const Vek::Ipv4Prefix  p(t);
    const Vek::Ipv4Address a = p.Network();
    const Vek::Ipv4Prefix  m = Vek::RDAP::Bootstrap::MatchingPrefix(a);
    FUZZ_CHECK(m.MaskLength() <= 32);
    FUZZ_CHECK(m.MaskLength() >= p.MaskLength());
    FUZZ_CHECK(m.Contains(a));
    const std::vector<std::string> urls = Vek::RDAP::Bootstrap::RDAPServers(a);
    FUZZ_CHECK(! urls.empty());
    FUZZ_CHECK(std::is_sorted(urls.begin(), urls.end()));
  }
  return 0;
}
