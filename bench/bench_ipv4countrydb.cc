//===========================================================================
// bench_ipv4countrydb.cc
//===========================================================================
//  Country database file and updates on a database of 300,000 entries made
//  from the real prefix-to-AS table (its first 300,000 prefixes, each
//  origin AS given one country).
//
//  Measured: Update from prepared responses (into an empty database, and
//  over a full one, where every prefix is replaced and expiry runs under
//  it), Save, the constructor's load and Reload.  Baseline in the same
//  run: writing the file's bytes with one write() call (with and without
//  fsync) and reading them with one read() call.  For comparison, the
//  table's field-by-field descriptor form, which costs about one system
//  call per field.  At the end the program prints each time relative to
//  its baseline; the file size is the file_MB counter.
//
//  Floors, for what no file format can save: walking the 300,000 map
//  entries and reading the fields the form holds (Save cannot be faster),
//  and inserting 300,000 entries into fresh maps with a bare loop (the
//  constructor's load cannot be faster; Reload reuses the old entries'
//  nodes).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <vector>

#include <json/value.h>

#include <benchmark/benchmark.h>

#include "VekBenchSupport.h"
#include "VekIpv4CountryDb.h"
#include "VekIpv4Prefix.h"
#include "VekRDAPResponse.h"
#include "VekTempDir.h"

namespace {

  const size_t k_entries = 300000;

  //! One response per prefix of the table (lengths 8 to 32), as the RDAP
  //! reader gives it.
  const std::vector<Vek::RDAP::IPv4Response> & Responses()
  {
    static std::vector<Vek::RDAP::IPv4Response> responses = [] {
      std::vector<Vek::RDAP::IPv4Response> rc;
      for (const VekBench::TableLine & l : VekBench::TableLines()) {
        if (rc.size() == k_entries) {
          break;
        }
        if (l.length < 8) {
          continue;
        }
        Vek::Ipv4Prefix p(l.Prefix());
        Json::Value     v(Json::objectValue);
        v["startAddress"] = (std::string)p.FirstAddress();
        v["endAddress"] = (std::string)p.LastAddress();
        v["country"] = VekBench::CountryOf(l.origin);
        Json::Value ev(Json::objectValue);
        ev["eventAction"] = "last changed";
        ev["eventDate"] = "2021-10-19T07:12:42Z";
        v["events"].append(ev);
        rc.emplace_back(v);
      }
      return rc;
    }();
    return responses;
  }

  typedef std::map<Vek::Ipv4Address, Vek::Ipv4CountryDbValue> CountryMap;

  //! The database with access to its maps, for the floors.
  class BenchDb : public Vek::Ipv4CountryDb
  {
  public:
    using Vek::Ipv4CountryDb::Ipv4CountryDb;

    //! Reads every field the form holds, in form order.
    uint64_t Walk() const
    {
      std::shared_lock<std::shared_mutex> lck(_mtx);
      uint64_t                            sum = 0;
      for (const CountryMap & m : _maps) {
        for (const auto & e : m) {
          const std::string & code = e.second.Code();
          sum += e.first.Raw() + code.size() + (uint8_t)code[0] +
                 e.second.LastUpdated().Secs() + e.second.LastChanged().Secs();
        }
      }
      return sum;
    }

    //! Mask length and address of every entry, in form order.
    std::vector<std::pair<uint8_t, Vek::Ipv4Address>> Keys() const
    {
      std::shared_lock<std::shared_mutex>               lck(_mtx);
      std::vector<std::pair<uint8_t, Vek::Ipv4Address>> rc;
      for (uint8_t len = 0; len <= 32; ++len) {
        for (const auto & e : _maps[len]) {
          rc.emplace_back(len, e.first);
        }
      }
      return rc;
    }
  };

  //! A directory for the benchmark's files, removed at exit.
  const std::string & Dir()
  {
    static const VekTest::TempDir dir("vek-bench-countrydb");
    return dir.Path();
  }

  std::string DbPath()
  {
    return Dir() + "/db";
  }
  std::string BaselinePath()
  {
    return Dir() + "/baseline";
  }

  void FillFromResponses(BenchDb & db)
  {
    for (const auto & r : Responses()) {
      db.Update(r, 30);
    }
  }

  //! The full database, saved once to DbPath().
  BenchDb & Full()
  {
    static std::unique_ptr<BenchDb> db = [] {
      std::unique_ptr<BenchDb> rc(new BenchDb(DbPath()));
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
    static std::string bytes = [] {
      Full();
      std::string rc;
      FILE *      f = fopen(DbPath().c_str(), "rb");
      char        buf[65536];
      size_t      n;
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
    const std::string & bytes = FileBytes();
    for (auto _ : state) {
      int fd = open(BaselinePath().c_str(),
                    O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 ||
          write(fd, bytes.data(), bytes.size()) != (ssize_t)bytes.size() ||
          (sync && fsync(fd) != 0)) {
        state.SkipWithError("baseline write failed");
      }
      close(fd);
    }
    FileCounter(state);
  }

  void BM_Baseline_Write(benchmark::State & state)
  {
    BaselineWrite(state, false);
  }

  void BM_Baseline_WriteFsync(benchmark::State & state)
  {
    BaselineWrite(state, true);
  }

  void BM_Baseline_Read(benchmark::State & state)
  {
    const size_t            size = FileBytes().size();
    std::unique_ptr<char[]> buf(new char[size]);
    for (auto _ : state) {
      int fd = open(DbPath().c_str(), O_RDONLY | O_CLOEXEC);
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
      std::unique_ptr<BenchDb> db(new BenchDb(Dir() + "/missing"));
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
    BenchDb & db = Full();
    for (auto _ : state) {
      FillFromResponses(db);
    }
    state.counters["updates"] = Responses().size();
  }

  void BM_Save(benchmark::State & state)
  {
    BenchDb & db = Full();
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
      std::unique_ptr<Vek::Ipv4CountryDb> db(new Vek::Ipv4CountryDb(DbPath()));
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
    Vek::Ipv4CountryDb db(DbPath());
    for (auto _ : state) {
      if (! db.Reload()) {
        state.SkipWithError("Reload failed");
      }
    }
    FileCounter(state);
  }

  //! The table's generic stream form to and from memory (string streams,
  //! field by field through the serializers), for comparison.
  void BM_Memory_Write(benchmark::State & state)
  {
    BenchDb & db = Full();
    for (auto _ : state) {
      std::ostringstream os;
      db.Write(os);
      benchmark::DoNotOptimize(os.tellp());
    }
  }

  void BM_Memory_Read(benchmark::State & state)
  {
    Vek::Ipv4CountryDb db(Dir() + "/missing");
    for (auto _ : state) {
      std::istringstream is(FileBytes());
      db.Read(is);
      if (is.fail()) {
        state.SkipWithError("memory read failed");
      }
    }
  }

  //-------------------------------------------------------------------------
  // Floors
  //-------------------------------------------------------------------------
  void BM_Floor_Walk(benchmark::State & state)
  {
    const BenchDb & db = Full();
    for (auto _ : state) {
      benchmark::DoNotOptimize(db.Walk());
    }
  }

  //! The table's keys, each with one value copied, into 33 fresh maps.
  void BM_Floor_Insert(benchmark::State & state)
  {
    const auto                    keys = Full().Keys();
    const Vek::Ipv4CountryDbValue value("US", Vek::TimeValue64(1634627562, 0),
                                        Vek::TimeValue64(true));
    for (auto _ : state) {
      std::unique_ptr<std::vector<CountryMap>> maps(
        new std::vector<CountryMap>(33));
      for (const auto & k : keys) {
        CountryMap & m = (*maps)[k.first];
        m.emplace_hint(m.end(), k.second, value);
      }
      state.PauseTiming();
      maps.reset();
      state.ResumeTiming();
    }
  }

  //! The literal field-by-field descriptor form, for comparison.
  void BM_Literal_DescriptorWrite(benchmark::State & state)
  {
    BenchDb & db = Full();
    for (auto _ : state) {
      int fd = open(BaselinePath().c_str(),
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
    Vek::Ipv4CountryDb db(Dir() + "/missing");
    for (auto _ : state) {
      int fd = open(DbPath().c_str(), O_RDONLY | O_CLOEXEC);
      if (db.Read(fd) != (ssize_t)FileBytes().size()) {
        state.SkipWithError("descriptor read failed");
      }
      close(fd);
    }
  }

  BENCHMARK(BM_Baseline_Write)->Unit(benchmark::kMillisecond)->Iterations(10);
  BENCHMARK(BM_Baseline_WriteFsync)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
  BENCHMARK(BM_Baseline_Read)->Unit(benchmark::kMillisecond)->Iterations(10);
  BENCHMARK(BM_Update_IntoEmpty)->Unit(benchmark::kMillisecond)->Iterations(3);
  BENCHMARK(BM_Update_ReplaceAll)->Unit(benchmark::kMillisecond)->Iterations(3);
  BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->Iterations(5);
  BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->Iterations(5);
  BENCHMARK(BM_Reload)->Unit(benchmark::kMillisecond)->Iterations(5);
  BENCHMARK(BM_Memory_Write)->Unit(benchmark::kMillisecond)->Iterations(5);
  BENCHMARK(BM_Memory_Read)->Unit(benchmark::kMillisecond)->Iterations(5);
  BENCHMARK(BM_Floor_Walk)->Unit(benchmark::kMillisecond)->Iterations(5);
  BENCHMARK(BM_Floor_Insert)->Unit(benchmark::kMillisecond)->Iterations(5);
  BENCHMARK(BM_Literal_DescriptorWrite)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
  BENCHMARK(BM_Literal_DescriptorRead)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

  //! Console output plus each time relative to its baseline.
  class RatioReporter : public VekBench::TimesReporter
  {
  public:
    void Ratios() const
    {
      struct Pair
      {
        const char * op;
        const char * base;
      };
      const Pair pairs[] = {
        {"BM_Save", "BM_Baseline_WriteFsync"},
        {"BM_Save", "BM_Baseline_Write"},
        {"BM_Load", "BM_Baseline_Read"},
        {"BM_Reload", "BM_Baseline_Read"},
        {"BM_Save", "BM_Floor_Walk"},
        {"BM_Load", "BM_Floor_Insert"},
        {"BM_Reload", "BM_Floor_Insert"},
        {"BM_Save", "BM_Memory_Write"},
        {"BM_Load", "BM_Memory_Read"},
        {"BM_Literal_DescriptorWrite", "BM_Baseline_Write"},
        {"BM_Literal_DescriptorRead", "BM_Baseline_Read"},
      };
      printf("%-28s %-24s %10s %20s\n", "operation", "baseline", "ratio",
             "ms (op / baseline)");
      for (const Pair & p : pairs) {
        const double op = Time(p.op), base = Time(p.base);
        if (op > 0 && base > 0) {
          printf("%-28s %-24s %10.2f %10.1f / %.1f\n", p.op, p.base, op / base,
                 op, base);
        }
      }
    }
  };

}  // namespace

int main(int argc, char ** argv)
{
  return VekBench::Main<RatioReporter>(argc, argv);
}
