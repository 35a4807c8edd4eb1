//===========================================================================
// VekIOUtils.h
//===========================================================================
#ifndef VEK_IOUTILS_H
#define VEK_IOUTILS_H

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "VekStreamedLengthCapable.h"

namespace Vek {

  //! The number of bytes a value occupies in the serialized form (the
  //! same on every medium), in 32-bit unsigned arithmetic.
  class IOUtils
  {
  public:
    // Every member is static; overload resolution on the value's type picks its size.
    IOUtils() = delete;

    static uint32_t StreamedLength(char) { return 1; }
    static uint32_t StreamedLength(uint8_t) { return 1; }
    static uint32_t StreamedLength(bool) { return 1; }
    static uint32_t StreamedLength(int16_t) { return 2; }
    static uint32_t StreamedLength(uint16_t) { return 2; }
    static uint32_t StreamedLength(int32_t) { return 4; }
    static uint32_t StreamedLength(uint32_t) { return 4; }
    static uint32_t StreamedLength(const int64_t &) { return 8; }
    static uint32_t StreamedLength(const uint64_t &) { return 8; }
    static uint32_t StreamedLength(float) { return 4; }
    static uint32_t StreamedLength(const double &) { return 8; }
    static uint32_t StreamedLength(const std::string & s)
    {
      // A 4-byte length prefix plus the characters, so "abc" gives 7; the size is cast to 32 bits,
      // so a string of 4 GiB or more wraps.
      return 4 + (uint32_t)s.size();
    }
    static uint32_t StreamedLength(const StreamedLengthCapable & obj)
    {
      // Dispatches virtually to the object's own length.
      return obj.StreamedLength();
    }
    //! A monostate occupies no bytes.
    static uint32_t StreamedLength(const std::monostate &) { return 0; }

    //! No 1-byte signed form, and no pointer form.
    static uint32_t StreamedLength(signed char) = delete;
    // Without this deleted template, a pointer would convert to bool and count as 1 byte.
    template <typename pointeeT>
    static uint32_t StreamedLength(const pointeeT * p) = delete;

    template <typename _firstT, typename _secondT>
    static uint32_t StreamedLength(const std::pair<_firstT, _secondT> & p)
    {
      // A pair has no prefix, only both parts: an int32_t with a double gives 12.
      return StreamedLength(p.first) + StreamedLength(p.second);
    }

    template <typename _valueT, typename _Alloc>
    static uint32_t StreamedLength(const std::vector<_valueT, _Alloc> & v)
    {
      // A 4-byte element count, then each element: three int16_t give 4 + 6 = 10, and an empty
      // vector gives 4.
      return 4 + StreamedLength(v.begin(), v.end());
    }

    template <typename _keyT, typename _valueT, typename _Compare,
              typename _Alloc>
    static uint32_t
    StreamedLength(const std::map<_keyT, _valueT, _Compare, _Alloc> & m)
    {
      // Each entry is a key-value pair, so it counts both the key and the value.
      return 4 + StreamedLength(m.begin(), m.end());
    }

    template <typename _keyT, typename _valueT, typename _Hash, typename _Pred,
              typename _Alloc>
    static uint32_t StreamedLength(
      const std::unordered_map<_keyT, _valueT, _Hash, _Pred, _Alloc> & hm)
    {
      return 4 + StreamedLength(hm.begin(), hm.end());
    }

    template <typename T, typename... Args>
    static uint32_t StreamedLength(const std::tuple<T, Args...> & t)
    {
      // A tuple has no count prefix; the helper sums its elements from the last index down.
      return TupleIOHelper<std::tuple<T, Args...>,
                           sizeof...(Args) + 1>::StreamedLength(t);
    }

  private:
    //  The sum over the first N elements of a tuple.
    template <typename _tupleT, size_t N>
    struct TupleIOHelper
    {
      static uint32_t StreamedLength(const _tupleT & t)
      {
        // Adds element N-1 to the sum over the first N-1, so a tuple of char and the string "ab"
        // gives 1 + 6 = 7.
        return TupleIOHelper<_tupleT, N - 1>::StreamedLength(t) +
               IOUtils::StreamedLength(std::get<N - 1>(t));
      }
    };

    template <typename _tupleT>
    struct TupleIOHelper<_tupleT, 0>
    {
      // Ends the recursion; an empty front adds nothing.
      static uint32_t StreamedLength(const _tupleT &) { return 0; }
    };

    template <typename _inputIteratorT>
    static uint32_t StreamedLength(_inputIteratorT first, _inputIteratorT last)
    {
      uint32_t len = 0;
      for (; first != last; ++first) {
        // The total is unsigned 32-bit, so contents of 4 GiB or more wrap modulo 2^32.
        len += StreamedLength(*first);
      }
      return len;
    }
  };

}  // namespace Vek

#endif  // VEK_IOUTILS_H
