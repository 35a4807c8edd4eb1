//===========================================================================
// VekStreamIO.cc
//===========================================================================
#include <cstdlib>
#include <endian.h>
#include <exception>

#include "VekStreamIO.h"
#include "VekSvnTag.h"
#include "VekSysLogger.h"
#include "VekXDRUtils.h"

static Vek::SvnTag svntag("@(#) $VekPath: vek/libVek/tags/libVek-0.8.3/src/VekStreamIO 11134 $");

namespace Vek {

  namespace {

    //  Strings are read in pieces of at most this size, so a damaged
    //  count costs no more memory than the bytes that actually arrive.
    constexpr size_t  k_stringChunk = 1024 * 1024;

  }  // anonymous namespace

  //--------------------------------------------------------------------------
  bool StreamIO::PutBytes(std::ostream & os, const void *buf, size_t len)
  {
    std::streambuf  *sb = os.rdbuf();
    if (! sb) {
      os.setstate(std::ios_base::badbit);
      return false;
    }
    if (os.tie() && os.tie() != &os) {
      os.tie()->flush();
    }
    std::streamsize  put = 0;
    try {
      put = sb->sputn((const char *)buf, (std::streamsize)len);
      if (put == (std::streamsize)len
          && (os.flags() & std::ios_base::unitbuf)) {
        if (sb->pubsync() == -1) {
          put = -1;
        }
      }
    }
    catch (...) {
      put = -1;
    }
    if (put != (std::streamsize)len) {
      os.setstate(std::ios_base::badbit);
      return false;
    }
    return true;
  }

  //--------------------------------------------------------------------------
  bool StreamIO::GetBytes(std::istream & is, void *buf, size_t len)
  {
    std::streambuf  *sb = is.rdbuf();
    if (! sb) {
      is.setstate(std::ios_base::badbit);
      return false;
    }
    if (is.tie()) {
      is.tie()->flush();
    }
    std::streamsize  got = 0;
    try {
      got = sb->sgetn((char *)buf, (std::streamsize)len);
    }
    catch (...) {
      is.setstate(std::ios_base::badbit);
      return false;
    }
    if (got != (std::streamsize)len) {
      is.setstate(std::ios_base::eofbit | std::ios_base::failbit);
      return false;
    }
    return true;
  }

  //--------------------------------------------------------------------------
  std::istream & StreamIO::Read(std::istream & is, char & c)
  {
    if (Good(is)) {
      GetBytes(is, &c, 1);
    }
    return is;
  }

  std::ostream & StreamIO::Write(std::ostream & os, char c)
  {
    if (Good(os)) {
      PutBytes(os, &c, 1);
    }
    return os;
  }

  std::istream & StreamIO::Read(std::istream & is, uint8_t & c)
  {
    if (Good(is)) {
      GetBytes(is, &c, 1);
    }
    return is;
  }

  std::ostream & StreamIO::Write(std::ostream & os, uint8_t c)
  {
    if (Good(os)) {
      PutBytes(os, &c, 1);
    }
    return os;
  }

  //--------------------------------------------------------------------------
  std::istream & StreamIO::Read(std::istream & is, bool & b)
  {
    uint8_t  c;
    if (Good(is) && GetBytes(is, &c, 1)) {
      b = (c != 0);
    }
    return is;
  }

  std::ostream & StreamIO::Write(std::ostream & os, bool b)
  {
    uint8_t  c = b ? 1 : 0;
    if (Good(os)) {
      PutBytes(os, &c, 1);
    }
    return os;
  }

  //--------------------------------------------------------------------------
  std::istream & StreamIO::Read(std::istream & is, int16_t & val)
  {
    uint16_t  u;
    if (Good(is) && GetBytes(is, &u, sizeof(u))) {
      val = (int16_t)be16toh(u);
    }
    return is;
  }

  std::ostream & StreamIO::Write(std::ostream & os, int16_t val)
  {
    uint16_t  u = htobe16((uint16_t)val);
    if (Good(os)) {
      PutBytes(os, &u, sizeof(u));
    }
    return os;
  }

  std::istream & StreamIO::Read(std::istream & is, uint16_t & val)
  {
    uint16_t  u;
    if (Good(is) && GetBytes(is, &u, sizeof(u))) {
      val = be16toh(u);
    }
    return is;
  }

  std::ostream & StreamIO::Write(std::ostream & os, uint16_t val)
  {
    uint16_t  u = htobe16(val);
    if (Good(os)) {
      PutBytes(os, &u, sizeof(u));
    }
    return os;
  }

  //--------------------------------------------------------------------------
  std::istream & StreamIO::Read(std::istream & is, int32_t & val)
  {
    uint32_t  u;
    if (Good(is) && GetBytes(is, &u, sizeof(u))) {
      val = (int32_t)be32toh(u);
    }
    return is;
  }

  std::ostream & StreamIO::Write(std::ostream & os, int32_t val)
  {
    uint32_t  u = htobe32((uint32_t)val);
    if (Good(os)) {
      PutBytes(os, &u, sizeof(u));
    }
    return os;
  }

  std::istream & StreamIO::Read(std::istream & is, uint32_t & val)
  {
    uint32_t  u;
    if (Good(is) && GetBytes(is, &u, sizeof(u))) {
      val = be32toh(u);
    }
    return is;
  }

  std::ostream & StreamIO::Write(std::ostream & os, uint32_t val)
  {
    uint32_t  u = htobe32(val);
    if (Good(os)) {
      PutBytes(os, &u, sizeof(u));
    }
    return os;
  }

  //--------------------------------------------------------------------------
  std::istream & StreamIO::Read(std::istream & is, int64_t & val)
  {
    uint64_t  u;
    if (Good(is) && GetBytes(is, &u, sizeof(u))) {
      val = (int64_t)be64toh(u);
    }
    return is;
  }

  std::ostream & StreamIO::Write(std::ostream & os, const int64_t & val)
  {
    uint64_t  u = htobe64((uint64_t)val);
    if (Good(os)) {
      PutBytes(os, &u, sizeof(u));
    }
    return os;
  }

  std::istream & StreamIO::Read(std::istream & is, uint64_t & val)
  {
    uint64_t  u;
    if (Good(is) && GetBytes(is, &u, sizeof(u))) {
      val = be64toh(u);
    }
    return is;
  }

  std::ostream & StreamIO::Write(std::ostream & os, const uint64_t & val)
  {
    uint64_t  u = htobe64(val);
    if (Good(os)) {
      PutBytes(os, &u, sizeof(u));
    }
    return os;
  }

  //--------------------------------------------------------------------------
  std::istream & StreamIO::Read(std::istream & is, float & val)
  {
    char  buf[4];
    if (Good(is) && GetBytes(is, buf, sizeof(buf))) {
      XDRUtils::Decode(buf, val);
    }
    return is;
  }

  std::ostream & StreamIO::Write(std::ostream & os, float val)
  {
    if (Good(os)) {
      char      *buf = nullptr;
      uint32_t   len = XDRUtils::Encode(val, &buf);
      PutBytes(os, buf, len);
      free(buf);
    }
    return os;
  }

  std::istream & StreamIO::Read(std::istream & is, double & val)
  {
    char  buf[8];
    if (Good(is) && GetBytes(is, buf, sizeof(buf))) {
      XDRUtils::Decode(buf, val);
    }
    return is;
  }

  std::ostream & StreamIO::Write(std::ostream & os, const double & val)
  {
    if (Good(os)) {
      char      *buf = nullptr;
      uint32_t   len = XDRUtils::Encode(val, &buf);
      PutBytes(os, buf, len);
      free(buf);
    }
    return os;
  }

  //--------------------------------------------------------------------------
  std::istream & StreamIO::Read(std::istream & is, std::string & s)
  {
    s.clear();
    if (! Good(is)) {
      return is;
    }
    try {
      uint32_t  len = 0;
      if (! Good(Read(is, len)) || len == 0) {
        return is;
      }
      size_t  have = 0;
      while (have < len) {
        size_t  chunk = len - have;
        if (chunk > k_stringChunk) {
          chunk = k_stringChunk;
        }
        s.resize(have + chunk);
        if (! GetBytes(is, &s[have], chunk)) {
          s.clear();
          return is;
        }
        have += chunk;
      }
    }
    catch (std::exception & ex) {
      s.clear();
      SysLogger::Log("VekStreamIO", __LINE__,
                     "static std::istream &Vek::StreamIO::Read(std::istream &, std::string &)",
                     LOG_ERR, "Exception: %s", ex.what());
      is.setstate(std::ios_base::failbit);
    }
    catch (...) {
      s.clear();
      SysLogger::Log("VekStreamIO", __LINE__,
                     "static std::istream &Vek::StreamIO::Read(std::istream &, std::string &)",
                     LOG_ERR, "Exception");
      is.setstate(std::ios_base::failbit);
    }
    return is;
  }

  std::ostream & StreamIO::Write(std::ostream & os, const std::string & s)
  {
    if (! Good(os)) {
      return os;
    }
    if (s.size() > UINT32_MAX) {
      os.setstate(std::ios_base::failbit);
      return os;
    }
    uint32_t  len = (uint32_t)s.size();
    if (! Good(Write(os, len)) || len == 0) {
      return os;
    }
    PutBytes(os, s.data(), len);
    return os;
  }

  //--------------------------------------------------------------------------
  std::istream & StreamIO::Read(std::istream & is, StreamReadable & obj)
  {
    return obj.Read(is);
  }

  std::ostream & StreamIO::Write(std::ostream & os, const StreamWritable & obj)
  {
    return obj.Write(os);
  }

  //--------------------------------------------------------------------------
  std::istream & StreamIO::Read(std::istream & is, std::monostate &)
  {
    return is;
  }

  std::ostream & StreamIO::Write(std::ostream & os, const std::monostate &)
  {
    return os;
  }

}  // namespace Vek
