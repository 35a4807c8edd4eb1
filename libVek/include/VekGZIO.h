//===========================================================================
// VekGZIO.h
//===========================================================================
#ifndef VEK_GZIO_H
#define VEK_GZIO_H

#include <climits>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>
#include <zlib.h>

#include "VekCountedIO.h"
#include "VekGZReadable.h"
#include "VekGZWritable.h"

namespace Vek {

  //! Binary serialization on gzip files opened by the caller.  Same bytes
  //! as the other media, uncompressed; there is no bool form.
  //!
  //! Results: the number of (uncompressed) bytes moved on success, -1 on
  //! failure (also for a null handle).  A short transfer is a failure,
  //! and a value is stored only when all of its bytes arrived.  Strings
  //! must be shorter than 2 GiB (less 4 bytes, so that the result fits).
  class GZIO
  {
  public:
    GZIO() = delete;

    static int Read(gzFile gzf, char & c);
    static int Write(gzFile gzf, char c);
    static int Read(gzFile gzf, uint8_t & c);
    static int Write(gzFile gzf, uint8_t c);
    static int Read(gzFile gzf, int16_t & val);
    static int Write(gzFile gzf, int16_t val);
    static int Read(gzFile gzf, uint16_t & val);
    static int Write(gzFile gzf, uint16_t val);
    static int Read(gzFile gzf, int32_t & val);
    static int Write(gzFile gzf, int32_t val);
    static int Read(gzFile gzf, uint32_t & val);
    static int Write(gzFile gzf, uint32_t val);
    static int Read(gzFile gzf, int64_t & val);
    static int Write(gzFile gzf, const int64_t & val);
    static int Read(gzFile gzf, uint64_t & val);
    static int Write(gzFile gzf, const uint64_t & val);
    static int Read(gzFile gzf, float & val);
    static int Write(gzFile gzf, float val);
    static int Read(gzFile gzf, double & val);
    static int Write(gzFile gzf, const double & val);
    //! 4 + length, or -1 (the target is empty then).
    static int Read(gzFile gzf, std::string & s);
    static int Write(gzFile gzf, const std::string & s);

    //! Objects serialize themselves; their result is returned unchanged.
    static int Read(gzFile gzf, GZReadable & obj);
    static int Write(gzFile gzf, const GZWritable & obj);

    //! A monostate occupies no bytes: 1 on a usable handle, else -1.
    static int Read(gzFile gzf, std::monostate & m);
    static int Write(gzFile gzf, const std::monostate & m);

    //! This medium has no bool or 1-byte signed form.
    static int Write(gzFile gzf, bool b) = delete;
    static int Write(gzFile gzf, signed char c) = delete;

    //! first, then second (only if first was written).  The sum of both,
    //! or -1.
    template <typename _firstT, typename _secondT>
    static int Write(gzFile gzf, const std::pair<_firstT, _secondT> & p)
    {
      return Counted::WritePair(gzf, p);
    }

    template <typename _keyT, typename _valueT, typename _Compare,
              typename _Alloc>
    static int Read(gzFile gzf, std::map<_keyT, _valueT, _Compare, _Alloc> & m)
    {
      return PairAssocContRead(gzf, m);
    }

    template <typename _keyT, typename _valueT, typename _Compare,
              typename _Alloc>
    static int Write(gzFile                                             gzf,
                     const std::map<_keyT, _valueT, _Compare, _Alloc> & m)
    {
      return ContainerWrite(gzf, m);
    }

    template <typename _valueT, typename _Alloc>
    static int Read(gzFile gzf, std::vector<_valueT, _Alloc> & v)
    {
      return ContainerRead(gzf, v);
    }

    template <typename _valueT, typename _Alloc>
    static int Write(gzFile gzf, const std::vector<_valueT, _Alloc> & v)
    {
      return ContainerWrite(gzf, v);
    }

    //! Elements in order, each later one only after the ones before it
    //! succeeded.  The first element's own result when it fails, -1 when
    //! a later one fails, otherwise the sum.
    template <typename T, typename... Args>
    static int Read(gzFile gzf, std::tuple<T, Args...> & t)
    {
      return ReadTuple(gzf, t);
    }

    template <typename T, typename... Args>
    static int Write(gzFile gzf, const std::tuple<T, Args...> & t)
    {
      return WriteTuple(gzf, t);
    }

    template <typename _keyT, typename _valueT, typename _Hash, typename _Pred,
              typename _Alloc>
    static int
    Read(gzFile                                                     gzf,
         std::unordered_map<_keyT, _valueT, _Hash, _Pred, _Alloc> & hm)
    {
      return PairAssocContRead(gzf, hm);
    }

    template <typename _keyT, typename _valueT, typename _Hash, typename _Pred,
              typename _Alloc>
    static int
    Write(gzFile                                                           gzf,
          const std::unordered_map<_keyT, _valueT, _Hash, _Pred, _Alloc> & hm)
    {
      return ContainerWrite(gzf, hm);
    }

  private:
    //  The counted forms give byte totals that must fit an int; a tuple
    //  stops at its first failure.
    struct CountedTraits : Detail::ByteCountedIO<gzFile, int, INT_MAX>
    {
      static constexpr bool k_tupleAttemptsAll = false;
      static bool           Usable(gzFile gzf) { return gzf != nullptr; }
      template <typename V>
      static int64_t Read(gzFile gzf, V & v)
      {
        return GZIO::Read(gzf, v);
      }
      template <typename V>
      static int64_t Write(gzFile gzf, const V & v)
      {
        return GZIO::Write(gzf, v);
      }
    };
    typedef Detail::CountedIO<CountedTraits> Counted;

  public:
    //! The medium as the counted forms see it, for the prefix-map codec.
    typedef CountedTraits Medium;

  private:
    template <typename T>
    static int ReadTuple(gzFile gzf, T & t)
    {
      return Counted::ReadTuple(gzf, t);
    }

    template <typename T>
    static int WriteTuple(gzFile gzf, const T & t)
    {
      return Counted::WriteTuple(gzf, t);
    }

    //  The sum of the element results, or -1 at the first that fails.
    template <typename _inputIteratorT>
    static int Write(gzFile gzf, _inputIteratorT first, _inputIteratorT last)
    {
      return Counted::Write(gzf, first, last);
    }

    template <typename _containerT>
    static int ContainerRead(gzFile gzf, _containerT & c)
    {
      return Counted::ContainerRead(gzf, c);
    }

    template <typename _containerT>
    static int ContainerWrite(gzFile gzf, const _containerT & c)
    {
      return Counted::ContainerWrite(gzf, c);
    }

    template <typename _containerT>
    static int PairAssocContRead(gzFile gzf, _containerT & m)
    {
      return Counted::PairAssocContRead(gzf, m);
    }
  };

}  // namespace Vek

#endif  // VEK_GZIO_H
