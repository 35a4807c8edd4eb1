//===========================================================================
// fuzz_prefix_text.cc
//===========================================================================
//  The address and prefix text parsers.  Every prefix they give has a
//  mask length of 0 to 32 and a masked network, and its text forms parse
//  back to the same prefix and are accepted by Parses(); an address's text
//  form parses back to it.
#include <arpa/inet.h>

#include <string>

#include "FuzzSupport.h"
#include "VekIpv4Address.h"
#include "VekIpv4Prefix.h"

namespace {

  void CheckPrefix(const Vek::Ipv4Prefix & p)
  {
    FUZZ_CHECK(p.MaskLength() <= 32);
    uint32_t net = ntohl(p.NetworkRaw());
    uint32_t mask = p.MaskLength() == 0 ? 0u : ~0u << (32 - p.MaskLength());
    FUZZ_CHECK((net & ~mask) == 0);
    FUZZ_CHECK(Vek::Ipv4Prefix(p.ToString()) == p);
    FUZZ_CHECK(Vek::Ipv4Prefix::Parses(p.ToString()));
    FUZZ_CHECK(Vek::Ipv4Prefix::Parses(p.ToShortString()));
    FUZZ_CHECK(p.Contains(p.FirstAddress()) && p.Contains(p.LastAddress()));
  }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
  const std::string text(reinterpret_cast<const char *>(data), size);

  Vek::Ipv4Address  addr(text);
  const std::string addrText = addr;
  FUZZ_CHECK(Vek::Ipv4Address(addrText) == addr);
  if (! text.empty() && text.find('\0') == std::string::npos) {
    FUZZ_CHECK(addr.Raw() == inet_addr(text.c_str()));
  }

  Vek::Ipv4Prefix prefix(text);
  CheckPrefix(prefix);
  Vek::Ipv4Prefix shortForm(prefix.ToShortString());
  FUZZ_CHECK(shortForm == prefix);
  return 0;
}
