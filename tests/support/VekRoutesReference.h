//===========================================================================
// VekRoutesReference.h
//===========================================================================
// Brute-force longest-prefix match over a plain list of entries, used as
// the reference that routing table lookups are checked against, and a few
// helpers to fill and inspect tables in tests.
#ifndef VEK_ROUTESREFERENCE_H
#define VEK_ROUTESREFERENCE_H

#include <arpa/inet.h>

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "VekIpv4Address.h"
#include "VekIpv4Prefix.h"
#include "VekIpv4Routes.h"

namespace VekTest {

  inline uint32_t NetmaskHost(int len)
  {
    return len ? (0xFFFFFFFFu << (32 - len)) : 0u;
  }

  inline Vek::Ipv4Address AddrHost(uint32_t host)
  {
    return Vek::Ipv4Address(htonl(host));
  }

  inline uint32_t HostOf(const Vek::Ipv4Address & a)
  {
    return ntohl(a.Raw());
  }

  //! Result of a longest match: found, mask length, network (host order)
  //! and value.
  template <typename V>
  struct Match
  {
    bool     found = false;
    int      len = -1;
    uint32_t net = 0;
    V        value{};

    bool operator==(const Match & m) const
    {
      if (found != m.found) {
        return false;
      }
      if (! found) {
        return true;
      }
      return len == m.len && net == m.net && value == m.value;
    }
  };

  //! A set of (prefix, value) entries, one value per prefix (later
  //! assignments overwrite earlier ones, as the table's operator[] does).
  template <typename V>
  class Reference
  {
  public:
    void Set(uint32_t hostNet, int len, const V & v)
    {
      _entries[std::make_pair(len, hostNet & NetmaskHost(len))] = v;
    }

    //! Longest entry containing @c host, by looking at every entry.
    Match<V> Longest(uint32_t host) const
    {
      Match<V> m;
      for (const auto & e : _entries) {
        int      len = e.first.first;
        uint32_t net = e.first.second;
        if ((host & NetmaskHost(len)) == net && len > m.len) {
          m.found = true;
          m.len = len;
          m.net = net;
          m.value = e.second;
        }
      }
      return m;
    }

    //! The same entries in a routing table.
    void Fill(Vek::Ipv4Routes<V> & routes) const
    {
      for (const auto & e : _entries) {
        routes[Vek::Ipv4Prefix(AddrHost(e.first.second),
                               (uint8_t)e.first.first)] = e.second;
      }
    }

    const std::map<std::pair<int, uint32_t>, V> & Entries() const
    {
      return _entries;
    }

  private:
    std::map<std::pair<int, uint32_t>, V> _entries;
  };

  //! Longest match of a routing table in the same form as the reference.
  template <typename V>
  Match<V> TableLongest(const Vek::Ipv4Routes<V> & routes, uint32_t host)
  {
    Match<V>                      m;
    std::pair<Vek::Ipv4Prefix, V> hit;
    if (routes.FindLongest(AddrHost(host), hit)) {
      m.found = true;
      m.len = hit.first.MaskLength();
      m.net = HostOf(hit.first.Network());
      m.value = hit.second;
    }
    return m;
  }

  //! Every entry of a table as ("a.b.c.d/len", value), in prefix order.
  template <typename V>
  std::vector<std::pair<std::string, V>>
  Listing(const Vek::Ipv4Routes<V> & routes)
  {
    std::vector<std::pair<Vek::Ipv4Prefix, V>> sorted;
    routes.SortByKey(sorted, true);
    std::vector<std::pair<std::string, V>> rc;
    for (const auto & e : sorted) {
      rc.emplace_back(e.first.ToString(), e.second);
    }
    return rc;
  }

  //! Exposes the maps of a table to tests.
  template <typename V>
  struct RoutesProbe : public Vek::Ipv4Routes<V>
  {
    using Vek::Ipv4Routes<V>::_hashMaps;
  };

}  // namespace VekTest

#endif  // VEK_ROUTESREFERENCE_H
