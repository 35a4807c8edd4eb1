//===========================================================================
// VekBZ2IO.h
//===========================================================================
#ifndef VEK_BZ2IO_H
#define VEK_BZ2IO_H

#include <climits>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>
#include <bzlib.h>

#include "VekCountedIO.h"
#include "VekBZ2Readable.h"
#include "VekBZ2Writable.h"

namespace Vek {

  //! Binary serialization on bzip2 files opened by the caller.  Same bytes
  //! as the other media, uncompressed; there is no bool form.
  //!
  //! Results: the number of (uncompressed) bytes moved on success, -1 on
  //! failure (also for a null handle).  A short transfer is a failure,
  //! and a value is stored only when all of its bytes arrived.  Strings
  //! must be shorter than 2 GiB (less 4 bytes, so that the result fits).
  class BZ2IO
  {
  public:
    BZ2IO() = delete;

    static int BZRead(BZFILE * bzf, char & c);
    static int BZWrite(BZFILE * bzf, char c);
    static int BZRead(BZFILE * bzf, uint8_t & c);
    static int BZWrite(BZFILE * bzf, uint8_t c);
    static int BZRead(BZFILE * bzf, int16_t & val);
    static int BZWrite(BZFILE * bzf, int16_t val);
    static int BZRead(BZFILE * bzf, uint16_t & val);
    static int BZWrite(BZFILE * bzf, uint16_t val);
    static int BZRead(BZFILE * bzf, int32_t & val);
    static int BZWrite(BZFILE * bzf, int32_t val);
    static int BZRead(BZFILE * bzf, uint32_t & val);
    static int BZWrite(BZFILE * bzf, uint32_t val);
    static int BZRead(BZFILE * bzf, int64_t & val);
    static int BZWrite(BZFILE * bzf, const int64_t & val);
    static int BZRead(BZFILE * bzf, uint64_t & val);
    static int BZWrite(BZFILE * bzf, const uint64_t & val);
    static int BZRead(BZFILE * bzf, float & val);
    static int BZWrite(BZFILE * bzf, float val);
    static int BZRead(BZFILE * bzf, double & val);
    static int BZWrite(BZFILE * bzf, const double & val);
    //! 4 + length, or -1 (the target is empty then).
    static int BZRead(BZFILE * bzf, std::string & s);
    static int BZWrite(BZFILE * bzf, const std::string & s);

    //! Objects serialize themselves; their result is returned unchanged.
    static int BZRead(BZFILE * bzf, BZ2Readable & obj);
    static int BZWrite(BZFILE * bzf, const BZ2Writable & obj);

    //! A monostate occupies no bytes: 1 on a usable handle, else -1.
    static int BZRead(BZFILE * bzf, std::monostate & m);
    static int BZWrite(BZFILE * bzf, const std::monostate & m);

    //! This medium has no bool or 1-byte signed form.
    static int BZWrite(BZFILE * bzf, bool b) = delete;
    static int BZWrite(BZFILE * bzf, signed char c) = delete;

    //! first, then second (only if first was written).  The sum of both,
    //! or -1.
    template <typename _firstT, typename _secondT>
    static int BZWrite(BZFILE * bzf, const std::pair<_firstT, _secondT> & p)
    {
      return Counted::WritePair(bzf, p);
    }

    template <typename _keyT, typename _valueT, typename _Compare,
              typename _Alloc>
    static int BZRead(BZFILE *                                     bzf,
                      std::map<_keyT, _valueT, _Compare, _Alloc> & m)
    {
      return PairAssocContBZRead(bzf, m);
    }

    template <typename _keyT, typename _valueT, typename _Compare,
              typename _Alloc>
    static int BZWrite(BZFILE *                                           bzf,
                       const std::map<_keyT, _valueT, _Compare, _Alloc> & m)
    {
      return ContainerBZWrite(bzf, m);
    }

    template <typename _valueT, typename _Alloc>
    static int BZRead(BZFILE * bzf, std::vector<_valueT, _Alloc> & v)
    {
      return ContainerBZRead(bzf, v);
    }

    template <typename _valueT, typename _Alloc>
    static int BZWrite(BZFILE * bzf, const std::vector<_valueT, _Alloc> & v)
    {
      return ContainerBZWrite(bzf, v);
    }

    //! Elements in order, each later one only after the ones before it
    //! succeeded.  The first element's own result when it fails, -1 when
    //! a later one fails, otherwise the sum.
    template <typename T, typename... Args>
    static int BZRead(BZFILE * bzf, std::tuple<T, Args...> & t)
    {
      return BZReadTuple(bzf, t);
    }

    template <typename T, typename... Args>
    static int BZWrite(BZFILE * bzf, const std::tuple<T, Args...> & t)
    {
      return BZWriteTuple(bzf, t);
    }

    template <typename _keyT, typename _valueT, typename _Hash, typename _Pred,
              typename _Alloc>
    static int
    BZRead(BZFILE *                                                   bzf,
           std::unordered_map<_keyT, _valueT, _Hash, _Pred, _Alloc> & hm)
    {
      return PairAssocContBZRead(bzf, hm);
    }

    template <typename _keyT, typename _valueT, typename _Hash, typename _Pred,
              typename _Alloc>
    static int
    BZWrite(BZFILE * bzf,
            const std::unordered_map<_keyT, _valueT, _Hash, _Pred, _Alloc> & hm)
    {
      return ContainerBZWrite(bzf, hm);
    }

  private:
    //  The counted forms give byte totals that must fit an int; a tuple
    //  stops at its first failure.
    struct CountedTraits : Detail::ByteCountedIO<BZFILE *, int, INT_MAX>
    {
      static constexpr bool k_tupleAttemptsAll = false;
      static bool           Usable(BZFILE * bzf) { return bzf != nullptr; }
      template <typename V>
      static int64_t Read(BZFILE * bzf, V & v)
      {
        return BZ2IO::BZRead(bzf, v);
      }
      template <typename V>
      static int64_t Write(BZFILE * bzf, const V & v)
      {
        return BZ2IO::BZWrite(bzf, v);
      }
    };
    typedef Detail::CountedIO<CountedTraits> Counted;

  public:
    //! The medium as the counted forms see it, for the prefix-map codec.
    typedef CountedTraits Medium;

  private:
    template <typename T>
    static int BZReadTuple(BZFILE * bzf, T & t)
    {
      return Counted::ReadTuple(bzf, t);
    }

    template <typename T>
    static int BZWriteTuple(BZFILE * bzf, const T & t)
    {
      return Counted::WriteTuple(bzf, t);
    }

    //  The sum of the element results, or -1 at the first that fails.
    template <typename _inputIteratorT>
    static int BZWrite(BZFILE * bzf, _inputIteratorT first,
                       _inputIteratorT last)
    {
      return Counted::Write(bzf, first, last);
    }

    template <typename _containerT>
    static int ContainerBZRead(BZFILE * bzf, _containerT & c)
    {
      return Counted::ContainerRead(bzf, c);
    }

    template <typename _containerT>
    static int ContainerBZWrite(BZFILE * bzf, const _containerT & c)
    {
      return Counted::ContainerWrite(bzf, c);
    }

    template <typename _containerT>
    static int PairAssocContBZRead(BZFILE * bzf, _containerT & m)
    {
      return Counted::PairAssocContRead(bzf, m);
    }
  };

}  // namespace Vek

#endif  // VEK_BZ2IO_H
