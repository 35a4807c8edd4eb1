//===========================================================================
// VekGZIO.cc
//===========================================================================
#include <climits>
#include <cstdlib>
#include <endian.h>

#include "VekGZIO.h"
#include "VekSvnTag.h"
#include "VekXDRUtils.h"

static Vek::SvnTag svntag("@(#) $VekPath: vek/libVek/tags/libVek-0.8.3/src/VekGZIO 11096 $");

namespace Vek {

  namespace {

    //  Strings are read in pieces of at most this size, so a damaged
    //  count costs no more memory than the bytes that actually arrive.
    constexpr size_t  k_stringChunk = 1024 * 1024;

    //  The longest string whose result (4 + length) still fits an int.
    constexpr uint32_t  k_maxStringLength = INT_MAX - 4;

    //  True when all len bytes were moved.
    bool Put(gzFile gzf, const void *buf, unsigned len)
    {
      return (gzwrite(gzf, buf, len) == (int)len);
    }

    bool Get(gzFile gzf, void *buf, unsigned len)
    {
      return (gzread(gzf, buf, len) == (int)len);
    }

    template <typename UIntT>
    UIntT ToBig(UIntT v)
    {
      if constexpr (sizeof(UIntT) == 1)       { return v; }
      else if constexpr (sizeof(UIntT) == 2)  { return htobe16(v); }
      else if constexpr (sizeof(UIntT) == 4)  { return htobe32(v); }
      else                                    { return htobe64(v); }
    }

    template <typename UIntT>
    UIntT FromBig(UIntT v)
    {
      if constexpr (sizeof(UIntT) == 1)       { return v; }
      else if constexpr (sizeof(UIntT) == 2)  { return be16toh(v); }
      else if constexpr (sizeof(UIntT) == 4)  { return be32toh(v); }
      else                                    { return be64toh(v); }
    }

    template <typename IntT, typename UIntT>
    int ReadInt(gzFile gzf, IntT & val)
    {
      UIntT  u;
      if (! gzf || ! Get(gzf, &u, sizeof(u))) {
        return -1;
      }
      val = (IntT)FromBig(u);
      return sizeof(u);
    }

    template <typename IntT, typename UIntT>
    int WriteInt(gzFile gzf, IntT val)
    {
      UIntT  u = ToBig((UIntT)val);
      if (! gzf || ! Put(gzf, &u, sizeof(u))) {
        return -1;
      }
      return sizeof(u);
    }

    template <typename FloatT>
    int ReadFloat(gzFile gzf, FloatT & val)
    {
      char  buf[sizeof(FloatT)];
      if (! gzf || ! Get(gzf, buf, sizeof(buf))) {
        return -1;
      }
      XDRUtils::Decode(buf, val);
      return sizeof(buf);
    }

    template <typename FloatT>
    int WriteFloat(gzFile gzf, FloatT val)
    {
      if (! gzf) {
        return -1;
      }
      char      *buf = nullptr;
      uint32_t   len = XDRUtils::Encode(val, &buf);
      bool       ok = Put(gzf, buf, len);
      free(buf);
      return ok ? (int)len : -1;
    }

  }  // anonymous namespace

  //--------------------------------------------------------------------------
  int GZIO::Read(gzFile gzf, char & c)
  { return ReadInt<char,uint8_t>(gzf, c); }

  int GZIO::Write(gzFile gzf, char c)
  { return WriteInt<char,uint8_t>(gzf, c); }

  int GZIO::Read(gzFile gzf, uint8_t & c)
  { return ReadInt<uint8_t,uint8_t>(gzf, c); }

  int GZIO::Write(gzFile gzf, uint8_t c)
  { return WriteInt<uint8_t,uint8_t>(gzf, c); }

  int GZIO::Read(gzFile gzf, int16_t & val)
  { return ReadInt<int16_t,uint16_t>(gzf, val); }

  int GZIO::Write(gzFile gzf, int16_t val)
  { return WriteInt<int16_t,uint16_t>(gzf, val); }

  int GZIO::Read(gzFile gzf, uint16_t & val)
  { return ReadInt<uint16_t,uint16_t>(gzf, val); }

  int GZIO::Write(gzFile gzf, uint16_t val)
  { return WriteInt<uint16_t,uint16_t>(gzf, val); }

  int GZIO::Read(gzFile gzf, int32_t & val)
  { return ReadInt<int32_t,uint32_t>(gzf, val); }

  int GZIO::Write(gzFile gzf, int32_t val)
  { return WriteInt<int32_t,uint32_t>(gzf, val); }

  int GZIO::Read(gzFile gzf, uint32_t & val)
  { return ReadInt<uint32_t,uint32_t>(gzf, val); }

  int GZIO::Write(gzFile gzf, uint32_t val)
  { return WriteInt<uint32_t,uint32_t>(gzf, val); }

  int GZIO::Read(gzFile gzf, int64_t & val)
  { return ReadInt<int64_t,uint64_t>(gzf, val); }

  int GZIO::Write(gzFile gzf, const int64_t & val)
  { return WriteInt<int64_t,uint64_t>(gzf, val); }

  int GZIO::Read(gzFile gzf, uint64_t & val)
  { return ReadInt<uint64_t,uint64_t>(gzf, val); }

  int GZIO::Write(gzFile gzf, const uint64_t & val)
  { return WriteInt<uint64_t,uint64_t>(gzf, val); }

  //--------------------------------------------------------------------------
  int GZIO::Read(gzFile gzf, float & val)
  { return ReadFloat(gzf, val); }

  int GZIO::Write(gzFile gzf, float val)
  { return WriteFloat(gzf, val); }

  int GZIO::Read(gzFile gzf, double & val)
  { return ReadFloat(gzf, val); }

  int GZIO::Write(gzFile gzf, const double & val)
  { return WriteFloat(gzf, val); }

  //--------------------------------------------------------------------------
  int GZIO::Read(gzFile gzf, std::string & s)
  {
    s.clear();
    uint32_t  len = 0;
    if (! gzf || Read(gzf, len) != 4) {
      return -1;
    }
    if (len > k_maxStringLength) {
      return -1;
    }
    if (len == 0) {
      return 4;
    }
    try {
      std::string  buf;
      size_t       have = 0;
      while (have < len) {
        size_t  chunk = len - have;
        if (chunk > k_stringChunk) {
          chunk = k_stringChunk;
        }
        buf.resize(have + chunk);
        if (! Get(gzf, &buf[have], (unsigned)chunk)) {
          return -1;
        }
        have += chunk;
      }
      s.swap(buf);
    }
    catch (...) {
      s.clear();
      return -1;
    }
    return 4 + (int)len;
  }

  int GZIO::Write(gzFile gzf, const std::string & s)
  {
    if (! gzf || s.size() > k_maxStringLength) {
      return -1;
    }
    uint32_t  len = (uint32_t)s.size();
    if (Write(gzf, len) != 4) {
      return -1;
    }
    if (! Put(gzf, s.data(), len)) {
      return -1;
    }
    return 4 + (int)len;
  }

  //--------------------------------------------------------------------------
  int GZIO::Read(gzFile gzf, GZReadable & obj)
  {
    return obj.Read(gzf);
  }

  int GZIO::Write(gzFile gzf, const GZWritable & obj)
  {
    return obj.Write(gzf);
  }

  //--------------------------------------------------------------------------
  int GZIO::Read(gzFile gzf, std::monostate &)
  {
    return gzf ? 1 : -1;
  }

  int GZIO::Write(gzFile gzf, const std::monostate &)
  {
    return gzf ? 1 : -1;
  }

}  // namespace Vek
