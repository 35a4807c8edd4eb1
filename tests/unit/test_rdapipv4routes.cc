//===========================================================================
// test_rdapipv4routes.cc
//===========================================================================
//  Locked prefix table: in-memory operations, ordering, locking, and the
//  serialized form on the five media.

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "VekDescriptorIO.h"
#include "VekFileIO.h"
#include "VekGZIO.h"
#include "VekBZ2IO.h"
#include "VekStreamIO.h"
#include "VekIpv4Address.h"
#include "VekIpv4CountryDb.h"
#include "VekIpv4Prefix.h"
#include "VekMediaFixture.h"
#include "VekRDAPIpv4Routes.h"
#include "VekTimeValue64.h"

namespace {

  using Vek::Ipv4Address;
  using Vek::Ipv4Prefix;
  using VekTest::Medium;

  uint32_t HostOf(const Ipv4Address & a)
  {
    return ntohl(a.Raw());
  }
  // The inverse of HostOf: builds an address from a host-order number.
  Ipv4Address AddrHost(uint32_t h)
  {
    return Ipv4Address(htonl(h));
  }
  Ipv4Prefix P(const char * text)
  {
    return Ipv4Prefix(std::string(text));
  }

  //-------------------------------------------------------------------------
  // Gate: lets a test hold value copies made by chosen threads.
  //-------------------------------------------------------------------------
  struct Gate
  {
    std::mutex              mtx;
    std::condition_variable cv;
    int                     arrived = 0;
    bool                    open = false;

    // A gated thread counts itself in, wakes any WaitArrivals, then blocks until Open. The
    // predicate handles spurious wakeups and an Open that happened first.
    void Pass()
    {
      std::unique_lock<std::mutex> lck(mtx);
      ++arrived;
      cv.notify_all();
      cv.wait(lck, [this] { return open; });
    }
    // Waits at most 60 seconds for n threads to arrive and returns false on timeout, so a broken
    // test fails instead of hanging.
    bool WaitArrivals(int n)
    {
      std::unique_lock<std::mutex> lck(mtx);
      return cv.wait_for(lck, std::chrono::seconds(60),
                         [&] { return arrived >= n; });
    }
    // open never returns to false, so one Gate serves a single test. Every present and later
    // passer goes straight through.
    void Open()
    {
      std::lock_guard<std::mutex> lck(mtx);
      open = true;
      cv.notify_all();
    }
  };

  // A copy waits only in threads that set t_gated while a gate is installed. Copies made by the
  // main thread or by writers pass straight through.
  std::atomic<Gate *> g_gate{nullptr};
  thread_local bool   t_gated = false;

  //! A value with a redundant second word (always the complement of the
  //! first), so a reader can tell a torn copy.  Serialized as the first
  //! word.  Copies made by gated threads wait at the gate.
  class TestValue : public Vek::DescriptorIOCapable,
                    public Vek::FileIOCapable,
                    public Vek::StreamIOCapable,
                    public Vek::StreamedLengthCapable,
                    public Vek::GZIOCapable,
                    public Vek::BZ2IOCapable
  {
  public:
    // _b is always set to the complement of _a, so Whole detects a copy that mixes two values.
    TestValue(uint32_t v = 0) : _a(v), _b(~v) {}
    // Zeroes both words, then may wait at the gate before copying. A listing that copies values
    // therefore stays in progress until the test opens the gate.
    TestValue(const TestValue & o) : _a(0), _b(0)
    {
      Pass();
      _a = o._a;
      _b = o._b;
    }
    // Waits at the same gate as the copy constructor, so assignment into a listing is held too.
    TestValue & operator=(const TestValue & o)
    {
      Pass();
      _a = o._a;
      _b = o._b;
      return *this;
    }

    uint32_t V() const { return _a; }
    bool     Whole() const { return _b == ~_a; }
    bool     operator==(const TestValue & o) const
    {
      return _a == o._a && _b == o._b;
    }

    // Only a full 4-byte read changes the value, so a short read leaves the old value whole.
    ssize_t Read(int fd) override
    {
      uint32_t v;
      ssize_t  r = Vek::DescriptorIO::Read(fd, v);
      if (r == 4) {
        Set(v);
      }
      return r;
    }
    ssize_t Write(int fd) const override
    {
      return Vek::DescriptorIO::Write(fd, _a);
    }
    // Any nonzero result is taken as a full read; zero leaves the value unchanged.
    size_t Read(FILE * f) override
    {
      uint32_t v;
      size_t   r = Vek::FileIO::Read(f, v);
      if (r) {
        Set(v);
      }
      return r;
    }
    size_t Write(FILE * f) const override { return Vek::FileIO::Write(f, _a); }
    // The value changes only when the stream did not fail.
    std::istream & Read(std::istream & is) override
    {
      uint32_t v = 0;
      Vek::StreamIO::Read(is, v);
      if (! is.fail()) {
        Set(v);
      }
      return is;
    }
    std::ostream & Write(std::ostream & os) const override
    {
      return Vek::StreamIO::Write(os, _a);
    }
    // As with the descriptor read, only a full 4-byte result sets the value.
    int Read(gzFile g) override
    {
      uint32_t v;
      int      r = Vek::GZIO::Read(g, v);
      if (r == 4) {
        Set(v);
      }
      return r;
    }
    int Write(gzFile g) const override { return Vek::GZIO::Write(g, _a); }
    int BZRead(BZFILE * b) override
    {
      uint32_t v;
      int      r = Vek::BZ2IO::BZRead(b, v);
      if (r == 4) {
        Set(v);
      }
      return r;
    }
    int BZWrite(BZFILE * b) const override
    {
      return Vek::BZ2IO::BZWrite(b, _a);
    }
    // Only _a is written; _b is rebuilt by Set when the value is read back.
    uint32_t StreamedLength() const override { return 4; }

  private:
    // Static so that both the copy constructor and assignment can use it; it reads the installed
    // gate once per call.
    static void Pass()
    {
      Gate * g = g_gate.load();
      if (t_gated && g) {
        g->Pass();
      }
    }
    void Set(uint32_t v)
    {
      _a = v;
      _b = ~v;
    }

    uint32_t _a;
    uint32_t _b;
  };

  //! The table with a look at where entries are stored.
  template <typename _valueT>
  class Probe : public Vek::RDAP::Ipv4Routes<_valueT>
  {
  public:
    // Reads the base class's protected _maps, which the tests show holds one map per mask length,
    // 33 in all.
    size_t MapCount() const { return this->_maps.size(); }
    // at throws for a length with no map, so a bad length fails the test instead of reading out of
    // range.
    size_t MapSize(int len) const { return this->_maps.at(len).size(); }
    bool   HasKey(int len, const Ipv4Address & a) const
    {
      return this->_maps.at(len).count(a) > 0;
    }
  };

  typedef Probe<TestValue>                              Table;
  typedef std::vector<std::pair<Ipv4Prefix, TestValue>> Listing;

  // Renders entries as prefix=value, so EXPECT_EQ prints readable differences.
  std::vector<std::string> Texts(const Listing & l)
  {
    std::vector<std::string> rc;
    for (const auto & e : l) {
      rc.push_back(e.first.ToString() + "=" + std::to_string(e.second.V()));
    }
    return rc;
  }

}  // namespace

//---------------------------------------------------------------------------
// In-memory operations
//---------------------------------------------------------------------------
TEST(RDAPIpv4Routes, AddNeverOverwritesAndKeepsLengthsApart)
{
  Table t;
  // All 33 maps, for /0 through /32, exist even in an empty table.
  EXPECT_EQ(33u, t.MapCount());
  EXPECT_TRUE(t.Add(P("10.0.0.0/8"), TestValue(1)));
  // Add refuses an existing key and returns false. Find then shows that the first value stayed.
  EXPECT_FALSE(t.Add(P("10.0.0.0/8"), TestValue(2)));
  TestValue v(99);
  ASSERT_TRUE(t.Find(P("10.0.0.0/8"), v));
  EXPECT_EQ(1u, v.V());
  // The same network with lengths 8 and 16 gives two keys in two maps.
  EXPECT_TRUE(t.Add(P("10.0.0.0/16"), TestValue(3)));
  EXPECT_EQ(2u, t.Size());
  EXPECT_EQ(1u, t.MapSize(8));
  EXPECT_EQ(1u, t.MapSize(16));
  //  The key is the masked network.
  EXPECT_FALSE(
    t.Add(Ipv4Prefix(Ipv4Address(std::string("10.9.9.9")), 8), TestValue(4)));
  EXPECT_TRUE(t.HasKey(8, Ipv4Address(std::string("10.0.0.0"))));
}

TEST(RDAPIpv4Routes, ExtremeLengthsAndClear)
{
  Table t;
  EXPECT_TRUE(t.Add(P("0.0.0.0/0"), TestValue(0)));
  EXPECT_TRUE(t.Add(P("255.255.255.255/32"), TestValue(32)));
  EXPECT_TRUE(t.HasKey(0, Ipv4Address(std::string("0.0.0.0"))));
  EXPECT_TRUE(t.HasKey(32, Ipv4Address(std::string("255.255.255.255"))));
  // Clear removes the entries but keeps all 33 maps.
  t.Clear();
  EXPECT_EQ(0u, t.Size());
  EXPECT_EQ(33u, t.MapCount());
  for (int len = 0; len <= 32; ++len) {
    // One address under every length 0 to 32 gives 33 distinct keys, one per map.
    EXPECT_TRUE(t.Add(Ipv4Prefix(AddrHost(0xC0000201u), len), TestValue(len)))
      << len;
    EXPECT_EQ(1u, t.MapSize(len));
  }
  EXPECT_EQ(33u, t.Size());
}

TEST(RDAPIpv4Routes, FindAndDeleteAreExact)
{
  Table t;
  t.Add(P("10.0.0.0/8"), TestValue(8));
  TestValue sentinel(12345);
  // Each miss differs from the stored key only in length, in one network bit, or both.
  for (const char * miss : {"10.1.0.0/16", "10.0.0.0/9", "10.0.0.0/7",
                            "0.0.0.0/0", "10.0.0.1/32", "11.0.0.0/8"}) {
    // On a miss, Find must leave its output untouched.
    TestValue m(sentinel);
    EXPECT_FALSE(t.Find(P(miss), m)) << miss;
    EXPECT_EQ(sentinel, m) << miss;
    EXPECT_FALSE(t.Delete(P(miss))) << miss;
  }
  EXPECT_EQ(1u, t.Size());
  EXPECT_TRUE(t.Delete(P("10.0.0.0/8")));
  TestValue m(sentinel);
  EXPECT_FALSE(t.Find(P("10.0.0.0/8"), m));
  EXPECT_FALSE(t.Delete(P("10.0.0.0/8")));
  EXPECT_EQ(0u, t.Size());
}

TEST(RDAPIpv4Routes, SortByKeyOrdersByUnsignedNetworkThenLength)
{
  struct Case
  {
    std::vector<const char *> added;
    std::vector<const char *> ascending;
  };
  const Case cases[] = {
    {{"192.168.0.0/24", "10.0.0.0/16", "10.0.0.0/8", "10.1.0.0/16"},
     {"10.0.0.0/8", "10.0.0.0/16", "10.1.0.0/16", "192.168.0.0/24"}},
    //  Byte-order traps: compare host-order values, unsigned.
    {{"128.0.0.0/1", "127.255.255.0/24"}, {"127.255.255.0/24", "128.0.0.0/1"}},
    {{"2.0.0.1/32", "1.0.0.2/32", "255.0.0.0/8", "0.0.0.0/0", "1.0.0.0/8"},
     {"0.0.0.0/0", "1.0.0.0/8", "1.0.0.2/32", "2.0.0.1/32", "255.0.0.0/8"}},
    {{"9.255.255.255/32", "10.0.0.0/32", "9.0.0.0/8"},
     {"9.0.0.0/8", "9.255.255.255/32", "10.0.0.0/32"}},
  };
  for (const Case & c : cases) {
    Table    t;
    uint32_t n = 0;
    for (const char * p : c.added) {
      ASSERT_TRUE(t.Add(P(p), TestValue(++n)));
    }
    Listing up, down;
    t.SortByKey(up, true);
    t.SortByKey(down, false);
    std::vector<std::string> got, want;
    for (const auto & e : up) {
      got.push_back(e.first.ToString());
    }
    for (const char * p : c.ascending) {
      want.push_back(p);
    }
    EXPECT_EQ(want, got);
    Listing rev(up.rbegin(), up.rend());
    // The descending listing must be exactly the ascending one reversed, values included.
    EXPECT_EQ(Texts(rev), Texts(down));
  }
}

TEST(RDAPIpv4Routes, SortByKeyOfEmptyTableEmptiesTarget)
{
  Table   t;
  Listing target;
  target.emplace_back(P("1.0.0.0/8"), TestValue(1));
  // SortByKey replaces the target's contents instead of appending, even when the table is empty.
  t.SortByKey(target, true);
  EXPECT_TRUE(target.empty());
  target.emplace_back(P("1.0.0.0/8"), TestValue(1));
  t.SortByKey(target, false);
  EXPECT_TRUE(target.empty());
}

//  Random operations against a plain ordered map keyed by (network, length).
TEST(RDAPIpv4Routes, MatchesReferenceUnderRandomOperations)
{
  // A fixed seed makes a failing round repeatable.
  std::mt19937   rng(20240611);
  // The bases include both ends of the address space and the two neighbours across the top bit.
  // Random bits are XORed in only one time in four, so keys repeat often and Add, Delete and Find
  // hit existing keys.
  const uint32_t bases[] = {0x00000000u, 0x0A000000u, 0x0A010000u, 0x7FFFFF00u,
                            0x80000000u, 0xC0A80100u, 0xFFFFFFFFu, 0x0A000001u};
  const int      lens[] = {0, 1, 7, 8, 9, 16, 24, 31, 32};
  for (int round = 0; round < 20; ++round) {
    Table                                        t;
    std::map<std::pair<uint32_t, int>, uint32_t> ref;
    for (int op = 0; op < 400; ++op) {
      Ipv4Prefix p(AddrHost(bases[rng() % 8] ^ (rng() % 4 == 0 ? rng() : 0)),
                   lens[rng() % 9]);
      // The reference key uses the masked network and the length, which is how the table keys its
      // entries.
      std::pair<uint32_t, int> key(HostOf(p.Network()), p.MaskLength());
      uint32_t                 v = rng();
      switch (rng() % 3) {
      case 0:
        // emplace reports false for an existing key without replacing it, matching Add.
        EXPECT_EQ(ref.emplace(key, v).second, t.Add(p, TestValue(v)));
        break;
      case 1: EXPECT_EQ(ref.erase(key) > 0, t.Delete(p)); break;
      default: {
        // 7 marks the value untouched, which a miss must keep.
        TestValue m(7);
        auto      it = ref.find(key);
        EXPECT_EQ(it != ref.end(), t.Find(p, m));
        EXPECT_EQ(it != ref.end() ? it->second : 7u, m.V());
      }
      }
    }
    ASSERT_EQ(ref.size(), t.Size());
    Listing up, down;
    t.SortByKey(up, true);
    t.SortByKey(down, false);
    ASSERT_EQ(ref.size(), up.size());
    ASSERT_EQ(ref.size(), down.size());
    size_t i = 0;
    // std::map orders the pairs by network and then length, the order SortByKey gives when
    // ascending. down must be up reversed.
    for (const auto & r : ref) {
      EXPECT_EQ(r.first.first, HostOf(up[i].first.Network()));
      EXPECT_EQ(r.first.second, up[i].first.MaskLength());
      EXPECT_EQ(r.second, up[i].second.V());
      EXPECT_EQ(up[i].first, down[ref.size() - 1 - i].first);
      ++i;
    }
  }
}

//---------------------------------------------------------------------------
// Locking
//---------------------------------------------------------------------------
//  Two listings hold the lock together; a change waits for both.
TEST(RDAPIpv4Routes, ListingsShareTheLockAndChangesWait)
{
  Table t;
  t.Add(P("10.0.0.0/8"), TestValue(8));
  Gate gate;
  g_gate = &gate;
  // Each lister marks its own thread as gated, so copying the single entry blocks inside
  // SortByKey.
  auto lister = [&] {
    t_gated = true;
    Listing l;
    t.SortByKey(l, true);
    EXPECT_EQ(1u, l.size());
  };
  std::thread l1(lister), l2(lister);
  // Both listers reaching the gate together shows that listings share the lock.
  bool        both = gate.WaitArrivals(2);
  EXPECT_TRUE(both) << "the two listings did not run at the same time";
  std::atomic<bool> added{false};
  std::thread       writer([&] {
    t.Add(P("11.0.0.0/8"), TestValue(11));
    added = true;
  });
  // 200 ms gives Add time to run if it could. It must still be waiting for both listings.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(added.load()) << "Add ran while the table was being listed";
  gate.Open();
  l1.join();
  l2.join();
  writer.join();
  // The global is cleared, so later tests never reach this gate, which lives on this test's stack.
  g_gate = nullptr;
  EXPECT_TRUE(added.load());
  EXPECT_EQ(2u, t.Size());
}

//  Readers never see a torn value or an unsorted listing while writers add,
//  delete, clear and reload.  Meant for the thread sanitizer as well.
TEST(RDAPIpv4Routes, ConcurrentReadersAndWritersSeeWholeEntries)
{
  Table       t;
  std::string form;
  {
    Table seed;
    for (uint32_t i = 0; i < 64; ++i) {
      seed.Add(Ipv4Prefix(AddrHost(0x0A000000u + (i << 8)), 24), TestValue(i));
    }
    std::ostringstream os;
    seed.Write(os);
    form = os.str();
  }
  std::atomic<int>         bad{0};
  std::atomic<bool>        stop{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&, w] {
      std::mt19937 rng(w);
      // Writers mostly Add. Clear runs only on iterations divisible by 500, and Read only on
      // iterations divisible by 300, when those cases come up.
      for (int i = 0; i < 3000; ++i) {
        // There are 128 possible /24s, twice as many as the seed holds, so Delete and Add meet
        // both present and missing keys.
        Ipv4Prefix p(AddrHost(0x0A000000u + ((rng() % 128) << 8)), 24);
        switch (rng() % 8) {
        case 0: t.Delete(p); break;
        case 1:
          if (i % 500 == 0) {
            t.Clear();
          }
          break;
        case 2:
          if (i % 300 == 0) {
            std::istringstream is(form);
            t.Read(is);
            if (is.fail()) {
              ++bad;
            }
          }
          break;
        default: t.Add(p, TestValue(rng())); break;
        }
      }
    });
  }
  for (int r = 0; r < 3; ++r) {
    threads.emplace_back([&, r] {
      std::mt19937 rng(100 + r);
      while (! stop.load()) {
        TestValue m;
        if (t.Find(Ipv4Prefix(AddrHost(0x0A000000u + ((rng() % 128) << 8)), 24),
                   m) &&
            ! m.Whole()) {
          ++bad;
        }
        Listing l;
        // Even readers list ascending and odd readers descending. Neighbours must be strictly
        // ordered, which also rules out repeated prefixes.
        t.SortByKey(l, r % 2 == 0);
        for (size_t i = 0; i < l.size(); ++i) {
          if (! l[i].second.Whole() ||
              (i > 0 && ((r % 2 == 0) ? ! (l[i - 1].first < l[i].first)
                                      : ! (l[i - 1].first > l[i].first)))) {
            ++bad;
          }
        }
        std::ostringstream os;
        t.Write(os);
        if (os.fail()) {
          ++bad;
        }
        (void)t.Size();
        (void)t.StreamedLength();
      }
    });
  }
  // Readers run until both writers finish; threads 0 and 1 are the writers.
  for (int w = 0; w < 2; ++w) {
    threads[w].join();
  }
  stop = true;
  for (size_t i = 2; i < threads.size(); ++i) {
    threads[i].join();
  }
  EXPECT_EQ(0, bad.load());
}

//---------------------------------------------------------------------------
// Serialized form (country database values)
//---------------------------------------------------------------------------
namespace {

  typedef Vek::Ipv4CountryDbValue                   Value;
  typedef Probe<Value>                              DbTable;
  typedef std::vector<std::pair<Ipv4Prefix, Value>> DbListing;

  // updated is passed before changed, but Value's constructor takes changed first.
  Value V(const char * code, uint64_t updated, uint64_t changed)
  {
    return Value(code, Vek::TimeValue64(changed, 0),
                 Vek::TimeValue64(updated, 0));
  }

  long long WriteTable(Medium m, const DbTable & t, std::string & bytes)
  {
    return VekTest::WriteRaw(
      m,
      [&](const VekTest::MediaHandle & h) -> long long {
        switch (m) {
        // The stream results become 1 or 0. The other media return the write's own result.
        case Medium::Stream: t.Write(*h.os); return ! h.os->fail();
        case Medium::Stdio: return t.Write(h.file);
        case Medium::Descriptor: return t.Write(h.fd);
        case Medium::GZip: return t.Write(h.gz);
        case Medium::BZip2: return t.BZWrite(h.bz);
        }
        return 0;
      },
      bytes);
  }

  long long ReadTable(Medium m, const std::string & bytes, DbTable & t,
                      size_t * leftover = nullptr)
  {
    return VekTest::ReadRaw(
      m, bytes,
      [&](const VekTest::MediaHandle & h) -> long long {
        switch (m) {
        // As in WriteTable, a stream gives 1 unless it failed.
        case Medium::Stream: t.Read(*h.is); return ! h.is->fail();
        case Medium::Stdio: return t.Read(h.file);
        case Medium::Descriptor: return t.Read(h.fd);
        case Medium::GZip: return t.Read(h.gz);
        case Medium::BZip2: return t.BZRead(h.bz);
        }
        return 0;
      },
      leftover);
  }

  //  The result a successful operation of @c n bytes gives on medium @c m.
  long long Success(Medium m, long long n)
  {
    // On streams and stdio, success is 1. The descriptor and compressed media return the byte
    // count.
    return (m == Medium::Stream || m == Medium::Stdio) ? 1 : n;
  }

  DbListing Listed(const DbTable & t)
  {
    DbListing l;
    t.SortByKey(l, true);
    return l;
  }

  // Six entries over lengths 0, 8, 24 and 32. They include an empty code and both ends of the
  // address space.
  void Fill(DbTable & t)
  {
    t.Add(P("0.0.0.0/0"), V("ZZ", 5, 6));
    t.Add(P("10.0.0.0/8"), V("US", 1614877542, 1600000000));
    t.Add(P("200.0.0.0/24"), V("BR", 3, 4));
    t.Add(P("10.0.0.0/24"), V("", 7, 8));
    t.Add(P("192.168.1.0/24"), V("DE", 9, 10));
    t.Add(P("255.255.255.255/32"), V("XX", 11, 12));
  }

  const char * const k_empty136 =
    "00 00 00 21"
    " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
    " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
    " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
    " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
    " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
    " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
    " 00 00 00 00 00 00 00 00 00 00 00 00";

  //  Map count and n empty records, as hex.
  std::string EmptyRecords(int n)
  {
    // Each empty record is a 4-byte zero count.
    std::string s;
    for (int i = 0; i < n; ++i) {
      s += " 00 00 00 00";
    }
    return s;
  }

}  // namespace

TEST(RDAPIpv4RoutesForm, EmptyTableIs136Bytes)
{
  DbTable t;
  // 136 is a 4-byte map count plus one 4-byte empty record for each of the 33 lengths.
  EXPECT_EQ(136u, t.StreamedLength());
  EXPECT_EQ(VekTest::Unhex(k_empty136).size(), 136u);
  for (Medium m : VekTest::AllMedia) {
    SCOPED_TRACE(VekTest::MediumName(m));
    std::string bytes;
    EXPECT_EQ(Success(m, 136), WriteTable(m, t, bytes));
    EXPECT_EQ(k_empty136, VekTest::Hex(bytes));
  }
}

TEST(RDAPIpv4RoutesForm, OneEntryGoldenForm)
{
  DbTable t;
  t.Add(P("10.0.0.0/8"), V("US", 1614877542, 1600000000));
  // Eight empty records for /0 through /7, then the /8 record with its count and one entry, then
  // 24 empty records for /9 through /32.
  const std::string hex = "00 00 00 21" + EmptyRecords(8) +
                          " 00 00 00 01 0A 00 00 00 00 00 00 02 55 53"
                          " 00 00 00 00 60 41 13 66 00 00 00 00"
                          " 00 00 00 00 5F 5E 10 00 00 00 00 00" +
                          EmptyRecords(24);
  // 170 is 136 plus 34 bytes for the entry's address and value.
  EXPECT_EQ(170u, t.StreamedLength());
  for (Medium m : VekTest::AllMedia) {
    SCOPED_TRACE(VekTest::MediumName(m));
    std::string bytes;
    EXPECT_EQ(Success(m, 170), WriteTable(m, t, bytes));
    EXPECT_EQ(hex, VekTest::Hex(bytes));
    DbTable back;
    size_t  leftover = 1;
    EXPECT_EQ(Success(m, 170), ReadTable(m, bytes, back, &leftover));
    EXPECT_EQ(0u, leftover);
    DbListing l = Listed(back);
    ASSERT_EQ(1u, l.size());
    EXPECT_EQ(P("10.0.0.0/8"), l[0].first);
    EXPECT_TRUE(l[0].second == V("US", 1614877542, 1600000000));
  }
}

TEST(RDAPIpv4RoutesForm, EntriesOfOneLengthComeInUnsignedOrder)
{
  DbTable t;
  t.Add(P("200.0.0.0/24"), V("C", 0, 0));
  t.Add(P("192.168.1.0/24"), V("B", 0, 0));
  t.Add(P("10.0.0.0/24"), V("A", 0, 0));
  std::string bytes;
  // The descriptor returns a byte count, so it must equal StreamedLength.
  ASSERT_EQ(t.StreamedLength(), WriteTable(Medium::Descriptor, t, bytes));
  //  Record 24 starts after the map count and 24 empty records.
  const size_t rec = 4 + 24 * 4;
  // All three codes have one letter, so every entry has the same length and the entries can be
  // reached by a fixed stride.
  const size_t entry = 4 + 4 + 1 + 24;
  // The count is three, and the addresses come in ascending unsigned order although they were
  // added in descending order.
  EXPECT_EQ("00 00 00 03", VekTest::Hex(bytes.substr(rec, 4)));
  EXPECT_EQ("0A 00 00 00", VekTest::Hex(bytes.substr(rec + 4, 4)));
  EXPECT_EQ("C0 A8 01 00", VekTest::Hex(bytes.substr(rec + 4 + entry, 4)));
  EXPECT_EQ("C8 00 00 00", VekTest::Hex(bytes.substr(rec + 4 + 2 * entry, 4)));
}

TEST(RDAPIpv4RoutesForm, RoundTripOnAllMedia)
{
  DbTable t;
  Fill(t);
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) {
    // Random prefixes of any length with codes of zero to three letters. A prefix that masks to an
    // existing key is refused, and want is taken from the table afterwards.
    t.Add(Ipv4Prefix(AddrHost(rng()), rng() % 33),
          V(std::string(rng() % 4, 'A' + rng() % 26).c_str(), rng(), rng()));
  }
  const DbListing want = Listed(t);
  std::string     first;
  for (Medium m : VekTest::AllMedia) {
    SCOPED_TRACE(VekTest::MediumName(m));
    std::string bytes;
    EXPECT_EQ(Success(m, t.StreamedLength()), WriteTable(m, t, bytes));
    // The length equals StreamedLength on every medium, so bytes holds the uncompressed form even
    // for gzip and bzip2.
    EXPECT_EQ(t.StreamedLength(), bytes.size());
    // The form is at least 136 bytes, so first is never left empty once set. Every later medium
    // must match the first byte for byte.
    if (first.empty()) {
      first = bytes;
    }
    EXPECT_EQ(first, bytes) << "media differ";
    DbTable back;
    // A stale entry must be gone after Read, since the result is compared to want exactly.
    back.Add(P("1.2.3.0/24"), V("OLD", 1, 1));
    EXPECT_EQ(Success(m, bytes.size()), ReadTable(m, bytes, back));
    DbListing got = Listed(back);
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(want[i].first, got[i].first);
      EXPECT_TRUE(want[i].second == got[i].second) << want[i].first.ToString();
    }
  }
}

TEST(RDAPIpv4RoutesForm, MapCountOtherThan33IsRefused)
{
  // The good count's neighbours above and below, zero, and the good count's bytes reversed.
  for (const char * count :
       {"00 00 00 00", "00 00 00 22", "00 00 00 20", "21 00 00 00"}) {
    const std::string bytes =
      VekTest::Unhex(std::string(count) + EmptyRecords(34));
    for (Medium m : VekTest::AllMedia) {
      SCOPED_TRACE(std::string(VekTest::MediumName(m)) + " count " + count);
      DbTable t;
      Fill(t);
      long long rc = ReadTable(m, bytes, t);
      EXPECT_FALSE(VekTest::Succeeded(m, rc)) << rc;
      // A refused form still empties the table but keeps all 33 maps, so Add works afterwards.
      EXPECT_EQ(0u, t.Size());
      EXPECT_EQ(33u, t.MapCount());
      EXPECT_TRUE(t.Add(P("1.2.3.4/32"), V("X", 0, 0)));
    }
  }
}

//  A form cut anywhere never reads as success, and keeps exactly the maps
//  whose records were complete.
TEST(RDAPIpv4RoutesForm, CutAnywhereFailsAndKeepsCompletedMaps)
{
  DbTable t;
  Fill(t);
  // Two /16s give one more length that holds several entries.
  t.Add(P("10.1.0.0/16"), V("NL", 13, 14));
  t.Add(P("10.2.0.0/16"), V("BE", 15, 16));
  std::string full;
  ASSERT_EQ((long long)t.StreamedLength(),
            WriteTable(Medium::Descriptor, t, full));
  //  Where each record ends.
  std::vector<size_t> recordEnd;
  {
    // off starts after the map count. Each length adds its 4-byte entry count, then 4 address
    // bytes plus the value's length per entry.
    size_t off = 4;
    for (int len = 0; len <= 32; ++len) {
      off += 4;
      DbListing l = Listed(t);
      for (const auto & e : l) {
        if (e.first.MaskLength() == len) {
          off += 4 + e.second.StreamedLength();
        }
      }
      recordEnd.push_back(off);
    }
    ASSERT_EQ(full.size(), off);
  }
  const DbListing all = Listed(t);
  for (Medium m : VekTest::AllMedia) {
    // Every proper prefix of the form is tried, from zero bytes upward.
    for (size_t k = 0; k < full.size(); ++k) {
      SCOPED_TRACE(std::string(VekTest::MediumName(m)) + " cut at " +
                   std::to_string(k));
      DbTable back;
      back.Add(P("1.2.3.0/24"), V("OLD", 1, 1));
      long long rc = ReadTable(m, full.substr(0, k), back);
      EXPECT_FALSE(VekTest::Succeeded(m, rc)) << rc;
      DbListing want;
      for (const auto & e : all) {
        // An entry must survive only when its whole length record lies within the first k bytes.
        // The stale OLD entry must never survive.
        if (recordEnd[e.first.MaskLength()] <= k) {
          want.push_back(e);
        }
      }
      DbListing got = Listed(back);
      ASSERT_EQ(want.size(), got.size());
      for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(want[i].first, got[i].first);
        EXPECT_TRUE(want[i].second == got[i].second);
      }
    }
  }
}

TEST(RDAPIpv4RoutesForm, DuplicateAddressKeepsFirstAndCountsBoth)
{
  const std::string entryUS = " 0A 00 00 00 00 00 00 02 55 53"
                              " 00 00 00 00 00 00 00 01 00 00 00 00"
                              " 00 00 00 00 00 00 00 02 00 00 00 00";
  const std::string entryDE = " 0A 00 00 00 00 00 00 02 44 45"
                              " 00 00 00 00 00 00 00 03 00 00 00 00"
                              " 00 00 00 00 00 00 00 04 00 00 00 00";
  // Both entries sit under length 8 with the same address. The read must consume both, since it
  // succeeds with all bytes, yet keep only the first.
  const std::string bytes =
    VekTest::Unhex("00 00 00 21" + EmptyRecords(8) + " 00 00 00 02" + entryUS +
                   entryDE + EmptyRecords(24));
  for (Medium m : VekTest::AllMedia) {
    SCOPED_TRACE(VekTest::MediumName(m));
    DbTable t;
    EXPECT_EQ(Success(m, bytes.size()), ReadTable(m, bytes, t));
    DbListing l = Listed(t);
    ASSERT_EQ(1u, l.size());
    EXPECT_EQ("US", l[0].second.Code());
  }
}

TEST(RDAPIpv4RoutesForm, KeyWithHostBitsStaysAsRead)
{
  // The stored address has a host bit set under /8. Read keeps the address as it is instead of
  // masking it.
  const std::string bytes =
    VekTest::Unhex("00 00 00 21" + EmptyRecords(8) +
                   " 00 00 00 01 0A 00 00 01 00 00 00 02 55 53"
                   " 00 00 00 00 00 00 00 01 00 00 00 00"
                   " 00 00 00 00 00 00 00 02 00 00 00 00" +
                   EmptyRecords(24));
  DbTable t;
  ASSERT_EQ((long long)bytes.size(), ReadTable(Medium::Descriptor, bytes, t));
  EXPECT_TRUE(t.HasKey(8, Ipv4Address(std::string("10.0.0.1"))));
  Value m;
  EXPECT_FALSE(t.Find(P("10.0.0.0/8"), m));
  DbListing l = Listed(t);
  ASSERT_EQ(1u, l.size());
  EXPECT_EQ(P("10.0.0.0/8"), l[0].first);
  EXPECT_FALSE(t.Delete(P("10.0.0.0/8")));
  std::string again;
  WriteTable(Medium::Descriptor, t, again);
  // Writing the table back reproduces the host bit exactly.
  EXPECT_EQ(VekTest::Hex(bytes), VekTest::Hex(again));
}

TEST(RDAPIpv4RoutesForm, HugeEntryCountEndsWithTheData)
{
  // The count claims far more entries than follow, and the data stops after one. The read must end
  // with the data, fail, and leave nothing.
  const std::string bytes =
    VekTest::Unhex("00 00 00 21" + EmptyRecords(8) +
                   " FF FF FF FF 0A 00 00 00 00 00 00 02 55 53"
                   " 00 00 00 00 00 00 00 01 00 00 00 00"
                   " 00 00 00 00 00 00 00 02 00 00 00 00");
  for (Medium m : VekTest::AllMedia) {
    SCOPED_TRACE(VekTest::MediumName(m));
    DbTable t;
    EXPECT_FALSE(VekTest::Succeeded(m, ReadTable(m, bytes, t)));
    EXPECT_EQ(0u, t.Size());
  }
}

TEST(RDAPIpv4RoutesForm, BadHandlesFailAndReadsStillEmpty)
{
  DbTable t;
  Fill(t);
  // An invalid descriptor fails, but the table is still emptied first.
  EXPECT_EQ(-1, t.Read(-1));
  EXPECT_EQ(0u, t.Size());
  Fill(t);
  // A null FILE pointer makes the read return zero and empties the table.
  EXPECT_EQ(0u, t.Read((FILE *)nullptr));
  EXPECT_EQ(0u, t.Size());
  Fill(t);
  EXPECT_EQ(-1, t.Read((gzFile) nullptr));
  EXPECT_EQ(0u, t.Size());
  Fill(t);
  EXPECT_EQ(-1, t.BZRead(nullptr));
  EXPECT_EQ(0u, t.Size());

  Fill(t);
  // Writes to invalid handles report failure.
  EXPECT_EQ(-1, t.Write(-1));
  EXPECT_EQ(0u, t.Write((FILE *)nullptr));
  EXPECT_EQ(-1, t.Write((gzFile) nullptr));
  EXPECT_EQ(-1, t.BZWrite(nullptr));

  //  A failed stream (failbit, badbit or both, with or without eofbit) is
  //  emptied into, comes back as it was, and is not read; nor is one
  //  written to.
  const std::ios_base::iostate k_states[] = {
    std::ios_base::failbit, std::ios_base::badbit,
    std::ios_base::failbit | std::ios_base::badbit,
    std::ios_base::eofbit | std::ios_base::badbit};
  for (std::ios_base::iostate state : k_states) {
    SCOPED_TRACE(state);
    Fill(t);
    std::istringstream is(VekTest::Unhex(k_empty136));
    is.setstate(state);
    t.Read(is);
    EXPECT_EQ(0u, t.Size());
    EXPECT_EQ(state, is.rdstate());
    is.clear();
    // tellg at 0 shows the failed stream was not read.
    EXPECT_EQ(0, is.tellg());

    Fill(t);
    std::ostringstream os;
    os.setstate(state);
    t.Write(os);
    EXPECT_EQ(state, os.rdstate());
    // Nothing is written to a failed stream.
    EXPECT_TRUE(os.str().empty());
  }
}

TEST(RDAPIpv4RoutesForm, FailedWritesReportFailure)
{
  DbTable t;
  Fill(t);
  // Every write to /dev/full fails, so Write must report -1 instead of a partial count.
  int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(-1, t.Write(fd));
  close(fd);
  // A descriptor opened read-only cannot be written to.
  fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(-1, t.Write(fd));
  close(fd);
}
