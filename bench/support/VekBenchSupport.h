// Pieces the benchmark programs share: the real prefix-to-AS table, the
// country given to an origin AS, and a main() that runs the benchmarks
// with a reporter that prints ratios at the end.
#ifndef _VekBenchSupport_h_
#define _VekBenchSupport_h_

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <zlib.h>

#include <benchmark/benchmark.h>

namespace VekBench {

  //! One line of the prefix-to-AS table.
  struct TableLine
  {
    std::string  address;   // dotted quad, as in the file
    int          length;    // 0 to 32
    std::string  origin;    // "701", "701_702", "701,702"
  };

  //! The lines of the real prefix-to-AS table (2020-02) with a mask length
  //! from 0 to 32, in file order, read once.  Exits when the file is
  //! missing.
  inline const std::vector<TableLine> & TableLines()
  {
    static const std::vector<TableLine>  lines = [] {
      const char  *path =
        VEK_REALDATA_DIR "/pfx2as/RouteViewIPv4-2020-02.pfx2as.gz";
      std::vector<TableLine>  rc;
      gzFile  gz = gzopen(path, "rb");
      if (! gz) {
        fprintf(stderr, "cannot open %s\n", path);
        exit(1);
      }
      char  buf[1024];
      while (gzgets(gz, buf, sizeof(buf))) {
        char  addr[64], origin[900];
        int   len;
        if (sscanf(buf, "%63s %d %899s", addr, &len, origin) == 3
            && len >= 0 && len <= 32) {
          rc.push_back(TableLine{ addr, len, origin });
        }
      }
      gzclose(gz);
      return rc;
    }();
    return lines;
  }

  //! A skewed country for an origin AS: a third of the networks in one
  //! big country, the rest spread over 60 codes.
  inline std::string CountryOf(const std::string & origin)
  {
    uint32_t  h = 2166136261u;
    for (unsigned char c : origin) {
      h = (h ^ c) * 16777619u;
    }
    if (h % 3 == 0) {
      return "US";
    }
    std::string  code(2, 'A');
    code[0] += (h >> 8) % 6;
    code[1] += (h >> 16) % 10;
    return code;
  }

  //! Runs the benchmarks named on the command line with a @c _reporterT
  //! (a benchmark reporter with a Ratios() member), then prints its
  //! ratios.
  template <typename _reporterT>
  int Main(int argc, char **argv)
  {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
      return 1;
    }
    _reporterT  reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.Ratios();
    benchmark::Shutdown();
    return 0;
  }

}  // namespace VekBench

#endif  // _VekBenchSupport_h_
