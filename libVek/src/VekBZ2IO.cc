//===========================================================================
// VekBZ2IO.cc
//===========================================================================
#include <climits>
#include <cstdlib>
#include <endian.h>

#include "VekBZ2IO.h"
#include "VekSvnTag.h"
#include "VekXDRUtils.h"

static Vek::SvnTag svntag("@(#) $VekPath: vek/libVek/tags/libVek-0.8.3/src/VekBZ2IO 11088 $");

namespace Vek {

  namespace {

    //  Strings are read in pieces of at most this size, so a damaged
    //  count costs no more memory than the bytes that actually arrive.
    constexpr size_t  k_stringChunk = 1024 * 1024;

    //  The longest string whose result (4 + length) still fits an int.
    constexpr uint32_t  k_maxStringLength = INT_MAX - 4;

    //  True when all len bytes were moved.
    bool Put(BZFILE *bzf, const void *buf, unsigned len)
    {
      return (BZ2_bzwrite(bzf, const_cast<void *>(buf), (int)len) == (int)len);
    }

    bool Get(BZFILE *bzf, void *buf, unsigned len)
    {
      return (BZ2_bzread(bzf, buf, (int)len) == (int)len);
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
    int ReadInt(BZFILE *bzf, IntT & val)
    {
      UIntT  u;
      if (! bzf || ! Get(bzf, &u, sizeof(u))) {
        return -1;
      }
      val = (IntT)FromBig(u);
      return sizeof(u);
    }

    template <typename IntT, typename UIntT>
    int WriteInt(BZFILE *bzf, IntT val)
    {
      UIntT  u = ToBig((UIntT)val);
      if (! bzf || ! Put(bzf, &u, sizeof(u))) {
        return -1;
      }
      return sizeof(u);
    }

    template <typename FloatT>
    int ReadFloat(BZFILE *bzf, FloatT & val)
    {
      char  buf[sizeof(FloatT)];
      if (! bzf || ! Get(bzf, buf, sizeof(buf))) {
        return -1;
      }
      XDRUtils::Decode(buf, val);
      return sizeof(buf);
    }

    template <typename FloatT>
    int WriteFloat(BZFILE *bzf, FloatT val)
    {
      if (! bzf) {
        return -1;
      }
      char      *buf = nullptr;
      uint32_t   len = XDRUtils::Encode(val, &buf);
      bool       ok = Put(bzf, buf, len);
      free(buf);
      return ok ? (int)len : -1;
    }

  }  // anonymous namespace

  //--------------------------------------------------------------------------
  int BZ2IO::BZRead(BZFILE *bzf, char & c)
  { return ReadInt<char,uint8_t>(bzf, c); }

  int BZ2IO::BZWrite(BZFILE *bzf, char c)
  { return WriteInt<char,uint8_t>(bzf, c); }

  int BZ2IO::BZRead(BZFILE *bzf, uint8_t & c)
  { return ReadInt<uint8_t,uint8_t>(bzf, c); }

  int BZ2IO::BZWrite(BZFILE *bzf, uint8_t c)
  { return WriteInt<uint8_t,uint8_t>(bzf, c); }

  int BZ2IO::BZRead(BZFILE *bzf, int16_t & val)
  { return ReadInt<int16_t,uint16_t>(bzf, val); }

  int BZ2IO::BZWrite(BZFILE *bzf, int16_t val)
  { return WriteInt<int16_t,uint16_t>(bzf, val); }

  int BZ2IO::BZRead(BZFILE *bzf, uint16_t & val)
  { return ReadInt<uint16_t,uint16_t>(bzf, val); }

  int BZ2IO::BZWrite(BZFILE *bzf, uint16_t val)
  { return WriteInt<uint16_t,uint16_t>(bzf, val); }

  int BZ2IO::BZRead(BZFILE *bzf, int32_t & val)
  { return ReadInt<int32_t,uint32_t>(bzf, val); }

  int BZ2IO::BZWrite(BZFILE *bzf, int32_t val)
  { return WriteInt<int32_t,uint32_t>(bzf, val); }

  int BZ2IO::BZRead(BZFILE *bzf, uint32_t & val)
  { return ReadInt<uint32_t,uint32_t>(bzf, val); }

  int BZ2IO::BZWrite(BZFILE *bzf, uint32_t val)
  { return WriteInt<uint32_t,uint32_t>(bzf, val); }

  int BZ2IO::BZRead(BZFILE *bzf, int64_t & val)
  { return ReadInt<int64_t,uint64_t>(bzf, val); }

  int BZ2IO::BZWrite(BZFILE *bzf, const int64_t & val)
  { return WriteInt<int64_t,uint64_t>(bzf, val); }

  int BZ2IO::BZRead(BZFILE *bzf, uint64_t & val)
  { return ReadInt<uint64_t,uint64_t>(bzf, val); }

  int BZ2IO::BZWrite(BZFILE *bzf, const uint64_t & val)
  { return WriteInt<uint64_t,uint64_t>(bzf, val); }

  //--------------------------------------------------------------------------
  int BZ2IO::BZRead(BZFILE *bzf, float & val)
  { return ReadFloat(bzf, val); }

  int BZ2IO::BZWrite(BZFILE *bzf, float val)
  { return WriteFloat(bzf, val); }

  int BZ2IO::BZRead(BZFILE *bzf, double & val)
  { return ReadFloat(bzf, val); }

  int BZ2IO::BZWrite(BZFILE *bzf, const double & val)
  { return WriteFloat(bzf, val); }

  //--------------------------------------------------------------------------
  int BZ2IO::BZRead(BZFILE *bzf, std::string & s)
  {
    s.clear();
    uint32_t  len = 0;
    if (! bzf || BZRead(bzf, len) != 4) {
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
        if (! Get(bzf, &buf[have], (unsigned)chunk)) {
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

  int BZ2IO::BZWrite(BZFILE *bzf, const std::string & s)
  {
    if (! bzf || s.size() > k_maxStringLength) {
      return -1;
    }
    uint32_t  len = (uint32_t)s.size();
    if (BZWrite(bzf, len) != 4) {
      return -1;
    }
    if (! Put(bzf, s.data(), len)) {
      return -1;
    }
    return 4 + (int)len;
  }

  //--------------------------------------------------------------------------
  int BZ2IO::BZRead(BZFILE *bzf, BZ2Readable & obj)
  {
    return obj.BZRead(bzf);
  }

  int BZ2IO::BZWrite(BZFILE *bzf, const BZ2Writable & obj)
  {
    return obj.BZWrite(bzf);
  }

  //--------------------------------------------------------------------------
  int BZ2IO::BZRead(BZFILE *bzf, std::monostate &)
  {
    return bzf ? 1 : -1;
  }

  int BZ2IO::BZWrite(BZFILE *bzf, const std::monostate &)
  {
    return bzf ? 1 : -1;
  }

}  // namespace Vek
