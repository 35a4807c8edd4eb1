//===========================================================================
// VekFileIO.cc
//===========================================================================
#include "VekFileIO.h"
#include "VekMediumIO.h"
#include "VekSvnTag.h"

// Static tag object holding an identification string; nothing else in this file uses it.
static Vek::SvnTag
  svntag("@(#) $VekPath: vek/libVek/tags/libVek-0.8.3/src/VekFileIO 11084 $");

namespace Vek {

  namespace {

    // Adapter for MediumIO over stdio streams. Result is size_t and k_failure is 0, matching the
    // item counts that fread and fwrite return.
    struct FileMedium
    {
      typedef FILE *          Handle;
      typedef size_t          Result;
      static constexpr Result k_failure = 0;

      static bool Usable(FILE * f) { return f != nullptr; }
      //  One item of len bytes.
      static bool Put(FILE * f, const void * buf, size_t len)
      {
        // Writing one item of len bytes gives 1 only when all len bytes went out; a partial write
        // gives 0.
        return fwrite(buf, len, 1, f) == 1;
      }
      static bool Get(FILE * f, void * buf, size_t len)
      {
        // Likewise, a read that stops short at end of file returns 0 items.
        return fread(buf, len, 1, f) == 1;
      }
    };

  }  // anonymous namespace

  //--------------------------------------------------------------------------
  size_t FileIO::Read(FILE * f, char & c)
  {
    // Single bytes skip MediumIO and call fread directly. The result is the item count, 1 or 0,
    // and 0 for a null stream.
    return f ? fread(&c, 1, 1, f) : 0;
  }

  size_t FileIO::Write(FILE * f, char c)
  {
    // Same convention as the read: 1 when the byte was written, 0 for a null stream or a failed
    // write.
    return f ? fwrite(&c, 1, 1, f) : 0;
  }

  size_t FileIO::Read(FILE * f, uint8_t & c)
  {
    return f ? fread(&c, 1, 1, f) : 0;
  }

  size_t FileIO::Write(FILE * f, uint8_t c)
  {
    return f ? fwrite(&c, 1, 1, f) : 0;
  }

  size_t FileIO::Read(FILE * f, bool & b)
  {
    uint8_t c;
    // A null stream and a short read both give 0 and leave b unchanged.
    if (! f || fread(&c, 1, 1, f) != 1) {
      return 0;
    }
    b = (c != 0);
    return 1;
  }

  size_t FileIO::Write(FILE * f, bool b)
  {
    // true is always stored as 1 and false as 0.
    uint8_t c = b ? 1 : 0;
    return f ? fwrite(&c, 1, 1, f) : 0;
  }

  //--------------------------------------------------------------------------
  size_t FileIO::Read(FILE * f, int16_t & val)
  {
    // Integers wider than a byte go through MediumIO::ReadInt with the FileMedium adapter.
    return MediumIO::ReadInt<FileMedium>(f, val);
  }

  size_t FileIO::Write(FILE * f, int16_t val)
  {
    return MediumIO::WriteInt<FileMedium>(f, val);
  }

  size_t FileIO::Read(FILE * f, uint16_t & val)
  {
    return MediumIO::ReadInt<FileMedium>(f, val);
  }

  size_t FileIO::Write(FILE * f, uint16_t val)
  {
    return MediumIO::WriteInt<FileMedium>(f, val);
  }

  size_t FileIO::Read(FILE * f, int32_t & val)
  {
    return MediumIO::ReadInt<FileMedium>(f, val);
  }

  size_t FileIO::Write(FILE * f, int32_t val)
  {
    return MediumIO::WriteInt<FileMedium>(f, val);
  }

  size_t FileIO::Read(FILE * f, uint32_t & val)
  {
    return MediumIO::ReadInt<FileMedium>(f, val);
  }

  size_t FileIO::Write(FILE * f, uint32_t val)
  {
    return MediumIO::WriteInt<FileMedium>(f, val);
  }

  size_t FileIO::Read(FILE * f, int64_t & val)
  {
    return MediumIO::ReadInt<FileMedium>(f, val);
  }

  size_t FileIO::Write(FILE * f, const int64_t & val)
  {
    return MediumIO::WriteInt<FileMedium>(f, val);
  }

  size_t FileIO::Read(FILE * f, uint64_t & val)
  {
    return MediumIO::ReadInt<FileMedium>(f, val);
  }

  size_t FileIO::Write(FILE * f, const uint64_t & val)
  {
    return MediumIO::WriteInt<FileMedium>(f, val);
  }

  //--------------------------------------------------------------------------
  size_t FileIO::Read(FILE * f, float & val)
  {
    // Floating-point values go through ReadFloat and WriteFloat.
    return MediumIO::ReadFloat<FileMedium>(f, val);
  }

  size_t FileIO::Write(FILE * f, float val)
  {
    return MediumIO::WriteFloat<FileMedium>(f, val);
  }

  size_t FileIO::Read(FILE * f, double & val)
  {
    return MediumIO::ReadFloat<FileMedium>(f, val);
  }

  size_t FileIO::Write(FILE * f, const double & val)
  {
    return MediumIO::WriteFloat<FileMedium>(f, val);
  }

  //--------------------------------------------------------------------------
  size_t FileIO::Read(FILE * f, std::string & s)
  {
    // The limit is UINT32_MAX. File name, line and function signature are passed on to MediumIO.
    return MediumIO::ReadString<FileMedium>(
      f, s, UINT32_MAX, "VekFileIO", __LINE__,
      "static size_t Vek::FileIO::Read(FILE *, std::string &)");
  }

  size_t FileIO::Write(FILE * f, const std::string & s)
  {
    // Uses the same UINT32_MAX limit as Read.
    return MediumIO::WriteString<FileMedium>(f, s, UINT32_MAX);
  }

  //--------------------------------------------------------------------------
  size_t FileIO::Read(FILE * f, FileReadable & obj)
  {
    // Dispatches to the object's own Read; Ipv4Address and Ipv4Prefix return a count of 1 item on
    // success.
    return obj.Read(f);
  }

  size_t FileIO::Write(FILE * f, const FileWritable & obj)
  {
    return obj.Write(f);
  }

  //--------------------------------------------------------------------------
  size_t FileIO::Read(FILE * f, std::monostate &)
  {
    // std::monostate moves nothing and follows the item-count convention: 1 for a usable stream, 0
    // for null.
    return f ? 1 : 0;
  }

  size_t FileIO::Write(FILE * f, const std::monostate &)
  {
    return f ? 1 : 0;
  }

}  // namespace Vek
