//===========================================================================
// bench_originfetch.cc
//===========================================================================
//  Coalescing and binary conversion of a whole real prefix-to-AS file.
//
//  CoalesceFile runs on the real 845,161-line file and ConvertToBinary on
//  its output.  Every run happens in a child process of its own, so its
//  wall time and its peak resident memory (from wait4) belong to it alone.
//  The baseline, measured in the same run, is the floor that decompressing
//  and level-9 recompressing the same data sets:
//     zcat file | gzip -9 > /dev/null
//  At the end the program prints the median times as ratios against the
//  baseline, and the peak memory of each step.

#include <stdlib.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "originfetch.h"

namespace {

  const char * const k_input =
    VEK_REALDATA_DIR "/pfx2as/RouteViewIPv4-2020-02.pfx2as.gz";
  //  The copy in the working directory, and what the steps make of it.
  const char * const k_local = "RouteViewIPv4-2020-02.pfx2as.gz";
  const char * const k_coalesced = "RouteViewIPv4-2020-02.pfx2as_coalesced.gz";
  const char * const k_binary = "RouteViewIPv4-2020-02.pfx2as.bin";

  struct Sample
  {
    double seconds = 0;
    double peakMiB = 0;
    bool   ok = false;
  };

  std::map<std::string, std::vector<Sample>> g_samples;

  //  Runs @c work in a child process; @c work returns the child's exit
  //  status (0 for success).
  Sample InChild(const std::function<int()> & work)
  {
    Sample s;
    std::fflush(nullptr);
    auto  start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      _exit(work());
    }
    int           status = 0;
    struct rusage ru;
    if (pid > 0 && wait4(pid, &status, 0, &ru) == pid) {
      auto end = std::chrono::steady_clock::now();
      s.seconds = std::chrono::duration<double>(end - start).count();
      s.peakMiB = ru.ru_maxrss / 1024.0;
      s.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return s;
  }

  int Baseline()
  {
    std::string cmd =
      std::string("zcat '") + k_input + "' | gzip -9 > /dev/null";
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
    return 127;
  }

  int Coalesce()
  {
    std::string out;
    return CoalesceFile(k_local, out) ? 0 : 1;
  }

  int Convert()
  {
    return ConvertToBinary(k_coalesced, k_binary) ? 0 : 1;
  }

  void Measure(benchmark::State & state, const std::string & name,
               const std::function<int()> & work)
  {
    double peak = 0;
    for (auto _ : state) {
      Sample s = InChild(work);
      if (! s.ok) {
        state.SkipWithError((name + " failed").c_str());
        break;
      }
      state.SetIterationTime(s.seconds);
      peak = std::max(peak, s.peakMiB);
      g_samples[name].push_back(s);
    }
    state.counters["peak_MiB"] = peak;
  }

  void BM_Baseline_ZcatGzip9(benchmark::State & state)
  {
    Measure(state, "baseline", Baseline);
  }

  void BM_CoalesceFile(benchmark::State & state)
  {
    Measure(state, "CoalesceFile", Coalesce);
  }

  void BM_ConvertToBinary(benchmark::State & state)
  {
    //  Its input is the output of the coalescing step.
    if (access(k_coalesced, R_OK) != 0 && InChild(Coalesce).ok == false) {
      state.SkipWithError("no coalesced table");
      return;
    }
    Measure(state, "ConvertToBinary", Convert);
  }

  BENCHMARK(BM_Baseline_ZcatGzip9)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
  BENCHMARK(BM_CoalesceFile)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
  BENCHMARK(BM_ConvertToBinary)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

  double Median(std::vector<double> v)
  {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return (n % 2) ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }

  void PrintRatios()
  {
    auto base = g_samples.find("baseline");
    if (base == g_samples.end() || base->second.empty()) {
      return;
    }
    std::vector<double> bt;
    for (const auto & s : base->second) {
      bt.push_back(s.seconds);
    }
    double b = Median(bt);
    printf("baseline (zcat | gzip -9 > /dev/null): %.2f s median\n", b);
    for (const char * name : {"CoalesceFile", "ConvertToBinary"}) {
      auto it = g_samples.find(name);
      if (it == g_samples.end() || it->second.empty()) {
        continue;
      }
      std::vector<double> t;
      double              peak = 0;
      for (const auto & s : it->second) {
        t.push_back(s.seconds);
        peak = std::max(peak, s.peakMiB);
      }
      double m = Median(t);
      printf("%s: %.2f s median, %.2f x baseline, peak %.0f MiB\n", name, m,
             m / b, peak);
    }
  }

  bool CopyFile(const std::string & from, const std::string & to)
  {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    out.close();
    return in && out;
  }

}  // namespace

int main(int argc, char ** argv)
{
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  //  The steps write next to their input: work on a copy in a fresh
  //  directory.
  const char * tmp = getenv("TMPDIR");
  std::string  tmpl =
    std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_originfetch.XXXXXX";
  std::vector<char> dir(tmpl.begin(), tmpl.end());
  dir.push_back('\0');
  if (! mkdtemp(dir.data()) || chdir(dir.data()) != 0 ||
      ! CopyFile(k_input, k_local)) {
    fprintf(stderr, "cannot prepare a working copy of %s\n", k_input);
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  PrintRatios();
  benchmark::Shutdown();
  for (const char * name : {k_local, k_coalesced, k_binary}) {
    unlink(name);
  }
  if (chdir("/") == 0) {
    rmdir(dir.data());
  }
  return 0;
}
