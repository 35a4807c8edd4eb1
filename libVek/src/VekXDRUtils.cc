//===========================================================================
// VekXDRUtils.cc
//===========================================================================
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <endian.h>

#include "VekSvnTag.h"
#include "VekXDRUtils.h"

static Vek::SvnTag
  svntag("@(#) $VekPath: vek/libVek/tags/libVek-0.8.3/src/VekXDRUtils 11084 $");

namespace Vek {

  namespace {

    // Copies the value's bits into an unsigned integer of the same size with memcpy, not a pointer
    // cast, then converts that integer to big-endian before storing it, so the bytes have the same
    // order on any host. For example, 1.0f has the bits 0x3F800000 and is stored as the bytes 3F
    // 80 00 00. The buffer must have room for sizeof(UIntT) bytes.
    template <typename FloatT, typename UIntT>
    void ToBytes(FloatT val, char * buf)
    {
      static_assert(sizeof(FloatT) == sizeof(UIntT));
      UIntT bits;
      memcpy(&bits, &val, sizeof(bits));
      if constexpr (sizeof(UIntT) == 4) {
        bits = htobe32(bits);
      }
      else {
        bits = htobe64(bits);
      }
      memcpy(buf, &bits, sizeof(bits));
    }

    // Reverses ToBytes: it reads sizeof(UIntT) big-endian bytes, converts them to host order and
    // copies the bits into the value. Only the callers keep float paired with uint32_t and double
    // with uint64_t, because this template has no size check.
    template <typename FloatT, typename UIntT>
    void FromBytes(const char * buf, FloatT & val)
    {
      UIntT bits;
      memcpy(&bits, buf, sizeof(bits));
      if constexpr (sizeof(UIntT) == 4) {
        bits = be32toh(bits);
      }
      else {
        bits = be64toh(bits);
      }
      memcpy(&val, &bits, sizeof(val));
    }

  }  // anonymous namespace

  //  The assertions stay in Encode and Decode themselves, so that a
  //  failure names them.
  uint32_t XDRUtils::Encode(float val, char ** buf)
  {
    // Whatever *buf held is released here, so it must be null or come from malloc. The caller then
    // owns the new 4-byte buffer and must free it.
    free(*buf);
    *buf = (char *)malloc(sizeof(uint32_t));
    assert(*buf);
    ToBytes<float, uint32_t>(val, *buf);
    // The count returned is the size of the new buffer, which is also the number of bytes encoded.
    return sizeof(uint32_t);
  }

  uint32_t XDRUtils::Encode(double val, char ** buf)
  {
    free(*buf);
    *buf = (char *)malloc(sizeof(uint64_t));
    assert(*buf);
    ToBytes<double, uint64_t>(val, *buf);
    return sizeof(uint64_t);
  }

  void XDRUtils::Decode(const char * buf, float & val)
  {
    // A null buffer stops the program here. DecodeFrom handles the same case by returning false.
    assert(buf);
    FromBytes<float, uint32_t>(buf, val);
  }

  void XDRUtils::Decode(const char * buf, double & val)
  {
    assert(buf);
    FromBytes<double, uint64_t>(buf, val);
  }

  // Writes into a buffer the caller owns, which must hold at least 4 bytes. The result is false
  // only for a null pointer.
  bool XDRUtils::EncodeTo(float val, char * buf)
  {
    if (! buf) {
      return false;
    }
    ToBytes<float, uint32_t>(val, buf);
    return true;
  }

  bool XDRUtils::EncodeTo(double val, char * buf)
  {
    if (! buf) {
      return false;
    }
    ToBytes<double, uint64_t>(val, buf);
    return true;
  }

  bool XDRUtils::DecodeFrom(const char * buf, float & val)
  {
    if (! buf) {
      return false;
    }
    FromBytes<float, uint32_t>(buf, val);
    return true;
  }

  bool XDRUtils::DecodeFrom(const char * buf, double & val)
  {
    if (! buf) {
      return false;
    }
    FromBytes<double, uint64_t>(buf, val);
    return true;
  }

}  // namespace Vek
