// Country database file and updates on a database of 300,000 entries made
// from the real prefix-to-AS table (its first 300,000 prefixes, each
// origin AS given one country).
//
// Measured: Update from prepared responses (into an empty database, and
// over a full one, where every prefix is replaced and expiry runs under
// it), Save, the constructor's load and Reload.  Baseline in the same
// run: writing the file's bytes with one write() call (with and without
// fsync) and reading them with one read() call.  For comparison, the
// table's field-by-field descriptor form, which costs about one system
// call per field.  At the end the program prints each time relative to
// its baseline; the file size is the file_MB counter.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <json/value.h>
#include <zlib.h>

#include <benchmark/benchmark.h>

#include "VekIpv4CountryDb.h"
#include "VekIpv4Prefix.h"
#include "VekRDAPResponse.h"

namespace {

  const char *k_tableFile =
    VEK_REALDATA_DIR "/pfx2as/RouteViewIPv4-2020-02.pfx2as.gz";

  const size_t  k_entries = 300000;

  //! The country of an origin AS: a third of the networks in one big
  //! country, the rest spread over 60 codes.
  std::string CountryOf(const std::string & origin)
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

  //! One response per prefix of the table, as the RDAP reader gives it.
  const std::vector<Vek::RDAP::IPv4Response> & Responses()
  {
    static std::vector<Vek::RDAP::IPv4Response>  responses = [] {
      std::vector<Vek::RDAP::IPv4Response>  rc;
      gzFile  gz = gzopen(k_tableFile, "rb");
      if (! gz) {
        fprintf(stderr, "cannot open %s\n", k_tableFile);
        exit(1);
      }
      char  buf[1024];
      while (rc.size() < k_entries && gzgets(gz, buf, sizeof(buf))) {
        char  addr[64], origin[900];
        int   len;
        if (sscanf(buf, "%63s %d %899s", addr, &len, origin) != 3
            || len < 8 || len > 32) {
          continue;
        }
        Vek::Ipv4Prefix  p(std::string(addr) + "/" + std::to_string(len));
        Json::Value  v(Json::objectValue);
        v["startAddress"] = (std::string)p.FirstAddress();
        v["endAddress"] = (std::string)p.LastAddress();
        v["country"] = CountryOf(origin);
        Json::Value  ev(Json::objectValue);
        ev["eventAction"] = "last changed";
        ev["eventDate"] = "2021-10-19T07:12:42Z";
        v["events"].append(ev);
        rc.emplace_back(v);
      }
      gzclose(gz);
      return rc;
    }();
    return responses;
  }

  //! A directory for the benchmark's files, removed at exit.
  const std::string & Dir()
  {
    //  The name outlives the strings, for the removal at exit.
    static char  tmpl[] = "/tmp/vek-bench-countrydb.XXXXXX";
    static std::string  dir = [] {
      if (! mkdtemp(tmpl)) {
        perror("mkdtemp");
        exit(1);
      }
      atexit([] {
        std::string  cmd = std::string("rm -rf '") + tmpl + "'";
        (void)! system(cmd.c_str());
      });
      return std::string(tmpl);
    }();
    return dir;
  }

  std::string DbPath()        { return Dir() + "/db"; }
  std::string BaselinePath()  { return Dir() + "/baseline"; }

  void FillFromResponses(Vek::Ipv4CountryDb & db)
  {
    for (const auto & r : Responses()) {
      db.Update(r, 30);
    }
  }

  //! The full database, saved once to DbPath().
  Vek::Ipv4CountryDb & Full()
  {
    static std::unique_ptr<Vek::Ipv4CountryDb>  db = [] {
      std::unique_ptr<Vek::Ipv4CountryDb>  rc(new Vek::Ipv4CountryDb(DbPath()));
      FillFromResponses(*rc);
      if (! rc->Save()) {
        fprintf(stderr, "cannot save %s\n", DbPath().c_str());
        exit(1);
      }
      return rc;
    }();
    return *db;
  }

  //! The bytes of the saved file.
  const std::string & FileBytes()
  {
    static std::string  bytes = [] {
      Full();
      std::string  rc;
      FILE  *f = fopen(DbPath().c_str(), "rb");
      char  buf[65536];
      size_t  n;
      while (f && (n = fread(buf, 1, sizeof(buf), f)) > 0) {
        rc.append(buf, n);
      }
      if (f) {
        fclose(f);
      }
      return rc;
    }();
    return bytes;
  }

  void FileCounter(benchmark::State & state)
  {
    state.counters["file_MB"] = FileBytes().size() / 1e6;
    state.counters["entries"] = Full().Size();
  }

  //-------------------------------------------------------------------------
  // Baselines
  //-------------------------------------------------------------------------
  void BaselineWrite(benchmark::State & state, bool sync)
  {
    const std::string  &bytes = FileBytes();
    for (auto _ : state) {
      int  fd = open(BaselinePath().c_str(),
                     O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || write(fd, bytes.data(), bytes.size()) != (ssize_t)bytes.size()
          || (sync && fsync(fd) != 0)) {
        state.SkipWithError("baseline write failed");
      }
      close(fd);
    }
    FileCounter(state);
  }

  void BM_Baseline_Write(benchmark::State & state)
  { BaselineWrite(state, false); }

  void BM_Baseline_WriteFsync(benchmark::State & state)
  { BaselineWrite(state, true); }

  void BM_Baseline_Read(benchmark::State & state)
  {
    const size_t  size = FileBytes().size();
    std::unique_ptr<char[]>  buf(new char[size]);
    for (auto _ : state) {
      int  fd = open(DbPath().c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || read(fd, buf.get(), size) != (ssize_t)size) {
        state.SkipWithError("baseline read failed");
      }
      close(fd);
      benchmark::DoNotOptimize(buf.get());
    }
    FileCounter(state);
  }

  //-------------------------------------------------------------------------
  // The database
  //-------------------------------------------------------------------------
  void BM_Update_IntoEmpty(benchmark::State & state)
  {
    for (auto _ : state) {
      state.PauseTiming();
      std::unique_ptr<Vek::Ipv4CountryDb>
        db(new Vek::Ipv4CountryDb(Dir() + "/missing"));
      state.ResumeTiming();
      FillFromResponses(*db);
      state.PauseTiming();
      db.reset();
      state.ResumeTiming();
    }
    state.counters["updates"] = Responses().size();
  }

  void BM_Update_ReplaceAll(benchmark::State & state)
  {
    Vek::Ipv4CountryDb  &db = Full();
    for (auto _ : state) {
      FillFromResponses(db);
    }
    state.counters["updates"] = Responses().size();
  }

  void BM_Save(benchmark::State & state)
  {
    Vek::Ipv4CountryDb  &db = Full();
    for (auto _ : state) {
      if (! db.Save()) {
        state.SkipWithError("Save failed");
      }
    }
    FileCounter(state);
  }

  void BM_Load(benchmark::State & state)
  {
    Full();
    for (auto _ : state) {
      std::unique_ptr<Vek::Ipv4CountryDb>  db(new Vek::Ipv4CountryDb(DbPath()));
      state.PauseTiming();
      if (db->Size() != Full().Size()) {
        state.SkipWithError("load incomplete");
      }
      db.reset();
      state.ResumeTiming();
    }
    FileCounter(state);
  }

  void BM_Reload(benchmark::State & state)
  {
    Full();
    Vek::Ipv4CountryDb  db(DbPath());
    for (auto _ : state) {
      if (! db.Reload()) {
        state.SkipWithError("Reload failed");
      }
    }
    FileCounter(state);
  }

  //! The same serialization to and from memory (no file at all): what
  //! building or walking the 300,000 map entries costs by itself.
  void BM_Memory_Write(benchmark::State & state)
  {
    Vek::Ipv4CountryDb  &db = Full();
    for (auto _ : state) {
      std::ostringstream  os;
      db.Write(os);
      benchmark::DoNotOptimize(os.tellp());
    }
  }

  void BM_Memory_Read(benchmark::State & state)
  {
    Vek::Ipv4CountryDb  db(Dir() + "/missing");
    for (auto _ : state) {
      std::istringstream  is(FileBytes());
      db.Read(is);
      if (is.fail()) {
        state.SkipWithError("memory read failed");
      }
    }
  }

  //! The literal field-by-field descriptor form, for comparison.
  void BM_Literal_DescriptorWrite(benchmark::State & state)
  {
    Vek::Ipv4CountryDb  &db = Full();
    for (auto _ : state) {
      int  fd = open(BaselinePath().c_str(),
                     O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (db.Write(fd) != (ssize_t)FileBytes().size()) {
        state.SkipWithError("descriptor write failed");
      }
      close(fd);
    }
  }

  void BM_Literal_DescriptorRead(benchmark::State & state)
  {
    Full();
    Vek::Ipv4CountryDb  db(Dir() + "/missing");
    for (auto _ : state) {
      int  fd = open(DbPath().c_str(), O_RDONLY | O_CLOEXEC);
      if (db.Read(fd) != (ssize_t)FileBytes().size()) {
        state.SkipWithError("descriptor read failed");
      }
      close(fd);
    }
  }

  BENCHMARK(BM_Baseline_Write)->Unit(benchmark::kMillisecond)->Iterations(10);
  BENCHMARK(BM_Baseline_WriteFsync)->Unit(benchmark::kMillisecond)->Iterations(10);
  BENCHMARK(BM_Baseline_Read)->Unit(benchmark::kMillisecond)->Iterations(10);
  BENCHMARK(BM_Update_IntoEmpty)->Unit(benchmark::kMillisecond)->Iterations(3);
  BENCHMARK(BM_Update_ReplaceAll)->Unit(benchmark::kMillisecond)->Iterations(3);
  BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->Iterations(5);
  BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->Iterations(5);
  BENCHMARK(BM_Reload)->Unit(benchmark::kMillisecond)->Iterations(5);
  BENCHMARK(BM_Memory_Write)->Unit(benchmark::kMillisecond)->Iterations(5);
  BENCHMARK(BM_Memory_Read)->Unit(benchmark::kMillisecond)->Iterations(5);
  BENCHMARK(BM_Literal_DescriptorWrite)->Unit(benchmark::kMillisecond)->Iterations(1);
  BENCHMARK(BM_Literal_DescriptorRead)->Unit(benchmark::kMillisecond)->Iterations(1);

  //! Console output plus each time relative to its baseline.
  class RatioReporter : public benchmark::ConsoleReporter
  {
  public:
    void ReportRuns(const std::vector<Run> & runs) override
    {
      ConsoleReporter::ReportRuns(runs);
      for (const Run & r : runs) {
        std::string  name = r.benchmark_name();
        _times[name.substr(0, name.find('/'))] = r.GetAdjustedRealTime();
      }
    }

    void Ratios() const
    {
      struct Pair { const char *op; const char *base; };
      const Pair  pairs[] = {
        { "BM_Save", "BM_Baseline_WriteFsync" },
        { "BM_Save", "BM_Baseline_Write" },
        { "BM_Load", "BM_Baseline_Read" },
        { "BM_Reload", "BM_Baseline_Read" },
        { "BM_Save", "BM_Memory_Write" },
        { "BM_Reload", "BM_Memory_Read" },
        { "BM_Literal_DescriptorWrite", "BM_Baseline_Write" },
        { "BM_Literal_DescriptorRead", "BM_Baseline_Read" },
      };
      printf("%-28s %-24s %10s\n", "operation", "baseline", "ratio");
      for (const Pair & p : pairs) {
        auto  op = _times.find(p.op);
        auto  base = _times.find(p.base);
        if (op != _times.end() && base != _times.end() && base->second > 0) {
          printf("%-28s %-24s %10.2f\n", p.op, p.base, op->second / base->second);
        }
      }
    }

  private:
    std::map<std::string,double>  _times;
  };

}

int main(int argc, char **argv)
{
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  RatioReporter  reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Ratios();
  benchmark::Shutdown();
  return 0;
}
