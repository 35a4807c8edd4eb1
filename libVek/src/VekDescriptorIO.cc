//===========================================================================
// VekDescriptorIO.cc
//===========================================================================
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <endian.h>
#include <exception>
#include <unistd.h>

#include "VekDescriptorIO.h"
#include "VekSvnTag.h"
#include "VekSysLogger.h"
#include "VekXDRUtils.h"

static Vek::SvnTag svntag("@(#) $VekPath: vek/libVek/tags/libVek-0.8.3/src/VekDescriptorIO 11084 $");

namespace Vek {

  namespace {

    //  Strings are read in pieces of at most this size, so a damaged
    //  count costs no more memory than the bytes that actually arrive.
    constexpr size_t  k_stringChunk = 1024 * 1024;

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

  }  // anonymous namespace

  //--------------------------------------------------------------------------
  ssize_t DescriptorIO::Read(int fd, void *buf, size_t len)
  {
    if (fd < 0 || ! buf || len > (size_t)SSIZE_MAX) {
      return -1;
    }
    char    *p = (char *)buf;
    size_t   have = 0;
    while (have < len) {
      ssize_t  r = ::read(fd, p + have, len - have);
      if (r < 0) {
        if (errno == EINTR) {
          continue;
        }
        return -1;
      }
      if (r == 0) {
        return -1;    // end of file before the last byte
      }
      have += (size_t)r;
    }
    return (ssize_t)len;
  }

  //--------------------------------------------------------------------------
  ssize_t DescriptorIO::Write(int fd, const void *buf, size_t len)
  {
    if (fd < 0 || ! buf || len > (size_t)SSIZE_MAX) {
      return -1;
    }
    const char  *p = (const char *)buf;
    size_t       done = 0;
    while (done < len) {
      ssize_t  r = ::write(fd, p + done, len - done);
      if (r < 0) {
        if (errno == EINTR) {
          continue;
        }
        return -1;
      }
      if (r == 0) {
        return -1;    // no progress; do not spin
      }
      done += (size_t)r;
    }
    return (ssize_t)len;
  }

  namespace {

    template <typename IntT, typename UIntT>
    ssize_t ReadInt(int fd, IntT & val)
    {
      UIntT  u;
      if (DescriptorIO::Read(fd, (void *)&u, sizeof(u)) != sizeof(u)) {
        return -1;
      }
      val = (IntT)FromBig(u);
      return sizeof(u);
    }

    template <typename IntT, typename UIntT>
    ssize_t WriteInt(int fd, IntT val)
    {
      UIntT  u = ToBig((UIntT)val);
      if (DescriptorIO::Write(fd, (const void *)&u, sizeof(u)) != sizeof(u)) {
        return -1;
      }
      return sizeof(u);
    }

    template <typename FloatT>
    ssize_t ReadFloat(int fd, FloatT & val)
    {
      char  buf[sizeof(FloatT)];
      if (DescriptorIO::Read(fd, (void *)buf, sizeof(buf)) != sizeof(buf)) {
        return -1;
      }
      XDRUtils::Decode(buf, val);
      return sizeof(buf);
    }

    template <typename FloatT>
    ssize_t WriteFloat(int fd, FloatT val)
    {
      if (fd < 0) {
        return -1;
      }
      char      *buf = nullptr;
      uint32_t   len = XDRUtils::Encode(val, &buf);
      ssize_t    r = DescriptorIO::Write(fd, (const void *)buf, len);
      free(buf);
      return (r == (ssize_t)len) ? r : -1;
    }

  }  // anonymous namespace

  //--------------------------------------------------------------------------
  ssize_t DescriptorIO::Read(int fd, char & c)
  { return ReadInt<char,uint8_t>(fd, c); }

  ssize_t DescriptorIO::Write(int fd, char c)
  { return Write(fd, (const void *)&c, 1); }

  ssize_t DescriptorIO::Read(int fd, uint8_t & c)
  { return ReadInt<uint8_t,uint8_t>(fd, c); }

  ssize_t DescriptorIO::Write(int fd, uint8_t c)
  { return Write(fd, (const void *)&c, 1); }

  ssize_t DescriptorIO::Read(int fd, bool & b)
  {
    uint8_t  c;
    if (Read(fd, (void *)&c, 1) != 1) {
      return -1;
    }
    b = (c != 0);
    return 1;
  }

  ssize_t DescriptorIO::Write(int fd, bool b)
  {
    uint8_t  c = b ? 1 : 0;
    return Write(fd, (const void *)&c, 1);
  }

  //--------------------------------------------------------------------------
  ssize_t DescriptorIO::Read(int fd, int16_t & val)
  { return ReadInt<int16_t,uint16_t>(fd, val); }

  ssize_t DescriptorIO::Write(int fd, int16_t val)
  { return WriteInt<int16_t,uint16_t>(fd, val); }

  ssize_t DescriptorIO::Read(int fd, uint16_t & val)
  { return ReadInt<uint16_t,uint16_t>(fd, val); }

  ssize_t DescriptorIO::Write(int fd, uint16_t val)
  { return WriteInt<uint16_t,uint16_t>(fd, val); }

  ssize_t DescriptorIO::Read(int fd, int32_t & val)
  { return ReadInt<int32_t,uint32_t>(fd, val); }

  ssize_t DescriptorIO::Write(int fd, int32_t val)
  { return WriteInt<int32_t,uint32_t>(fd, val); }

  ssize_t DescriptorIO::Read(int fd, uint32_t & val)
  { return ReadInt<uint32_t,uint32_t>(fd, val); }

  ssize_t DescriptorIO::Write(int fd, uint32_t val)
  { return WriteInt<uint32_t,uint32_t>(fd, val); }

  ssize_t DescriptorIO::Read(int fd, int64_t & val)
  { return ReadInt<int64_t,uint64_t>(fd, val); }

  ssize_t DescriptorIO::Write(int fd, const int64_t & val)
  { return WriteInt<int64_t,uint64_t>(fd, val); }

  ssize_t DescriptorIO::Read(int fd, uint64_t & val)
  { return ReadInt<uint64_t,uint64_t>(fd, val); }

  ssize_t DescriptorIO::Write(int fd, const uint64_t & val)
  { return WriteInt<uint64_t,uint64_t>(fd, val); }

  //--------------------------------------------------------------------------
  ssize_t DescriptorIO::Read(int fd, float & val)
  { return ReadFloat(fd, val); }

  ssize_t DescriptorIO::Write(int fd, float val)
  { return WriteFloat(fd, val); }

  ssize_t DescriptorIO::Read(int fd, double & val)
  { return ReadFloat(fd, val); }

  ssize_t DescriptorIO::Write(int fd, const double & val)
  { return WriteFloat(fd, val); }

  //--------------------------------------------------------------------------
  ssize_t DescriptorIO::Read(int fd, std::string & s)
  {
    s.clear();
    uint32_t  len = 0;
    if (fd < 0 || Read(fd, len) != 4) {
      return -1;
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
        if (Read(fd, (void *)&s[have], chunk) != (ssize_t)chunk) {
          s.clear();
          return -1;
        }
        have += chunk;
      }
    }
    catch (std::exception & ex) {
      s.clear();
      SysLogger::Log("VekDescriptorIO", __LINE__,
                     "static ssize_t Vek::DescriptorIO::Read(int, std::string &)",
                     LOG_ERR, "Exception: %s", ex.what());
      return -1;
    }
    catch (...) {
      s.clear();
      SysLogger::Log("VekDescriptorIO", __LINE__,
                     "static ssize_t Vek::DescriptorIO::Read(int, std::string &)",
                     LOG_ERR, "Exception");
      return -1;
    }
    return 4 + (ssize_t)len;
  }

  ssize_t DescriptorIO::Write(int fd, const std::string & s)
  {
    if (fd < 0 || s.size() > UINT32_MAX) {
      return -1;
    }
    uint32_t  len = (uint32_t)s.size();
    if (Write(fd, len) != 4) {
      return -1;
    }
    if (len == 0) {
      return 4;
    }
    if (Write(fd, (const void *)s.data(), len) != (ssize_t)len) {
      return -1;
    }
    return 4 + (ssize_t)len;
  }

  //--------------------------------------------------------------------------
  ssize_t DescriptorIO::Read(int fd, DescriptorReadable & obj)
  {
    return obj.Read(fd);
  }

  ssize_t DescriptorIO::Write(int fd, const DescriptorWritable & obj)
  {
    return obj.Write(fd);
  }

  //--------------------------------------------------------------------------
  ssize_t DescriptorIO::Read(int fd, std::monostate &)
  {
    return (fd < 0) ? -1 : 1;
  }

  ssize_t DescriptorIO::Write(int fd, const std::monostate &)
  {
    return (fd < 0) ? -1 : 1;
  }

}  // namespace Vek
