//===========================================================================
// fuzz_range_cover.cc
//===========================================================================
//  The address-range cover.  For any two ends the blocks are ascending,
//  aligned, contiguous and exactly fill the range, and none could be
//  widened inside it (which makes the cover minimal).  Ranges of at most
//  4096 addresses are also checked address by address.
#include <arpa/inet.h>

#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "VekIpv4Address.h"
#include "VekIpv4Prefix.h"

namespace {

  uint64_t First(const Vek::Ipv4Prefix & p)
  {
    return ntohl(p.NetworkRaw());
  }

  uint64_t Last(const Vek::Ipv4Prefix & p)
  {
    return First(p) + ((uint64_t)1 << (32 - p.MaskLength())) - 1;
  }

  //  The block one bit shorter than @c p lies inside [low, high].
  bool ParentFits(const Vek::Ipv4Prefix & p, uint64_t low, uint64_t high)
  {
    if (p.MaskLength() == 0) {
      return false;
    }
    uint64_t size = (uint64_t)2 << (32 - p.MaskLength());
    uint64_t first = First(p) & ~(size - 1);
    return first >= low && first + size - 1 <= high;
  }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
  if (size < 4) {
    return 0;
  }
  uint32_t a;
  memcpy(&a, data, 4);
  uint32_t b = 0;
  if (size >= 8) {
    memcpy(&b, data + 4, 4);
  }
  else {
    //  A short input makes a small range: a span of up to 4096 addresses
    //  from a.
    uint32_t span = 0;
    memcpy(&span, data + 4, size - 4);
    uint64_t end = (uint64_t)ntohl(a) + (span & 0xFFF);
    b = htonl((uint32_t)(end > 0xFFFFFFFFu ? 0xFFFFFFFFu : end));
  }
  uint64_t low = ntohl(a), high = ntohl(b);
  if (high < low) {
    std::swap(low, high);
  }

  const std::vector<Vek::Ipv4Prefix> cover =
    Vek::Ipv4RangePrefixes(Vek::Ipv4Address(a), Vek::Ipv4Address(b));
  FUZZ_CHECK(! cover.empty());
  FUZZ_CHECK(cover.size() <= 62);
  uint64_t next = low;
  for (const Vek::Ipv4Prefix & p : cover) {
    FUZZ_CHECK(p.MaskLength() <= 32);
    FUZZ_CHECK(First(p) == next);
    FUZZ_CHECK((First(p) & (((uint64_t)1 << (32 - p.MaskLength())) - 1)) == 0);
    FUZZ_CHECK(Last(p) <= high);
    FUZZ_CHECK(! ParentFits(p, low, high));
    next = Last(p) + 1;
  }
  FUZZ_CHECK(next == high + 1);

  if (high - low < 4096) {
    //  Brute force: every address of the range lies in exactly one block,
    //  the one ending at or after it, and the addresses just outside lie
    //  in none.
    for (uint64_t x = (low > 0 ? low - 1 : low);
         x <= high + 1 && x <= 0xFFFFFFFFu; ++x) {
      Vek::Ipv4Address addr(htonl((uint32_t)x));
      int              hits = 0;
      for (const Vek::Ipv4Prefix & p : cover) {
        hits += p.Contains(addr) ? 1 : 0;
      }
      FUZZ_CHECK(hits == ((x >= low && x <= high) ? 1 : 0));
    }
  }
  return 0;
}
