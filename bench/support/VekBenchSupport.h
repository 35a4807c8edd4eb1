//===========================================================================
// VekBenchSupport.h
//===========================================================================
//  Pieces the benchmark programs share: the real prefix-to-AS table, the
//  country given to an origin AS, and a main() that runs the benchmarks
//  with a reporter that prints ratios at the end.
#ifndef VEK_BENCHSUPPORT_H
#define VEK_BENCHSUPPORT_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <zlib.h>

#include <benchmark/benchmark.h>

namespace VekBench {

  //! One line of the prefix-to-AS table.
  struct TableLine
  {
    std::string address;  // dotted quad, as in the file
    int         length;   // 0 to 32
    std::string origin;   // "701", "701_702", "701,702"

    //! "address/length".
    std::string Prefix() const
    {
      return address + "/" + std::to_string(length);
    }
  };

  //! The lines of the real prefix-to-AS table (2020-02) with a mask length
  //! from 0 to 32, in file order, read once.  Exits when the file is
  //! missing.
  inline const std::vector<TableLine> & TableLines()
  {
    static const std::vector<TableLine> lines = [] {
      const char * path =
        VEK_REALDATA_DIR "/pfx2as/RouteViewIPv4-2020-02.pfx2as.gz";
      std::vector<TableLine> rc;
      gzFile                 gz = gzopen(path, "rb");
      if (! gz) {
        fprintf(stderr, "cannot open %s\n", path);
        exit(1);
      }
      char buf[1024];
      while (gzgets(gz, buf, sizeof(buf))) {
        char addr[64], origin[900];
        int  len;
        if (sscanf(buf, "%63s %d %899s", addr, &len, origin) == 3 && len >= 0 &&
            len <= 32) {
          rc.push_back(TableLine{addr, len, origin});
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
    uint32_t h = 2166136261u;
    for (unsigned char c : origin) {
      h = (h ^ c) * 16777619u;
    }
    if (h % 3 == 0) {
      return "US";
    }
    std::string code(2, 'A');
    code[0] += (h >> 8) % 6;
    code[1] += (h >> 16) % 10;
    return code;
  }

  //! Console output that also keeps each run's real time by benchmark
  //! name (up to the first '/') and first argument (0 without a numeric
  //! one), for the ratios a derived reporter prints in Ratios().  With
  //! repetitions the median is kept.
  class TimesReporter : public benchmark::ConsoleReporter
  {
  public:
    void ReportRuns(const std::vector<Run> & runs) override
    {
      ConsoleReporter::ReportRuns(runs);
      for (const Run & r : runs) {
        if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") {
          continue;
        }
        const std::string name = r.benchmark_name();
        const size_t      slash = name.find('/');
        const int64_t     arg = (slash == std::string::npos)
                                  ? 0
                                  : strtoll(name.c_str() + slash + 1, nullptr, 10);
        _times[name.substr(0, slash)][arg] = r.GetAdjustedRealTime();
      }
    }

  protected:
    //! The time of @c name with @c arg, or 0 when it did not run.
    double Time(const std::string & name, int64_t arg = 0) const
    {
      auto t = _times.find(name);
      if (t == _times.end()) {
        return 0;
      }
      auto a = t->second.find(arg);
      return (a != t->second.end()) ? a->second : 0;
    }

    std::map<std::string, std::map<int64_t, double>> _times;
  };

  //! Runs the benchmarks named on the command line with a @c _reporterT
  //! (a benchmark reporter with a Ratios() member), then prints its
  //! ratios.
  template <typename _reporterT>
  int Main(int argc, char ** argv)
  {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
      return 1;
    }
    _reporterT reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.Ratios();
    benchmark::Shutdown();
    return 0;
  }

}  // namespace VekBench

#endif  // VEK_BENCHSUPPORT_H
