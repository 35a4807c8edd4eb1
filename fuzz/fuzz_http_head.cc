//===========================================================================
// fuzz_http_head.cc
//===========================================================================
//  The reply head scanner of the HTTP exchange.  The first byte picks the
//  head's bound (255: the shipped one), the next two how the rest is split
//  into pieces; the rest is the head.  Fed whole and in pieces, the scanner
//  agrees with the reference reader: the same outcome, never more bytes
//  taken than given nor than the bound, the same status line and fields.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "VekHttpReference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
  if (size < 3) {
    return 0;
  }
  const size_t maxBytes =
    data[0] == 255 ? Vek::Http::HeadScanner::k_maxBytes : 8 + data[0] * 16u;
  const uint32_t    seed = 1 + (data[1] << 8 | data[2]);
  const std::string head(reinterpret_cast<const char *>(data) + 3, size - 3);
  namespace Ref = VekTest::HttpReference;
  FUZZ_CHECK(Ref::CheckHead(head, maxBytes, 0).empty());
  FUZZ_CHECK(Ref::CheckHead(head, maxBytes, seed).empty());
  return 0;
}
