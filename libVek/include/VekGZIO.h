//===========================================================================
// VekGZIO.h
//===========================================================================
#ifndef _VekGZIO_h_
#define _VekGZIO_h_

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
    static int Write(gzFile gzf, const std::pair<_firstT,_secondT> & p)
    {
      int  r1 = Write(gzf, p.first);
      if (r1 <= 0) {
        return -1;
      }
      int  r2 = Write(gzf, p.second);
      if (r2 <= 0) {
        return -1;
      }
      return Total((int64_t)r1 + r2);
    }

    template <typename _keyT, typename _valueT, typename _Compare,
              typename _Alloc>
    static int Read(gzFile gzf, std::map<_keyT,_valueT,_Compare,_Alloc> & m)
    { return PairAssocContRead(gzf, m); }

    template <typename _keyT, typename _valueT, typename _Compare,
              typename _Alloc>
    static int Write(gzFile gzf,
                     const std::map<_keyT,_valueT,_Compare,_Alloc> & m)
    { return ContainerWrite(gzf, m); }

    template <typename _valueT, typename _Alloc>
    static int Read(gzFile gzf, std::vector<_valueT,_Alloc> & v)
    { return ContainerRead(gzf, v); }

    template <typename _valueT, typename _Alloc>
    static int Write(gzFile gzf, const std::vector<_valueT,_Alloc> & v)
    { return ContainerWrite(gzf, v); }

    //! Elements in order, each later one only after the ones before it
    //! succeeded.  The first element's own result when it fails, -1 when
    //! a later one fails, otherwise the sum.
    template <typename T, typename... Args>
    static int Read(gzFile gzf, std::tuple<T,Args...> & t)
    { return ReadTuple(gzf, t); }

    template <typename T, typename... Args>
    static int Write(gzFile gzf, const std::tuple<T,Args...> & t)
    { return WriteTuple(gzf, t); }

    template <typename _keyT, typename _valueT, typename _Hash,
              typename _Pred, typename _Alloc>
    static int
    Read(gzFile gzf,
         std::unordered_map<_keyT,_valueT,_Hash,_Pred,_Alloc> & hm)
    { return PairAssocContRead(gzf, hm); }

    template <typename _keyT, typename _valueT, typename _Hash,
              typename _Pred, typename _Alloc>
    static int
    Write(gzFile gzf,
          const std::unordered_map<_keyT,_valueT,_Hash,_Pred,_Alloc> & hm)
    { return ContainerWrite(gzf, hm); }

  private:
    //  A byte total as a result; -1 when it does not fit.
    static int Total(int64_t sum)
    { return (sum > INT_MAX) ? -1 : (int)sum; }

    template <size_t I, typename T>
    static int ReadTupleElement(gzFile gzf, T & t, int64_t sum)
    {
      if constexpr (I == std::tuple_size<T>::value) {
        return Total(sum);
      }
      else {
        int  r = Read(gzf, std::get<I>(t));
        if (r <= 0) {
          return (I == 0) ? r : -1;
        }
        return ReadTupleElement<I + 1>(gzf, t, sum + r);
      }
    }

    template <size_t I, typename T>
    static int WriteTupleElement(gzFile gzf, const T & t, int64_t sum)
    {
      if constexpr (I == std::tuple_size<T>::value) {
        return Total(sum);
      }
      else {
        int  r = Write(gzf, std::get<I>(t));
        if (r <= 0) {
          return (I == 0) ? r : -1;
        }
        return WriteTupleElement<I + 1>(gzf, t, sum + r);
      }
    }

    template <typename T>
    static int ReadTuple(gzFile gzf, T & t)
    { return ReadTupleElement<0>(gzf, t, 0); }

    template <typename T>
    static int WriteTuple(gzFile gzf, const T & t)
    { return WriteTupleElement<0>(gzf, t, 0); }

    //  The sum of the element results, or -1 at the first that fails.
    template <typename _inputIteratorT>
    static int Write(gzFile gzf, _inputIteratorT first, _inputIteratorT last)
    {
      int64_t  sum = 0;
      for ( ; first != last; ++first) {
        int  r = Write(gzf, *first);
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
    static int ContainerRead(gzFile gzf, _containerT & c)
    {
      c.clear();
      if (! gzf) {
        return -1;
      }
      uint32_t  count = 0;
      if (Read(gzf, count) != 4) {
        return -1;
      }
      int64_t  sum = 4;
      for (uint32_t i = 0; i < count; ++i) {
        typename _containerT::value_type  val{};
        int  r = Read(gzf, val);
        if (r <= 0) {
          return -1;
        }
        sum += r;
        c.push_back(std::move(val));
      }
      return Total(sum);
    }

    template <typename _containerT>
    static int ContainerWrite(gzFile gzf, const _containerT & c)
    {
      if (! gzf || c.size() > UINT32_MAX) {
        return -1;
      }
      uint32_t  count = (uint32_t)c.size();
      if (Write(gzf, count) != 4) {
        return -1;
      }
      if (count == 0) {
        return 4;
      }
      int  r = Write(gzf, c.begin(), c.end());
      return (r < 0) ? -1 : Total((int64_t)4 + r);
    }

    template <typename _containerT>
    static int PairAssocContRead(gzFile gzf, _containerT & m)
    {
      if (! m.empty()) {
        m.clear();
      }
      if (! gzf) {
        return -1;
      }
      uint32_t  count = 0;
      if (Read(gzf, count) != 4) {
        return -1;
      }
      int64_t  sum = 4;
      for (uint32_t i = 0; i < count; ++i) {
        typename _containerT::key_type  key{};
        int  rk = Read(gzf, key);
        if (rk <= 0) {
          return -1;
        }
        typename _containerT::mapped_type  val{};
        int  rv = Read(gzf, val);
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

#endif  // _VekGZIO_h_
