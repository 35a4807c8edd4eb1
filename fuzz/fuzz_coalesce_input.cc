//===========================================================================
// fuzz_coalesce_input.cc
//===========================================================================
//  The coalescing input reader of originfetch, on a file in the temporary
//  folder.  The first byte picks the mode: odd, the rest is text that is
//  gzip-compressed here first; even, the rest is the file.  An accepted
//  file gives lines "address TAB length TAB origin" in strictly ascending
//  prefix order, each length at most 32 and each network masked;
//  coalescing that output again gives the same lines; its conversion to
//  a serialized table reads back with 33 maps.
#include <arpa/inet.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "FuzzRoutes.h"
#include "FuzzSupport.h"
#include "VekIpv4Prefix.h"
#include "originfetch.h"

namespace {

  //  The decompressed text of the gzip file at @c path.
  std::string Inflated(const std::string & path)
  {
    gzFile gz = gzopen(path.c_str(), "rb");
    FUZZ_CHECK(gz);
    std::string rc;
    char        buf[8192];
    int         n;
    while ((n = gzread(gz, buf, sizeof(buf))) > 0) {
      rc.append(buf, (size_t)n);
    }
    FUZZ_CHECK(n == 0);
    gzclose(gz);
    return rc;
  }

  void CheckLines(const std::string & text)
  {
    std::istringstream is(text);
    std::string        line;
    bool               first = true;
    Vek::Ipv4Prefix    previous;
    while (std::getline(is, line)) {
      size_t t1 = line.find('\t');
      FUZZ_CHECK(t1 != std::string::npos);
      size_t t2 = line.find('\t', t1 + 1);
      FUZZ_CHECK(t2 != std::string::npos);
      const std::string addr = line.substr(0, t1);
      const std::string len = line.substr(t1 + 1, t2 - t1 - 1);
      FUZZ_CHECK(! len.empty() && len.size() <= 2 &&
                 len.find_first_not_of("0123456789") == std::string::npos);
      const unsigned n = (unsigned)std::stoul(len);
      FUZZ_CHECK(n <= 32);
      in_addr a;
      FUZZ_CHECK(inet_pton(AF_INET, addr.c_str(), &a) == 1);
      const Vek::Ipv4Prefix p(Vek::Ipv4Address(a.s_addr), (uint8_t)n);
      FUZZ_CHECK(p.NetworkRaw() == a.s_addr);
      FUZZ_CHECK(first || previous < p);
      previous = p;
      first = false;
    }
  }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
  if (size < 1) {
    return 0;
  }
  const std::string in = Fuzz::TempPath("table.gz");
  if (data[0] & 1) {
    gzFile gz = gzopen(in.c_str(), "wb");
    FUZZ_CHECK(gz);
    if (size > 1) {
      FUZZ_CHECK(gzwrite(gz, data + 1, (unsigned)(size - 1)) ==
                 (int)(size - 1));
    }
    FUZZ_CHECK(gzclose(gz) == Z_OK);
  }
  else {
    Fuzz::WriteFile(in, data + 1, size - 1);
  }

  std::string out;
  if (! CoalesceFile(in, out)) {
    return 0;
  }
  FUZZ_CHECK(out == Fuzz::TempPath("table_coalesced.gz"));
  const std::string lines = Inflated(out);
  CheckLines(lines);

  std::string again;
  FUZZ_CHECK(CoalesceFile(out, again));
  FUZZ_CHECK(Inflated(again) == lines);

  const std::string bin = Fuzz::TempPath("table.bin");
  FUZZ_CHECK(ConvertToBinary(out, bin));
  Fuzz::RoutesProbe<unsigned int> table;
  FUZZ_CHECK(table.FromBytes(Fuzz::ReadFile(bin)));
  FUZZ_CHECK(table.Size() * 2 <= lines.size());
  return 0;
}
