//===========================================================================
// fuzz_http_chunked.cc
//===========================================================================
//  The chunked body decoder of the HTTP exchange.  The first byte picks
//  the bounds (low four bits the line bound, high four the trailer
//  section's; 255: the shipped ones), the next two how the rest is split
//  into pieces; the rest is the body.  Fed whole and in pieces, the
//  decoder agrees with the reference reader: the same outcome and decoded
//  bytes, never more bytes taken than given, the end of the body where the
//  reference finds it.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "VekHttpReference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
  if (size < 3) {
    return 0;
  }
  using Vek::Http::ChunkedDecoder;
  const bool   shipped = data[0] == 255;
  const size_t maxLine =
    shipped ? ChunkedDecoder::k_maxLineBytes : 2 + (data[0] & 0x0f) * 8u;
  const size_t maxTrailers =
    shipped ? ChunkedDecoder::k_maxTrailerBytes : (data[0] >> 4) * 16u;
  const uint32_t    seed = 1 + (data[1] << 8 | data[2]);
  const std::string body(reinterpret_cast<const char *>(data) + 3, size - 3);
  namespace Ref = VekTest::HttpReference;
  FUZZ_CHECK(Ref::CheckChunked(body, maxLine, maxTrailers, 0).empty());
  FUZZ_CHECK(Ref::CheckChunked(body, maxLine, maxTrailers, seed).empty());
  return 0;
}
