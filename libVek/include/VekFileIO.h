//===========================================================================
// VekFileIO.h
//===========================================================================
#ifndef VEK_FILEIO_H
#define VEK_FILEIO_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "VekCountedIO.h"
#include "VekFileReadable.h"
#include "VekFileWritable.h"

namespace Vek {

  //! Binary serialization on stdio files.  Same bytes as the other media.
  //!
  //! Results: 0 for failure (also for a null FILE*).  Primitives give
  //! their byte count on success, except the 1-byte forms (char,
  //! uint8_t, bool), which give the item count 1.  Containers, pairs and
  //! tuples give 1 on success.  A value is stored only when all of its
  //! bytes arrived.
  class FileIO
  {
  public:
    FileIO() = delete;

    static size_t Read(FILE * f, char & c);
    static size_t Write(FILE * f, char c);
    static size_t Read(FILE * f, uint8_t & c);
    static size_t Write(FILE * f, uint8_t c);
    static size_t Read(FILE * f, bool & b);
    static size_t Write(FILE * f, bool b);
    static size_t Read(FILE * f, int16_t & val);
    static size_t Write(FILE * f, int16_t val);
    static size_t Read(FILE * f, uint16_t & val);
    static size_t Write(FILE * f, uint16_t val);
    static size_t Read(FILE * f, int32_t & val);
    static size_t Write(FILE * f, int32_t val);
    static size_t Read(FILE * f, uint32_t & val);
    static size_t Write(FILE * f, uint32_t val);
    static size_t Read(FILE * f, int64_t & val);
    static size_t Write(FILE * f, const int64_t & val);
    static size_t Read(FILE * f, uint64_t & val);
    static size_t Write(FILE * f, const uint64_t & val);
    static size_t Read(FILE * f, float & val);
    static size_t Write(FILE * f, float val);
    static size_t Read(FILE * f, double & val);
    static size_t Write(FILE * f, const double & val);
    //! 4 + length, or 0.  The target is emptied first and stays empty on
    //! failure.  Strings of 4 GiB or more cannot be written.
    static size_t Read(FILE * f, std::string & s);
    static size_t Write(FILE * f, const std::string & s);

    //! Objects serialize themselves; their result is returned unchanged.
    static size_t Read(FILE * f, FileReadable & obj);
    static size_t Write(FILE * f, const FileWritable & obj);

    //! A monostate occupies no bytes: 1 on a usable file, else 0.
    static size_t Read(FILE * f, std::monostate & m);
    static size_t Write(FILE * f, const std::monostate & m);

    //! No 1-byte signed form, and no pointer form (a pointer would
    //! otherwise be written as a bool).
    static size_t Write(FILE * f, signed char c) = delete;
    template <typename pointeeT>
    static size_t Write(FILE * f, const pointeeT * p) = delete;

    //! first, then second (only if first was written).  1 or 0.
    template <typename _firstT, typename _secondT>
    static size_t Write(FILE * f, const std::pair<_firstT, _secondT> & p)
    {
      return Counted::WritePair(f, p);
    }

    template <typename _keyT, typename _valueT, typename _Compare,
              typename _Alloc>
    static size_t Read(FILE * f, std::map<_keyT, _valueT, _Compare, _Alloc> & m)
    {
      return PairAssocContRead(f, m);
    }

    template <typename _keyT, typename _valueT, typename _Compare,
              typename _Alloc>
    static size_t Write(FILE *                                             f,
                        const std::map<_keyT, _valueT, _Compare, _Alloc> & m)
    {
      return ContainerWrite(f, m);
    }

    template <typename _valueT, typename _Alloc>
    static size_t Read(FILE * f, std::vector<_valueT, _Alloc> & v)
    {
      return ContainerRead(f, v);
    }

    template <typename _valueT, typename _Alloc>
    static size_t Write(FILE * f, const std::vector<_valueT, _Alloc> & v)
    {
      return ContainerWrite(f, v);
    }

    template <typename T, typename... Args>
    static size_t Read(FILE * f, std::tuple<T, Args...> & t)
    {
      return ReadTuple(f, t);
    }

    template <typename T, typename... Args>
    static size_t Write(FILE * f, const std::tuple<T, Args...> & t)
    {
      return WriteTuple(f, t);
    }

    template <typename _keyT, typename _valueT, typename _Hash, typename _Pred,
              typename _Alloc>
    static size_t
    Read(FILE *                                                     f,
         std::unordered_map<_keyT, _valueT, _Hash, _Pred, _Alloc> & hm)
    {
      return PairAssocContRead(f, hm);
    }

    template <typename _keyT, typename _valueT, typename _Hash, typename _Pred,
              typename _Alloc>
    static size_t
    Write(FILE *                                                           f,
          const std::unordered_map<_keyT, _valueT, _Hash, _Pred, _Alloc> & hm)
    {
      return ContainerWrite(f, hm);
    }

  private:
    //  The counted forms see each element as succeeded (1, any non-zero
    //  result) or failed (-1), and give 1 on success, else 0.  A tuple
    //  stops at its first failure.
    struct CountedTraits
    {
      typedef FILE * InHandle;
      typedef FILE * OutHandle;
      typedef size_t InResult;
      typedef size_t OutResult;

      static constexpr int64_t k_maxTotal = INT64_MAX;
      static constexpr bool    k_tupleAttemptsAll = false;

      static bool Usable(FILE * f) { return f != nullptr; }
      template <typename V>
      static int64_t Read(FILE * f, V & v)
      {
        return (FileIO::Read(f, v) != 0) ? 1 : -1;
      }
      template <typename V>
      static int64_t Write(FILE * f, const V & v)
      {
        return (FileIO::Write(f, v) != 0) ? 1 : -1;
      }
      static size_t Finish(FILE *, int64_t total)
      {
        return (total < 0) ? 0 : 1;
      }
      static size_t Refuse(FILE *) { return 0; }
    };
    typedef Detail::CountedIO<CountedTraits> Counted;

  public:
    //! The medium as the counted forms see it, for the prefix-map codec.
    typedef CountedTraits Medium;

  private:
    template <typename T>
    static size_t ReadTuple(FILE * f, T & t)
    {
      return Counted::ReadTuple(f, t);
    }

    template <typename T>
    static size_t WriteTuple(FILE * f, const T & t)
    {
      return Counted::WriteTuple(f, t);
    }

    //  1 when every element was written, else 0 (stops at the first).
    template <typename _inputIteratorT>
    static size_t Write(FILE * f, _inputIteratorT first, _inputIteratorT last)
    {
      return Counted::Write(f, first, last);
    }

    template <typename _containerT>
    static size_t ContainerRead(FILE * f, _containerT & c)
    {
      return Counted::ContainerRead(f, c);
    }

    template <typename _containerT>
    static size_t ContainerWrite(FILE * f, const _containerT & c)
    {
      return Counted::ContainerWrite(f, c);
    }

    template <typename _containerT>
    static size_t PairAssocContRead(FILE * f, _containerT & m)
    {
      return Counted::PairAssocContRead(f, m);
    }
  };

}  // namespace Vek

#endif  // VEK_FILEIO_H
