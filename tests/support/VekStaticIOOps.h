//===========================================================================
// VekStaticIOOps.h
//===========================================================================
// MediaOps (see VekMediaFixture.h) that move a value through the static
// serializers StreamIO, FileIO, DescriptorIO, GZIO and BZ2IO, for the
// primitive, string and container forms.  bool has no gzip/bzip2 form and
// gets the three uncompressed media only; compressedMedia = false does the
// same for any type.
//
//   auto ops = VekTest::StaticOps<uint32_t>();
//   VekTest::ExpectRoundTrip(ops, 1u, "00 00 00 01");
//===========================================================================
#ifndef VEK_STATICIOOPS_H
#define VEK_STATICIOOPS_H

#include <type_traits>

#include "VekBZ2IO.h"
#include "VekDescriptorIO.h"
#include "VekFileIO.h"
#include "VekGZIO.h"
#include "VekMediaFixture.h"
#include "VekStreamIO.h"

namespace VekTest {

  template <typename T>
  MediaOps<T> StaticOps(bool compressedMedia = ! std::is_same<T, bool>::value)
  {
    MediaOps<T> ops;
    ops.streamWrite = [](std::ostream & os, const T & v) -> long long {
      Vek::StreamIO::Write(os, v);
      return ! os.fail();
    };
    ops.streamRead = [](std::istream & is, T & v) -> long long {
      Vek::StreamIO::Read(is, v);
      return ! is.fail();
    };
    ops.fileWrite = [](FILE * f, const T & v) -> long long {
      return (long long)Vek::FileIO::Write(f, v);
    };
    ops.fileRead = [](FILE * f, T & v) -> long long {
      return (long long)Vek::FileIO::Read(f, v);
    };
    ops.fdWrite = [](int fd, const T & v) -> long long {
      return Vek::DescriptorIO::Write(fd, v);
    };
    ops.fdRead = [](int fd, T & v) -> long long {
      return Vek::DescriptorIO::Read(fd, v);
    };
    if constexpr (! std::is_same<T, bool>::value) {
      if (compressedMedia) {
        ops.gzWrite = [](gzFile g, const T & v) -> long long {
          return Vek::GZIO::Write(g, v);
        };
        ops.gzRead = [](gzFile g, T & v) -> long long {
          return Vek::GZIO::Read(g, v);
        };
        ops.bzWrite = [](BZFILE * b, const T & v) -> long long {
          return Vek::BZ2IO::BZWrite(b, v);
        };
        ops.bzRead = [](BZFILE * b, T & v) -> long long {
          return Vek::BZ2IO::BZRead(b, v);
        };
      }
    }
    return ops;
  }

}  // namespace VekTest

#endif  // VEK_STATICIOOPS_H
