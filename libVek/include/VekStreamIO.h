//===========================================================================
// VekStreamIO.h
//===========================================================================
#ifndef VEK_STREAMIO_H
#define VEK_STREAMIO_H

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

#include "VekCountedIO.h"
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
    static std::ostream & Write(std::ostream & os, const StreamWritable & obj);

    //! A monostate occupies no bytes; nothing is moved.
    static std::istream & Read(std::istream & is, std::monostate & m);
    static std::ostream & Write(std::ostream & os, const std::monostate & m);

    //! No 1-byte signed form, and no pointer form (a pointer would
    //! otherwise be written as a bool).
    static std::ostream & Write(std::ostream & os, signed char c) = delete;
    template <typename pointeeT>
    static std::ostream & Write(std::ostream & os, const pointeeT * p) = delete;

    //! first, then second.
    template <typename _firstT, typename _secondT>
    static std::ostream & Write(std::ostream &                       os,
                                const std::pair<_firstT, _secondT> & p)
    {
      return Counted::WritePair(os, p);
    }

    template <typename _keyT, typename _valueT, typename _Compare,
              typename _Alloc>
    static std::istream & Read(std::istream &                               is,
                               std::map<_keyT, _valueT, _Compare, _Alloc> & m)
    {
      return PairAssocContRead(is, m);
    }

    template <typename _keyT, typename _valueT, typename _Compare,
              typename _Alloc>
    static std::ostream &
    Write(std::ostream &                                     os,
          const std::map<_keyT, _valueT, _Compare, _Alloc> & m)
    {
      return ContainerWrite(os, m);
    }

    template <typename _valueT, typename _Alloc>
    static std::istream & Read(std::istream &                 is,
                               std::vector<_valueT, _Alloc> & v)
    {
      return ContainerRead(is, v);
    }

    template <typename _valueT, typename _Alloc>
    static std::ostream & Write(std::ostream &                       os,
                                const std::vector<_valueT, _Alloc> & v)
    {
      return ContainerWrite(os, v);
    }

    template <typename T, typename... Args>
    static std::istream & Read(std::istream & is, std::tuple<T, Args...> & t)
    {
      return ReadTuple(is, t);
    }

    template <typename T, typename... Args>
    static std::ostream & Write(std::ostream &                 os,
                                const std::tuple<T, Args...> & t)
    {
      return WriteTuple(os, t);
    }

    template <typename _keyT, typename _valueT, typename _Hash, typename _Pred,
              typename _Alloc>
    static std::istream &
    Read(std::istream &                                             is,
         std::unordered_map<_keyT, _valueT, _Hash, _Pred, _Alloc> & hm)
    {
      return PairAssocContRead(is, hm);
    }

    template <typename _keyT, typename _valueT, typename _Hash, typename _Pred,
              typename _Alloc>
    static std::ostream &
    Write(std::ostream &                                                   os,
          const std::unordered_map<_keyT, _valueT, _Hash, _Pred, _Alloc> & hm)
    {
      return ContainerWrite(os, hm);
    }

  private:
    static bool Good(const std::ios & s)
    {
      return ! (s.rdstate() & (std::ios_base::failbit | std::ios_base::badbit));
    }

    //  The counted forms see each element as succeeded (1, the stream
    //  still good) or failed (-1) and return the stream, whose state
    //  tells the outcome.  A tuple stops once the stream fails.
    struct CountedTraits
    {
      typedef std::istream & InHandle;
      typedef std::ostream & OutHandle;
      typedef std::istream & InResult;
      typedef std::ostream & OutResult;

      static constexpr int64_t k_maxTotal = INT64_MAX;
      static constexpr bool    k_tupleAttemptsAll = false;

      static bool Usable(const std::ios & s) { return Good(s); }
      template <typename V>
      static int64_t Read(std::istream & is, V & v)
      {
        return Good(StreamIO::Read(is, v)) ? 1 : -1;
      }
      template <typename V>
      static int64_t Write(std::ostream & os, const V & v)
      {
        return Good(StreamIO::Write(os, v)) ? 1 : -1;
      }
      static std::istream & Finish(std::istream & is, int64_t) { return is; }
      static std::ostream & Finish(std::ostream & os, int64_t) { return os; }
      static std::ostream & Refuse(std::ostream & os)
      {
        os.setstate(std::ios_base::failbit);
        return os;
      }
    };
    typedef Detail::CountedIO<CountedTraits> Counted;

  public:
    //! The medium as the counted forms see it, for the prefix-map codec.
    typedef CountedTraits Medium;

  private:
    template <typename T>
    static std::istream & ReadTuple(std::istream & is, T & t)
    {
      return Counted::ReadTuple(is, t);
    }

    template <typename T>
    static std::ostream & WriteTuple(std::ostream & os, const T & t)
    {
      return Counted::WriteTuple(os, t);
    }

    template <typename _inputIteratorT>
    static std::ostream & Write(std::ostream & os, _inputIteratorT f,
                                _inputIteratorT l)
    {
      return Counted::Write(os, f, l);
    }

    template <typename _containerT>
    static std::istream & ContainerRead(std::istream & is, _containerT & c)
    {
      return Counted::ContainerRead(is, c);
    }

    template <typename _containerT>
    static std::ostream & ContainerWrite(std::ostream &      os,
                                         const _containerT & c)
    {
      return Counted::ContainerWrite(os, c);
    }

    template <typename _containerT>
    static std::istream & PairAssocContRead(std::istream & is, _containerT & m)
    {
      return Counted::PairAssocContRead(is, m);
    }
  };

}  // namespace Vek

#endif  // VEK_STREAMIO_H
