//===========================================================================
// bench_rdapsessions.cc
//===========================================================================
//  Pooled keep-alive sessions against one-shot queries, over HTTPS and HTTP,
//  against local servers on the registry names.  Needs the test harness's
//  network namespace (registry names on 127.0.0.1, ports 80 and 443, the
//  test CA trusted):
//
//    tests/net/run-in-netns build-rel/bench/bench_rdapsessions
//
//  After the runs it prints the throughput ratios pooled / one-shot, from the
//  medians of the repetitions.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "VekIpv4Address.h"
#include "VekRDAPBootstrap.h"
#include "VekRDAPQuery.h"
#include "VekRDAPQuerySessions.h"
#include "VekTestHttpServer.h"
#include "VekTestNet.h"

namespace {

  //  192.0.2.0/24 is served over https only, 198.51.100.0/24 over http only.
  const char * k_bootstrap =
    R"({"services":[[["192.0.2.0/24"],["https://rdap.arin.net/registry/"]],)"
    R"([["198.51.100.0/24"],["http://rdap.db.ripe.net/"]]]})";

  const char * k_reply =
    R"({"objectClassName":"ip network","handle":"NET-192-0-2-0-1",)"
    R"("startAddress":"192.000.002.000","endAddress":"192.000.002.255","country":"nl",)"
    R"("events":[{"eventAction":"last changed","eventDate":"2020-06-01T00:00:00Z"}]})";

  std::unique_ptr<VekTest::HttpServer> g_https;
  std::unique_ptr<VekTest::HttpServer> g_http;

  bool SetUpServers(std::string & why)
  {
    if (! VekTest::InsideNetns()) {
      why = "run this through tests/net/run-in-netns";
      return false;
    }
    char tmpl[] = "/tmp/vek-bench-bootstrap.XXXXXX";
    int  fd = mkstemp(tmpl);
    if (fd < 0) {
      why = "cannot make a temporary file";
      return false;
    }
    close(fd);
    std::ofstream(tmpl) << k_bootstrap;
    bool loaded = Vek::RDAP::Bootstrap::Load(std::string("file://") + tmpl);
    unlink(tmpl);
    if (! loaded) {
      why = "cannot load the bootstrap registry";
      return false;
    }
    VekTest::HttpServer::Options o;
    o.logRequests = false;
    o.tls = true;
    o.port = 443;
    g_https.reset(new VekTest::HttpServer(o));
    g_https->Route("/registry/ip/192.0.2.1", k_reply);
    o.tls = false;
    o.port = 80;
    g_http.reset(new VekTest::HttpServer(o));
    g_http->Route("/ip/198.51.100.1", k_reply);
    if (! g_https->Start()) {
      why = "https server: " + g_https->LastError();
      return false;
    }
    if (! g_http->Start()) {
      why = "http server: " + g_http->LastError();
      return false;
    }
    return true;
  }

  const Vek::Ipv4Address k_httpsAddr(std::string("192.0.2.1"));
  const Vek::Ipv4Address k_httpAddr(std::string("198.51.100.1"));

  void Check(benchmark::State & state, const Vek::RDAP::IPv4Response & r)
  {
    if (r.Country() != "NL") {
      state.SkipWithError("query failed");
    }
  }

  //  The "connections" counter is the number of connections the server
  //  accepted during the run.
  void BM_OneShot(benchmark::State & state, const Vek::Ipv4Address & addr,
                  const VekTest::HttpServer & srv)
  {
    int before = srv.TotalConnections();
    for (auto _ : state) {
      Vek::RDAP::IPv4Response r = Vek::RDAP::IPv4Query(addr).Execute();
      Check(state, r);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["connections"] = srv.TotalConnections() - before;
  }

  void BM_Pooled(benchmark::State & state, const Vek::Ipv4Address & addr,
                 const VekTest::HttpServer & srv)
  {
    int                      before = srv.TotalConnections();
    Vek::RDAP::QuerySessions qs;
    for (auto _ : state) {
      Vek::RDAP::IPv4Response r = qs.Execute(Vek::RDAP::IPv4Query(addr));
      Check(state, r);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["connections"] = srv.TotalConnections() - before;
  }

  void BM_OneShotHttps(benchmark::State & state)
  {
    BM_OneShot(state, k_httpsAddr, *g_https);
  }
  void BM_PooledHttps(benchmark::State & state)
  {
    BM_Pooled(state, k_httpsAddr, *g_https);
  }
  void BM_OneShotHttp(benchmark::State & state)
  {
    BM_OneShot(state, k_httpAddr, *g_http);
  }
  void BM_PooledHttp(benchmark::State & state)
  {
    BM_Pooled(state, k_httpAddr, *g_http);
  }

  //  Collects the time per query of every run besides printing as usual.
  class RatioReporter : public benchmark::ConsoleReporter
  {
  public:
    RatioReporter()
        : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular)
    {}

    //  The median of the repetitions, so that a burst of load elsewhere on
    //  the machine does not decide the ratio.
    void ReportRuns(const std::vector<Run> & runs) override
    {
      for (const auto & r : runs) {
        if (! r.error_occurred && r.run_type == Run::RT_Aggregate &&
            r.aggregate_name == "median") {
          perQuery[r.run_name.function_name] = r.GetAdjustedRealTime();
        }
      }
      ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, double> perQuery;
  };

}  // namespace

//  Repetitions, run in random interleaving (below), and their median: the
//  four runs then see the same share of whatever else the machine does.
BENCHMARK(BM_OneShotHttps)
  ->Unit(benchmark::kMicrosecond)
  ->Repetitions(9)
  ->DisplayAggregatesOnly();
BENCHMARK(BM_PooledHttps)
  ->Unit(benchmark::kMicrosecond)
  ->Repetitions(9)
  ->DisplayAggregatesOnly();
BENCHMARK(BM_OneShotHttp)
  ->Unit(benchmark::kMicrosecond)
  ->Repetitions(9)
  ->DisplayAggregatesOnly();
BENCHMARK(BM_PooledHttp)
  ->Unit(benchmark::kMicrosecond)
  ->Repetitions(9)
  ->DisplayAggregatesOnly();

int main(int argc, char ** argv)
{
  std::vector<char *> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  bool given = false;
  for (int i = 1; i < argc; ++i) {
    given = given ||
            strncmp(argv[i], "--benchmark_enable_random_interleaving", 38) == 0;
  }
  if (! given) {
    args.insert(args.begin() + 1, interleave);
  }
  int nargs = (int)args.size();
  args.push_back(nullptr);
  argc = nargs;
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  std::string why;
  if (! SetUpServers(why)) {
    fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  g_https.reset();
  g_http.reset();

  auto ratio = [&](const char * oneShot, const char * pooled) {
    auto a = reporter.perQuery.find(oneShot);
    auto b = reporter.perQuery.find(pooled);
    if (a == reporter.perQuery.end() || b == reporter.perQuery.end() ||
        b->second <= 0) {
      return 0.0;
    }
    return a->second / b->second;
  };
  printf("\nthroughput pooled / one-shot, HTTPS: %.1f (goal >= 20)\n",
         ratio("BM_OneShotHttps", "BM_PooledHttps"));
  printf("throughput pooled / one-shot, HTTP:  %.1f (goal >= 3)\n",
         ratio("BM_OneShotHttp", "BM_PooledHttp"));
  benchmark::Shutdown();
  return 0;
}
