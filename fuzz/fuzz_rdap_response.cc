//===========================================================================
// fuzz_rdap_response.cc
//===========================================================================
//  The RDAP reply readers: AddressRange, Prefixes, Country and
//  LastChanged of a reply as the queries hand it over (leading zeros of
//  the two addresses stripped), and the country database entries made
//  from it.  The prefixes cover the range exactly, in order; the country
//  is empty or two bytes without lower-case letters; the last change is
//  the latest parsable "last changed" date or the epoch; no entry of the
//  database is longer than /32.
#include <arpa/inet.h>

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "FuzzJson.h"
#include "FuzzSupport.h"
#include "VekIpv4CountryDb.h"
#include "VekRDAPQuery.h"
#include "VekRDAPResponse.h"

namespace {

  //  The latest "last changed" date of the events, found the long way.
  Vek::TimeValue64 LatestChange(const Json::Value & jv)
  {
    Vek::TimeValue64 latest(0, 0);
    if (! jv.isObject() || ! jv.isMember("events") ||
        ! jv["events"].isArray()) {
      return latest;
    }
    for (const Json::Value & ev : jv["events"]) {
      if (! ev.isObject() || ! ev.isMember("eventAction") ||
          ! ev.isMember("eventDate") || ! ev["eventAction"].isString() ||
          ! ev["eventDate"].isString() ||
          ev["eventAction"].asString() != "last changed") {
        continue;
      }
      Vek::DateTime dt(false);
      if (dt.Parse(ev["eventDate"].asString(), "%Y-%m-%dT%H:%M:%S") &&
          latest < dt.GetTimeValue64()) {
        latest = dt.GetTimeValue64();
      }
    }
    return latest;
  }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
  Json::Value jv;
  if (Fuzz::ParseJson(data, size, jv) && jv.isObject()) {
    Vek::RDAP::Query::FixIpv4Stupidity(jv["startAddress"]);
    Vek::RDAP::Query::FixIpv4Stupidity(jv["endAddress"]);
  }
  const Vek::RDAP::IPv4Response reply(jv);

  const std::pair<Vek::Ipv4Address, Vek::Ipv4Address> range =
    reply.AddressRange();
  const std::vector<Vek::Ipv4Prefix> prefixes = reply.Prefixes();
  if (range.first.Raw() == 0 || range.second.Raw() == 0) {
    FUZZ_CHECK(prefixes.empty());
  }
  else {
    uint64_t low = ntohl(range.first.Raw()), high = ntohl(range.second.Raw());
    if (high < low) {
      std::swap(low, high);
    }
    uint64_t next = low;
    for (const Vek::Ipv4Prefix & p : prefixes) {
      FUZZ_CHECK(p.MaskLength() <= 32);
      FUZZ_CHECK(ntohl(p.NetworkRaw()) == next);
      next += (uint64_t)1 << (32 - p.MaskLength());
    }
    FUZZ_CHECK(next == high + 1);
  }

  const std::string country = reply.Country();
  FUZZ_CHECK(country.empty() || country.size() == 2);
  for (char c : country) {
    FUZZ_CHECK(! islower((unsigned char)c));
  }

  FUZZ_CHECK(reply.LastChanged().GetTimeValue64() == LatestChange(jv));

  Vek::Ipv4CountryDb db(Fuzz::TempPath("absent.db"));
  const bool         added = db.Add(reply);
  FUZZ_CHECK(added == (! prefixes.empty() && ! country.empty()));
  std::vector<std::pair<Vek::Ipv4Prefix, Vek::Ipv4CountryDbValue>> entries;
  db.SortByKey(entries, true);
  FUZZ_CHECK(entries.size() == (added ? prefixes.size() : 0));
  for (const auto & e : entries) {
    FUZZ_CHECK(e.first.MaskLength() <= 32);
    FUZZ_CHECK(e.second.Code() == country);
  }
  return 0;
}
