//===========================================================================
// VekMediumIO.h
//===========================================================================
// Primitive forms shared by the stdio, descriptor, gzip and bzip2
// serializers and by the buffered media of the libraries' own fast paths
// (internal: both libraries' sources include it; never installed).  A
// medium is a traits class M with
//   typedef ... Handle;   typedef ... Result;
//   static constexpr Result k_failure;
//   static bool Usable(Handle h);
//   static bool Put(Handle h, const void *buf, size_t len);  // all or false
//   static bool Get(Handle h, void *buf, size_t len);        // all or false
// Every form moves the full width or fails, and stores into its target
// only when all bytes arrived.
//===========================================================================
#ifndef VEK_MEDIUMIO_H
#define VEK_MEDIUMIO_H

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <endian.h>
#include <exception>
#include <string>
#include <type_traits>

#include "VekSysLogger.h"
#include "VekXDRUtils.h"

namespace Vek {

  namespace MediumIO {

    //  Strings are read in pieces of at most this size, so a damaged
    //  count costs no more memory than the bytes that actually arrive.
    constexpr size_t k_stringChunk = 1024 * 1024;

    template <typename UIntT>
    UIntT ToBig(UIntT v)
    {
      if constexpr (sizeof(UIntT) == 1) {
        return v;
      }
      else if constexpr (sizeof(UIntT) == 2) {
        return htobe16(v);
      }
      else if constexpr (sizeof(UIntT) == 4) {
        return htobe32(v);
      }
      else {
        return htobe64(v);
      }
    }

    template <typename UIntT>
    UIntT FromBig(UIntT v)
    {
      if constexpr (sizeof(UIntT) == 1) {
        return v;
      }
      else if constexpr (sizeof(UIntT) == 2) {
        return be16toh(v);
      }
      else if constexpr (sizeof(UIntT) == 4) {
        return be32toh(v);
      }
      else {
        return be64toh(v);
      }
    }

    //! An integer (or char) big-endian: its width, or the failure value.
    template <typename M, typename IntT>
    typename M::Result ReadInt(typename M::Handle h, IntT & val)
    {
      std::make_unsigned_t<IntT> u;
      if (! M::Usable(h) || ! M::Get(h, &u, sizeof(u))) {
        return M::k_failure;
      }
      val = (IntT)FromBig(u);
      return (typename M::Result)sizeof(u);
    }

    template <typename M, typename IntT>
    typename M::Result WriteInt(typename M::Handle h, IntT val)
    {
      std::make_unsigned_t<IntT> u = ToBig((std::make_unsigned_t<IntT>)val);
      if (! M::Usable(h) || ! M::Put(h, &u, sizeof(u))) {
        return M::k_failure;
      }
      return (typename M::Result)sizeof(u);
    }

    //! A float or double in XDR form: its width, or the failure value.
    template <typename M, typename FloatT>
    typename M::Result ReadFloat(typename M::Handle h, FloatT & val)
    {
      char buf[sizeof(FloatT)];
      if (! M::Usable(h) || ! M::Get(h, buf, sizeof(buf))) {
        return M::k_failure;
      }
      XDRUtils::Decode(buf, val);
      return (typename M::Result)sizeof(buf);
    }

    template <typename M, typename FloatT>
    typename M::Result WriteFloat(typename M::Handle h, FloatT val)
    {
      if (! M::Usable(h)) {
        return M::k_failure;
      }
      char *   buf = nullptr;
      uint32_t len = XDRUtils::Encode(val, &buf);
      bool     ok = M::Put(h, buf, len);
      free(buf);
      return ok ? (typename M::Result)len : M::k_failure;
    }

    //! Reads @c len bytes of content into @c s, growing it piece by piece
    //! as the bytes arrive; true when all arrived.  @c get(buf, n) moves n
    //! bytes or fails.  Throws what the string's allocation throws.
    template <typename _getFnT>
    bool GetContent(std::string & s, uint32_t len, _getFnT get)
    {
      size_t have = 0;
      while (have < len) {
        size_t chunk = std::min<size_t>(len - have, k_stringChunk);
        s.resize(have + chunk);
        if (! get(&s[have], chunk)) {
          return false;
        }
        have += chunk;
      }
      return true;
    }

    //! Logs the exception being handled at LOG_ERR, as "Exception: %s"
    //! with its text, or "Exception" when it is no std::exception.
    inline void LogCurrentException(const char * file, int line,
                                    const char * function)
    {
      try {
        throw;
      }
      catch (const std::exception & ex) {
        SysLogger::Log(file, line, function, LOG_ERR, "Exception: %s",
                       ex.what());
      }
      catch (...) {
        SysLogger::Log(file, line, function, LOG_ERR, "Exception");
      }
    }

    //! A string: 4 + length, or the failure value with @c s empty.  The
    //! target is emptied first; a count above @c maxLength fails.  When
    //! @c function is given, an exception is logged with the caller's
    //! @c file, @c line and @c function.
    template <typename M>
    typename M::Result ReadString(typename M::Handle h, std::string & s,
                                  uint32_t maxLength, const char * file,
                                  int line, const char * function)
    {
      s.clear();
      uint32_t len = 0;
      if (ReadInt<M>(h, len) == M::k_failure || len > maxLength) {
        return M::k_failure;
      }
      try {
        if (GetContent(s, len, [h](char * buf, size_t n) {
              return M::Get(h, buf, n);
            })) {
          return (typename M::Result)(4 + (size_t)len);
        }
      }
      catch (...) {
        if (function) {
          LogCurrentException(file, line, function);
        }
      }
      s.clear();
      return M::k_failure;
    }

    //! A string of at most @c maxLength bytes: 4 + length, or the failure
    //! value (nothing is written for a longer string).
    template <typename M>
    typename M::Result WriteString(typename M::Handle h, const std::string & s,
                                   uint32_t maxLength)
    {
      if (! M::Usable(h) || s.size() > maxLength) {
        return M::k_failure;
      }
      uint32_t len = (uint32_t)s.size();
      if (WriteInt<M>(h, len) == M::k_failure) {
        return M::k_failure;
      }
      if (len > 0 && ! M::Put(h, s.data(), len)) {
        return M::k_failure;
      }
      return (typename M::Result)(4 + (size_t)len);
    }

  }  // namespace MediumIO

}  // namespace Vek

#endif  // VEK_MEDIUMIO_H
