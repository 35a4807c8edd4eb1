//===========================================================================
// VekGZIO.cc
//===========================================================================
#include <climits>

#include "VekGZIO.h"
#include "VekMediumIO.h"
#include "VekSvnTag.h"

// Static tag object holding an identification string; nothing else in this file uses it.
static Vek::SvnTag
  svntag("@(#) $VekPath: vek/libVek/tags/libVek-0.8.3/src/VekGZIO 11096 $");

namespace Vek {

  namespace {

    //  The longest string whose result (4 + length) still fits an int.
    constexpr uint32_t k_maxStringLength = INT_MAX - 4;

    // Adapter for MediumIO over a zlib stream. Its int result and k_failure of -1 match the
    // null-stream results of the wrappers below.
    struct GZMedium
    {
      typedef gzFile          Handle;
      typedef int             Result;
      static constexpr Result k_failure = -1;

      // A null gzFile is the only handle rejected.
      static bool Usable(gzFile gzf) { return gzf != nullptr; }
      static bool Put(gzFile gzf, const void * buf, size_t len)
      {
        // gzwrite takes an unsigned count and returns the bytes written as an int. A partial
        // write, or 0 on error, fails the comparison.
        return gzwrite(gzf, buf, (unsigned)len) == (int)len;
      }
      static bool Get(gzFile gzf, void * buf, size_t len)
      {
        // gzread returns -1 on error and fewer than len bytes at end of stream; both count as
        // failure.
        return gzread(gzf, buf, (unsigned)len) == (int)len;
      }
    };

  }  // anonymous namespace

  //--------------------------------------------------------------------------
  int GZIO::Read(gzFile gzf, char & c)
  {
    // char and uint8_t go through ReadInt and WriteInt as one-byte integers here, whereas FileIO
    // calls fread and fwrite for them directly.
    return MediumIO::ReadInt<GZMedium>(gzf, c);
  }

  int GZIO::Write(gzFile gzf, char c)
  {
    return MediumIO::WriteInt<GZMedium>(gzf, c);
  }

  int GZIO::Read(gzFile gzf, uint8_t & c)
  {
    return MediumIO::ReadInt<GZMedium>(gzf, c);
  }

  int GZIO::Write(gzFile gzf, uint8_t c)
  {
    return MediumIO::WriteInt<GZMedium>(gzf, c);
  }

  int GZIO::Read(gzFile gzf, int16_t & val)
  {
    return MediumIO::ReadInt<GZMedium>(gzf, val);
  }

  int GZIO::Write(gzFile gzf, int16_t val)
  {
    return MediumIO::WriteInt<GZMedium>(gzf, val);
  }

  int GZIO::Read(gzFile gzf, uint16_t & val)
  {
    return MediumIO::ReadInt<GZMedium>(gzf, val);
  }

  int GZIO::Write(gzFile gzf, uint16_t val)
  {
    return MediumIO::WriteInt<GZMedium>(gzf, val);
  }

  int GZIO::Read(gzFile gzf, int32_t & val)
  {
    return MediumIO::ReadInt<GZMedium>(gzf, val);
  }

  int GZIO::Write(gzFile gzf, int32_t val)
  {
    return MediumIO::WriteInt<GZMedium>(gzf, val);
  }

  int GZIO::Read(gzFile gzf, uint32_t & val)
  {
    return MediumIO::ReadInt<GZMedium>(gzf, val);
  }

  int GZIO::Write(gzFile gzf, uint32_t val)
  {
    return MediumIO::WriteInt<GZMedium>(gzf, val);
  }

  int GZIO::Read(gzFile gzf, int64_t & val)
  {
    return MediumIO::ReadInt<GZMedium>(gzf, val);
  }

  int GZIO::Write(gzFile gzf, const int64_t & val)
  {
    return MediumIO::WriteInt<GZMedium>(gzf, val);
  }

  int GZIO::Read(gzFile gzf, uint64_t & val)
  {
    return MediumIO::ReadInt<GZMedium>(gzf, val);
  }

  int GZIO::Write(gzFile gzf, const uint64_t & val)
  {
    return MediumIO::WriteInt<GZMedium>(gzf, val);
  }

  //--------------------------------------------------------------------------
  int GZIO::Read(gzFile gzf, float & val)
  {
    // float and double go through ReadFloat and WriteFloat.
    return MediumIO::ReadFloat<GZMedium>(gzf, val);
  }

  int GZIO::Write(gzFile gzf, float val)
  {
    return MediumIO::WriteFloat<GZMedium>(gzf, val);
  }

  int GZIO::Read(gzFile gzf, double & val)
  {
    return MediumIO::ReadFloat<GZMedium>(gzf, val);
  }

  int GZIO::Write(gzFile gzf, const double & val)
  {
    return MediumIO::WriteFloat<GZMedium>(gzf, val);
  }

  //--------------------------------------------------------------------------
  int GZIO::Read(gzFile gzf, std::string & s)
  {
    // Reads are limited to k_maxStringLength, and no location text is passed to MediumIO.
    return MediumIO::ReadString<GZMedium>(gzf, s, k_maxStringLength, nullptr, 0,
                                          nullptr);
  }

  int GZIO::Write(gzFile gzf, const std::string & s)
  {
    // Uses the same limit as Read.
    return MediumIO::WriteString<GZMedium>(gzf, s, k_maxStringLength);
  }

  //--------------------------------------------------------------------------
  int GZIO::Read(gzFile gzf, GZReadable & obj)
  {
    // Dispatches to the object's own Read; the result comes from that class.
    return obj.Read(gzf);
  }

  int GZIO::Write(gzFile gzf, const GZWritable & obj)
  {
    return obj.Write(gzf);
  }

  //--------------------------------------------------------------------------
  int GZIO::Read(gzFile gzf, std::monostate &)
  {
    // std::monostate moves no data. It reports 1 for a non-null stream and -1 for null.
    return gzf ? 1 : -1;
  }

  int GZIO::Write(gzFile gzf, const std::monostate &)
  {
    return gzf ? 1 : -1;
  }

}  // namespace Vek
