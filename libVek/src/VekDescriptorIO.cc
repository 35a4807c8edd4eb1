//===========================================================================
// VekDescriptorIO.cc
//===========================================================================
#include <cerrno>
#include <climits>
#include <type_traits>
#include <unistd.h>

#include "VekDescriptorIO.h"
#include "VekMediumIO.h"
#include "VekSvnTag.h"

// Static tag object holding an identification string; nothing else in this file uses it.
static Vek::SvnTag svntag(
  "@(#) $VekPath: vek/libVek/tags/libVek-0.8.3/src/VekDescriptorIO 11084 $");

namespace Vek {

  namespace {

    //  Moves all len bytes with op (read or write), continuing short
    //  transfers and retrying interrupted calls.  len, or -1 on an error
    //  or when a call moves nothing (end of file; a write that makes no
    //  progress would otherwise spin).
    template <typename _bufT, typename _opT>
    ssize_t Transfer(int fd, _bufT * buf, size_t len, _opT op)
    {
      // These checks fail before any system call. Capping len at SSIZE_MAX makes the final cast of
      // len to ssize_t exact.
      if (fd < 0 || ! buf || len > (size_t)SSIZE_MAX) {
        return -1;
      }
      // byte_t keeps the constness of the buffer, so one template serves ::read on void * and
      // ::write on const void *. It also allows pointer arithmetic, which void * does not.
      typedef std::conditional_t<std::is_const_v<_bufT>, const char, char>
               byte_t;
      byte_t * p = static_cast<byte_t *>(buf);
      size_t   done = 0;
      // Each pass moves what the call accepts from the current offset. For example, reading 8
      // bytes from a pipe that delivers 3 and then 5 takes two passes and returns 8.
      while (done < len) {
        ssize_t r = op(fd, p + done, len - done);
        // An interrupted call is restarted without advancing done.
        if (r < 0 && errno == EINTR) {
          continue;
        }
        // Zero or a real error ends the loop with -1. The count of bytes already moved is not
        // reported, so a caller cannot tell a partial transfer from none.
        if (r <= 0) {
          return -1;
        }
        done += (size_t)r;
      }
      // With len 0 the loop never runs and the result is 0 without calling op.
      return (ssize_t)len;
    }

  }  // anonymous namespace

  //--------------------------------------------------------------------------
  ssize_t DescriptorIO::Read(int fd, void * buf, size_t len)
  {
    // ::read and ::write are passed as function pointers; both fit the op(fd, pointer, count) call
    // in Transfer.
    return Transfer(fd, buf, len, ::read);
  }

  ssize_t DescriptorIO::Write(int fd, const void * buf, size_t len)
  {
    return Transfer(fd, buf, len, ::write);
  }

  namespace {

    // Adapter for MediumIO over a descriptor. Put and Get succeed only when Transfer moved the
    // whole length, so short pipe and socket transfers are finished before MediumIO sees the
    // result.
    struct DescriptorMedium
    {
      typedef int             Handle;
      typedef ssize_t         Result;
      static constexpr Result k_failure = -1;

      // Negative descriptors are the only ones rejected up front.
      static bool Usable(int fd) { return fd >= 0; }
      static bool Put(int fd, const void * buf, size_t len)
      {
        return DescriptorIO::Write(fd, buf, len) == (ssize_t)len;
      }
      static bool Get(int fd, void * buf, size_t len)
      {
        return DescriptorIO::Read(fd, buf, len) == (ssize_t)len;
      }
    };

  }  // anonymous namespace

  //--------------------------------------------------------------------------
  ssize_t DescriptorIO::Read(int fd, char & c)
  {
    // Forwards to MediumIO; the descriptor is checked again inside Transfer.
    return MediumIO::ReadInt<DescriptorMedium>(fd, c);
  }

  ssize_t DescriptorIO::Write(int fd, char c)
  {
    return MediumIO::WriteInt<DescriptorMedium>(fd, c);
  }

  ssize_t DescriptorIO::Read(int fd, uint8_t & c)
  {
    return MediumIO::ReadInt<DescriptorMedium>(fd, c);
  }

  ssize_t DescriptorIO::Write(int fd, uint8_t c)
  {
    return MediumIO::WriteInt<DescriptorMedium>(fd, c);
  }

  ssize_t DescriptorIO::Read(int fd, bool & b)
  {
    uint8_t c;
    // A bool is one byte on the wire. Any non-zero byte reads as true, and b is untouched on
    // failure.
    if (Read(fd, (void *)&c, 1) != 1) {
      return -1;
    }
    b = (c != 0);
    return 1;
  }

  ssize_t DescriptorIO::Write(int fd, bool b)
  {
    // true is always written as 1 and false as 0, so Read gets back the same value.
    uint8_t c = b ? 1 : 0;
    return Write(fd, (const void *)&c, 1);
  }

  //--------------------------------------------------------------------------
  ssize_t DescriptorIO::Read(int fd, int16_t & val)
  {
    // Multi-byte integers use ReadInt, so their bytes pass through Transfer's retry loop.
    return MediumIO::ReadInt<DescriptorMedium>(fd, val);
  }

  ssize_t DescriptorIO::Write(int fd, int16_t val)
  {
    return MediumIO::WriteInt<DescriptorMedium>(fd, val);
  }

  ssize_t DescriptorIO::Read(int fd, uint16_t & val)
  {
    return MediumIO::ReadInt<DescriptorMedium>(fd, val);
  }

  ssize_t DescriptorIO::Write(int fd, uint16_t val)
  {
    return MediumIO::WriteInt<DescriptorMedium>(fd, val);
  }

  ssize_t DescriptorIO::Read(int fd, int32_t & val)
  {
    return MediumIO::ReadInt<DescriptorMedium>(fd, val);
  }

  ssize_t DescriptorIO::Write(int fd, int32_t val)
  {
    return MediumIO::WriteInt<DescriptorMedium>(fd, val);
  }

  ssize_t DescriptorIO::Read(int fd, uint32_t & val)
  {
    return MediumIO::ReadInt<DescriptorMedium>(fd, val);
  }

  ssize_t DescriptorIO::Write(int fd, uint32_t val)
  {
    return MediumIO::WriteInt<DescriptorMedium>(fd, val);
  }

  ssize_t DescriptorIO::Read(int fd, int64_t & val)
  {
    return MediumIO::ReadInt<DescriptorMedium>(fd, val);
  }

  ssize_t DescriptorIO::Write(int fd, const int64_t & val)
  {
    return MediumIO::WriteInt<DescriptorMedium>(fd, val);
  }

  ssize_t DescriptorIO::Read(int fd, uint64_t & val)
  {
    return MediumIO::ReadInt<DescriptorMedium>(fd, val);
  }

  ssize_t DescriptorIO::Write(int fd, const uint64_t & val)
  {
    return MediumIO::WriteInt<DescriptorMedium>(fd, val);
  }

  //--------------------------------------------------------------------------
  ssize_t DescriptorIO::Read(int fd, float & val)
  {
    return MediumIO::ReadFloat<DescriptorMedium>(fd, val);
  }

  ssize_t DescriptorIO::Write(int fd, float val)
  {
    return MediumIO::WriteFloat<DescriptorMedium>(fd, val);
  }

  ssize_t DescriptorIO::Read(int fd, double & val)
  {
    return MediumIO::ReadFloat<DescriptorMedium>(fd, val);
  }

  ssize_t DescriptorIO::Write(int fd, const double & val)
  {
    return MediumIO::WriteFloat<DescriptorMedium>(fd, val);
  }

  //--------------------------------------------------------------------------
  ssize_t DescriptorIO::Read(int fd, std::string & s)
  {
    // The limit here is UINT32_MAX. The extra arguments give MediumIO this file's name, the line
    // and the function signature.
    return MediumIO::ReadString<DescriptorMedium>(
      fd, s, UINT32_MAX, "VekDescriptorIO", __LINE__,
      "static ssize_t Vek::DescriptorIO::Read(int, std::string &)");
  }

  ssize_t DescriptorIO::Write(int fd, const std::string & s)
  {
    // Uses the same UINT32_MAX limit as Read.
    return MediumIO::WriteString<DescriptorMedium>(fd, s, UINT32_MAX);
  }

  //--------------------------------------------------------------------------
  ssize_t DescriptorIO::Read(int fd, DescriptorReadable & obj)
  {
    // Dispatches to the object's own Read; its return value is passed through unchanged.
    return obj.Read(fd);
  }

  ssize_t DescriptorIO::Write(int fd, const DescriptorWritable & obj)
  {
    return obj.Write(fd);
  }

  //--------------------------------------------------------------------------
  ssize_t DescriptorIO::Read(int fd, std::monostate &)
  {
    // std::monostate moves no bytes. It reports 1 for any non-negative descriptor and -1
    // otherwise.
    return (fd < 0) ? -1 : 1;
  }

  ssize_t DescriptorIO::Write(int fd, const std::monostate &)
  {
    return (fd < 0) ? -1 : 1;
  }

}  // namespace Vek
