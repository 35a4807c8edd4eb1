//===========================================================================
// VekStreamIO.h
//===========================================================================
#ifndef _VekStreamIO_h_
#define _VekStreamIO_h_

#include <cstdint>
#include <istream>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "VekStreamReadable.h"
#include "VekStreamWritable.h"

namespace Vek {

  //! Binary serialization on standard streams.  Integers are big-endian,
  //! float and double in XDR form, strings a 32-bit count and the bytes,
  //! containers a 32-bit element count and the elements.
  //!
  //! Every operation does nothing on a stream that has failbit or badbit
  //! set; a stream with only eofbit set is read and written normally.
  //! The stream buffer is used directly: a short write sets badbit, a
  //! short read sets eofbit and failbit.  Results are in the stream state.
  class StreamIO
  {
  public:
    StreamIO() = delete;

    static std::istream & Read(std::istream & is, char & c);
    static std::ostream & Write(std::ostream & os, char c);
    static std::istream & Read(std::istream & is, uint8_t & c);
    static std::ostream & Write(std::ostream & os, uint8_t c);
    static std::istream & Read(std::istream & is, bool & b);
    static std::ostream & Write(std::ostream & os, bool b);
    static std::istream & Read(std::istream & is, int16_t & val);
    static std::ostream & Write(std::ostream & os, int16_t val);
    static std::istream & Read(std::istream & is, uint16_t & val);
    static std::ostream & Write(std::ostream & os, uint16_t val);
    static std::istream & Read(std::istream & is, int32_t & val);
    static std::ostream & Write(std::ostream & os, int32_t val);
    static std::istream & Read(std::istream & is, uint32_t & val);
    static std::ostream & Write(std::ostream & os, uint32_t val);
    static std::istream & Read(std::istream & is, int64_t & val);
    static std::ostream & Write(std::ostream & os, const int64_t & val);
    static std::istream & Read(std::istream & is, uint64_t & val);
    static std::ostream & Write(std::ostream & os, const uint64_t & val);
    static std::istream & Read(std::istream & is, float & val);
    static std::ostream & Write(std::ostream & os, float val);
    static std::istream & Read(std::istream & is, double & val);
    static std::ostream & Write(std::ostream & os, const double & val);
    //! The target is emptied first and stays empty on failure.  Strings
    //! of 4 GiB or more cannot be written (failbit).
    static std::istream & Read(std::istream & is, std::string & s);
    static std::ostream & Write(std::ostream & os, const std::string & s);

    //! Objects serialize themselves.
    static std::istream & Read(std::istream & is, StreamReadable & obj);
    static std::ostream & Write(std::ostream & os,
                                const StreamWritable & obj);

    //! A monostate occupies no bytes; nothing is moved.
    static std::istream & Read(std::istream & is, std::monostate & m);
    static std::ostream & Write(std::ostream & os, const std::monostate & m);

    //! No 1-byte signed form, and no pointer form (a pointer would
    //! otherwise be written as a bool).
    static std::ostream & Write(std::ostream & os, signed char c) = delete;
    template <typename _T>
    static std::ostream & Write(std::ostream & os, const _T *p) = delete;

    //! first, then second.
    template <typename _firstT, typename _secondT>
    static std::ostream & Write(std::ostream & os,
                                const std::pair<_firstT,_secondT> & p)
    {
      Write(os, p.first);
      if (Good(os)) {
        Write(os, p.second);
      }
      return os;
    }

    template <typename _keyT, typename _valueT, typename _Compare,
              typename _Alloc>
    static std::istream &
    Read(std::istream & is, std::map<_keyT,_valueT,_Compare,_Alloc> & m)
    { return PairAssocContRead(is, m); }

    template <typename _keyT, typename _valueT, typename _Compare,
              typename _Alloc>
    static std::ostream &
    Write(std::ostream & os,
          const std::map<_keyT,_valueT,_Compare,_Alloc> & m)
    { return ContainerWrite(os, m); }

    template <typename _valueT, typename _Alloc>
    static std::istream &
    Read(std::istream & is, std::vector<_valueT,_Alloc> & v)
    { return ContainerRead(is, v); }

    template <typename _valueT, typename _Alloc>
    static std::ostream &
    Write(std::ostream & os, const std::vector<_valueT,_Alloc> & v)
    { return ContainerWrite(os, v); }

    template <typename T, typename... Args>
    static std::istream & Read(std::istream & is, std::tuple<T,Args...> & t)
    { return ReadTuple(is, t); }

    template <typename T, typename... Args>
    static std::ostream & Write(std::ostream & os,
                                const std::tuple<T,Args...> & t)
    { return WriteTuple(os, t); }

    template <typename _keyT, typename _valueT, typename _Hash,
              typename _Pred, typename _Alloc>
    static std::istream &
    Read(std::istream & is,
         std::unordered_map<_keyT,_valueT,_Hash,_Pred,_Alloc> & hm)
    { return PairAssocContRead(is, hm); }

    template <typename _keyT, typename _valueT, typename _Hash,
              typename _Pred, typename _Alloc>
    static std::ostream &
    Write(std::ostream & os,
          const std::unordered_map<_keyT,_valueT,_Hash,_Pred,_Alloc> & hm)
    { return ContainerWrite(os, hm); }

  private:
    static bool Good(const std::ios & s)
    { return ! (s.rdstate() & (std::ios_base::failbit | std::ios_base::badbit)); }

    //  Elements in order; each later one only while the stream is good.
    template <size_t I, typename T>
    static void ReadTupleElement(std::istream & is, T & t)
    {
      if constexpr (I < std::tuple_size<T>::value) {
        if (I == 0 || Good(is)) {
          Read(is, std::get<I>(t));
          ReadTupleElement<I + 1>(is, t);
        }
      }
    }

    template <size_t I, typename T>
    static void WriteTupleElement(std::ostream & os, const T & t)
    {
      if constexpr (I < std::tuple_size<T>::value) {
        if (I == 0 || Good(os)) {
          Write(os, std::get<I>(t));
          WriteTupleElement<I + 1>(os, t);
        }
      }
    }

    template <typename T>
    static std::istream & ReadTuple(std::istream & is, T & t)
    {
      ReadTupleElement<0>(is, t);
      return is;
    }

    template <typename T>
    static std::ostream & WriteTuple(std::ostream & os, const T & t)
    {
      WriteTupleElement<0>(os, t);
      return os;
    }

    template <typename _inputIteratorT>
    static std::ostream & Write(std::ostream & os,
                                _inputIteratorT f, _inputIteratorT l)
    {
      for ( ; f != l && Good(os); ++f) {
        Write(os, *f);
      }
      return os;
    }

    template <typename _containerT>
    static std::istream & ContainerRead(std::istream & is, _containerT & c)
    {
      c.clear();
      if (! Good(is)) {
        return is;
      }
      uint32_t  count = 0;
      if (! Good(Read(is, count)) || count == 0) {
        return is;
      }
      for (uint32_t i = 0; i < count; ++i) {
        typename _containerT::value_type  val{};
        if (! Good(Read(is, val))) {
          break;
        }
        c.push_back(std::move(val));
      }
      return is;
    }

    template <typename _containerT>
    static std::ostream & ContainerWrite(std::ostream & os,
                                         const _containerT & c)
    {
      if (! Good(os)) {
        return os;
      }
      if (c.size() > UINT32_MAX) {
        os.setstate(std::ios_base::failbit);
        return os;
      }
      uint32_t  count = (uint32_t)c.size();
      if (! Good(Write(os, count)) || count == 0) {
        return os;
      }
      return Write(os, c.begin(), c.end());
    }

    template <typename _containerT>
    static std::istream & PairAssocContRead(std::istream & is,
                                            _containerT & m)
    {
      if (! m.empty()) {
        m.clear();
      }
      if (! Good(is)) {
        return is;
      }
      uint32_t  count = 0;
      if (! Good(Read(is, count)) || count == 0) {
        return is;
      }
      for (uint32_t i = 0; i < count; ++i) {
        typename _containerT::key_type  key{};
        if (! Good(Read(is, key))) {
          break;
        }
        typename _containerT::mapped_type  val{};
        if (! Good(Read(is, val))) {
          break;
        }
        m.emplace(std::move(key), std::move(val));
      }
      return is;
    }
  };

}  // namespace Vek

#endif  // _VekStreamIO_h_
