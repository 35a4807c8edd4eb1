//===========================================================================
// bench_fetcher.cc
//===========================================================================
//  Daemon client round trips against the test daemon on 127.0.0.1:6363,
//  compared with the same JSON exchange over a plain socket pair (no
//  encryption, no TCP). Prints the ratios at the end.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include <json/json.h>

#include "VekDateTime.h"
#include "VekRDAPFetcher.h"
#include "VekRDAPRequestMessage.h"
#include "VekTestDaemon.h"
#include "VekAuthTestKeys.h"

using Vek::Ipv4Address;
using Vek::Ipv4Prefix;
using Vek::RDAP::FetchedEntry;
using Vek::RDAP::FetchedEntryMap;

namespace {

  // The daemon's answer: one entry per address asked for.
  Json::Value Answer(const Json::Value & request)
  {
    // Any request without an "ipv4addrs" array gets an empty array back, which the fetcher
    // benchmark then reports as a short reply.
    Json::Value         reply(Json::arrayValue);
    const Json::Value & addrs = request["ipv4addrs"];
    if (! addrs.isArray()) {
      return reply;
    }
    for (const auto & a : addrs) {
      Json::Value e(Json::objectValue);
      e["ipv4addr"] = a.asString();
      // Every address becomes its own /32 with a fixed country and time, so the reply grows
      // linearly with the batch.
      e["prefix"] = a.asString() + "/32";
      e["country"] = "NL";
      e["lastUpdated"] = "2020-01-02 03:04";
      reply.append(e);
    }
    return reply;
  }

  std::vector<Ipv4Address> Batch(size_t n)
  {
    std::vector<Ipv4Address> v;
    for (size_t i = 0; i < n; ++i) {
      v.emplace_back(
        static_cast<ipv4addr_t>(htonl(0x0a000000u + static_cast<uint32_t>(i))));
    }
    return v;
  }

  // Key pairs and a running daemon, shared by all runs.
  struct DaemonSetup
  {
    // Members initialize in declaration order: the directory first, then the identities made in
    // it, the known-key files naming the other side, the daemon, and finally running, which calls
    // Start on the already built daemon.
    VekTest::TempDir      dir;
    VekTest::TestIdentity client = VekTest::MakeIdentity(dir, "client-bench");
    VekTest::TestIdentity daemonId =
      VekTest::MakeIdentity(dir, "vekrdapd-bench");
    std::string clientKnows =
      VekTest::WriteKnown(dir, "known-services", {daemonId.publicLine});
    std::string daemonKnows =
      VekTest::WriteKnown(dir, "known-clients", {client.publicLine});
    VekTest::TestDaemon daemon{daemonId.privPath, daemonKnows, Answer};
    std::string         error;
    bool                running = daemon.Start(error);
  };

  DaemonSetup & Setup()
  {
    // Built once on first use and shared by every benchmark and argument; a failed Start stays
    // failed for the whole run.
    static DaemonSetup s;
    return s;
  }

  void BM_FetcherGetEntries(benchmark::State & state)
  {
    DaemonSetup & s = Setup();
    if (! s.running) {
      state.SkipWithError(s.error.c_str());
      return;
    }
    Vek::RDAP::Fetcher f;
    // The session is opened before the timed loop, so the handshake is not measured.
    if (! f.OpenSession("127.0.0.1", s.client.privPath, s.clientKnows)) {
      state.SkipWithError("cannot open a session to the test daemon");
      return;
    }
    const auto addrs = Batch(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
      FetchedEntryMap m = f.GetEntries(addrs);
      // Each address yields exactly one entry, so any other count means entries were lost; the
      // loop stops at the first such reply.
      if (m.size() != addrs.size()) {
        state.SkipWithError("short reply");
        break;
      }
      benchmark::DoNotOptimize(m);
    }
    // Items are addresses, so items per second can be compared across batch sizes.
    state.SetItemsProcessed(state.iterations() * state.range(0));
  }

  // Plain framing for the baseline: a 4-byte length and the text.
  bool SendText(int fd, const std::string & text)
  {
    // The frame is a 4-byte big-endian length followed by the text; a 10-byte text goes out as 00
    // 00 00 0a and then the 10 bytes.
    uint32_t    n = htonl(static_cast<uint32_t>(text.size()));
    std::string frame(reinterpret_cast<const char *>(&n), 4);
    frame += text;
    size_t done = 0;
    while (done < frame.size()) {
      // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE; the loop covers
      // partial sends.
      ssize_t rc =
        ::send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
      if (rc <= 0) {
        return false;
      }
      done += static_cast<size_t>(rc);
    }
    return true;
  }

  bool RecvText(int fd, std::string & text)
  {
    uint32_t n;
    // Fewer than 4 bytes, including 0 when the peer shuts down, ends the exchange; the server
    // threads rely on this to leave their loops.
    if (::recv(fd, &n, 4, MSG_WAITALL) != 4) {
      return false;
    }
    // A zero length leaves text empty and still succeeds.
    text.resize(ntohl(n));
    size_t done = 0;
    while (done < text.size()) {
      ssize_t rc = ::recv(fd, &text[done], text.size() - done, 0);
      if (rc <= 0) {
        return false;
      }
      done += static_cast<size_t>(rc);
    }
    return true;
  }

  // The same JSON work as the client and the daemon, on a socket pair
  // without encryption: the request is written and parsed, the reply built,
  // written, parsed and turned into the entry map.
  void BM_PlainJsonSocketpair(benchmark::State & state)
  {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
      state.SkipWithError("socketpair");
      return;
    }
    // The server answers each framed request until a receive or send fails.
    std::thread server([fd = fds[1]] {
      std::string text;
      while (RecvText(fd, text)) {
        Json::Value request;
        // Parse errors are ignored; a failed parse leaves request null, and Answer then returns an
        // empty array.
        Json::Reader().parse(text, request, true);
        if (! SendText(fd, Json::FastWriter().write(Answer(request)))) {
          break;
        }
      }
    });
    const auto  addrs = Batch(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
      // The request is built and serialized inside the timed loop, as the fetcher does for each
      // call.
      std::string text =
        Json::FastWriter().write(Vek::RDAP::RequestMessage(addrs).Json());
      if (! SendText(fds[0], text) || ! RecvText(fds[0], text)) {
        state.SkipWithError("exchange failed");
        break;
      }
      Json::Value reply;
      Json::Reader().parse(text, reply, true);
      FetchedEntryMap m;
      for (const auto & jv : reply) {
        Vek::DateTime when(false);
        // The time is parsed for each entry so this baseline does the same per-entry work as the
        // fetcher's reply handling.
        when.Parse(jv["lastUpdated"].asString(), "%Y-%m-%d %H:%M");
        m[Ipv4Address(jv["ipv4addr"].asString())] =
          FetchedEntry(Ipv4Prefix(jv["prefix"].asString()),
                       jv["country"].asString(), when.GetTimeValue64());
      }
      benchmark::DoNotOptimize(m);
    }
    ::shutdown(fds[0], SHUT_RDWR);
    // The shutdown of fds[0] just before makes the server's RecvText fail, so the thread ends and
    // join returns.
    server.join();
    ::close(fds[0]);
    ::close(fds[1]);
    state.SetItemsProcessed(state.iterations() * state.range(0));
  }

  // Only the transfer of the ready texts, both ways.
  void BM_PlainTextSocketpair(benchmark::State & state)
  {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
      state.SkipWithError("socketpair");
      return;
    }
    const auto        addrs = Batch(static_cast<size_t>(state.range(0)));
    // Both texts are built once before the loop, so only the framed transfer in both directions is
    // timed.
    const Json::Value requestDoc = Vek::RDAP::RequestMessage(addrs).Json();
    const std::string request = Json::FastWriter().write(requestDoc);
    const std::string reply = Json::FastWriter().write(Answer(requestDoc));
    // The thread holds reply by reference; that is sound because join runs before reply goes out
    // of scope.
    std::thread       server([fd = fds[1], &reply] {
      std::string text;
      while (RecvText(fd, text)) {
        if (! SendText(fd, reply)) {
          break;
        }
      }
    });
    std::string       text;
    for (auto _ : state) {
      if (! SendText(fds[0], request) || ! RecvText(fds[0], text)) {
        state.SkipWithError("exchange failed");
        break;
      }
      benchmark::DoNotOptimize(text);
    }
    ::shutdown(fds[0], SHUT_RDWR);
    server.join();
    ::close(fds[0]);
    ::close(fds[1]);
    state.SetItemsProcessed(state.iterations() * state.range(0));
  }

  // Real time covers the work done by the server thread or daemon; it also adds the "/real_time"
  // suffix that main looks up.
  BENCHMARK(BM_FetcherGetEntries)->Arg(1)->Arg(100)->Arg(10000)->UseRealTime();
  BENCHMARK(BM_PlainJsonSocketpair)
    ->Arg(1)
    ->Arg(100)
    ->Arg(10000)
    ->UseRealTime();
  BENCHMARK(BM_PlainTextSocketpair)
    ->Arg(1)
    ->Arg(100)
    ->Arg(10000)
    ->UseRealTime();

  // Collects the real time per iteration of every run for the ratios; with
  // --benchmark_repetitions the median of the repetitions is used.
  class RatioReporter : public benchmark::ConsoleReporter
  {
  public:
    void ReportRuns(const std::vector<Run> & runs) override
    {
      for (const auto & r : runs) {
        if (r.error_occurred) {
          continue;
        }
        const std::string name = r.run_name.str();
        // An iteration result is stored only while no median exists for that name, and a median
        // always replaces it, so repetitions end up represented by their median.
        if (r.run_type == Run::RT_Iteration && ! medians.count(name)) {
          times[name] = r.GetAdjustedRealTime();
        }
        else if (r.run_type == Run::RT_Aggregate &&
                 r.aggregate_name == "median") {
          medians.insert(name);
          times[name] = r.GetAdjustedRealTime();
        }
      }
      // The console output is still printed after the times are collected.
      ConsoleReporter::ReportRuns(runs);
    }
    // Keyed by run name, for example "BM_PlainJsonSocketpair/100/real_time".
    std::map<std::string, double> times;
    std::set<std::string>         medians;
  };

}  // namespace

int main(int argc, char ** argv)
{
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char * n : {"1", "100", "10000"}) {
    const std::string suffix = std::string("/") + n + "/real_time";
    auto              get = [&](const char * name) {
      // A run that is missing, filtered out or failed gives 0.0.
      auto it = reporter.times.find(std::string(name) + suffix);
      return it == reporter.times.end() ? 0.0 : it->second;
    };
    const double fetcher = get("BM_FetcherGetEntries");
    const double json = get("BM_PlainJsonSocketpair");
    const double text = get("BM_PlainTextSocketpair");
    // A ratio line is printed only when all three times exist; fetcher 2.0 ms against plain JSON
    // 0.5 ms prints 4.00.
    if (fetcher > 0 && json > 0 && text > 0) {
      std::printf(
        "batch %6s: fetcher / plain JSON exchange = %.2f, fetcher / plain text transfer = %.2f\n",
        n, fetcher / json, fetcher / text);
    }
  }
  benchmark::Shutdown();
  return 0;
}
