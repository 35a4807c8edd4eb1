//===========================================================================
// test_ipv4countrydb.cc
//===========================================================================
//  Country database: the entry value, the database file (locking, safe
//  replacement, failure paths) and updates from RDAP responses.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <json/json.h>
#include <gtest/gtest.h>

#include "VekChildProcess.h"
#include "VekDateTime.h"
#include "VekIpv4Address.h"
#include "VekIpv4CountryDb.h"
#include "VekIpv4Prefix.h"
#include "VekLogCapture.h"
#include "VekMediaFixture.h"
#include "VekRDAPResponse.h"
#include "VekSysLogger.h"
#include "VekTempDir.h"
#include "VekTestFiles.h"
#include "VekTimeValue64.h"

namespace {

  using Vek::Ipv4Address;
  using Vek::Ipv4CountryDb;
  using Vek::Ipv4CountryDbValue;
  using Vek::Ipv4Prefix;
  using Vek::TimeValue64;
  using VekTest::LogCapture;
  using VekTest::Medium;
  using VekTest::TempDir;

  typedef Ipv4CountryDbValue                        Value;
  typedef std::vector<std::pair<Ipv4Prefix, Value>> Listing;

  Ipv4Prefix P(const std::string & text)
  {
    return Ipv4Prefix(text);
  }
  Ipv4Address AddrHost(uint32_t h)
  {
    return Ipv4Address(htonl(h));
  }

  Value V(const std::string & code, uint64_t updated, uint64_t changed)
  {
    return Value(code, TimeValue64(changed, 0), TimeValue64(updated, 0));
  }

  uint64_t Now()
  {
    return TimeValue64(true).Secs();
  }

  //-------------------------------------------------------------------------
  // Files
  //-------------------------------------------------------------------------
  class Umask
  {
  public:
    explicit Umask(mode_t m) : _old(umask(m)) {}
    ~Umask() { umask(_old); }

  private:
    mode_t _old;
  };

  using VekTest::ReadFile;
  using VekTest::WriteFile;

  bool Exists(const std::string & path)
  {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
  }

  mode_t Mode(const std::string & path)
  {
    struct stat st;
    return (stat(path.c_str(), &st) == 0) ? (st.st_mode & 07777) : 0;
  }

  int OpenFds()
  {
    int n = 0;
    if (DIR * d = opendir("/proc/self/fd")) {
      while (readdir(d)) {
        ++n;
      }
      closedir(d);
    }
    return n;
  }

  //! Runs @c op in a thread while another open of @c path holds flock()
  //! @c lockOp; expects @c op still waiting after 200 ms, runs
  //! @c meanwhile, then releases the lock and waits for @c op.
  void ExpectWaitsForLock(
    const std::string & path, int lockOp, const std::function<void()> & op,
    const std::function<void()> & meanwhile = [] {})
  {
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, flock(fd, lockOp));
    std::atomic<bool> done{false};
    std::thread       t([&] {
      op();
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done.load()) << "did not wait for the lock";
    meanwhile();
    EXPECT_EQ(0, flock(fd, LOCK_UN));
    t.join();
    close(fd);
  }

  //! The descriptor form of a table, as written to memory.
  std::string Form(const Vek::RDAP::Ipv4Routes<Value> & t)
  {
    std::ostringstream os;
    t.Write(os);
    return os.str();
  }

  Listing Listed(const Ipv4CountryDb & db)
  {
    Listing l;
    db.SortByKey(l, true);
    return l;
  }

  void ExpectSame(const Listing & want, const Listing & got)
  {
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(want[i].first, got[i].first);
      EXPECT_TRUE(want[i].second == got[i].second) << want[i].first.ToString();
    }
  }

  //! Adds @c n random entries.
  void FillRandom(Ipv4CountryDb & db, size_t n, unsigned seed)
  {
    std::mt19937 rng(seed);
    while (db.Size() < n) {
      std::string code(2, 'A');
      code[0] += rng() % 26;
      code[1] += rng() % 26;
      db.Add(Ipv4Prefix(AddrHost(rng()), 8 + rng() % 25),
             V(code, 1600000000 + rng() % 100000000,
               1500000000 + rng() % 100000000));
    }
  }

  Vek::RDAP::IPv4Response Response(const std::string & json)
  {
    Json::Value  v;
    Json::Reader r;
    EXPECT_TRUE(r.parse(json, v)) << json;
    return Vek::RDAP::IPv4Response(v);
  }

  Vek::RDAP::IPv4Response Response(const char * start, const char * end,
                                   const char * country,
                                   const char * lastChanged = nullptr)
  {
    Json::Value v(Json::objectValue);
    if (start) {
      v["startAddress"] = start;
    }
    if (end) {
      v["endAddress"] = end;
    }
    if (country) {
      v["country"] = country;
    }
    if (lastChanged) {
      Json::Value ev(Json::objectValue);
      ev["eventAction"] = "last changed";
      ev["eventDate"] = lastChanged;
      v["events"].append(ev);
    }
    return Vek::RDAP::IPv4Response(v);
  }

}  // namespace

//===========================================================================
// The entry value
//===========================================================================
TEST(Ipv4CountryDbValue, DefaultAndJsonBuiltValues)
{
  Value v;
  EXPECT_EQ("", v.Code());
  EXPECT_TRUE(v.LastUpdated() == TimeValue64(false));
  EXPECT_TRUE(v.LastChanged() == TimeValue64(false));
  EXPECT_EQ(28u, v.StreamedLength());
  Json::Value j(Json::objectValue);
  j["country"] = "DE";
  j["lastUpdated"] = "2021-03-04 17:05";
  EXPECT_TRUE(Value(j) == v);
  EXPECT_TRUE(Value(Json::Value()) == v);
}

TEST(Ipv4CountryDbValue, ConstructorOrderAndBytesOnAllMedia)
{
  const TimeValue64 t1(0x5F5E1000u, 7), t2(0x60411366u, 9);
  const Value       v("DE", t1, t2);
  EXPECT_TRUE(v.LastChanged() == t1);
  EXPECT_TRUE(v.LastUpdated() == t2);
  EXPECT_EQ(30u, v.StreamedLength());
  //  Code, then lastUpdated (t2), then lastChanged (t1).
  const std::string hex = "00 00 00 02 44 45"
                          " 00 00 00 00 60 41 13 66 00 00 00 09"
                          " 00 00 00 00 5F 5E 10 00 00 00 00 07";
  auto              ops = VekTest::MemberOps<Value>();
  VekTest::ExpectRoundTrip(ops, v, hex);
  for (Medium m : VekTest::AllMedia) {
    std::string bytes;
    long long   rc = VekTest::Write(m, ops, v, bytes);
    if (m == Medium::Stdio) {
      EXPECT_EQ(1, rc);
    }
    else if (m != Medium::Stream) {
      EXPECT_EQ(30, rc) << VekTest::MediumName(m);
    }
  }
  VekTest::ExpectRoundTrip(
    ops, Value(),
    "00 00 00 00" +
      std::string(
        " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"),
    V("XX", 1, 2));
}

//  A value cut anywhere never reads as success, on any medium.
TEST(Ipv4CountryDbValue, TruncatedReadsFail)
{
  const std::string hex = "00 00 00 02 55 53"
                          " 00 00 00 00 60 41 13 66 00 00 00 00"
                          " 00 00 00 00 5F 5E 10 00 00 00 00 00";
  VekTest::ExpectTruncatedReadsFail(VekTest::MemberOps<Value>(), hex, Value(),
                                    false);
}

//  A read that fails part-way keeps the fields read before the failure.
TEST(Ipv4CountryDbValue, PartialReadKeepsEarlierFields)
{
  const std::string codeAndUpdated =
    VekTest::Unhex("00 00 00 02 55 53 00 00 00 00 00 00 00 05 00 00 00 00");
  const std::string codeOnly = codeAndUpdated.substr(0, 6);
  auto              ops = VekTest::MemberOps<Value>();
  for (Medium m : VekTest::AllMedia) {
    SCOPED_TRACE(VekTest::MediumName(m));
    Value v = V("XX", 1, 2);
    EXPECT_FALSE(
      VekTest::Succeeded(m, VekTest::Read(m, ops, codeAndUpdated, v)));
    EXPECT_EQ("US", v.Code());
    EXPECT_TRUE(v.LastUpdated() == TimeValue64(5, 0));
    EXPECT_TRUE(v.LastChanged() == TimeValue64(2, 0));
    Value     w = V("XX", 1, 2);
    long long rc = VekTest::Read(m, ops, codeOnly, w);
    EXPECT_FALSE(VekTest::Succeeded(m, rc));
    if (m == Medium::GZip || m == Medium::BZip2 || m == Medium::Descriptor) {
      EXPECT_EQ(-1, rc);
    }
    EXPECT_EQ("US", w.Code());
    EXPECT_TRUE(w.LastUpdated() == TimeValue64(1, 0));
  }
}

//  The memory form that the database file's buffers use is the media
//  form; too little room or too few bytes give 0 (an encode stays within
//  its room), and a decode that runs short keeps the fields that did
//  arrive, as a failed read does.
TEST(Ipv4CountryDbValue, MemoryFormIsTheMediaForm)
{
  const Value values[] = {
    Value(),
    V("DE", 0x60411366u, 0x5F5E1000u),
    Value("ABCDEFGHIJKLMNOPQRST", TimeValue64(1, 999999),
          TimeValue64(~0ull, 7)),
    V(std::string(5000, 'x'), 3, 4),
  };
  for (const Value & v : values) {
    std::ostringstream os;
    v.Write(os);
    const std::string media = os.str();
    SCOPED_TRACE(media.size());
    ASSERT_EQ(v.StreamedLength(), media.size());
    std::vector<char> buf(media.size() + 8, '\x5A');
    for (size_t room = 0; room < media.size(); ++room) {
      EXPECT_EQ(0u, v.Encode(buf.data(), room)) << "room " << room;
      EXPECT_EQ('\x5A', buf[room]) << "wrote beyond its room " << room;
    }
    ASSERT_EQ(media.size(), v.Encode(buf.data(), buf.size()));
    EXPECT_EQ(media, std::string(buf.data(), media.size()));
    EXPECT_EQ('\x5A', buf[media.size()]) << "wrote beyond its form";

    const std::string withTail = media + "tail";
    for (size_t have = 0; have < media.size(); ++have) {
      Value back = V("OLD", 1, 2);
      EXPECT_EQ(0u, back.Decode(withTail.data(), have)) << "have " << have;
      //  Code, then lastUpdated (12 bytes), then lastChanged.
      const size_t codeEnd = 4 + v.Code().size();
      EXPECT_EQ(have >= codeEnd ? v.Code() : "OLD", back.Code()) << have;
      EXPECT_TRUE(back.LastUpdated() ==
                  (have >= codeEnd + 12 ? v.LastUpdated() : TimeValue64(1, 0)))
        << "have " << have;
      EXPECT_TRUE(back.LastChanged() == TimeValue64(2, 0)) << "have " << have;
    }
    Value back = V("OLD", 1, 2);
    EXPECT_EQ(media.size(), back.Decode(withTail.data(), withTail.size()));
    EXPECT_TRUE(back == v);
  }
}

TEST(Ipv4CountryDbValue, StreamStateDecidesWhatIsRead)
{
  const std::string bytes =
    VekTest::Unhex("00 00 00 02 55 53 00 00 00 00 00 00 00 05 00 00 00 00"
                   " 00 00 00 00 00 00 00 06 00 00 00 00");
  {
    std::istringstream is(bytes);
    is.setstate(std::ios_base::failbit);
    Value v = V("XX", 1, 2);
    v.Read(is);
    EXPECT_TRUE(v.LastUpdated() == TimeValue64(1, 0));
    EXPECT_TRUE(v.LastChanged() == TimeValue64(2, 0));
    EXPECT_EQ(std::ios_base::failbit, is.rdstate());
  }
  {
    std::istringstream is(bytes);
    is.setstate(std::ios_base::eofbit);
    Value v;
    v.Read(is);
    EXPECT_FALSE(is.fail());
    EXPECT_TRUE(v == V("US", 5, 6));
  }
}

TEST(Ipv4CountryDbValue, EqualityNeedsEveryField)
{
  const Value base = V("DE", 10, 20);
  struct Case
  {
    Value other;
    bool  equal;
  };
  const Case cases[] = {
    {V("DE", 10, 20), true},
    {V("DE", 11, 20), false},
    {V("DE", 10, 21), false},
    {V("de", 10, 20), false},
    {V("", 10, 20), false},
    {Value("DE", TimeValue64(20, 1), TimeValue64(10, 0)), false},
  };
  for (const Case & c : cases) {
    EXPECT_EQ(c.equal, base == c.other) << c.other.Code();
  }
}

TEST(Ipv4CountryDbValue, JsonForm)
{
  const Value v = V("fr", 1614877542, 1600000000);
  Json::Value j = v.Json();
  ASSERT_TRUE(j.isObject());
  EXPECT_EQ(3u, j.size());
  EXPECT_EQ("fr", j["country"].asString());
  EXPECT_EQ("2021-03-04 17:05", j["lastUpdated"].asString());
  EXPECT_EQ("2020-09-13 12:26", j["lastChanged"].asString());
  EXPECT_EQ("", Value().Json()["country"].asString());
}

//===========================================================================
// The database file
//===========================================================================
TEST(Ipv4CountryDbFile, MissingFileGivesEmptyDatabaseAndSaveCreatesIt)
{
  const std::string empty136 =
    VekTest::Unhex("00 00 00 21") + std::string(132, '\0');
  struct Case
  {
    mode_t mask;
    mode_t mode;
  };
  for (const Case & c : {Case{022, 0644}, Case{077, 0600}, Case{0, 0644}}) {
    TempDir           dir;
    LogCapture        log;
    Umask             um(c.mask);
    const std::string path = dir / "db";
    Ipv4CountryDb     db(path);
    EXPECT_EQ(0u, db.Size());
    EXPECT_FALSE(Exists(path));
    EXPECT_TRUE(db.Save());
    EXPECT_EQ(empty136, ReadFile(path));
    EXPECT_EQ(c.mode, Mode(path)) << std::oct << c.mask;
    EXPECT_EQ(std::vector<std::string>{"[I] Database saved to " + path},
              log.Messages(LOG_INFO));
    EXPECT_EQ((std::set<std::string>{"db"}), dir.Entries());
  }
}

TEST(Ipv4CountryDbFile, SaveAndLoadRoundTrip)
{
  TempDir           dir;
  const std::string path = dir / "db";
  Listing           want;
  std::string       form;
  {
    Ipv4CountryDb db(path);
    FillRandom(db, 2000, 1);
    db.Add(P("10.0.0.0/8"), V("US", 1614877542, 1600000000));
    db.Add(P("0.0.0.0/0"), V("", 0, 0));
    ASSERT_TRUE(db.Save());
    want = Listed(db);
    form = Form(db);
    EXPECT_EQ(db.StreamedLength(), form.size());
  }
  //  The file is exactly the table's serialized form.
  EXPECT_EQ(form, ReadFile(path));
  Ipv4CountryDb back(path);
  ExpectSame(want, Listed(back));
  back.Clear();
  EXPECT_TRUE(back.Reload());
  ExpectSame(want, Listed(back));
}

TEST(Ipv4CountryDbFile, SaveKeepsModeOwnerAndSymlink)
{
  TempDir           dir;
  Umask             um(022);
  const std::string path = dir / "db";
  {
    Ipv4CountryDb db(path);
    ASSERT_TRUE(db.Save());
  }
  ASSERT_EQ(0, chmod(path.c_str(), 0640));
  ASSERT_EQ(0, chown(path.c_str(), 12345, 54321));
  Ipv4CountryDb db(path);
  db.Add(P("10.0.0.0/8"), V("US", 1, 2));
  ASSERT_TRUE(db.Save());
  EXPECT_EQ(0640u, Mode(path));
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(12345u, st.st_uid);
  EXPECT_EQ(54321u, st.st_gid);
  EXPECT_EQ(Form(db), ReadFile(path));

  //  Through a symbolic link the link stays and its target is replaced.
  const std::string link = dir / "link";
  ASSERT_EQ(0, symlink(path.c_str(), link.c_str()));
  Ipv4CountryDb viaLink(link);
  EXPECT_EQ(1u, viaLink.Size());
  viaLink.Add(P("11.0.0.0/8"), V("GB", 3, 4));
  ASSERT_TRUE(viaLink.Save());
  struct stat lst;
  ASSERT_EQ(0, lstat(link.c_str(), &lst));
  EXPECT_TRUE(S_ISLNK(lst.st_mode));
  EXPECT_EQ(Form(viaLink), ReadFile(path));
  EXPECT_EQ((std::set<std::string>{"db", "link"}), dir.Entries());
}

TEST(Ipv4CountryDbFile, ReloadOfMissingEmptyAndDamagedFiles)
{
  TempDir           dir;
  const std::string path = dir / "db";
  Ipv4CountryDb     src(dir / "src");
  src.Add(P("0.0.0.0/0"), V("AA", 1, 1));
  src.Add(P("10.0.0.0/8"), V("US", 2, 2));
  src.Add(P("10.0.0.0/16"), V("CA", 3, 3));
  src.Add(P("10.1.2.3/32"), V("MX", 4, 4));
  const std::string full = Form(src);
  ASSERT_EQ(272u, full.size());
  //  Record 8 runs from 70 to 108; the last record holds the /32 entry
  //  in its last 34 bytes.
  struct Case
  {
    const char * what;
    std::string  bytes;
    bool         ok;
    uint32_t     kept;
  };
  const Case cases[] = {
    {"zero-byte file", "", false, 0},
    {"cut inside the map count", full.substr(0, 3), false, 0},
    {"cut inside record 8", full.substr(0, 90), false, 1},
    {"cut at the end of record 8", full.substr(0, 108), false, 2},
    {"cut after the last record's count", full.substr(0, 238), false, 3},
    {"cut inside the last entry's times", full.substr(0, 267), false, 3},
    {"one byte short", full.substr(0, 271), false, 3},
    {"complete", full, true, 4},
    {"trailing bytes", full + "xyz", true, 4},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(path, c.bytes);
    Ipv4CountryDb db(path);
    EXPECT_EQ(c.kept, db.Size());
    db.Add(P("1.2.3.0/24"), V("XX", 1, 1));
    EXPECT_EQ(c.ok, db.Reload());
    EXPECT_EQ(c.kept, db.Size());
  }
  //  A missing file: false, and the database empties.
  ASSERT_EQ(0, unlink(path.c_str()));
  Ipv4CountryDb gone(path);
  gone.Add(P("1.2.3.0/24"), V("XX", 1, 1));
  EXPECT_FALSE(gone.Reload());
  EXPECT_EQ(0u, gone.Size());
  EXPECT_FALSE(Exists(path));
}

//---------------------------------------------------------------------------
// The file is made and read in memory; these compare it with the table's
// generic field-by-field stream form.
//---------------------------------------------------------------------------
namespace {

  void PutBe32(std::string & s, uint32_t v)
  {
    for (int shift = 24; shift >= 0; shift -= 8) {
      s += (char)(v >> shift);
    }
  }

  std::string RandomCode(std::mt19937 & rng)
  {
    //  Mostly two letters; now and then empty, or longer than a short
    //  string's inline buffer.
    const size_t lens[] = {2, 2, 2, 2, 0, 1, 3, 15, 16, 20};
    std::string  code(lens[rng() % 10], 'A');
    for (char & c : code) {
      c = (char)('A' + rng() % 26);
    }
    return code;
  }

  //! A form with the map count @c mapCount and as many records (34 at
  //! most) of up to @c maxEntries random entries each: ascending addresses with now and then a duplicate (also of
  //! another code), one out of order or one with host bits set; codes
  //! of 0 to 20 bytes; arbitrary times.
  std::string RandomForm(std::mt19937 & rng, uint32_t mapCount,
                         size_t maxEntries)
  {
    std::string s;
    PutBe32(s, mapCount);
    for (uint32_t len = 0; len < std::min(mapCount, 34u); ++len) {
      const size_t n = rng() % (maxEntries + 1);
      PutBe32(s, (uint32_t)n);
      //  Record 33 of a form with 34 maps gets /32 addresses.
      const uint32_t bits = std::min(len, 32u);
      const uint32_t mask = (bits == 0) ? 0 : (~0u << (32 - bits));
      const uint32_t step = 1u << (32 - std::max(bits, 1u));
      uint32_t       addr = 0;
      for (size_t i = 0; i < n; ++i) {
        switch (rng() % 8) {
        case 0: break;                          // the same address again
        case 1: addr = (uint32_t)rng(); break;  // any order, host bits
        default: addr = (addr + step * (1 + rng() % 4)) & mask;
        }
        PutBe32(s, addr);
        const std::string code = RandomCode(rng);
        PutBe32(s, (uint32_t)code.size());
        s += code;
        for (int b = 0; b < 24; ++b) {
          s += (char)rng();
        }
      }
    }
    return s;
  }

  //! A table of @c n random entries with varied codes and microseconds.
  void FillVaried(Ipv4CountryDb & db, size_t n, unsigned seed)
  {
    std::mt19937 rng(seed);
    while (db.Size() < n) {
      const std::string code = RandomCode(rng);
      db.Add(Ipv4Prefix(AddrHost(rng()), rng() % 33),
             Value(code, TimeValue64(rng(), rng() % 1000000),
                   TimeValue64((uint64_t)rng() << 20, rng())));
    }
  }

  //! The generic stream read of @c bytes: success and the table's form.
  std::pair<bool, std::string> GenericRead(const std::string & bytes,
                                           const std::string & missing)
  {
    Ipv4CountryDb      db(missing);
    std::istringstream is(bytes);
    db.Read(is);
    return {! is.fail(), Form(db)};
  }

}  // namespace

TEST(Ipv4CountryDbFile, SavedFileEqualsTheGenericForm)
{
  TempDir           dir;
  const std::string path = dir / "db";
  std::mt19937      rng(11);
  //  Tables made by Add (empty, small, and larger than the file buffer),
  //  and tables read from random forms (host bits set, empty codes).
  for (size_t n : {0, 1, 50, 40000}) {
    SCOPED_TRACE(n);
    Ipv4CountryDb db(path);
    db.Clear();
    FillVaried(db, n, (unsigned)n + 1);
    ASSERT_TRUE(db.Save());
    EXPECT_EQ(Form(db), ReadFile(path));
  }
  for (int i = 0; i < 20; ++i) {
    Ipv4CountryDb      db(path);
    std::istringstream is(RandomForm(rng, 33, 6));
    db.Read(is);
    ASSERT_FALSE(is.fail());
    ASSERT_TRUE(db.Save());
    EXPECT_EQ(Form(db), ReadFile(path));
  }
}

TEST(Ipv4CountryDbFile, LoadEqualsTheGenericReadForAnyCut)
{
  TempDir           dir;
  const std::string path = dir / "db";
  const std::string missing = dir / "missing";
  std::mt19937      rng(5);
  //  The loads run on a filled table too, whose entries are reused.
  Ipv4CountryDb reloaded(path);
  auto          check = [&](const std::string & bytes) {
    const std::pair<bool, std::string> want = GenericRead(bytes, missing);
    //  A new file each time: rewriting one in place makes the file
    //  system flush it on every close.
    unlink(path.c_str());
    WriteFile(path, bytes);
    Ipv4CountryDb loaded(path);
    EXPECT_EQ(want.second, Form(loaded));
    FillVaried(reloaded, reloaded.Size() + 30, (unsigned)bytes.size());
    EXPECT_EQ(want.first, reloaded.Reload());
    EXPECT_EQ(want.second, Form(reloaded));
  };
  //  Every cut of small forms, and of forms with a bad map count.
  for (int i = 0; i < 3; ++i) {
    const std::string form = RandomForm(rng, 33, 2);
    for (size_t cut = 0; cut <= form.size(); ++cut) {
      SCOPED_TRACE(cut);
      check(form.substr(0, cut));
      if (::testing::Test::HasFailure()) {
        return;
      }
    }
    check(form + "trailing");
  }
  for (uint32_t count : {0u, 32u, 34u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(count);
    check(RandomForm(rng, count, 2));
  }
  //  Random cuts of a form larger than the file buffer, where fields
  //  straddle the buffer's refills.
  const std::string big = RandomForm(rng, 33, 2500);
  ASSERT_GT(big.size(), 1u << 20);
  check(big);
  for (int i = 0; i < 10; ++i) {
    check(big.substr(0, rng() % big.size()));
  }
  //  A code longer than the buffer, whole and cut inside; a code length
  //  far beyond the file fails without taking that much memory.
  std::string longCode;
  PutBe32(longCode, 33);
  PutBe32(longCode, 1);
  PutBe32(longCode, 0);
  PutBe32(longCode, 3u << 20);
  longCode += std::string(3u << 20, 'x') + std::string(24, '\1');
  longCode += std::string(32 * 4, '\0');
  check(longCode);
  check(longCode.substr(0, 2u << 20));
  check(longCode.substr(0, 16) + "\x80\0\0\0"
                                 "DE");
  std::string hugeLength = longCode.substr(0, 12);
  PutBe32(hugeLength, 0xFFFFFFF0u);
  check(hugeLength + "DE");
}

TEST(Ipv4CountryDbFile, LoadFromAPipeInSmallPieces)
{
  //  Short reads split every field; the result is that of the file.
  TempDir           dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  std::mt19937      rng(9);
  const std::string form = RandomForm(rng, 33, 40);
  std::thread       writer([&] {
    int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    for (size_t at = 0; fd >= 0 && at < form.size(); at += 7) {
      if (write(fd, form.data() + at, std::min<size_t>(7, form.size() - at)) <
          0) {
        break;
      }
      if (at % 700 == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    close(fd);
  });
  Ipv4CountryDb     db(fifo);
  writer.join();
  EXPECT_EQ(GenericRead(form, dir / "missing").second, Form(db));
}

TEST(Ipv4CountryDbFile, SaveIntoMissingDirectoryFails)
{
  TempDir           dir;
  LogCapture        log;
  const std::string path = dir / "no/such/dir/db";
  Ipv4CountryDb     db(path);
  db.Add(P("10.0.0.0/8"), V("US", 1, 2));
  EXPECT_FALSE(db.Save());
  EXPECT_EQ(
    std::vector<std::string>{"[E] Failed to open database '" + path + "'"},
    log.Messages(LOG_ERR));
  EXPECT_TRUE(log.Messages(LOG_INFO).empty());
}

//  A file name is never taken as a format.
TEST(Ipv4CountryDbFile, FileNameIsAnArgumentNotAFormat)
{
  TempDir           dir;
  LogCapture        log;
  const std::string path = dir / "%s%n%x";
  Ipv4CountryDb     db(path);
  EXPECT_TRUE(db.Save());
  EXPECT_EQ(std::vector<std::string>{"[I] Database saved to " + path},
            log.Messages(LOG_INFO));
}

//  A FIFO (or any file that is not regular) is written in place.
TEST(Ipv4CountryDbFile, SaveToAFifoWritesInPlace)
{
  TempDir           dir;
  const std::string path = dir / "fifo";
  Ipv4CountryDb     db(path);
  //  More than a pipe holds, so the save waits for the reader.
  FillRandom(db, 5000, 4);
  ASSERT_EQ(0, mkfifo(path.c_str(), 0644));
  std::string got;
  std::thread reader([&] { got = ReadFile(path); });
  EXPECT_TRUE(db.Save());
  reader.join();
  EXPECT_EQ(Form(db), got);
  struct stat st;
  ASSERT_EQ(0, lstat(path.c_str(), &st));
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ((std::set<std::string>{"fifo"}), dir.Entries());
}

//  A device is written in place too, and a failed write there is reported.
TEST(Ipv4CountryDbFile, SaveToAFullDeviceFails)
{
  Ipv4CountryDb db("/dev/full");
  LogCapture    log;
  db.Add(P("10.0.0.0/8"), V("US", 1, 2));
  EXPECT_FALSE(db.Save());
  EXPECT_EQ(
    std::vector<std::string>{"[E] Failed to save database to '/dev/full'"},
    log.Messages(LOG_ERR));
  struct stat st;
  ASSERT_EQ(0, lstat("/dev/full", &st));
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(Ipv4CountryDbFile, SharedLockMakesSaveWaitAndExclusiveLockMakesLoadWait)
{
  TempDir           dir;
  const std::string path = dir / "db";
  Ipv4CountryDb     db(path);
  db.Add(P("10.0.0.0/8"), V("US", 1, 2));
  ASSERT_TRUE(db.Save());

  //  A holder of a shared lock (another open of the same file, in this
  //  very process) keeps Save waiting.
  db.Add(P("11.0.0.0/8"), V("GB", 3, 4));
  bool saved = false;
  ExpectWaitsForLock(path, LOCK_SH, [&] { saved = db.Save(); });
  EXPECT_TRUE(saved);

  //  A holder of an exclusive lock keeps a load waiting.
  uint32_t size = 0;
  ExpectWaitsForLock(path, LOCK_EX, [&] {
    Ipv4CountryDb other(path);
    size = other.Size();
  });
  EXPECT_EQ(2u, size);
}

//  A Reload waiting for a saver's lock keeps the table as it is meanwhile,
//  and then reads the file the saver renamed into place, not the old one.
TEST(Ipv4CountryDbFile, WaitingReloadKeepsTheTableAndReadsTheNewFile)
{
  TempDir           dir;
  const std::string path = dir / "db";
  Ipv4CountryDb     db(path);
  db.Add(P("10.0.0.0/8"), V("US", 1, 2));
  ASSERT_TRUE(db.Save());
  Ipv4CountryDb newer(dir / "newer");
  newer.Add(P("10.0.0.0/8"), V("US", 1, 2));
  newer.Add(P("11.0.0.0/8"), V("GB", 3, 4));
  newer.Add(P("12.0.0.0/8"), V("FR", 5, 6));
  ASSERT_TRUE(newer.Save());

  bool reloaded = false;
  ExpectWaitsForLock(
    path, LOCK_EX, [&] { reloaded = db.Reload(); },
    [&] {
      EXPECT_EQ(1u, db.Size()) << "the table emptied before the file was read";
      EXPECT_EQ(0, rename((dir / "newer").c_str(), path.c_str()));
    });
  EXPECT_TRUE(reloaded);
  ExpectSame(Listed(newer), Listed(db));
}

//  A save that fails part-way (file size limit) keeps the old file whole
//  and leaves no temporary file behind.
TEST(Ipv4CountryDbFile, FailedSaveKeepsTheOldFile)
{
  TempDir           dir;
  const std::string path = dir / "db";
  Listing           old;
  {
    Ipv4CountryDb db(path);
    FillRandom(db, 1000, 2);
    ASSERT_TRUE(db.Save());
    old = Listed(db);
  }
  Ipv4CountryDb bigger(path);
  FillRandom(bigger, 20000, 3);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    LogCapture log;
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl = {100000, 100000};
    setrlimit(RLIMIT_FSIZE, &rl);
    bool                     ok = bigger.Save();
    std::vector<std::string> err = log.Messages(LOG_ERR);
    bool                     logged = (err.size() == 1 &&
                   err[0] == "[E] Failed to save database to '" + path + "'");
    _exit(! ok && logged ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status)) << "the save did not fail, or did not log";
  EXPECT_TRUE(bigger.Reload());
  ExpectSame(old, Listed(bigger));
  EXPECT_EQ((std::set<std::string>{"db"}), dir.Entries());
}

//  A saver killed at any moment leaves a file that loads completely, as
//  either the old or the new table.
TEST(Ipv4CountryDbFile, KilledSaveLeavesOldOrNewFile)
{
  TempDir           dir;
  const std::string path = dir / "db";
  Ipv4CountryDb     a(path), b(dir / "unused");
  FillRandom(a, 10000, 10);
  FillRandom(b, 12000, 11);
  ASSERT_TRUE(a.Save());
  const std::string formA = Form(a), formB = Form(b);
  //  Two databases on the file's name, holding the two tables.
  Ipv4CountryDb saveA(path), saveB(path);
  saveB.Clear();
  {
    std::istringstream is(formB);
    saveB.Read(is);
  }
  std::mt19937 rng(12);
  for (int round = 0; round < 50; ++round) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0;; ++i) {
        ((i + round) % 2 ? saveA : saveB).Save();
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 40000));
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    Ipv4CountryDb loaded(path);
    EXPECT_TRUE(loaded.Reload()) << "round " << round;
    const std::string got = Form(loaded);
    EXPECT_TRUE(got == formA || got == formB) << "round " << round;
    EXPECT_EQ(got, ReadFile(path)) << "round " << round;
  }
}

//  Two processes saving different tables while this one reloads: every
//  reload succeeds and gives one of the two tables.
TEST(Ipv4CountryDbFile, ConcurrentSaversAndReloader)
{
  TempDir           dir;
  const std::string path = dir / "db";
  Ipv4CountryDb     a(dir / "a"), b(dir / "b");
  FillRandom(a, 50000, 20);
  FillRandom(b, 50000, 21);
  const std::string formA = Form(a), formB = Form(b);
  {
    Ipv4CountryDb      seed(path);
    std::istringstream is(formA);
    seed.Read(is);
    ASSERT_TRUE(seed.Save());
  }
  std::vector<pid_t> kids;
  for (int k = 0; k < 2; ++k) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      Ipv4CountryDb      db(path);
      std::istringstream is(k ? formB : formA);
      db.Read(is);
      int failures = 0;
      for (int i = 0; i < 30; ++i) {
        failures += ! db.Save();
      }
      _exit(failures ? 1 : 0);
    }
    kids.push_back(pid);
  }
  Ipv4CountryDb reader(path);
  int           reloads = 0;
  while (VekTest::Running(kids) > 0) {
    ++reloads;
    ASSERT_TRUE(reader.Reload()) << "reload " << reloads;
    const std::string got = Form(reader);
    ASSERT_TRUE(got == formA || got == formB) << "reload " << reloads;
    EXPECT_EQ(0, VekTest::ReapEnded(kids));
  }
  EXPECT_EQ((std::set<std::string>{"db"}), dir.Entries())
    << "a temporary file was left behind";
}

TEST(Ipv4CountryDbFile, NoDescriptorIsLeftOpen)
{
  TempDir           dir;
  const std::string path = dir / "db";
  const int         before = OpenFds();
  {
    Ipv4CountryDb missing(path);
    EXPECT_FALSE(missing.Reload());
    missing.Add(P("10.0.0.0/8"), V("US", 1, 2));
    EXPECT_TRUE(missing.Save());
    Ipv4CountryDb present(path);
    EXPECT_TRUE(present.Reload());
    EXPECT_TRUE(present.Save());
    Ipv4CountryDb nodir(dir / "x/y");
    EXPECT_FALSE(nodir.Save());
    WriteFile(dir / "short", std::string(3, '\0'));
    Ipv4CountryDb damaged(dir / "short");
    EXPECT_FALSE(damaged.Reload());
  }
  EXPECT_EQ(before, OpenFds());
}

//  A database in a directory a service user may not write, with the
//  user's own file in it: the save cannot make a temporary file and
//  writes the file in place under the lock instead.  Runs as "nobody" in
//  a child, where directory permissions bite even when the tests run as
//  root.
TEST(Ipv4CountryDbFile, FileInADirectoryThatCannotBeWrittenIsSavedInPlace)
{
  struct passwd * pw = getpwnam("nobody");
  ASSERT_NE(nullptr, pw);
  const uid_t uid = pw->pw_uid;
  const gid_t gid = pw->pw_gid;
  TempDir     dir;
  ASSERT_EQ(0, chmod(dir.Path().c_str(), 0755));
  const std::string mine = dir / "mine";
  const std::string roots = dir / "roots";
  Ipv4CountryDb     seed(mine);
  FillRandom(seed, 300, 40);
  ASSERT_TRUE(seed.Save());
  {
    Ipv4CountryDb other(roots);
    other.Add(P("10.0.0.0/8"), V("US", 1, 2));
    ASSERT_TRUE(other.Save());
  }
  ASSERT_EQ(0, chown(mine.c_str(), uid, gid));
  const std::string rootsBefore = ReadFile(roots);
  struct stat       before;
  ASSERT_EQ(0, stat(mine.c_str(), &before));

  Ipv4CountryDb changed(dir / "unused");
  FillRandom(changed, 200, 41);
  const std::string want = Form(changed);
  pid_t             pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    LogCapture log;
    if (setgid(gid) != 0 || setuid(uid) != 0) {
      _exit(2);
    }
    //  The seam holds: no new file can be made in the directory.
    int probe =
      open((dir / "probe").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (probe >= 0 || errno != EACCES) {
      _exit(3);
    }
    Ipv4CountryDb db(mine);
    db.Clear();
    std::istringstream is(want);
    db.Read(is);
    if (! db.Save() ||
        log.Messages(LOG_INFO) !=
          std::vector<std::string>{"[I] Database saved to " + mine}) {
      _exit(4);
    }
    //  A file of another owner cannot be opened for writing at all.
    Ipv4CountryDb other(roots);
    other.Add(P("11.0.0.0/8"), V("GB", 1, 2));
    if (other.Save() || log.Messages(LOG_ERR) !=
                          std::vector<std::string>{
                            "[E] Failed to open database '" + roots + "'"}) {
      _exit(5);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(0, WEXITSTATUS(status));
  EXPECT_EQ(want, ReadFile(mine));
  struct stat after;
  ASSERT_EQ(0, stat(mine.c_str(), &after));
  EXPECT_EQ(before.st_ino, after.st_ino) << "not written in place";
  EXPECT_EQ(uid, after.st_uid);
  EXPECT_EQ(rootsBefore, ReadFile(roots));
  EXPECT_EQ((std::set<std::string>{"mine", "roots"}), dir.Entries());
}

//  A writer that may write the database (by its group) but does not own
//  it saves in a folder it may write: the file keeps its owner, group and
//  mode, so its owner, outside that group, still loads the saved table.
TEST(Ipv4CountryDbFile, SaveByAWriterThatIsNotTheOwnerKeepsTheOwnersFile)
{
  ASSERT_EQ(0u, geteuid()) << "needs root";
  TempDir dir;
  ASSERT_EQ(0, chown(dir.Path().c_str(), 0, 2000));
  ASSERT_EQ(0, chmod(dir.Path().c_str(), 0775));
  const std::string path = dir / "db";
  {
    Ipv4CountryDb seed(path);
    FillRandom(seed, 100, 50);
    ASSERT_TRUE(seed.Save());
  }
  ASSERT_EQ(0, chown(path.c_str(), 1000, 2000));
  ASSERT_EQ(0, chmod(path.c_str(), 0660));
  Ipv4CountryDb changed(dir / "unused");
  FillRandom(changed, 200, 51);
  const std::string want = Form(changed);

  //  Runs @c body as @c uid of @c gid (and @c groups) in a child: 0 when
  //  it returned true.
  auto as = [](uid_t uid, gid_t gid, std::vector<gid_t> groups,
               const std::function<bool()> & body) {
    pid_t pid = fork();
    if (pid == 0) {
      if (setgroups(groups.size(), groups.data()) != 0 || setgid(gid) != 0 ||
          setuid(uid) != 0) {
        _exit(2);
      }
      _exit(body() ? 0 : 1);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    return status;
  };
  EXPECT_EQ(0, as(1001, 100, {2000}, [&] {
              Ipv4CountryDb      db(path);
              std::istringstream is(want);
              db.Clear();
              db.Read(is);
              return db.Save();
            }));
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(1000u, st.st_uid);
  EXPECT_EQ(2000u, st.st_gid);
  EXPECT_EQ(0660u, st.st_mode & 07777);
  EXPECT_EQ(0, as(1000, 1000, {}, [&] {
              LogCapture    log;
              Ipv4CountryDb db(path);
              return log.Messages(LOG_ERR).empty() && Form(db) == want;
            }));
}

//  Every name up to NAME_MAX saves, first and again, and leaves nothing
//  beside it; names that share a long beginning stay apart.
TEST(Ipv4CountryDbFile, EveryLegalNameSaves)
{
  TempDir       dir;
  Ipv4CountryDb content(dir / "unused");
  FillRandom(content, 50, 42);
  const std::string     form = Form(content);
  std::set<std::string> names;
  for (size_t len : {1, 200, 228, 229, 230, 238, 239, 240, 250, 254, 255}) {
    const std::string name(len, 'd');
    const std::string path = dir / name;
    names.insert(name);
    Ipv4CountryDb      db(path);
    std::istringstream is(form);
    db.Read(is);
    EXPECT_TRUE(db.Save()) << len;
    EXPECT_TRUE(db.Save()) << len;
    EXPECT_EQ(form, ReadFile(path)) << len;
    Ipv4CountryDb back(path);
    EXPECT_TRUE(back.Reload()) << len;
    EXPECT_EQ(names, dir.Entries()) << len;
  }
  for (char last : {'x', 'y'}) {
    const std::string name = std::string(254, 'd') + last;
    names.insert(name);
    Ipv4CountryDb db(dir / name);
    db.Add(P("10.0.0.0/8"), V(std::string(1, last), 1, 2));
    EXPECT_TRUE(db.Save()) << last;
  }
  EXPECT_EQ(names, dir.Entries());
}

//  Saves @c db in a child whose files may not grow beyond @c limit bytes;
//  with @c killed, writing beyond kills it (SIGXFSZ), otherwise the write
//  fails.  Returns the child's wait status; it exits 0 when Save
//  succeeded, 1 when it failed.
int SaveInChild(const Ipv4CountryDb & db, rlim_t limit, bool killed)
{
  int status = VekTest::RunWithFileSizeLimit(
    limit, killed, [&db] { return db.Save() ? 0 : 1; });
  if (status == -1) {
    ADD_FAILURE() << "no child";
  }
  return status;
}

//  A save killed after it made its temporary file (the file size limit
//  kills it while writing) leaves that file; the next save removes it
//  under the lock, so there is never more than one.
TEST(Ipv4CountryDbFile, KilledSavesLeaveAtMostOneTemporary)
{
  TempDir           dir;
  const std::string path = dir / "db";
  Ipv4CountryDb     db(path);
  FillRandom(db, 300, 43);
  ASSERT_TRUE(db.Save());
  const std::string form = Form(db);
  ASSERT_GT(form.size(), 2000u);
  for (int round = 0; round < 30; ++round) {
    const int status = SaveInChild(db, 1000, true);
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;
    EXPECT_EQ(SIGXFSZ, WTERMSIG(status)) << "round " << round;
    std::set<std::string> entries = dir.Entries();
    EXPECT_EQ(2u, entries.size()) << "round " << round;
    EXPECT_EQ(1u, entries.count("db")) << "round " << round;
    EXPECT_EQ(form, ReadFile(path)) << "round " << round;
  }
  ASSERT_TRUE(db.Save());
  EXPECT_EQ((std::set<std::string>{"db"}), dir.Entries());
  EXPECT_EQ(form, ReadFile(path));
}

//  A first save that fails, or is killed (the file size limit kills it
//  while it writes), leaves no file at the name; a killed one leaves its
//  temporary, which loads pass over and the next save removes.
TEST(Ipv4CountryDbFile, FailedOrKilledFirstSaveLeavesNoFile)
{
  for (bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed" : "failed");
    TempDir           dir;
    const std::string path = dir / "db";
    Ipv4CountryDb     db(path);
    FillRandom(db, 300, 44);
    const int status = SaveInChild(db, 1000, killed);
    if (killed) {
      ASSERT_TRUE(WIFSIGNALED(status));
    }
    else {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(1, WEXITSTATUS(status)) << "the save did not fail";
      EXPECT_TRUE(dir.Entries().empty());
    }
    EXPECT_EQ(0u, dir.Entries().count("db"));
    LogCapture    log;
    Ipv4CountryDb later(path);
    EXPECT_EQ(0u, later.Size());
    EXPECT_TRUE(log.Messages(LOG_ERR).empty());
    ASSERT_TRUE(db.Save());
    EXPECT_EQ((std::set<std::string>{"db"}), dir.Entries());
  }
}

//  A file that exists but cannot be opened or read is logged by the
//  constructor and by Reload; a missing one is not.
TEST(Ipv4CountryDbFile, LoadsThatCannotReadTheFileSaySo)
{
  TempDir           dir;
  const std::string missing = dir / "missing";
  const std::string damaged = dir / "damaged";
  const std::string loop = dir / "loop";
  WriteFile(damaged, std::string(3, '\0'));
  ASSERT_EQ(0, symlink("loop", loop.c_str()));
  struct Case
  {
    std::string path;
    std::string message;
  };
  for (const Case & c :
       {Case{missing, ""},
        Case{damaged, "[E] Failed to read database '" + damaged + "'"},
        Case{loop, "[E] Failed to open database '" + loop + "'"}}) {
    SCOPED_TRACE(c.path);
    std::vector<std::string> want;
    if (! c.message.empty()) {
      want.push_back(c.message);
    }
    LogCapture    log;
    Ipv4CountryDb db(c.path);
    EXPECT_EQ(want, log.Messages(LOG_ERR));
    EXPECT_FALSE(db.Reload());
    if (! c.message.empty()) {
      want.push_back(c.message);
    }
    EXPECT_EQ(want, log.Messages(LOG_ERR));
  }
}

//  Loads while the file keeps being replaced, each replacement locked
//  before it takes the name and the one before released only then, so
//  that every load that waits finds its file replaced: each load ends
//  with the whole table of one file, never an empty one.
TEST(Ipv4CountryDbFile, LoadsWhileTheFileKeepsBeingReplacedKeepTheTable)
{
  TempDir           dir;
  const std::string path = dir / "db";
  const std::string next = dir / "next";
  Ipv4CountryDb     saver(path);
  FillRandom(saver, 1000, 46);
  ASSERT_TRUE(saver.Save());
  const Listing     want = Listed(saver);
  const std::string form = ReadFile(path);
  int               held = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(0, flock(held, LOCK_EX));
  std::atomic<bool> stop{false};
  std::thread       replacer([&] {
    while (! stop) {
      WriteFile(next, form);
      int fd = open(next.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || flock(fd, LOCK_EX) != 0 ||
          rename(next.c_str(), path.c_str()) != 0) {
        ADD_FAILURE() << "cannot replace";
        break;
      }
      close(held);
      held = fd;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  LogCapture        log;
  for (int i = 0; i < 3; ++i) {
    Ipv4CountryDb db(path);
    EXPECT_EQ(1000u, db.Size()) << "load " << i;
    EXPECT_TRUE(db.Reload()) << "reload " << i;
    ExpectSame(want, Listed(db));
  }
  stop = true;
  replacer.join();
  close(held);
  EXPECT_TRUE(log.Messages(LOG_ERR).empty());
}

//===========================================================================
// Listings
//===========================================================================
//  Codes too long to be real, as a damaged file can hold them, are not
//  searched by the expression form: searching them would overflow the
//  stack.  Up to 1 KiB they are searched.
TEST(Ipv4CountryDbListing, LongCodesAreNotSearchedByExpressions)
{
  TempDir           dir;
  const std::string path = dir / "db";
  {
    Ipv4CountryDb db(path);
    db.Add(P("10.0.0.0/8"), V("US", 1, 2));
    db.Add(P("11.0.0.0/8"), V(std::string(40000, 'U'), 1, 2));
    db.Add(P("12.0.0.0/8"), V(std::string(1024, 'U'), 1, 2));
    db.Add(P("13.0.0.0/8"), V(std::string(1025, 'U'), 1, 2));
    ASSERT_TRUE(db.Save());
  }
  Ipv4CountryDb db(path);
  ASSERT_EQ(4u, db.Size());
  struct Case
  {
    const char *             rgx;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
    {"U", {"10.0.0.0/8", "12.0.0.0/8"}},
    {"^U+$", {"12.0.0.0/8"}},
    {"^(U|S)*$", {"10.0.0.0/8", "12.0.0.0/8"}},
    {".*X", {}},
  };
  for (const Case & c : cases) {
    for (bool minimal : {false, true}) {
      std::vector<std::string> got;
      for (const Ipv4Prefix & p : db.PrefixesForCountries(c.rgx, minimal)) {
        got.push_back(p.ToString());
      }
      EXPECT_EQ(c.want, got) << c.rgx << (minimal ? " minimal" : "");
    }
  }
  //  The list form compares whole codes and still finds it.
  std::vector<Ipv4Prefix> exact =
    db.PrefixesForCountries(std::vector<std::string>{std::string(40000, 'U')});
  ASSERT_EQ(1u, exact.size());
  EXPECT_EQ(P("11.0.0.0/8"), exact[0]);
}

//===========================================================================
// Updates from RDAP responses
//===========================================================================
TEST(Ipv4CountryDbUpdate, RangeBecomesPrefixesAndIsLogged)
{
  LogCapture    log;
  TempDir       dir;
  Ipv4CountryDb db(dir / "db");
  EXPECT_TRUE(db.Update(
    Response("10.0.0.0", "10.0.2.255", "de", "2021-10-19T07:12:42Z"), 30));
  EXPECT_EQ(
    (std::vector<std::string>{"[I] Added 10.0.0/23", "[I] Added 10.0.2/24"}),
    log.Messages(LOG_INFO));
  Listing l = Listed(db);
  ASSERT_EQ(2u, l.size());
  EXPECT_EQ(P("10.0.0.0/23"), l[0].first);
  EXPECT_EQ(P("10.0.2.0/24"), l[1].first);
  for (const auto & e : l) {
    EXPECT_EQ("DE", e.second.Code());
    EXPECT_EQ(1634627562u, e.second.LastChanged().Secs());
  }
  EXPECT_TRUE(l[0].second == l[1].second);
}

TEST(Ipv4CountryDbUpdate, ResponsesWithoutRangeOrCountryAreRefused)
{
  struct Case
  {
    const char * start;
    const char * end;
    const char * country;
    const char * message;
  };
  const Case cases[] = {
    {"0.0.0.0", "0.255.255.255", "US",
     "[E] No good address range in RDAP response"},
    {"0.0.0.0", "0.255.255.255", nullptr,
     "[E] No good address range in RDAP response"},
    {nullptr, "10.0.0.255", "US", "[E] No good address range in RDAP response"},
    {"10.0.0.0", "", "US", "[E] No good address range in RDAP response"},
    {"10.0.0.0", "10.0.0.255", nullptr, "[E] No country in RDAP response"},
    {"10.0.0.0", "10.0.0.255", "", "[E] No country in RDAP response"},
    {"10.0.0.0", "10.0.0.255", "USA", "[E] No country in RDAP response"},
  };
  TempDir dir;
  for (const Case & c : cases) {
    SCOPED_TRACE(c.message);
    Ipv4CountryDb db(dir / "db");
    {
      LogCapture log;
      EXPECT_FALSE(db.Add(Response(c.start, c.end, c.country)));
      EXPECT_EQ(0u, log.Count());
    }
    LogCapture log;
    EXPECT_FALSE(db.Update(Response(c.start, c.end, c.country), 30));
    EXPECT_EQ(std::vector<std::string>{c.message}, log.Messages(LOG_ERR));
    EXPECT_EQ(0u, db.Size());
  }
}

TEST(Ipv4CountryDbUpdate, NoLastChangedEventMeansNow)
{
  TempDir        dir;
  Ipv4CountryDb  db(dir / "db");
  const uint64_t before = Now();
  ASSERT_TRUE(db.Update(Response("192.0.2.0", "192.0.2.255", "nl"), 30));
  ASSERT_TRUE(db.Add(Response("198.51.100.0", "198.51.100.255", "nl")));
  const uint64_t after = Now();
  for (const auto & e : Listed(db)) {
    EXPECT_LE(before, e.second.LastChanged().Secs());
    EXPECT_GE(after, e.second.LastChanged().Secs());
    EXPECT_LE(before, e.second.LastUpdated().Secs());
    EXPECT_GE(after, e.second.LastUpdated().Secs());
  }
}

TEST(Ipv4CountryDbUpdate, AddKeepsPresentEntriesUpdateReplacesThem)
{
  TempDir       dir;
  Ipv4CountryDb db(dir / "db");
  db.Add(P("10.0.0.0/23"), V("GB", 5, 6));
  LogCapture log;
  EXPECT_TRUE(db.Add(Response("10.0.0.0", "10.0.2.255", "fr")));
  EXPECT_EQ(0u, log.Count());
  Value m;
  ASSERT_TRUE(db.Find(P("10.0.0.0/23"), m));
  EXPECT_TRUE(m == V("GB", 5, 6));
  ASSERT_TRUE(db.Find(P("10.0.2.0/24"), m));
  EXPECT_EQ("FR", m.Code());
  //  Present again: Add still succeeds and changes nothing.
  EXPECT_TRUE(db.Add(Response("10.0.0.0", "10.0.2.255", "it")));
  ASSERT_TRUE(db.Find(P("10.0.2.0/24"), m));
  EXPECT_EQ("FR", m.Code());

  db.Delete(P("10.0.2.0/24"));
  EXPECT_TRUE(db.Update(Response("10.0.0.0", "10.0.2.255", "fr"), 30));
  EXPECT_EQ(
    (std::vector<std::string>{"[I] Updated 10.0.0/23", "[I] Added 10.0.2/24"}),
    log.Messages(LOG_INFO));
  ASSERT_TRUE(db.Find(P("10.0.0.0/23"), m));
  EXPECT_EQ("FR", m.Code());
  EXPECT_LE(Now() - 5, m.LastUpdated().Secs());
  EXPECT_EQ(2u, db.Size());
}

TEST(Ipv4CountryDbUpdate, ReplacingAPrefixExpiresStaleEntriesInsideIt)
{
  TempDir        dir;
  Ipv4CountryDb  db(dir / "db");
  const uint64_t now = Now(), day = 86400;
  db.Add(P("10.0.0.0/8"), V("US", now - 40 * day, 1));
  db.Add(P("10.1.0.0/16"), V("US", now - 40 * day, 1));
  db.Add(P("10.2.0.0/16"), V("CA", now - 10 * day, 1));
  db.Add(P("10.255.255.255/32"), V("MX", now - 31 * day, 1));
  db.Add(P("9.255.255.0/24"), V("US", now - 40 * day, 1));
  db.Add(P("11.0.0.0/24"), V("US", now - 40 * day, 1));
  LogCapture log;
  EXPECT_TRUE(db.Update(Response("10.0.0.0", "10.255.255.255", "us"), 30));
  EXPECT_EQ(std::vector<std::string>{"[I] Updated 10/8"},
            log.Messages(LOG_INFO));
  std::vector<std::string> left;
  for (const auto & e : Listed(db)) {
    left.push_back(e.first.ToString());
  }
  EXPECT_EQ((std::vector<std::string>{"9.255.255.0/24", "10.0.0.0/8",
                                      "10.2.0.0/16", "11.0.0.0/24"}),
            left);
  Value m;
  ASSERT_TRUE(db.Find(P("10.0.0.0/8"), m));
  EXPECT_LE(now, m.LastUpdated().Secs());
}

TEST(Ipv4CountryDbUpdate, DeleteCoveredExpiredEdges)
{
  TempDir        dir;
  const uint64_t now = Now(), day = 86400;
  {
    Ipv4CountryDb db(dir / "db");
    db.Add(P("255.255.255.255/32"), V("XX", now - 100, 1));
    db.Add(P("255.255.255.0/24"), V("XX", now - 100, 1));
    db.Add(P("255.255.254.255/32"), V("XX", now - 100, 1));
    db.Add(P("255.255.255.128/25"), V("XX", now + 1000, 1));
    EXPECT_FALSE(db.DeleteCoveredExpired(P("255.255.255.255/32"), 0));
    EXPECT_TRUE(db.DeleteCoveredExpired(P("255.255.255.0/24"), 0));
    std::vector<std::string> left;
    for (const auto & e : Listed(db)) {
      left.push_back(e.first.ToString());
    }
    EXPECT_EQ(
      (std::vector<std::string>{"255.255.254.255/32", "255.255.255.0/24",
                                "255.255.255.128/25"}),
      left);
    EXPECT_FALSE(db.DeleteCoveredExpired(P("255.255.255.0/24"), 0));
  }
  //  Days whose seconds reach or pass now, or overflow, expire nothing.
  for (uint64_t days :
       {now / day + 1, (uint64_t)213503982334602ull,
        (uint64_t)213503982334601ull, ~(uint64_t)0, ~(uint64_t)0 / 86400 + 1}) {
    Ipv4CountryDb db(dir / "db");
    db.Add(P("10.1.0.0/16"), V("US", 1, 1));
    db.Add(P("10.2.0.0/16"), V("US", now - 2 * day, 1));
    EXPECT_FALSE(db.DeleteCoveredExpired(P("0.0.0.0/0"), days)) << days;
    EXPECT_EQ(2u, db.Size()) << days;
  }
}

//  Against a brute-force reference: every entry strictly longer than the
//  prefix, inside it and older than the expiry goes; nothing else.
TEST(Ipv4CountryDbUpdate, DeleteCoveredExpiredMatchesReference)
{
  TempDir        dir;
  const uint64_t now = Now(), day = 86400;
  std::mt19937   rng(99);
  for (int round = 0; round < 40; ++round) {
    Ipv4CountryDb                                db(dir / "db");
    std::vector<std::pair<Ipv4Prefix, uint64_t>> entries;
    const uint32_t                               base = rng() & 0xFFFF0000u;
    for (int i = 0; i < 200; ++i) {
      //  Half a day off any whole-day boundary, so the clock moving
      //  during the test cannot change the outcome.
      uint64_t   updated = now - (rng() % 60) * day - day / 2;
      Ipv4Prefix p(AddrHost(base ^ (rng() & 0x0001FFFFu)), 8 + rng() % 25);
      if (db.Add(p, V("XX", updated, 1))) {
        entries.emplace_back(p, updated);
      }
    }
    Ipv4Prefix under(AddrHost(base ^ (rng() & 0x0001FFFFu)), 8 + rng() % 17);
    uint64_t   days = rng() % 61;
    std::set<std::string> want;
    bool                  anyGone = false;
    for (const auto & e : entries) {
      bool gone = e.first.MaskLength() > under.MaskLength() &&
                  under.Contains(e.first.Network()) &&
                  e.second < now - days * day;
      anyGone = anyGone || gone;
      if (! gone) {
        want.insert(e.first.ToString());
      }
    }
    EXPECT_EQ(anyGone, db.DeleteCoveredExpired(under, days));
    std::set<std::string> got;
    for (const auto & e : Listed(db)) {
      got.insert(e.first.ToString());
    }
    EXPECT_EQ(want, got) << under.ToString() << " days " << days;
  }
}

//  Real registry replies, as the response reader sees them.
TEST(Ipv4CountryDbUpdate, RealRegistryReplies)
{
  struct Case
  {
    const char *              file;
    std::vector<const char *> prefixes;
    const char *              country;
    uint64_t                  lastChanged;  // 0: the time of the call
  };
  const Case cases[] = {
    {"ripe-130.59.0.0-whoisit.json", {"130.59.0.0/16"}, "CH", 1634627562},
    {"apnic-1.1.1.1-whoisit-raw.json", {"1.1.1.0/24"}, "AU", 1682549878},
    {"apnic-210.107.73.73-ipwhois.json", {"210.107.0.0/17"}, "KR", 1440552335},
    {"lacnic-200.57.141.161-ipwhois.json",
     {"200.57.141.161/32"},
     "MX",
     1405525425},
    {"ripe-62.239.237.1-ipwhois-old.json",
     {"62.239.237.0/24"},
     "GB",
     1218732870},
    {"afrinic-196.11.240.215-ipwhois.json",
     {"196.11.239.0/24", "196.11.240.0/22", "196.11.244.0/23",
      "196.11.246.0/24"},
     "ZA",
     0},
  };
  TempDir dir;
  for (const Case & c : cases) {
    SCOPED_TRACE(c.file);
    Ipv4CountryDb  db(dir / "db");
    const uint64_t before = Now();
    ASSERT_TRUE(db.Update(
      Response(ReadFile(std::string(VEK_REALDATA_DIR) + "/rdap/" + c.file)),
      30));
    const uint64_t after = Now();
    Listing        l = Listed(db);
    ASSERT_EQ(c.prefixes.size(), l.size());
    for (size_t i = 0; i < l.size(); ++i) {
      EXPECT_EQ(c.prefixes[i], l[i].first.ToString());
      EXPECT_EQ(c.country, l[i].second.Code());
      if (c.lastChanged) {
        EXPECT_EQ(c.lastChanged, l[i].second.LastChanged().Secs());
      }
      else {
        EXPECT_LE(before, l[i].second.LastChanged().Secs());
        EXPECT_GE(after, l[i].second.LastChanged().Secs());
      }
    }
  }
  //  The reader leaves a North American reply without a country as it is.
  Ipv4CountryDb db(dir / "db");
  LogCapture    log;
  EXPECT_FALSE(db.Update(Response(ReadFile(std::string(VEK_REALDATA_DIR) +
                                           "/rdap/arin-206.41.110.0-20c.json")),
                         30));
  EXPECT_EQ(std::vector<std::string>{"[E] No country in RDAP response"},
            log.Messages(LOG_ERR));
  EXPECT_FALSE(db.Update(Response(ReadFile(std::string(VEK_REALDATA_DIR) +
                                           "/rdap/error-ripe-404-20c.json")),
                         30));
}

//  Updates and saves from several threads: a replaced prefix never goes
//  missing from a listing or from a saved file.
//  Update replaces each prefix, and expires what it covers, under one
//  exclusive lock (stronger than a lock per step, with the same results):
//  no lookup and no save ever sees the prefix missing.
TEST(Ipv4CountryDbUpdate, ReplacedPrefixNeverGoesMissing)
{
  TempDir           dir;
  const std::string path = dir / "db";
  Ipv4CountryDb     db(path);
  ASSERT_TRUE(db.Update(Response("10.0.0.0", "10.255.255.255", "us"), 30));
  std::atomic<bool> stop{false};
  std::atomic<int>  missing{0};
  std::thread       updater([&] {
    for (int i = 0; i < 2000; ++i) {
      db.Update(Response("10.0.0.0", "10.255.255.255", i % 2 ? "us" : "ca"),
                      30);
    }
    stop = true;
  });
  std::thread       lister([&] {
    while (! stop.load()) {
      Value m;
      if (! db.Find(P("10.0.0.0/8"), m)) {
        ++missing;
      }
    }
  });
  int               saves = 0;
  while (! stop.load() && saves < 20) {
    ASSERT_TRUE(db.Save());
    Ipv4CountryDb back(path);
    Value         m;
    if (! back.Find(P("10.0.0.0/8"), m)) {
      ++missing;
    }
    ++saves;
  }
  updater.join();
  lister.join();
  EXPECT_EQ(0, missing.load());
}
