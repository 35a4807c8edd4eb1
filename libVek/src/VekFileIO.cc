//===========================================================================
// VekFileIO.cc
//===========================================================================
#include <cstdlib>
#include <endian.h>
#include <exception>

#include "VekFileIO.h"
#include "VekSvnTag.h"
#include "VekSysLogger.h"
#include "VekXDRUtils.h"

static Vek::SvnTag svntag("@(#) $VekPath: vek/libVek/tags/libVek-0.8.3/src/VekFileIO 11084 $");

namespace Vek {

  namespace {

    //  Strings are read in pieces of at most this size, so a damaged
    //  count costs no more memory than the bytes that actually arrive.
    constexpr size_t  k_stringChunk = 1024 * 1024;

    //  One item of len bytes; true when it was moved.
    bool PutItem(FILE *f, const void *buf, size_t len)
    {
      return (fwrite(buf, len, 1, f) == 1);
    }

    bool GetItem(FILE *f, void *buf, size_t len)
    {
      return (fread(buf, len, 1, f) == 1);
    }

    template <typename UIntT>
    UIntT ToBig(UIntT v)
    {
      if constexpr (sizeof(UIntT) == 1)       { return v; }
      else if constexpr (sizeof(UIntT) == 2)       { return htobe16(v); }
      else if constexpr (sizeof(UIntT) == 4)  { return htobe32(v); }
      else                                    { return htobe64(v); }
    }

    template <typename UIntT>
    UIntT FromBig(UIntT v)
    {
      if constexpr (sizeof(UIntT) == 1)       { return v; }
      else if constexpr (sizeof(UIntT) == 2)       { return be16toh(v); }
      else if constexpr (sizeof(UIntT) == 4)  { return be32toh(v); }
      else                                    { return be64toh(v); }
    }

    template <typename IntT, typename UIntT>
    size_t ReadInt(FILE *f, IntT & val)
    {
      UIntT  u;
      if (! f || ! GetItem(f, &u, sizeof(u))) {
        return 0;
      }
      val = (IntT)FromBig(u);
      return sizeof(u);
    }

    template <typename IntT, typename UIntT>
    size_t WriteInt(FILE *f, IntT val)
    {
      UIntT  u = ToBig((UIntT)val);
      if (! f || ! PutItem(f, &u, sizeof(u))) {
        return 0;
      }
      return sizeof(u);
    }

    template <typename FloatT>
    size_t ReadFloat(FILE *f, FloatT & val)
    {
      char  buf[sizeof(FloatT)];
      if (! f || ! GetItem(f, buf, sizeof(buf))) {
        return 0;
      }
      XDRUtils::Decode(buf, val);
      return sizeof(buf);
    }

    template <typename FloatT>
    size_t WriteFloat(FILE *f, FloatT val)
    {
      if (! f) {
        return 0;
      }
      char      *buf = nullptr;
      uint32_t   len = XDRUtils::Encode(val, &buf);
      bool       ok = PutItem(f, buf, len);
      free(buf);
      return ok ? len : 0;
    }

  }  // anonymous namespace

  //--------------------------------------------------------------------------
  size_t FileIO::Read(FILE *f, char & c)
  {
    return f ? fread(&c, 1, 1, f) : 0;
  }

  size_t FileIO::Write(FILE *f, char c)
  {
    return f ? fwrite(&c, 1, 1, f) : 0;
  }

  size_t FileIO::Read(FILE *f, uint8_t & c)
  {
    return f ? fread(&c, 1, 1, f) : 0;
  }

  size_t FileIO::Write(FILE *f, uint8_t c)
  {
    return f ? fwrite(&c, 1, 1, f) : 0;
  }

  size_t FileIO::Read(FILE *f, bool & b)
  {
    uint8_t  c;
    if (! f || fread(&c, 1, 1, f) != 1) {
      return 0;
    }
    b = (c != 0);
    return 1;
  }

  size_t FileIO::Write(FILE *f, bool b)
  {
    uint8_t  c = b ? 1 : 0;
    return f ? fwrite(&c, 1, 1, f) : 0;
  }

  //--------------------------------------------------------------------------
  size_t FileIO::Read(FILE *f, int16_t & val)
  { return ReadInt<int16_t,uint16_t>(f, val); }

  size_t FileIO::Write(FILE *f, int16_t val)
  { return WriteInt<int16_t,uint16_t>(f, val); }

  size_t FileIO::Read(FILE *f, uint16_t & val)
  { return ReadInt<uint16_t,uint16_t>(f, val); }

  size_t FileIO::Write(FILE *f, uint16_t val)
  { return WriteInt<uint16_t,uint16_t>(f, val); }

  size_t FileIO::Read(FILE *f, int32_t & val)
  { return ReadInt<int32_t,uint32_t>(f, val); }

  size_t FileIO::Write(FILE *f, int32_t val)
  { return WriteInt<int32_t,uint32_t>(f, val); }

  size_t FileIO::Read(FILE *f, uint32_t & val)
  { return ReadInt<uint32_t,uint32_t>(f, val); }

  size_t FileIO::Write(FILE *f, uint32_t val)
  { return WriteInt<uint32_t,uint32_t>(f, val); }

  size_t FileIO::Read(FILE *f, int64_t & val)
  { return ReadInt<int64_t,uint64_t>(f, val); }

  size_t FileIO::Write(FILE *f, const int64_t & val)
  { return WriteInt<int64_t,uint64_t>(f, val); }

  size_t FileIO::Read(FILE *f, uint64_t & val)
  { return ReadInt<uint64_t,uint64_t>(f, val); }

  size_t FileIO::Write(FILE *f, const uint64_t & val)
  { return WriteInt<uint64_t,uint64_t>(f, val); }

  //--------------------------------------------------------------------------
  size_t FileIO::Read(FILE *f, float & val)
  { return ReadFloat(f, val); }

  size_t FileIO::Write(FILE *f, float val)
  { return WriteFloat(f, val); }

  size_t FileIO::Read(FILE *f, double & val)
  { return ReadFloat(f, val); }

  size_t FileIO::Write(FILE *f, const double & val)
  { return WriteFloat(f, val); }

  //--------------------------------------------------------------------------
  size_t FileIO::Read(FILE *f, std::string & s)
  {
    s.clear();
    if (! f) {
      return 0;
    }
    uint32_t  len = 0;
    if (Read(f, len) == 0) {
      return 0;
    }
    if (len == 0) {
      return 4;
    }
    try {
      size_t  have = 0;
      while (have < len) {
        size_t  chunk = len - have;
        if (chunk > k_stringChunk) {
          chunk = k_stringChunk;
        }
        s.resize(have + chunk);
        if (! GetItem(f, &s[have], chunk)) {
          s.clear();
          return 0;
        }
        have += chunk;
      }
    }
    catch (std::exception & ex) {
      s.clear();
      SysLogger::Log("VekFileIO", __LINE__,
                     "static size_t Vek::FileIO::Read(FILE *, std::string &)",
                     LOG_ERR, "Exception: %s", ex.what());
      return 0;
    }
    catch (...) {
      s.clear();
      SysLogger::Log("VekFileIO", __LINE__,
                     "static size_t Vek::FileIO::Read(FILE *, std::string &)",
                     LOG_ERR, "Exception");
      return 0;
    }
    return 4 + (size_t)len;
  }

  size_t FileIO::Write(FILE *f, const std::string & s)
  {
    if (! f || s.size() > UINT32_MAX) {
      return 0;
    }
    uint32_t  len = (uint32_t)s.size();
    if (Write(f, len) == 0) {
      return 0;
    }
    if (len == 0) {
      return 4;
    }
    return PutItem(f, s.data(), len) ? 4 + (size_t)len : 0;
  }

  //--------------------------------------------------------------------------
  size_t FileIO::Read(FILE *f, FileReadable & obj)
  {
    return obj.Read(f);
  }

  size_t FileIO::Write(FILE *f, const FileWritable & obj)
  {
    return obj.Write(f);
  }

  //--------------------------------------------------------------------------
  size_t FileIO::Read(FILE *f, std::monostate &)
  {
    return f ? 1 : 0;
  }

  size_t FileIO::Write(FILE *f, const std::monostate &)
  {
    return f ? 1 : 0;
  }

}  // namespace Vek
