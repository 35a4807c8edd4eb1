//===========================================================================
// test_primitiveio.cc
//===========================================================================
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <new>
#include <sstream>
#include <streambuf>
#include <string>
#include <sys/socket.h>
#include <type_traits>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "VekIOUtils.h"
#include "VekLogCapture.h"
#include "VekMediaFixture.h"
#include "VekStaticIOOps.h"
#include "VekSysLogger.h"

//----------------------------------------------------------------------------
//  Allocation probe: records the largest single request and can make
//  requests above a limit fail, to see what the string readers allocate.
//----------------------------------------------------------------------------
namespace {

  // Largest single size that operator new has been asked for. The tests set it to 0 just before a
  // read and load it just after, so it holds the peak request made by that read.
  std::atomic<size_t> g_largestAlloc{0};
  // Requests strictly larger than this value throw std::bad_alloc. SIZE_MAX lets every request
  // through, and the allocation-failure test restores it to that before leaving its callback.
  std::atomic<size_t> g_failAbove{SIZE_MAX};

}  // namespace

// Replaces the global allocator for the whole test binary. The limit is checked before the peak is
// recorded, so a request that is made to fail never shows up in g_largestAlloc.
__attribute__((noinline)) void * operator new(size_t n)
{
  if (n > g_failAbove.load(std::memory_order_relaxed)) {
    throw std::bad_alloc();
  }
  size_t seen = g_largestAlloc.load(std::memory_order_relaxed);
  // On failure compare_exchange_weak reloads seen, so the loop ends once the stored peak is at
  // least n. For example, with seen 10 and n 20 while another thread stores 30, seen becomes 30
  // and the loop stops without storing 20.
  while (n > seen && ! g_largestAlloc.compare_exchange_weak(seen, n)) {
  }
  // malloc(0) may return null, so a zero-size request asks for 1 byte; a null result then always
  // means exhaustion and becomes bad_alloc.
  void * p = malloc(n ? n : 1);
  if (! p) {
    throw std::bad_alloc();
  }
  return p;
}

//  Out of line, so the compiler does not pair a new expression with the
//  free() below and warn about a mismatch.
__attribute__((noinline)) void operator delete(void * p) noexcept
{
  // Frees with free() because operator new above got the memory from malloc.
  free(p);
}
// The sized form ignores the size and frees the same way, so both delete paths match the
// malloc-based new.
__attribute__((noinline)) void operator delete(void * p, size_t) noexcept
{
  free(p);
}

namespace {

  using VekTest::AllMedia;
  using VekTest::Hex;
  using VekTest::Medium;
  using VekTest::MediumName;
  using VekTest::Unhex;

  //  Round trip with exact bytes, exact results (every numeric medium
  //  reports the byte count, the stdio 1-byte forms included), the length
  //  function, and failure of every truncated read with the target left
  //  as it was.
  template <typename T>
  void ExpectPrimitive(const T & v, const std::string & hex, const T & other)
  {
    // size is the encoded length taken from the expected hex, e.g. "FF FE" gives 2 and "00 00 00
    // 03 61 62 63" gives 7.
    auto            ops = VekTest::StaticOps<T>();
    const long long size = (long long)Unhex(hex).size();
    VekTest::ExpectRoundTrip(ops, v, hex, other);
    for (Medium m : AllMedia) {
      // Stream is left out of the count checks, as in the long-string test, because its result is
      // not compared as a byte count.
      if (! ops.Supports(m) || m == Medium::Stream) {
        continue;
      }
      SCOPED_TRACE(MediumName(m));
      std::string bytes;
      EXPECT_EQ(size, VekTest::Write(m, ops, v, bytes));
      // back starts from other, which differs from v, so the read has to overwrite it.
      T back(other);
      EXPECT_EQ(size, VekTest::Read(m, ops, bytes, back));
    }
    // The length function must agree with the bytes actually written, e.g. 7 for "abc": a 4-byte
    // count plus 3 content bytes.
    EXPECT_EQ((uint32_t)size, Vek::IOUtils::StreamedLength(v));
    VekTest::ExpectTruncatedReadsFail(ops, hex, other);
  }

  //  A stream buffer with room for only a few bytes.
  class TinyBuf : public std::streambuf
  {
  public:
    // Owns exactly room bytes. The put area covers only those bytes and overflow keeps the
    // std::streambuf default, which returns end of file, so a write past the room fails.
    explicit TinyBuf(size_t room) : _data(room, '\0')
    {
      setp(&_data[0], &_data[0] + room);
    }

  private:
    std::string _data;
  };

  //  A connected pair of descriptors that keeps message boundaries, so a
  //  reader gets exactly the pieces that were sent, one per read (a piece
  //  must not be larger than the read asking for it).
  struct PacketPair
  {
    // fds[0] is the reading end and fds[1] the writing end. -1 marks an end that is closed or was
    // never opened.
    int fds[2] = {-1, -1};
    // SOCK_SEQPACKET keeps each send as one message. A failed socketpair is reported, and the
    // object still exists with -1 descriptors.
    PacketPair() { EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds)); }
    ~PacketPair()
    {
      // CloseWriter resets fds[1] to -1, so calling it here after a test already closed the writer
      // does nothing.
      CloseWriter();
      if (fds[0] >= 0) {
        close(fds[0]);
      }
    }
    void Send(const std::string & hex)
    {
      std::string b = Unhex(hex);
      // A packet socket sends all of a message or none of it, so anything but the full size means
      // the piece was not delivered.
      ASSERT_EQ((ssize_t)b.size(), send(fds[1], b.data(), b.size(), 0));
    }
    void CloseWriter()
    {
      if (fds[1] >= 0) {
        close(fds[1]);
      }
      // Once the writer is closed and every queued piece is consumed, the reader sees end of file.
      // The tests use this to end a short value.
      fds[1] = -1;
    }
    int Reader() const { return fds[0]; }
  };

  // Detection idiom. The specialization below is chosen only when Fn::Call(Arg) is well-formed,
  // giving true_type; otherwise this primary gives false_type.
  template <typename Fn, typename Arg, typename = void>
  struct Callable : std::false_type
  {};
  template <typename Fn, typename Arg>
  struct Callable<Fn, Arg, std::void_t<decltype(Fn::Call(std::declval<Arg>()))>>
      : std::true_type
  {};

  // Call is declared and never defined, because it is used only inside decltype. Its return type
  // is the type of the library Write call chosen for A, so if no Write overload accepts A, Call
  // drops out and Callable is false.
  struct StreamWriteOf
  {
    template <typename A>
    static auto Call(A a)
      -> decltype(Vek::StreamIO::Write(std::declval<std::ostream &>(), a));
  };
  struct DescriptorWriteOf
  {
    template <typename A>
    static auto Call(A a) -> decltype(Vek::DescriptorIO::Write(1, a));
  };
  struct GZWriteOf
  {
    // gzFile() is a value-initialized handle, only used inside the unevaluated expression to
    // select an overload.
    template <typename A>
    static auto Call(A a) -> decltype(Vek::GZIO::Write(gzFile(), a));
  };
  struct BZWriteOf
  {
    template <typename A>
    static auto Call(A a)
      -> decltype(Vek::BZ2IO::BZWrite((BZFILE *)nullptr, a));
  };

}  // anonymous namespace

//----------------------------------------------------------------------------
TEST(PrimitiveIO, BytesResultsAndTruncationOnEveryMedium)
{
  // Each third argument differs from the value, so a read that stores nothing is noticed.
  // Multi-byte values are big-endian, as 0x1234 giving "12 34" shows.
  ExpectPrimitive<char>('A', "41", 'z');
  ExpectPrimitive<uint8_t>(0xFE, "FE", 3);
  ExpectPrimitive<bool>(true, "01", false);
  ExpectPrimitive<bool>(false, "00", true);
  ExpectPrimitive<int16_t>(-2, "FF FE", 7);
  ExpectPrimitive<uint16_t>(0x1234, "12 34", 7);
  ExpectPrimitive<int32_t>(-2, "FF FF FF FE", 7);
  // Two's complement: the lowest 32-bit value is only the sign bit, 80 00 00 00.
  ExpectPrimitive<int32_t>(INT32_MIN, "80 00 00 00", 7);
  ExpectPrimitive<uint32_t>(1, "00 00 00 01", 7);
  ExpectPrimitive<uint32_t>(0xDEADBEEF, "DE AD BE EF", 7);
  ExpectPrimitive<int64_t>(INT64_MIN + 1, "80 00 00 00 00 00 00 01", 7);
  ExpectPrimitive<uint64_t>(0x0102030405060708ull, "01 02 03 04 05 06 07 08",
                            7);
  ExpectPrimitive<float>(1.0f, "3F 80 00 00", 7.0f);
  // -0.0 compares equal to 0.0, so only the exact bytes 80 00 00 00 show that the sign bit
  // survives.
  ExpectPrimitive<float>(-0.0f, "80 00 00 00", 7.0f);
  ExpectPrimitive<float>(-2.5f, "C0 20 00 00", 7.0f);
  ExpectPrimitive<double>(1.0, "3F F0 00 00 00 00 00 00", 7.0);
  ExpectPrimitive<double>(-2.5, "C0 04 00 00 00 00 00 00", 7.0);
  // An empty string still writes its 4-byte count of zero.
  ExpectPrimitive<std::string>("", "00 00 00 00", "");
  ExpectPrimitive<std::string>("abc", "00 00 00 03 61 62 63", "");
  // An embedded NUL and a 0xFF byte are kept, because the length comes from the count and not from
  // a terminator.
  ExpectPrimitive<std::string>(std::string("\0\xFF", 2), "00 00 00 02 00 FF",
                               "");
}

TEST(PrimitiveIO, LongStringRoundTripsAcrossReadChunks)
{
  //  Larger than one read piece, so the content arrives in several.
  std::string big(1024 * 1024 + 4097, '\0');
  // Repeating with period 251, which shares no factor with power-of-two piece sizes, means a piece
  // placed at the wrong offset shows up as a mismatch.
  for (size_t i = 0; i < big.size(); ++i) {
    big[i] = (char)(i % 251);
  }
  auto ops = VekTest::StaticOps<std::string>();
  for (Medium m : AllMedia) {
    SCOPED_TRACE(MediumName(m));
    std::string bytes;
    long long   wrc = VekTest::Write(m, ops, big, bytes);
    // The 4-byte count comes first: 1048576 + 4097 = 1052673 content bytes become 1052677 bytes.
    ASSERT_EQ(big.size() + 4, bytes.size());
    if (m != Medium::Stream) {
      EXPECT_EQ((long long)big.size() + 4, wrc);
    }
    std::string back;
    // leftover starts at 1, so the expected 0 shows the read left no byte unconsumed.
    size_t      leftover = 1;
    long long   rrc = VekTest::Read(m, ops, bytes, back, &leftover);
    EXPECT_TRUE(VekTest::Succeeded(m, rrc));
    EXPECT_EQ(0u, leftover);
    EXPECT_TRUE(back == big);
    //  Cut inside the last piece: fails, target empty.
    back = "x";
    rrc = VekTest::Read(m, ops, bytes.substr(0, bytes.size() - 1), back);
    EXPECT_FALSE(VekTest::Succeeded(m, rrc));
    EXPECT_EQ("", back);
  }
}

TEST(PrimitiveIO, AnyNonZeroByteReadsAsTrue)
{
  auto ops = VekTest::StaticOps<bool>();
  // Only these three media are checked for tolerant bool reads.
  for (Medium m : {Medium::Stream, Medium::Stdio, Medium::Descriptor}) {
    SCOPED_TRACE(MediumName(m));
    for (const char * hex : {"02", "80", "FF"}) {
      bool b = false;
      EXPECT_TRUE(VekTest::Succeeded(m, VekTest::Read(m, ops, Unhex(hex), b)));
      EXPECT_TRUE(b) << hex;
    }
  }
}

// Failure results differ by medium: FileIO returns 0 and the others return -1. Numeric targets
// keep their values, while string targets are emptied, so s is reset to "keep" before each group.
TEST(PrimitiveIO, UnusableHandles)
{
  uint32_t    u = 7;
  double      d = 7.0;
  std::string s = "keep";
  EXPECT_EQ(0u, Vek::FileIO::Write(nullptr, u));
  EXPECT_EQ(0u, Vek::FileIO::Write(nullptr, std::string("x")));
  EXPECT_EQ(0u, Vek::FileIO::Write(nullptr, true));
  EXPECT_EQ(0u, Vek::FileIO::Read(nullptr, u));
  EXPECT_EQ(0u, Vek::FileIO::Read(nullptr, d));
  EXPECT_EQ(0u, Vek::FileIO::Read(nullptr, s));
  EXPECT_EQ("", s);
  s = "keep";
  EXPECT_EQ(-1, Vek::DescriptorIO::Write(-1, u));
  EXPECT_EQ(-1, Vek::DescriptorIO::Write(-1, 1.5f));
  EXPECT_EQ(-1, Vek::DescriptorIO::Write(-1, std::string("x")));
  EXPECT_EQ(-1, Vek::DescriptorIO::Read(-1, u));
  EXPECT_EQ(-1, Vek::DescriptorIO::Read(-1, s));
  EXPECT_EQ("", s);
  s = "keep";
  EXPECT_EQ(-1, Vek::GZIO::Write(nullptr, u));
  EXPECT_EQ(-1, Vek::GZIO::Write(nullptr, d));
  EXPECT_EQ(-1, Vek::GZIO::Read(nullptr, u));
  EXPECT_EQ(-1, Vek::GZIO::Read(nullptr, s));
  EXPECT_EQ("", s);
  s = "keep";
  EXPECT_EQ(-1, Vek::BZ2IO::BZWrite(nullptr, u));
  EXPECT_EQ(-1, Vek::BZ2IO::BZWrite(nullptr, std::string("x")));
  EXPECT_EQ(-1, Vek::BZ2IO::BZRead(nullptr, d));
  EXPECT_EQ(-1, Vek::BZ2IO::BZRead(nullptr, s));
  EXPECT_EQ("", s);
  // Every failed numeric read above left u and d at 7.
  EXPECT_EQ(7u, u);
  EXPECT_EQ(7.0, d);
}

namespace {

  // Parameter is the error bit set on both streams before any call.
  class FailedStream : public testing::TestWithParam<std::ios_base::iostate>
  {};

}  // namespace

TEST_P(FailedStream, KeepsStateAndTargets)
{
  const std::ios_base::iostate bit = GetParam();
  std::ostringstream           os;
  os.setstate(bit);
  Vek::StreamIO::Write(os, (uint32_t)1);
  Vek::StreamIO::Write(os, std::string("abc"));
  Vek::StreamIO::Write(os, 2.0);
  // Nothing reached the stream while failbit or badbit was set.
  EXPECT_EQ("", os.str());
  // The calls add no bits and clear none.
  EXPECT_EQ(bit, os.rdstate());

  // The input holds a valid string, so only the preset state can stop the reads.
  std::istringstream is(Unhex("00 00 00 03 61 62 63"));
  is.setstate(bit);
  uint32_t    u = 9;
  double      d = 9.0;
  bool        b = true;
  std::string s = "keep";
  Vek::StreamIO::Read(is, u);
  Vek::StreamIO::Read(is, d);
  Vek::StreamIO::Read(is, b);
  EXPECT_EQ(9u, u);
  EXPECT_EQ(9.0, d);
  EXPECT_TRUE(b);
  Vek::StreamIO::Read(is, s);
  // A blocked read still clears the string, the same as on the null-handle paths.
  EXPECT_EQ("", s);  // the string reader still empties its target
  EXPECT_EQ(bit, is.rdstate());
}

INSTANTIATE_TEST_SUITE_P(
  States, FailedStream,
  testing::Values(std::ios_base::failbit, std::ios_base::badbit),
  [](const testing::TestParamInfo<std::ios_base::iostate> & info) {
    // Names must be valid identifiers, so the two bits map to fixed words instead of their numeric
    // values.
    return std::string(info.param == std::ios_base::failbit ? "Failbit"
                                                            : "Badbit");
  });

// eofbit alone does not make fail() true, so the library still reads and writes such a stream.
TEST(PrimitiveIO, StreamWithOnlyEofbitIsStillUsed)
{
  std::ostringstream os;
  os.setstate(std::ios_base::eofbit);
  Vek::StreamIO::Write(os, (uint16_t)0x1234);
  Vek::StreamIO::Write(os, std::string("ab"));
  Vek::StreamIO::Write(os, 1.0f);
  // Bytes: "12 34" for the uint16, then count "00 00 00 02" with "61 62", then 1.0f as "3F 80 00
  // 00".
  EXPECT_EQ("12 34 00 00 00 02 61 62 3F 80 00 00", Hex(os.str()));
  EXPECT_FALSE(os.fail());

  std::istringstream is(os.str());
  is.setstate(std::ios_base::eofbit);
  uint16_t    u = 0;
  std::string s;
  float       f = 0;
  Vek::StreamIO::Read(is, u);
  Vek::StreamIO::Read(is, s);
  Vek::StreamIO::Read(is, f);
  EXPECT_FALSE(is.fail());
  EXPECT_EQ(0x1234, u);
  EXPECT_EQ("ab", s);
  EXPECT_EQ(1.0f, f);
}

TEST(PrimitiveIO, ShortStreamTransfersSetTheState)
{
  //  Only 3 bytes of room: a 4-byte write is a failure, not a success.
  TinyBuf      buf(3);
  std::ostream os(&buf);
  // Four bytes are needed and three fit. The default overflow returns end of file, so the stream
  // ends up bad.
  Vek::StreamIO::Write(os, (uint32_t)1);
  EXPECT_TRUE(os.bad());

  //  String content shorter than its count.
  std::istringstream is(Unhex("00 00 00 05 61 62 63"));
  std::string        s = "keep";
  Vek::StreamIO::Read(is, s);
  EXPECT_TRUE(is.fail());
  EXPECT_EQ("", s);

  std::istringstream is2(Unhex("01 02 03"));
  uint32_t           u = 5;
  Vek::StreamIO::Read(is2, u);
  EXPECT_TRUE(is2.fail());
  // Three of four bytes were present, so the read hit end of file as well as failing, and u keeps
  // 5.
  EXPECT_TRUE(is2.eof());
  EXPECT_EQ(5u, u);
}

TEST(PrimitiveIO, DescriptorAssemblesValuesDeliveredInPieces)
{
  {
    PacketPair pp;
    // One 4-byte value arrives as three packets, so the read has to keep reading until all four
    // bytes are in.
    pp.Send("12 34");
    pp.Send("56");
    pp.Send("78");
    pp.CloseWriter();
    uint32_t u = 0;
    EXPECT_EQ(4, Vek::DescriptorIO::Read(pp.Reader(), u));
    EXPECT_EQ(0x12345678u, u);
  }
  {
    PacketPair pp;
    // The count "00 00 00 05" comes in three pieces and "hello" in three more; the result 9 is 4
    // count bytes plus 5 content bytes.
    pp.Send("00");
    pp.Send("00 00");
    pp.Send("05");
    pp.Send("68 65");
    pp.Send("6C");
    pp.Send("6C 6F");
    pp.CloseWriter();
    std::string s;
    EXPECT_EQ(9, Vek::DescriptorIO::Read(pp.Reader(), s));
    EXPECT_EQ("hello", s);
  }
  {
    PacketPair pp;
    // 3 + 5 bytes make the 8-byte double 1.0.
    pp.Send("3F F0 00");
    pp.Send("00 00 00 00 00");
    pp.CloseWriter();
    double d = 0;
    EXPECT_EQ(8, Vek::DescriptorIO::Read(pp.Reader(), d));
    EXPECT_EQ(1.0, d);
  }
}

TEST(PrimitiveIO, DescriptorShortReadThenEndIsAFailure)
{
  //  Each width delivered one byte short, then end of file: -1, target
  //  unchanged (a partial count is never reported).
  {
    PacketPair pp;
    // Only 2 of 4 bytes arrive before end of file.
    pp.Send("12 34");
    pp.CloseWriter();
    uint32_t u = 7;
    EXPECT_EQ(-1, Vek::DescriptorIO::Read(pp.Reader(), u));
    EXPECT_EQ(7u, u);
  }
  {
    PacketPair pp;
    pp.Send("12");
    pp.CloseWriter();
    int16_t v = 7;
    EXPECT_EQ(-1, Vek::DescriptorIO::Read(pp.Reader(), v));
    EXPECT_EQ(7, v);
  }
  {
    PacketPair pp;
    pp.Send("3F 80 00");
    pp.CloseWriter();
    float f = 7;
    EXPECT_EQ(-1, Vek::DescriptorIO::Read(pp.Reader(), f));
    EXPECT_EQ(7.0f, f);
  }
  {
    PacketPair pp;
    // No byte at all before end of file also yields -1 for a 1-byte value.
    pp.CloseWriter();
    char c = 'x';
    EXPECT_EQ(-1, Vek::DescriptorIO::Read(pp.Reader(), c));
    EXPECT_EQ('x', c);
  }
}

TEST(PrimitiveIO, DescriptorShortWriteIsAFailure)
{
  //  A non-blocking pipe that takes only part of the string.
  int p[2];
  ASSERT_EQ(0, pipe(p));
  ASSERT_EQ(0, fcntl(p[1], F_SETFL, O_NONBLOCK));
  // F_GETPIPE_SZ returns the pipe's capacity in bytes. A string twice that size cannot fit, so the
  // non-blocking write can take only part of it.
  long room = fcntl(p[1], F_GETPIPE_SZ);
  ASSERT_GT(room, 0);
  std::string s((size_t)room * 2, 'x');
  // A partial write is reported as -1, not as the count that went through.
  EXPECT_EQ(-1, Vek::DescriptorIO::Write(p[1], s));
  //  The pipe is now full: even a 4-byte value cannot go.
  EXPECT_EQ(-1, Vek::DescriptorIO::Write(p[1], (uint32_t)1));
  close(p[0]);
  close(p[1]);
}

TEST(PrimitiveIO, RawDescriptorForms)
{
  int p[2];
  ASSERT_EQ(0, pipe(p));
  char buf[8] = "abcdefg";
  EXPECT_EQ(-1, Vek::DescriptorIO::Write(-1, buf, 3));
  EXPECT_EQ(-1, Vek::DescriptorIO::Write(p[1], nullptr, 3));
  // A zero length on a usable descriptor writes nothing and returns 0.
  EXPECT_EQ(0, Vek::DescriptorIO::Write(p[1], buf, 0));
  EXPECT_EQ(5, Vek::DescriptorIO::Write(p[1], buf, 5));
  // Closing the writer lets the later short read reach end of file instead of blocking.
  close(p[1]);
  char in[8] = {0};
  EXPECT_EQ(-1, Vek::DescriptorIO::Read(-1, in, 3));
  EXPECT_EQ(-1, Vek::DescriptorIO::Read(p[0], nullptr, 3));
  EXPECT_EQ(0, Vek::DescriptorIO::Read(p[0], in, 0));
  EXPECT_EQ(3, Vek::DescriptorIO::Read(p[0], in, 3));
  EXPECT_EQ("abc", std::string(in, 3));
  //  Two bytes left, three asked for.
  EXPECT_EQ(-1, Vek::DescriptorIO::Read(p[0], in, 3));
  // The bytes that did arrive were still stored in the buffer, even though the result is -1.
  EXPECT_EQ("de", std::string(in, 2));
  close(p[0]);
}

TEST(PrimitiveIO, HugeStringCountFailsFastWithoutBigAllocation)
{
  //  An 8-byte file whose count claims 4 GiB - 1, and one that claims
  //  just under 2 GiB.
  auto ops = VekTest::StaticOps<std::string>();
  // The three counts are 4 GiB - 1, just under 2 GiB, and exactly 2 GiB (only the top bit set);
  // each is followed by 4 content bytes.
  for (const char * hex : {"FF FF FF FF 61 62 63 64", "7F FF FF F0 61 62 63 64",
                           "80 00 00 00 61 62 63 64"}) {
    for (Medium m : AllMedia) {
      SCOPED_TRACE(std::string(MediumName(m)) + " " + hex);
      std::string s = "keep";
      size_t      before = 0;
      long long   rc = VekTest::ReadRaw(
          m, Unhex(hex), [&](const VekTest::MediaHandle & h) -> long long {
          // Reset inside the callback so that allocations made while setting up the medium are not
          // counted.
          g_largestAlloc.store(0);
          long long r = 0;
          switch (m) {
          case Medium::Stream:
            Vek::StreamIO::Read(*h.is, s);
            r = ! h.is->fail();
            break;
          case Medium::Stdio:
            r = (long long)Vek::FileIO::Read(h.file, s);
            break;
          case Medium::Descriptor: r = Vek::DescriptorIO::Read(h.fd, s); break;
          case Medium::GZip: r = Vek::GZIO::Read(h.gz, s); break;
          case Medium::BZip2: r = Vek::BZ2IO::BZRead(h.bz, s); break;
          }
          before = g_largestAlloc.load();
          return r;
        });
      EXPECT_FALSE(VekTest::Succeeded(m, rc)) << rc;
      if (m != Medium::Stream) {
        // Stdio reports failure as 0, the other media as -1; for Stream only the fail state is
        // checked.
        EXPECT_EQ(m == Medium::Stdio ? 0 : -1, rc);
      }
      EXPECT_EQ("", s);
      // 4 MiB is far below any of the claimed sizes, so a reader that reserved the count up front
      // would exceed it.
      EXPECT_LE(before, (size_t)4 * 1024 * 1024);
    }
  }
}

TEST(PrimitiveIO, AllocationFailureInStringReadIsLoggedAndReported)
{
  VekTest::LogCapture capture;
  ASSERT_TRUE(capture.Opened());
  //  200 KiB of content; allocations above 64 KiB fail during the read.
  std::string bytes = Unhex("00 03 20 00") + std::string(200 * 1024, 'q');
  struct Expect
  {
    Medium       m;
    const char * where;
  };
  // The first three media are expected to log one error naming their reader. GZip and BZip2 are
  // expected to log nothing and return -1.
  const Expect cases[] = {
    {Medium::Stream, "{VekStreamIO:"},
    {Medium::Stdio, "{VekFileIO:"},
    {Medium::Descriptor, "{VekDescriptorIO:"},
    {Medium::GZip, nullptr},
    {Medium::BZip2, nullptr},
  };
  auto ops = VekTest::StaticOps<std::string>();
  for (const Expect & c : cases) {
    SCOPED_TRACE(MediumName(c.m));
    capture.Clear();
    std::string s = "keep";
    long long   rc = VekTest::ReadRaw(
        c.m, bytes, [&](const VekTest::MediaHandle & h) -> long long {
        long long r = 0;
        // The limit is set only around the read, so building the medium and test bookkeeping are
        // unaffected, and it is restored before returning.
        g_failAbove.store(64 * 1024);
        switch (c.m) {
        case Medium::Stream:
          Vek::StreamIO::Read(*h.is, s);
          r = ! h.is->fail();
          break;
        case Medium::Stdio: r = (long long)Vek::FileIO::Read(h.file, s); break;
        case Medium::Descriptor: r = Vek::DescriptorIO::Read(h.fd, s); break;
        case Medium::GZip: r = Vek::GZIO::Read(h.gz, s); break;
        case Medium::BZip2: r = Vek::BZ2IO::BZRead(h.bz, s); break;
        }
        g_failAbove.store(SIZE_MAX);
        return r;
      });
    EXPECT_FALSE(VekTest::Succeeded(c.m, rc)) << rc;
    EXPECT_EQ("", s);
    if (c.where) {
      ASSERT_EQ(1u, capture.Count());
      EXPECT_EQ(1u, capture.Messages(LOG_ERR).size());
      const std::string line = capture.Lines()[0];
      // The line must start with the bad_alloc text, with the reader's tag somewhere after it.
      EXPECT_EQ(0u, line.find("[E] Exception: std::bad_alloc {")) << line;
      EXPECT_NE(std::string::npos, line.find(c.where)) << line;
    }
    else {
      EXPECT_EQ(0u, capture.Count());
      EXPECT_EQ(-1, rc);
    }
  }
}

// A monostate writes and reads no bytes. Unusable handles still give each medium's failure result.
TEST(PrimitiveIO, MonostateMovesNothing)
{
  std::monostate     ms;
  std::ostringstream os;
  Vek::StreamIO::Write(os, ms);
  EXPECT_EQ("", os.str());
  EXPECT_FALSE(os.fail());
  EXPECT_EQ(0u, Vek::IOUtils::StreamedLength(ms));
  EXPECT_EQ(-1, Vek::DescriptorIO::Write(-1, ms));
  EXPECT_EQ(0u, Vek::FileIO::Write(nullptr, ms));
  EXPECT_EQ(-1, Vek::GZIO::Read(nullptr, ms));
  EXPECT_EQ(-1, Vek::BZ2IO::BZRead(nullptr, ms));
  std::string bytes;
  // On a usable descriptor, writing a monostate returns 1 while putting no bytes on the
  // descriptor.
  EXPECT_EQ(1, VekTest::WriteRaw(
                 Medium::Descriptor,
                 [&](const VekTest::MediaHandle & h) -> long long {
                   return Vek::DescriptorIO::Write(h.fd, ms);
                 },
                 bytes));
  EXPECT_EQ("", bytes);
}

TEST(PrimitiveIO, OverloadsWithoutAForm)
{
  //  Pointers (string literals included) and signed chars have no form;
  //  they must not slip through as a bool or a 32-bit integer.
  static_assert(Callable<StreamWriteOf, std::string>::value, "");
  static_assert(Callable<StreamWriteOf, bool>::value, "");
  static_assert(! Callable<StreamWriteOf, const char *>::value, "");
  static_assert(! Callable<StreamWriteOf, int8_t>::value, "");
  static_assert(! Callable<DescriptorWriteOf, const char *>::value, "");
  static_assert(! Callable<DescriptorWriteOf, const uint32_t *>::value, "");
  // GZ and BZ have no bool form, unlike Stream, while GZ does accept a plain char.
  static_assert(! Callable<GZWriteOf, bool>::value, "");
  static_assert(! Callable<GZWriteOf, int8_t>::value, "");
  static_assert(Callable<GZWriteOf, char>::value, "");
  static_assert(! Callable<BZWriteOf, bool>::value, "");
  static_assert(Callable<BZWriteOf, uint64_t>::value, "");
  SUCCEED();
}
