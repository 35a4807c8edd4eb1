//===========================================================================
// VekBZ2IO.h
//===========================================================================
#ifndef _VekBZ2IO_h_
#define _VekBZ2IO_h_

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

    static int BZRead(BZFILE *bzf, char & c);
    static int BZWrite(BZFILE *bzf, char c);
    static int BZRead(BZFILE *bzf, uint8_t & c);
    static int BZWrite(BZFILE *bzf, uint8_t c);
    static int BZRead(BZFILE *bzf, int16_t & val);
    static int BZWrite(BZFILE *bzf, int16_t val);
    static int BZRead(BZFILE *bzf, uint16_t & val);
    static int BZWrite(BZFILE *bzf, uint16_t val);
    static int BZRead(BZFILE *bzf, int32_t & val);
    static int BZWrite(BZFILE *bzf, int32_t val);
    static int BZRead(BZFILE *bzf, uint32_t & val);
    static int BZWrite(BZFILE *bzf, uint32_t val);
    static int BZRead(BZFILE *bzf, int64_t & val);
    static int BZWrite(BZFILE *bzf, const int64_t & val);
    static int BZRead(BZFILE *bzf, uint64_t & val);
    static int BZWrite(BZFILE *bzf, const uint64_t & val);
    static int BZRead(BZFILE *bzf, float & val);
    static int BZWrite(BZFILE *bzf, float val);
    static int BZRead(BZFILE *bzf, double & val);
    static int BZWrite(BZFILE *bzf, const double & val);
    //! 4 + length, or -1 (the target is empty then).
    static int BZRead(BZFILE *bzf, std::string & s);
    static int BZWrite(BZFILE *bzf, const std::string & s);

    //! Objects serialize themselves; their result is returned unchanged.
    static int BZRead(BZFILE *bzf, BZ2Readable & obj);
    static int BZWrite(BZFILE *bzf, const BZ2Writable & obj);

    //! A monostate occupies no bytes: 1 on a usable handle, else -1.
    static int BZRead(BZFILE *bzf, std::monostate & m);
    static int BZWrite(BZFILE *bzf, const std::monostate & m);

    //! This medium has no bool or 1-byte signed form.
    static int BZWrite(BZFILE *bzf, bool b) = delete;
    static int BZWrite(BZFILE *bzf, signed char c) = delete;

    //! first, then second (only if first was written).  The sum of both,
    //! or -1.
    template <typename _firstT, typename _secondT>
    static int BZWrite(BZFILE *bzf, const std::pair<_firstT,_secondT> & p)
    {
      int  r1 = BZWrite(bzf, p.first);
      if (r1 <= 0) {
        return -1;
      }
      int  r2 = BZWrite(bzf, p.second);
      if (r2 <= 0) {
        return -1;
      }
      return Total((int64_t)r1 + r2);
    }

    template <typename _keyT, typename _valueT, typename _Compare,
              typename _Alloc>
    static int BZRead(BZFILE *bzf, std::map<_keyT,_valueT,_Compare,_Alloc> & m)
    { return PairAssocContBZRead(bzf, m); }

    template <typename _keyT, typename _valueT, typename _Compare,
              typename _Alloc>
    static int BZWrite(BZFILE *bzf,
                     const std::map<_keyT,_valueT,_Compare,_Alloc> & m)
    { return ContainerBZWrite(bzf, m); }

    template <typename _valueT, typename _Alloc>
    static int BZRead(BZFILE *bzf, std::vector<_valueT,_Alloc> & v)
    { return ContainerBZRead(bzf, v); }

    template <typename _valueT, typename _Alloc>
    static int BZWrite(BZFILE *bzf, const std::vector<_valueT,_Alloc> & v)
    { return ContainerBZWrite(bzf, v); }

    //! Elements in order, each later one only after the ones before it
    //! succeeded.  The first element's own result when it fails, -1 when
    //! a later one fails, otherwise the sum.
    template <typename T, typename... Args>
    static int BZRead(BZFILE *bzf, std::tuple<T,Args...> & t)
    { return BZReadTuple(bzf, t); }

    template <typename T, typename... Args>
    static int BZWrite(BZFILE *bzf, const std::tuple<T,Args...> & t)
    { return BZWriteTuple(bzf, t); }

    template <typename _keyT, typename _valueT, typename _Hash,
              typename _Pred, typename _Alloc>
    static int
    BZRead(BZFILE *bzf,
         std::unordered_map<_keyT,_valueT,_Hash,_Pred,_Alloc> & hm)
    { return PairAssocContBZRead(bzf, hm); }

    template <typename _keyT, typename _valueT, typename _Hash,
              typename _Pred, typename _Alloc>
    static int
    BZWrite(BZFILE *bzf,
          const std::unordered_map<_keyT,_valueT,_Hash,_Pred,_Alloc> & hm)
    { return ContainerBZWrite(bzf, hm); }

  private:
    //  A byte total as a result; -1 when it does not fit.
    static int Total(int64_t sum)
    { return (sum > INT_MAX) ? -1 : (int)sum; }

    template <size_t I, typename T>
    static int BZReadTupleElement(BZFILE *bzf, T & t, int64_t sum)
    {
      if constexpr (I == std::tuple_size<T>::value) {
        return Total(sum);
      }
      else {
        int  r = BZRead(bzf, std::get<I>(t));
        if (r <= 0) {
          return (I == 0) ? r : -1;
        }
        return BZReadTupleElement<I + 1>(bzf, t, sum + r);
      }
    }

    template <size_t I, typename T>
    static int BZWriteTupleElement(BZFILE *bzf, const T & t, int64_t sum)
    {
      if constexpr (I == std::tuple_size<T>::value) {
        return Total(sum);
      }
      else {
        int  r = BZWrite(bzf, std::get<I>(t));
        if (r <= 0) {
          return (I == 0) ? r : -1;
        }
        return BZWriteTupleElement<I + 1>(bzf, t, sum + r);
      }
    }

    template <typename T>
    static int BZReadTuple(BZFILE *bzf, T & t)
    { return BZReadTupleElement<0>(bzf, t, 0); }

    template <typename T>
    static int BZWriteTuple(BZFILE *bzf, const T & t)
    { return BZWriteTupleElement<0>(bzf, t, 0); }

    //  The sum of the element results, or -1 at the first that fails.
    template <typename _inputIteratorT>
    static int BZWrite(BZFILE *bzf, _inputIteratorT first, _inputIteratorT last)
    {
      int64_t  sum = 0;
      for ( ; first != last; ++first) {
        int  r = BZWrite(bzf, *first);
        if (r <= 0) {
          return -1;
        }
        sum += r;
        if (sum > INT_MAX) {
          return -1;
        }
      }
      return (int)sum;
    }

    template <typename _containerT>
    static int ContainerBZRead(BZFILE *bzf, _containerT & c)
    {
      c.clear();
      if (! bzf) {
        return -1;
      }
      uint32_t  count = 0;
      if (BZRead(bzf, count) != 4) {
        return -1;
      }
      int64_t  sum = 4;
      for (uint32_t i = 0; i < count; ++i) {
        typename _containerT::value_type  val{};
        int  r = BZRead(bzf, val);
        if (r <= 0) {
          return -1;
        }
        sum += r;
        c.push_back(std::move(val));
      }
      return Total(sum);
    }

    template <typename _containerT>
    static int ContainerBZWrite(BZFILE *bzf, const _containerT & c)
    {
      if (! bzf || c.size() > UINT32_MAX) {
        return -1;
      }
      uint32_t  count = (uint32_t)c.size();
      if (BZWrite(bzf, count) != 4) {
        return -1;
      }
      if (count == 0) {
        return 4;
      }
      int  r = BZWrite(bzf, c.begin(), c.end());
      return (r < 0) ? -1 : Total((int64_t)4 + r);
    }

    template <typename _containerT>
    static int PairAssocContBZRead(BZFILE *bzf, _containerT & m)
    {
      if (! m.empty()) {
        m.clear();
      }
      if (! bzf) {
        return -1;
      }
      uint32_t  count = 0;
      if (BZRead(bzf, count) != 4) {
        return -1;
      }
      int64_t  sum = 4;
      for (uint32_t i = 0; i < count; ++i) {
        typename _containerT::key_type  key{};
        int  rk = BZRead(bzf, key);
        if (rk <= 0) {
          return -1;
        }
        typename _containerT::mapped_type  val{};
        int  rv = BZRead(bzf, val);
        if (rv <= 0) {
          return -1;
        }
        sum += (int64_t)rk + rv;
        m.emplace(std::move(key), std::move(val));
      }
      return Total(sum);
    }
  };

}  // namespace Vek

#endif  // _VekBZ2IO_h_
