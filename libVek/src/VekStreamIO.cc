//===========================================================================
// VekStreamIO.cc
//===========================================================================
#include "VekMediumIO.h"
#include "VekStreamIO.h"
#include "VekSvnTag.h"

// The keyword text here has the form that SvnTag::FileName and TagName parse, for the path and the
// tag name.
static Vek::SvnTag
  svntag("@(#) $VekPath: vek/libVek/tags/libVek-0.8.3/src/VekStreamIO 11134 $");

namespace Vek {

  namespace {

    //------------------------------------------------------------------------
    //  The stream buffer is used directly, so that a stream with only
    //  eofbit set is still read and written.  A short write sets badbit, a
    //  short read eofbit and failbit.
    //------------------------------------------------------------------------
    bool PutBytes(std::ostream & os, const void * buf, size_t len)
    {
      // The stream buffer can be missing, for example after rdbuf(nullptr); with no buffer there
      // is nowhere to write, so badbit is set as for a failed write.
      std::streambuf * sb = os.rdbuf();
      if (! sb) {
        os.setstate(std::ios_base::badbit);
        return false;
      }
      // This mirrors what a sentry does, flushing the tied stream first so that its pending output
      // comes before these bytes. A stream tied to itself is skipped because the write below
      // follows anyway.
      if (os.tie() && os.tie() != &os) {
        os.tie()->flush();
      }
      std::streamsize put = 0;
      try {
        // The bytes go straight to the buffer, so formatting flags such as width and fill play no
        // part in what is written.
        put = sb->sputn((const char *)buf, (std::streamsize)len);
        // Under unitbuf the buffer is synced only after a complete write. A sync that returns -1
        // counts as a failed write.
        if (put == (std::streamsize)len &&
            (os.flags() & std::ios_base::unitbuf)) {
          if (sb->pubsync() == -1) {
            put = -1;
          }
        }
      }
      catch (...) {
        // An exception from the buffer is not passed on. It ends up as badbit, which can still
        // throw if the stream's exceptions() mask includes badbit.
        put = -1;
      }
      if (put != (std::streamsize)len) {
        os.setstate(std::ios_base::badbit);
        return false;
      }
      return true;
    }

    //------------------------------------------------------------------------
    bool GetBytes(std::istream & is, void * buf, size_t len)
    {
      // A missing buffer is treated like GetBytes' other hard failure and sets badbit, not eofbit.
      std::streambuf * sb = is.rdbuf();
      if (! sb) {
        is.setstate(std::ios_base::badbit);
        return false;
      }
      // The tied stream is flushed before reading, so a prompt written there shows before input is
      // waited for.
      if (is.tie()) {
        is.tie()->flush();
      }
      std::streamsize got = 0;
      try {
        // On a short read the bytes that did arrive are already in buf. The caller must not use
        // them, because false is returned.
        got = sb->sgetn((char *)buf, (std::streamsize)len);
      }
      catch (...) {
        is.setstate(std::ios_base::badbit);
        return false;
      }
      if (got != (std::streamsize)len) {
        // eofbit and failbit are set together, so a partly read value fails the stream in the same
        // way as a read at end of input.
        is.setstate(std::ios_base::eofbit | std::ios_base::failbit);
        return false;
      }
      return true;
    }

    //  The two directions of a stream as media; the result is whether the
    //  stream is still good.
    struct StreamIn
    {
      // These members are the interface that the MediumIO templates are instantiated with: the
      // handle type, the result type, the failure value and byte access.
      typedef std::istream *  Handle;
      typedef bool            Result;
      static constexpr Result k_failure = false;

      // A stream with only eofbit set still counts as usable here, which matches the direct buffer
      // access in GetBytes.
      static bool Usable(std::istream * is) { return ! is->fail(); }
      static bool Get(std::istream * is, void * buf, size_t len)
      {
        return GetBytes(*is, buf, len);
      }
    };

    struct StreamOut
    {
      typedef std::ostream *  Handle;
      typedef bool            Result;
      static constexpr Result k_failure = false;

      // badbit and failbit both make the stream unusable. eofbit alone does not.
      static bool Usable(std::ostream * os) { return ! os->fail(); }
      static bool Put(std::ostream * os, const void * buf, size_t len)
      {
        return PutBytes(*os, buf, len);
      }
    };

  }  // anonymous namespace

  //--------------------------------------------------------------------------
  std::istream & StreamIO::Read(std::istream & is, char & c)
  {
    // char has its own overload, so its value is handled as an integer of one byte and not as
    // text.
    MediumIO::ReadInt<StreamIn>(&is, c);
    return is;
  }

  std::ostream & StreamIO::Write(std::ostream & os, char c)
  {
    MediumIO::WriteInt<StreamOut>(&os, c);
    return os;
  }

  std::istream & StreamIO::Read(std::istream & is, uint8_t & c)
  {
    MediumIO::ReadInt<StreamIn>(&is, c);
    return is;
  }

  std::ostream & StreamIO::Write(std::ostream & os, uint8_t c)
  {
    MediumIO::WriteInt<StreamOut>(&os, c);
    return os;
  }

  std::istream & StreamIO::Read(std::istream & is, bool & b)
  {
    // bool is handled here rather than through MediumIO. It takes one byte, and b is left
    // unchanged when the read fails.
    uint8_t c;
    if (Good(is) && GetBytes(is, &c, 1)) {
      // Only a zero byte reads as false; any other byte, for example 2, reads as true.
      b = (c != 0);
    }
    return is;
  }

  std::ostream & StreamIO::Write(std::ostream & os, bool b)
  {
    // Exactly 1 or 0 is written, so a value written here reads back through Read(bool) as the same
    // bool.
    uint8_t c = b ? 1 : 0;
    if (Good(os)) {
      PutBytes(os, &c, 1);
    }
    return os;
  }

  std::istream & StreamIO::Read(std::istream & is, int16_t & val)
  {
    MediumIO::ReadInt<StreamIn>(&is, val);
    return is;
  }

  std::ostream & StreamIO::Write(std::ostream & os, int16_t val)
  {
    MediumIO::WriteInt<StreamOut>(&os, val);
    return os;
  }

  std::istream & StreamIO::Read(std::istream & is, uint16_t & val)
  {
    MediumIO::ReadInt<StreamIn>(&is, val);
    return is;
  }

  std::ostream & StreamIO::Write(std::ostream & os, uint16_t val)
  {
    MediumIO::WriteInt<StreamOut>(&os, val);
    return os;
  }

  std::istream & StreamIO::Read(std::istream & is, int32_t & val)
  {
    MediumIO::ReadInt<StreamIn>(&is, val);
    return is;
  }

  std::ostream & StreamIO::Write(std::ostream & os, int32_t val)
  {
    MediumIO::WriteInt<StreamOut>(&os, val);
    return os;
  }

  std::istream & StreamIO::Read(std::istream & is, uint32_t & val)
  {
    MediumIO::ReadInt<StreamIn>(&is, val);
    return is;
  }

  std::ostream & StreamIO::Write(std::ostream & os, uint32_t val)
  {
    MediumIO::WriteInt<StreamOut>(&os, val);
    return os;
  }

  std::istream & StreamIO::Read(std::istream & is, int64_t & val)
  {
    MediumIO::ReadInt<StreamIn>(&is, val);
    return is;
  }

  std::ostream & StreamIO::Write(std::ostream & os, const int64_t & val)
  {
    MediumIO::WriteInt<StreamOut>(&os, val);
    return os;
  }

  std::istream & StreamIO::Read(std::istream & is, uint64_t & val)
  {
    MediumIO::ReadInt<StreamIn>(&is, val);
    return is;
  }

  std::ostream & StreamIO::Write(std::ostream & os, const uint64_t & val)
  {
    MediumIO::WriteInt<StreamOut>(&os, val);
    return os;
  }

  std::istream & StreamIO::Read(std::istream & is, float & val)
  {
    MediumIO::ReadFloat<StreamIn>(&is, val);
    return is;
  }

  std::ostream & StreamIO::Write(std::ostream & os, float val)
  {
    MediumIO::WriteFloat<StreamOut>(&os, val);
    return os;
  }

  std::istream & StreamIO::Read(std::istream & is, double & val)
  {
    MediumIO::ReadFloat<StreamIn>(&is, val);
    return is;
  }

  std::ostream & StreamIO::Write(std::ostream & os, const double & val)
  {
    MediumIO::WriteFloat<StreamOut>(&os, val);
    return os;
  }

  //--------------------------------------------------------------------------
  //  A failure that left the stream good (an exception, or a string too
  //  long for its count) sets failbit.
  //--------------------------------------------------------------------------
  std::istream & StreamIO::Read(std::istream & is, std::string & s)
  {
    // Good is tested only after ReadString returns false. A failure that already set a stream bit
    // keeps those bits, and failbit is added only when the stream would otherwise look good.
    if (
      ! MediumIO::ReadString<StreamIn>(
        &is, s, UINT32_MAX, "VekStreamIO", __LINE__,
        "static std::istream &Vek::StreamIO::Read(std::istream &, std::string &)") &&
      Good(is)) {
      is.setstate(std::ios_base::failbit);
    }
    return is;
  }

  std::ostream & StreamIO::Write(std::ostream & os, const std::string & s)
  {
    // UINT32_MAX is the same limit passed by Read(std::string), so a string that Write accepts is
    // within the limit that Read accepts.
    if (! MediumIO::WriteString<StreamOut>(&os, s, UINT32_MAX) && Good(os)) {
      os.setstate(std::ios_base::failbit);
    }
    return os;
  }

  //--------------------------------------------------------------------------
  std::istream & StreamIO::Read(std::istream & is, StreamReadable & obj)
  {
    // The object decides its own layout and the stream state; nothing is checked here before or
    // after the call.
    return obj.Read(is);
  }

  std::ostream & StreamIO::Write(std::ostream & os, const StreamWritable & obj)
  {
    return obj.Write(os);
  }

  //--------------------------------------------------------------------------
  std::istream & StreamIO::Read(std::istream & is, std::monostate &)
  {
    // std::monostate carries no data, so it takes no bytes in either direction and the stream is
    // returned untouched.
    return is;
  }

  std::ostream & StreamIO::Write(std::ostream & os, const std::monostate &)
  {
    return os;
  }

}  // namespace Vek
