//===========================================================================
// VekIpv4CountryAggregates.h: prefix list coalescing and the entry
// predicate of the country database's aggregation (internal)
//===========================================================================
#ifndef VEK_IPV4COUNTRYAGGREGATES_H
#define VEK_IPV4COUNTRYAGGREGATES_H

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "VekIpv4Address.h"
#include "VekIpv4CountryDb.h"
#include "VekIpv4Prefix.h"

namespace Vek {

  //! Whether the prefixes of length @c masklen at two table entries'
  //! addresses combine and the entries carry the same code (the times do
  //! not count).
  class AddressesCombine
  {
  public:
    typedef std::pair<const Ipv4Address, Ipv4CountryDbValue> Entry;

    AddressesCombine(uint8_t masklen) : _masklen(masklen) {}

    bool operator()(const Entry & a1, const Entry & a2) const
    {
      return Ipv4Prefix(a1.first, _masklen)
               .Combine(Ipv4Prefix(a2.first, _masklen))
               .first &&
             (a1.second.Code() == a2.second.Code());
    }

  private:
    AddressesCombine();

    uint8_t _masklen;
  };

  //! Network (host order) ascending, the shorter mask first for equal
  //! networks: every prefix sorts after the prefixes that contain it.
  static inline bool ContainedPrefixLess(const Ipv4Prefix & p1,
                                         const Ipv4Prefix & p2)
  {
    uint32_t n1 = ntohl(p1.NetworkRaw());
    uint32_t n2 = ntohl(p2.NetworkRaw());
    if (n1 != n2) {
      return n1 < n2;
    }
    return p1.MaskLength() < p2.MaskLength();
  }

  namespace CountryAggregates {

    //! Merge passes over @c vp: each element is tried against its right
    //! neighbour; when @c merge(left, right) accepts the pair it has
    //! updated @c left, the right one is dropped and the result is tried
    //! against the next element.  A pass that merged starts another one,
    //! except that a merge leaving the merged element last ends the whole
    //! run at once.  Each pass compacts the list in place, in linear time.
    template <typename _mergeT>
    void CoalescePasses(std::vector<Ipv4Prefix> & vp, _mergeT merge)
    {
      if (vp.empty()) {
        return;
      }
      for (;;) {
        bool         changed = false;
        size_t       cur = 0;
        const size_t n = vp.size();
        for (size_t next = 1; next < n; ++next) {
          if (merge(vp[cur], vp[next])) {
            if (next + 1 == n) {
              vp.resize(cur + 1);
              return;
            }
            changed = true;
          }
          else if (++cur != next) {
            vp[cur] = vp[next];
          }
        }
        vp.resize(cur + 1);
        if (! changed) {
          return;
        }
      }
    }

    //! Merges neighbours of a list sorted ascending: siblings into their
    //! parent, and a prefix with one it contains.  Four consecutive
    //! aligned /24s become two /23s (the run ends when a merge leaves the
    //! merged prefix last).
    inline void CoalesceAdjacent(std::vector<Ipv4Prefix> & vp)
    {
      CoalescePasses(vp, [](Ipv4Prefix & left, const Ipv4Prefix & right) {
        std::pair<bool, Ipv4Prefix> c = left.Combine(right);
        if (c.first) {
          left = c.second;
        }
        return c.first;
      });
    }

    //! Sorts @c vp and drops every prefix that another one contains, and
    //! duplicates.
    inline void CoalesceContained(std::vector<Ipv4Prefix> & vp)
    {
      std::sort(vp.begin(), vp.end(), ContainedPrefixLess);
      CoalescePasses(vp, [](Ipv4Prefix & left, const Ipv4Prefix & right) {
        return left.Contains(right);
      });
    }

  }  // namespace CountryAggregates

}  // namespace Vek

#endif  // VEK_IPV4COUNTRYAGGREGATES_H
