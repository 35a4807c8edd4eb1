//===========================================================================
// VekMediaFixture.h
//===========================================================================
// Runs one serialization case on all five media: a std::stringstream, a
// stdio tmpfile(), a descriptor on an unlinked temporary file, a gzip
// temporary file and a bzip2 temporary file.
//
// A value type describes how it is written and read with a MediaOps<T>:
// one callable per medium and direction, each returning the raw result of
// the operation (streams: 1 when neither failbit nor badbit is set, else
// 0).  Leave a callable empty for a medium the type has no form on.
// MemberOps<T>() builds the ops of a type that implements the interfaces
// itself (Read/Write, BZRead/BZWrite).
//
//   auto ops = VekTest::MemberOps<Vek::Ipv4Address>();
//   VekTest::ExpectRoundTrip(ops, addr, "C0 00 02 01");
//   VekTest::ExpectTruncatedReadsFail(ops, "C0 00 02 01", Vek::Ipv4Address());
//
// Lower level: Write() gives the raw result and the exact (uncompressed)
// bytes that reached the medium; Read() wraps given bytes in a fresh
// medium (compressing them for gzip and bzip2) and reads them back,
// reporting how many bytes the read left unconsumed.  WriteRaw() and
// ReadRaw() do the same for any callable working on a MediaHandle, for
// cases that write or read several values in a row.
//===========================================================================
#ifndef VEK_MEDIAFIXTURE_H
#define VEK_MEDIAFIXTURE_H

#include <bzlib.h>
#include <cstdio>
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <zlib.h>

#include <gtest/gtest.h>

namespace VekTest {

  enum class Medium
  {
    Stream,
    Stdio,
    Descriptor,
    GZip,
    BZip2
  };

  constexpr Medium AllMedia[] = {Medium::Stream, Medium::Stdio,
                                 Medium::Descriptor, Medium::GZip,
                                 Medium::BZip2};

  const char * MediumName(Medium m);

  //! Whether @c result means success on @c m: non-zero for streams and
  //! stdio, greater than 0 for descriptors, gzip and bzip2.
  bool Succeeded(Medium m, long long result);

  //! "C0 00 02 01" for those four bytes.
  std::string Hex(const std::string & bytes);
  //! Inverse of Hex(); blanks between bytes are optional.
  std::string Unhex(const std::string & hex);

  //! The open handle of one medium; only the member for @c medium is set.
  struct MediaHandle
  {
    Medium         medium;
    std::ostream * os = nullptr;
    std::istream * is = nullptr;
    FILE *         file = nullptr;
    int            fd = -1;
    gzFile         gz = nullptr;
    BZFILE *       bz = nullptr;
  };

  using HandleFn = std::function<long long(const MediaHandle &)>;

  //! Opens a fresh medium @c m for writing, runs @c fn on it, closes it and
  //! stores in @c bytes what arrived (decompressed).  Returns fn's result.
  long long WriteRaw(Medium m, const HandleFn & fn, std::string & bytes);

  //! Puts @c bytes on a fresh medium @c m, opens it for reading, runs
  //! @c fn and stores in @c *leftover the number of bytes still unread.
  long long ReadRaw(Medium m, const std::string & bytes, const HandleFn & fn,
                    size_t * leftover = nullptr);

  template <typename T>
  struct MediaOps
  {
    std::function<long long(std::ostream &, const T &)> streamWrite;
    std::function<long long(std::istream &, T &)>       streamRead;
    std::function<long long(FILE *, const T &)>         fileWrite;
    std::function<long long(FILE *, T &)>               fileRead;
    std::function<long long(int, const T &)>            fdWrite;
    std::function<long long(int, T &)>                  fdRead;
    std::function<long long(gzFile, const T &)>         gzWrite;
    std::function<long long(gzFile, T &)>               gzRead;
    std::function<long long(BZFILE *, const T &)>       bzWrite;
    std::function<long long(BZFILE *, T &)>             bzRead;

    bool Supports(Medium m) const
    {
      switch (m) {
      case Medium::Stream: return streamWrite && streamRead;
      case Medium::Stdio: return fileWrite && fileRead;
      case Medium::Descriptor: return fdWrite && fdRead;
      case Medium::GZip: return gzWrite && gzRead;
      case Medium::BZip2: return bzWrite && bzRead;
      }
      return false;
    }
  };

  //! Ops calling the value's own member operations.
  template <typename T>
  MediaOps<T> MemberOps()
  {
    MediaOps<T> ops;
    ops.streamWrite = [](std::ostream & os, const T & v) -> long long {
      v.Write(os);
      return ! os.fail();
    };
    ops.streamRead = [](std::istream & is, T & v) -> long long {
      v.Read(is);
      return ! is.fail();
    };
    ops.fileWrite = [](FILE * f, const T & v) -> long long {
      return v.Write(f);
    };
    ops.fileRead = [](FILE * f, T & v) -> long long { return v.Read(f); };
    ops.fdWrite = [](int fd, const T & v) -> long long { return v.Write(fd); };
    ops.fdRead = [](int fd, T & v) -> long long { return v.Read(fd); };
    ops.gzWrite = [](gzFile g, const T & v) -> long long { return v.Write(g); };
    ops.gzRead = [](gzFile g, T & v) -> long long { return v.Read(g); };
    ops.bzWrite = [](BZFILE * b, const T & v) -> long long {
      return v.BZWrite(b);
    };
    ops.bzRead = [](BZFILE * b, T & v) -> long long { return v.BZRead(b); };
    return ops;
  }

  //! Writes @c v on medium @c m; @c bytes receives what arrived.
  template <typename T>
  long long Write(Medium m, const MediaOps<T> & ops, const T & v,
                  std::string & bytes)
  {
    return WriteRaw(
      m,
      [&](const MediaHandle & h) -> long long {
        switch (m) {
        case Medium::Stream: return ops.streamWrite(*h.os, v);
        case Medium::Stdio: return ops.fileWrite(h.file, v);
        case Medium::Descriptor: return ops.fdWrite(h.fd, v);
        case Medium::GZip: return ops.gzWrite(h.gz, v);
        case Medium::BZip2: return ops.bzWrite(h.bz, v);
        }
        return 0;
      },
      bytes);
  }

  //! Reads @c v from @c bytes placed on medium @c m.
  template <typename T>
  long long Read(Medium m, const MediaOps<T> & ops, const std::string & bytes,
                 T & v, size_t * leftover = nullptr)
  {
    return ReadRaw(
      m, bytes,
      [&](const MediaHandle & h) -> long long {
        switch (m) {
        case Medium::Stream: return ops.streamRead(*h.is, v);
        case Medium::Stdio: return ops.fileRead(h.file, v);
        case Medium::Descriptor: return ops.fdRead(h.fd, v);
        case Medium::GZip: return ops.gzRead(h.gz, v);
        case Medium::BZip2: return ops.bzRead(h.bz, v);
        }
        return 0;
      },
      leftover);
  }

  //! On every medium the ops support: writing @c v succeeds and puts
  //! exactly @c expectedHex (when not empty) on the medium; reading those
  //! bytes into a copy of @c blank succeeds, consumes them all and gives a
  //! value equal to @c v.  Returns the bytes of the last medium.
  template <typename T>
  std::string ExpectRoundTrip(const MediaOps<T> & ops, const T & v,
                              const std::string & expectedHex,
                              const T &           blank = T())
  {
    std::string last;
    for (Medium m : AllMedia) {
      if (! ops.Supports(m)) {
        continue;
      }
      SCOPED_TRACE(MediumName(m));
      std::string bytes;
      long long   wrc = Write(m, ops, v, bytes);
      EXPECT_TRUE(Succeeded(m, wrc)) << "write result " << wrc;
      if (! expectedHex.empty()) {
        EXPECT_EQ(expectedHex, Hex(bytes));
      }
      T         back(blank);
      size_t    leftover = 0;
      long long rrc = Read(m, ops, bytes, back, &leftover);
      EXPECT_TRUE(Succeeded(m, rrc)) << "read result " << rrc;
      EXPECT_EQ(0u, leftover);
      EXPECT_EQ(v, back);
      last = bytes;
    }
    return last;
  }

  //! On every medium: writing @c v returns @c stdioResult on stdio,
  //! @c numericResult on descriptors, gzip and bzip2 files (1 for a good
  //! stream) and puts @c width bytes on the medium; reading them back
  //! returns the same and gives a value equal to @c v.
  template <typename T>
  void ExpectResultsPerMedium(const MediaOps<T> & ops, const T & v,
                              long long stdioResult, long long numericResult,
                              size_t width)
  {
    for (Medium m : AllMedia) {
      SCOPED_TRACE(MediumName(m));
      long long   expected = (m == Medium::Stream)  ? 1
                             : (m == Medium::Stdio) ? stdioResult
                                                    : numericResult;
      std::string bytes;
      EXPECT_EQ(expected, Write(m, ops, v, bytes));
      EXPECT_EQ(width, bytes.size());
      T back;
      EXPECT_EQ(expected, Read(m, ops, bytes, back));
      EXPECT_EQ(v, back);
    }
  }

  //! On every medium the ops support and for every cut k shorter than the
  //! bytes of @c fullHex: reading the first k bytes into a copy of
  //! @c initial fails; with @c expectUnchanged the copy still equals
  //! @c initial afterwards.
  template <typename T>
  void ExpectTruncatedReadsFail(const MediaOps<T> & ops,
                                const std::string & fullHex, const T & initial,
                                bool expectUnchanged = true)
  {
    const std::string full = Unhex(fullHex);
    for (Medium m : AllMedia) {
      if (! ops.Supports(m)) {
        continue;
      }
      for (size_t k = 0; k < full.size(); ++k) {
        SCOPED_TRACE(std::string(MediumName(m)) + ", cut at " +
                     std::to_string(k));
        T         target(initial);
        long long rc = Read(m, ops, full.substr(0, k), target);
        EXPECT_FALSE(Succeeded(m, rc)) << "read result " << rc;
        if (expectUnchanged) {
          EXPECT_EQ(initial, target);
        }
      }
    }
  }

}  // namespace VekTest

#endif  // VEK_MEDIAFIXTURE_H
