//===========================================================================
// bench_ipv4routes.cc
//===========================================================================
//  Longest-prefix match and coalescing on a real full prefix-to-AS table.
//
//  FindLongest is measured against the lookup a user would write by hand:
//  the same table flattened into a sorted vector of disjoint address ranges
//  searched with std::upper_bound.  Two address sets: uniformly random
//  addresses, and addresses drawn from inside the table's prefixes.
//  Coalesce() of the origin-text table is measured against one copy of the
//  same table, with the most heap it holds beyond the table it works on.  The program prints the
//  ratios at the end.

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "VekBenchSupport.h"
#include "VekIpv4Address.h"
#include "VekIpv4Prefix.h"
#include "VekIpv4Routes.h"

//  Heap accounting (single-threaded): live and peak bytes through the
//  global operator new, sized by malloc_usable_size so that the sized and
//  unsized deletes agree.  Both operators are replaced, so malloc and
//  free do pair up.
#if defined(__GNUC__) && ! defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
namespace {
  struct HeapCount
  {
    size_t live = 0, peak = 0;
  };
  HeapCount g_heap;
}  // namespace

void * operator new(std::size_t n)
{
  void * p = malloc(n ? n : 1);
  if (! p) {
    throw std::bad_alloc();
  }
  g_heap.live += malloc_usable_size(p);
  g_heap.peak = std::max(g_heap.peak, g_heap.live);
  return p;
}
void operator delete(void * p) noexcept
{
  if (p) {
    g_heap.live -= malloc_usable_size(p);
    free(p);
  }
}
void operator delete(void * p, std::size_t) noexcept
{
  operator delete(p);
}

namespace {

  struct Line
  {
    uint32_t    net;  // host order, masked
    int         len;
    std::string origin;
  };

  //! One address range of the flattened table: every address from
  //! @c first to @c last has the longest match of length @c len, whose
  //! value is @c value.
  struct Range
  {
    uint32_t first;
    uint32_t last;
    uint32_t value;
    uint32_t len;
  };

  uint32_t Netmask(int len)
  {
    return len ? (0xFFFFFFFFu << (32 - len)) : 0;
  }

  const std::vector<Line> & Lines()
  {
    static std::vector<Line> lines = [] {
      std::vector<Line> rc;
      for (const VekBench::TableLine & t : VekBench::TableLines()) {
        uint32_t net = ntohl(Vek::Ipv4Address(t.address).Raw());
        rc.push_back(Line{net & Netmask(t.length), t.length, t.origin});
      }
      return rc;
    }();
    return lines;
  }

  //! First AS number of an origin text ("701", "701_702", "701,702").
  uint32_t FirstAs(const std::string & origin)
  {
    return (uint32_t)strtoul(origin.c_str(), nullptr, 10);
  }

  const Vek::Ipv4Routes<unsigned int> & AsTable()
  {
    static Vek::Ipv4Routes<unsigned int> table = [] {
      Vek::Ipv4Routes<unsigned int> t;
      for (const Line & l : Lines()) {
        t[Vek::Ipv4Prefix(Vek::Ipv4Address(htonl(l.net)), (uint8_t)l.len)] =
          FirstAs(l.origin);
      }
      return t;
    }();
    return table;
  }

  //! The same table as disjoint ranges, ascending.
  const std::vector<Range> & Ranges()
  {
    static std::vector<Range> ranges = [] {
      //  One value per prefix, the last line winning, as in the table.
      std::map<std::pair<uint32_t, int>, uint32_t> pfx;
      for (const Line & l : Lines()) {
        pfx[std::make_pair(l.net, l.len)] = FirstAs(l.origin);
      }
      std::vector<Range> rc;
      struct Open
      {
        uint32_t first;
        uint64_t last;
        uint32_t value;
        int      len;
      };
      std::vector<Open> stack;
      uint64_t          pos = 0;
      auto              emit = [&](uint64_t last, const Open & o) {
        if (pos <= last) {
          rc.push_back(
                         Range{(uint32_t)pos, (uint32_t)last, o.value, (uint32_t)o.len});
        }
      };
      auto close = [&](uint64_t upTo) {
        //  Pops every open prefix that ends before upTo.
        while (! stack.empty() && stack.back().last < upTo) {
          emit(stack.back().last, stack.back());
          pos = stack.back().last + 1;
          stack.pop_back();
        }
      };
      for (const auto & e : pfx) {  // by network, then length
        uint32_t first = e.first.first;
        uint64_t last = (uint64_t)(first | ~Netmask(e.first.second));
        close(first);
        if (! stack.empty() && pos < first) {
          emit(first - 1, stack.back());
        }
        pos = first;
        stack.push_back(Open{first, last, e.second, e.first.second});
      }
      close(UINT64_MAX);
      return rc;
    }();
    return ranges;
  }

  bool BaselineFind(const std::vector<Range> & r, uint32_t host,
                    uint32_t & value, uint32_t & len)
  {
    auto it =
      std::upper_bound(r.begin(), r.end(), host,
                       [](uint32_t h, const Range & x) { return h < x.first; });
    if (it == r.begin()) {
      return false;
    }
    --it;
    if (host > it->last) {
      return false;
    }
    value = it->value;
    len = it->len;
    return true;
  }

  const size_t k_numAddrs = 1 << 20;

  //! Network-order raw addresses: uniformly random.
  const std::vector<uint32_t> & RandomAddrs()
  {
    static std::vector<uint32_t> v = [] {
      std::mt19937          rng(42);
      std::vector<uint32_t> rc(k_numAddrs);
      for (auto & a : rc) {
        a = htonl((uint32_t)rng());
      }
      return rc;
    }();
    return v;
  }

  //! Network-order raw addresses inside prefixes of the table.
  const std::vector<uint32_t> & TableAddrs()
  {
    static std::vector<uint32_t> v = [] {
      std::mt19937          rng(4242);
      const auto &          lines = Lines();
      std::vector<uint32_t> rc(k_numAddrs);
      for (auto & a : rc) {
        const Line & l = lines[rng() % lines.size()];
        a = htonl(l.net | ((uint32_t)rng() & ~Netmask(l.len)));
      }
      return rc;
    }();
    return v;
  }

  //! Both lookups must give the same answers before anything is timed.
  void CheckAgreement(const std::vector<uint32_t> & addrs)
  {
    static bool checked[2] = {false, false};
    int         which = (&addrs == &RandomAddrs()) ? 0 : 1;
    if (checked[which]) {
      return;
    }
    checked[which] = true;
    const auto &                             t = AsTable();
    const auto &                             r = Ranges();
    std::pair<Vek::Ipv4Prefix, unsigned int> m;
    size_t                                   hits = 0;
    for (uint32_t raw : addrs) {
      uint32_t v = 0, len = 0;
      bool     a = t.FindLongest(Vek::Ipv4Address(raw), m);
      bool     b = BaselineFind(r, ntohl(raw), v, len);
      if (a != b || (a && (m.second != v || m.first.MaskLength() != len))) {
        fprintf(stderr, "lookup mismatch at %s\n",
                std::string(Vek::Ipv4Address(raw)).c_str());
        exit(1);
      }
      hits += a;
    }
    fprintf(stderr,
            "address set %s: %zu of %zu addresses matched; "
            "%u prefixes, %zu ranges\n",
            which ? "table" : "random", hits, addrs.size(), AsTable().Size(),
            r.size());
  }

  void RunFindLongest(benchmark::State &            state,
                      const std::vector<uint32_t> & addrs)
  {
    const auto & t = AsTable();
    CheckAgreement(addrs);
    std::pair<Vek::Ipv4Prefix, unsigned int> m;
    size_t                                   i = 0;
    uint64_t                                 sum = 0;
    for (auto _ : state) {
      if (t.FindLongest(Vek::Ipv4Address(addrs[i]), m)) {
        sum += m.second + m.first.MaskLength();
      }
      i = (i + 1) & (k_numAddrs - 1);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
  }

  void RunBaseline(benchmark::State &            state,
                   const std::vector<uint32_t> & addrs)
  {
    const auto & r = Ranges();
    CheckAgreement(addrs);
    size_t   i = 0;
    uint64_t sum = 0;
    for (auto _ : state) {
      uint32_t v, len;
      if (BaselineFind(r, ntohl(addrs[i]), v, len)) {
        sum += v + len;
      }
      i = (i + 1) & (k_numAddrs - 1);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
  }

  void BM_FindLongest_RandomAddrs(benchmark::State & state)
  {
    RunFindLongest(state, RandomAddrs());
  }
  void BM_Baseline_RandomAddrs(benchmark::State & state)
  {
    RunBaseline(state, RandomAddrs());
  }
  void BM_FindLongest_TableAddrs(benchmark::State & state)
  {
    RunFindLongest(state, TableAddrs());
  }
  void BM_Baseline_TableAddrs(benchmark::State & state)
  {
    RunBaseline(state, TableAddrs());
  }

  //! The origin-text table that Coalesce() works on, and the heap bytes
  //! that building it took.
  const Vek::Ipv4Routes<std::string> & TextTable(size_t * builtBytes = nullptr)
  {
    static size_t                       bytes = 0;
    static Vek::Ipv4Routes<std::string> table = [] {
      const auto &                 lines = Lines();
      size_t                       before = g_heap.live;
      Vek::Ipv4Routes<std::string> t;
      for (const Line & l : lines) {
        t[Vek::Ipv4Prefix(Vek::Ipv4Address(htonl(l.net)), (uint8_t)l.len)] =
          l.origin;
      }
      bytes = g_heap.live - before;
      return t;
    }();
    if (builtBytes) {
      *builtBytes = bytes;
    }
    return table;
  }

  const double k_MiB = 1024.0 * 1024.0;

  //! Runs @c work on a fresh copy of the origin-text table (timed) and
  //! reports the most heap it held beyond the copy.  With @c timeCopy the
  //! copy itself is the timed work, measured from an empty start.
  template <typename _workT>
  void RunWholeTable(benchmark::State & state, bool timeCopy, _workT work)
  {
    size_t       tableBytes = 0;
    const auto & source = TextTable(&tableBytes);
    size_t       peakExtra = 0;
    uint32_t     after = 0;
    for (auto _ : state) {
      state.PauseTiming();
      std::unique_ptr<Vek::Ipv4Routes<std::string>> t;
      if (! timeCopy) {
        t = std::make_unique<Vek::Ipv4Routes<std::string>>(source);
      }
      size_t start = g_heap.live;
      g_heap.peak = start;
      state.ResumeTiming();
      if (timeCopy) {
        t = std::make_unique<Vek::Ipv4Routes<std::string>>(source);
      }
      work(*t);
      state.PauseTiming();
      peakExtra = std::max(peakExtra, g_heap.peak - start);
      after = t->Size();
      t.reset();
      state.ResumeTiming();
    }
    state.counters["entries_in"] = source.Size();
    state.counters["entries_out"] = after;
    state.counters["table_MiB"] = tableBytes / k_MiB;
    state.counters["peak_extra_MiB"] = peakExtra / k_MiB;
  }

  //! Baseline of BM_Coalesce: one copy of the same table, a whole-table
  //! pass that touches every entry and allocates a table's worth.
  void BM_CopyTable(benchmark::State & state)
  {
    RunWholeTable(state, true, [](Vek::Ipv4Routes<std::string> &) {});
  }

  void BM_Coalesce(benchmark::State & state)
  {
    RunWholeTable(state, false,
                  [](Vek::Ipv4Routes<std::string> & t) { t.Coalesce(); });
  }

  BENCHMARK(BM_FindLongest_RandomAddrs);
  BENCHMARK(BM_Baseline_RandomAddrs);
  BENCHMARK(BM_FindLongest_TableAddrs);
  BENCHMARK(BM_Baseline_TableAddrs);
  BENCHMARK(BM_CopyTable)->Unit(benchmark::kMillisecond)->Iterations(5);
  BENCHMARK(BM_Coalesce)->Unit(benchmark::kMillisecond)->Iterations(5);

  //! Console output plus the table / baseline lookup-rate ratios.
  class RatioReporter : public benchmark::ConsoleReporter
  {
  public:
    void ReportRuns(const std::vector<Run> & runs) override
    {
      ConsoleReporter::ReportRuns(runs);
      for (const Run & r : runs) {
        auto it = r.counters.find("items_per_second");
        if (it != r.counters.end()) {
          _rates[r.benchmark_name()] = it->second.value;
        }
        //  With repetitions, the medians are compared.
        if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") {
          continue;
        }
        const std::string name = r.benchmark_name();
        if (name.rfind("BM_CopyTable", 0) == 0 ||
            name.rfind("BM_Coalesce", 0) == 0) {
          Whole & w = _whole[name.substr(0, name.find('/'))];
          w.ms = r.GetAdjustedRealTime();
          auto peak = r.counters.find("peak_extra_MiB");
          auto size = r.counters.find("table_MiB");
          w.peakMiB = (peak != r.counters.end()) ? peak->second.value : 0;
          w.tableMiB = (size != r.counters.end()) ? size->second.value : 0;
        }
      }
    }

    void Ratios() const
    {
      //  With repetitions, the medians are compared.
      auto rate = [this](const std::string & name) {
        auto it = _rates.find(name + "_median");
        return (it != _rates.end()) ? it : _rates.find(name);
      };
      for (const char * set : {"RandomAddrs", "TableAddrs"}) {
        auto a = rate(std::string("BM_FindLongest_") + set);
        auto b = rate(std::string("BM_Baseline_") + set);
        if (a != _rates.end() && b != _rates.end() && b->second > 0) {
          printf("FindLongest/baseline lookup-rate ratio, %s: %.2f "
                 "(%.1f vs %.1f M lookups/s)\n",
                 set, a->second / b->second, a->second / 1e6, b->second / 1e6);
        }
      }
      auto copy = _whole.find("BM_CopyTable");
      auto coal = _whole.find("BM_Coalesce");
      if (copy != _whole.end() && coal != _whole.end() && copy->second.ms > 0) {
        printf("Coalesce/table-copy time ratio: %.2f (%.0f vs %.0f ms)\n",
               coal->second.ms / copy->second.ms, coal->second.ms,
               copy->second.ms);
      }
      if (coal != _whole.end() && coal->second.tableMiB > 0) {
        printf("Coalesce peak extra heap / table heap: %.2f "
               "(%.0f of %.0f MiB)\n",
               coal->second.peakMiB / coal->second.tableMiB,
               coal->second.peakMiB, coal->second.tableMiB);
      }
    }

  private:
    struct Whole
    {
      double ms = 0, peakMiB = 0, tableMiB = 0;
    };

    std::map<std::string, double> _rates;
    std::map<std::string, Whole>  _whole;
  };

}  // namespace

int main(int argc, char ** argv)
{
  return VekBench::Main<RatioReporter>(argc, argv);
}
