//===========================================================================
// bench_ipv4countryaggregates.cc
//===========================================================================
//  Country database aggregation passes and listings on databases of
//  150,000, 300,000 and 600,000 entries made from the real prefix-to-AS
//  table (its first N prefixes in address order, each origin AS given one
//  country, so that neighbours of one network share a country as they do
//  in registry data).
//
//  Every pass runs on a fresh copy of the database (the copy is not timed).
//  Counters: db_MB is the resident memory of the loaded database, peak_MB
//  the peak resident memory during the measured call, database included
//  (VmHWM, reset before each call), both over the process before the load.  At the end the program prints, per operation,
//  the time ratio of doubling the entries (150k -> 300k, 300k -> 600k;
//  linear work gives 2, quadratic 4) and the time at 300k relative to the
//  same-run baseline (SortByKey over the same database).

#include <arpa/inet.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "VekBenchSupport.h"
#include "VekIpv4Address.h"
#include "VekIpv4CountryDb.h"
#include "VekIpv4Prefix.h"
#include "VekTimeValue64.h"

namespace {

  const int64_t k_sizes[] = {150000, 300000, 600000};

  uint64_t StatusKb(const char * field)
  {
    std::ifstream is("/proc/self/status");
    std::string   line;
    size_t        n = strlen(field);
    while (std::getline(is, line)) {
      if (line.compare(0, n, field) == 0) {
        return strtoull(line.c_str() + n + 1, nullptr, 10);
      }
    }
    return 0;
  }

  //! Resets the peak resident set to the current one.
  void ResetPeak()
  {
    std::ofstream os("/proc/self/clear_refs");
    os << "5";
  }

  struct Database : public Vek::Ipv4CountryDb
  {
    Database() : Vek::Ipv4CountryDb("/nonexistent/vek-bench-countrydb") {}
  };

  //! The serialized form of the first @c n entries (built once per size).
  const std::string & Form(int64_t n)
  {
    static std::map<int64_t, std::string> forms;
    auto                                  it = forms.find(n);
    if (it == forms.end()) {
      const std::vector<VekBench::TableLine> & lines = VekBench::TableLines();
      Database                                 db;
      const Vek::TimeValue64                   changed(1600000000, 0);
      for (size_t i = 0; i < lines.size() && (int64_t)db.Size() < n; ++i) {
        db.Add(Vek::Ipv4Prefix(lines[i].Prefix()),
               Vek::Ipv4CountryDbValue(VekBench::CountryOf(lines[i].origin),
                                       changed,
                                       Vek::TimeValue64(1600000000 + i, 0)));
      }
      std::ostringstream os;
      db.Write(os);
      it = forms.emplace(n, os.str()).first;
    }
    return it->second;
  }

  std::unique_ptr<Database> Load(int64_t n)
  {
    std::unique_ptr<Database> db(new Database);
    std::istringstream        is(Form(n));
    db->Read(is);
    return db;
  }

  //! Times @c op on a fresh database of state.range(0) entries per
  //! iteration.  Memory, relative to the process before the load: db_MB
  //! the loaded database, peak_MB the peak during @c op (database
  //! included).
  void Run(benchmark::State & state, const std::function<void(Database &)> & op)
  {
    Form(state.range(0));
    double peakMb = 0;
    double dbMb = 0;
    for (auto _ : state) {
      state.PauseTiming();
      malloc_trim(0);
      const uint64_t            startKb = StatusKb("VmRSS:");
      std::unique_ptr<Database> db = Load(state.range(0));
      dbMb = (StatusKb("VmRSS:") - startKb) / 1024.0;
      ResetPeak();
      state.ResumeTiming();
      op(*db);
      state.PauseTiming();
      peakMb = std::max(peakMb, (StatusKb("VmHWM:") - startKb) / 1024.0);
      db.reset();
      state.ResumeTiming();
    }
    state.counters["db_MB"] = dbMb;
    state.counters["peak_MB"] = peakMb;
  }

  void BM_Baseline_SortByKey(benchmark::State & state)
  {
    Run(state, [](Database & db) {
      std::vector<std::pair<Vek::Ipv4Prefix, Vek::Ipv4CountryDbValue>> l;
      db.SortByKey(l, true);
      benchmark::DoNotOptimize(l.data());
    });
  }

  void BM_CreateCountryAggregates(benchmark::State & state)
  {
    Run(state, [](Database & db) { db.CreateCountryAggregates(); });
  }

  void BM_DeleteRedundantSpecifics(benchmark::State & state)
  {
    Run(state, [](Database & db) { db.DeleteRedundantSpecifics(); });
  }

  void BM_AggregateAdjacents(benchmark::State & state)
  {
    Run(state, [](Database & db) { db.AggregateAdjacents(); });
  }

  void BM_PrintJson(benchmark::State & state)
  {
    Run(state, [](Database & db) {
      std::ofstream os("/dev/null");
      db.PrintJson(os);
    });
  }

  void BM_PrefixesForCountries_Minimal(benchmark::State & state)
  {
    Run(state, [](Database & db) {
      //  The big country, and a set of 20 codes.
      benchmark::DoNotOptimize(db.PrefixesForCountries("^US$", true).size());
      benchmark::DoNotOptimize(db.PrefixesForCountries("^[A-B]", true).size());
    });
  }

  void BM_PrefixesForCountries_List(benchmark::State & state)
  {
    Run(state, [](Database & db) {
      benchmark::DoNotOptimize(
        db.PrefixesForCountries(std::vector<std::string>{"US", "AA", "BB"})
          .size());
    });
  }

  void Sizes(benchmark::internal::Benchmark * b)
  {
    for (int64_t n : k_sizes) {
      b->Arg(n);
    }
    b->Unit(benchmark::kMillisecond)->Iterations(3);
  }

  BENCHMARK(BM_Baseline_SortByKey)->Apply(Sizes);
  BENCHMARK(BM_CreateCountryAggregates)->Apply(Sizes);
  BENCHMARK(BM_DeleteRedundantSpecifics)->Apply(Sizes);
  BENCHMARK(BM_AggregateAdjacents)->Apply(Sizes);
  BENCHMARK(BM_PrintJson)->Apply(Sizes);
  BENCHMARK(BM_PrefixesForCountries_Minimal)->Apply(Sizes);
  BENCHMARK(BM_PrefixesForCountries_List)->Apply(Sizes);

  //! Console output plus the doubling and baseline ratios.
  class RatioReporter : public VekBench::TimesReporter
  {
  public:
    void Ratios() const
    {
      const double base = Time("BM_Baseline_SortByKey", 300000);
      printf("%-34s %12s %12s %14s\n", "operation", "x2 (150->300k)",
             "x2 (300->600k)", "vs baseline@300k");
      for (const auto & t : _times) {
        auto   at = [&](int64_t n) { return Time(t.first, n); };
        double r1 = at(150000) > 0 ? at(300000) / at(150000) : 0;
        double r2 = at(300000) > 0 ? at(600000) / at(300000) : 0;
        double rb = base > 0 ? at(300000) / base : 0;
        printf("%-34s %12.2f %12.2f %14.2f\n", t.first.c_str(), r1, r2, rb);
      }
    }
  };

}  // namespace

int main(int argc, char ** argv)
{
  return VekBench::Main<RatioReporter>(argc, argv);
}
