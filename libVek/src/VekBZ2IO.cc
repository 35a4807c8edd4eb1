//===========================================================================
// VekBZ2IO.cc
//===========================================================================
#include <climits>

#include "VekBZ2IO.h"
#include "VekMediumIO.h"
#include "VekSvnTag.h"

// Static tag object holding an identification string; nothing else in this file uses it.
static Vek::SvnTag
  svntag("@(#) $VekPath: vek/libVek/tags/libVek-0.8.3/src/VekBZ2IO 11088 $");

namespace Vek {

  namespace {

    //  The longest string whose result (4 + length) still fits an int.
    constexpr uint32_t k_maxStringLength = INT_MAX - 4;

    // Adapter that the MediumIO templates call for a bzip2 stream. Handle is the stream type and
    // Result is the return type of every wrapper here. k_failure is -1, the same value these
    // wrappers return for a null stream. Usable, Put and Get test the handle and move exactly len
    // bytes.
    struct BZMedium
    {
      typedef BZFILE *        Handle;
      typedef int             Result;
      static constexpr Result k_failure = -1;

      // A null BZFILE is the only handle rejected.
      static bool Usable(BZFILE * bzf) { return bzf != nullptr; }
      static bool Put(BZFILE * bzf, const void * buf, size_t len)
      {
        // BZ2_bzwrite takes a non-const buffer, hence the cast. Success needs the whole count
        // reported as written. String payloads stay within int range because of k_maxStringLength.
        return BZ2_bzwrite(bzf, const_cast<void *>(buf), (int)len) == (int)len;
      }
      static bool Get(BZFILE * bzf, void * buf, size_t len)
      {
        // A short read at end of stream and a negative error both fail the comparison.
        return BZ2_bzread(bzf, buf, (int)len) == (int)len;
      }
    };

  }  // anonymous namespace

  //--------------------------------------------------------------------------
  int BZ2IO::BZRead(BZFILE * bzf, char & c)
  {
    // Each integer overload defers to MediumIO::ReadInt or WriteInt, which take the width from the
    // argument type. The byte layout and the returned count are decided there.
    return MediumIO::ReadInt<BZMedium>(bzf, c);
  }

  int BZ2IO::BZWrite(BZFILE * bzf, char c)
  {
    return MediumIO::WriteInt<BZMedium>(bzf, c);
  }

  int BZ2IO::BZRead(BZFILE * bzf, uint8_t & c)
  {
    return MediumIO::ReadInt<BZMedium>(bzf, c);
  }

  int BZ2IO::BZWrite(BZFILE * bzf, uint8_t c)
  {
    return MediumIO::WriteInt<BZMedium>(bzf, c);
  }

  int BZ2IO::BZRead(BZFILE * bzf, int16_t & val)
  {
    return MediumIO::ReadInt<BZMedium>(bzf, val);
  }

  int BZ2IO::BZWrite(BZFILE * bzf, int16_t val)
  {
    return MediumIO::WriteInt<BZMedium>(bzf, val);
  }

  int BZ2IO::BZRead(BZFILE * bzf, uint16_t & val)
  {
    return MediumIO::ReadInt<BZMedium>(bzf, val);
  }

  int BZ2IO::BZWrite(BZFILE * bzf, uint16_t val)
  {
    return MediumIO::WriteInt<BZMedium>(bzf, val);
  }

  int BZ2IO::BZRead(BZFILE * bzf, int32_t & val)
  {
    return MediumIO::ReadInt<BZMedium>(bzf, val);
  }

  int BZ2IO::BZWrite(BZFILE * bzf, int32_t val)
  {
    return MediumIO::WriteInt<BZMedium>(bzf, val);
  }

  int BZ2IO::BZRead(BZFILE * bzf, uint32_t & val)
  {
    return MediumIO::ReadInt<BZMedium>(bzf, val);
  }

  int BZ2IO::BZWrite(BZFILE * bzf, uint32_t val)
  {
    return MediumIO::WriteInt<BZMedium>(bzf, val);
  }

  int BZ2IO::BZRead(BZFILE * bzf, int64_t & val)
  {
    return MediumIO::ReadInt<BZMedium>(bzf, val);
  }

  // The 64-bit and double overloads take const references but forward the same way as the narrower
  // ones.
  int BZ2IO::BZWrite(BZFILE * bzf, const int64_t & val)
  {
    return MediumIO::WriteInt<BZMedium>(bzf, val);
  }

  int BZ2IO::BZRead(BZFILE * bzf, uint64_t & val)
  {
    return MediumIO::ReadInt<BZMedium>(bzf, val);
  }

  int BZ2IO::BZWrite(BZFILE * bzf, const uint64_t & val)
  {
    return MediumIO::WriteInt<BZMedium>(bzf, val);
  }

  //--------------------------------------------------------------------------
  int BZ2IO::BZRead(BZFILE * bzf, float & val)
  {
    // Floating-point values go through ReadFloat and WriteFloat rather than the integer templates.
    return MediumIO::ReadFloat<BZMedium>(bzf, val);
  }

  int BZ2IO::BZWrite(BZFILE * bzf, float val)
  {
    return MediumIO::WriteFloat<BZMedium>(bzf, val);
  }

  int BZ2IO::BZRead(BZFILE * bzf, double & val)
  {
    return MediumIO::ReadFloat<BZMedium>(bzf, val);
  }

  int BZ2IO::BZWrite(BZFILE * bzf, const double & val)
  {
    return MediumIO::WriteFloat<BZMedium>(bzf, val);
  }

  //--------------------------------------------------------------------------
  int BZ2IO::BZRead(BZFILE * bzf, std::string & s)
  {
    // Reads are limited to k_maxStringLength. Unlike the descriptor and FILE versions, no file
    // name, line or function text is passed.
    return MediumIO::ReadString<BZMedium>(bzf, s, k_maxStringLength, nullptr, 0,
                                          nullptr);
  }

  int BZ2IO::BZWrite(BZFILE * bzf, const std::string & s)
  {
    // Writes use the same limit as BZRead for strings.
    return MediumIO::WriteString<BZMedium>(bzf, s, k_maxStringLength);
  }

  //--------------------------------------------------------------------------
  int BZ2IO::BZRead(BZFILE * bzf, BZ2Readable & obj)
  {
    // Dispatches to the object's own BZRead, so the format and return value are whatever that
    // class defines; Ipv4Address, for example, returns 4.
    return obj.BZRead(bzf);
  }

  int BZ2IO::BZWrite(BZFILE * bzf, const BZ2Writable & obj)
  {
    return obj.BZWrite(bzf);
  }

  //--------------------------------------------------------------------------
  int BZ2IO::BZRead(BZFILE * bzf, std::monostate &)
  {
    // std::monostate carries no data, so nothing is read or written. The result is 1 for any
    // non-null stream and -1 for null.
    return bzf ? 1 : -1;
  }

  int BZ2IO::BZWrite(BZFILE * bzf, const std::monostate &)
  {
    return bzf ? 1 : -1;
  }

}  // namespace Vek
