//===========================================================================
// VekDescriptorIO.h
//===========================================================================
#ifndef VEK_DESCRIPTORIO_H
#define VEK_DESCRIPTORIO_H

#include <climits>
#include <cstdint>
#include <map>
#include <string>
#include <sys/types.h>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "VekCountedIO.h"
#include "VekDescriptorReadable.h"
#include "VekDescriptorWritable.h"

namespace Vek {

  //! Binary serialization on file descriptors.  Same bytes as the other
  //! media.
  //!
  //! Results: the number of bytes moved on success, -1 on failure (also
  //! for a negative descriptor).  Every transfer is complete or fails:
  //! short reads and writes are continued, interrupted calls retried, and
  //! end of file before the last byte is a failure.  A value is stored
  //! only when all of its bytes arrived.
  class DescriptorIO
  {
  public:
    DescriptorIO() = delete;

    static ssize_t Read(int fd, char & c);
    static ssize_t Write(int fd, char c);
    static ssize_t Read(int fd, uint8_t & c);
    static ssize_t Write(int fd, uint8_t c);
    static ssize_t Read(int fd, bool & b);
    static ssize_t Write(int fd, bool b);
    static ssize_t Read(int fd, int16_t & val);
    static ssize_t Write(int fd, int16_t val);
    static ssize_t Read(int fd, uint16_t & val);
    static ssize_t Write(int fd, uint16_t val);
    static ssize_t Read(int fd, int32_t & val);
    static ssize_t Write(int fd, int32_t val);
    static ssize_t Read(int fd, uint32_t & val);
    static ssize_t Write(int fd, uint32_t val);
    static ssize_t Read(int fd, int64_t & val);
    static ssize_t Write(int fd, const int64_t & val);
    static ssize_t Read(int fd, uint64_t & val);
    static ssize_t Write(int fd, const uint64_t & val);
    static ssize_t Read(int fd, float & val);
    static ssize_t Write(int fd, float val);
    static ssize_t Read(int fd, double & val);
    static ssize_t Write(int fd, const double & val);
    //! 4 + length, or -1.  The target is emptied first and stays empty
    //! on failure.  Strings of 4 GiB or more cannot be written.
    static ssize_t Read(int fd, std::string & s);
    static ssize_t Write(int fd, const std::string & s);

    //! Objects serialize themselves; their result is returned unchanged.
    static ssize_t Read(int fd, DescriptorReadable & obj);
    static ssize_t Write(int fd, const DescriptorWritable & obj);

    //! A monostate occupies no bytes: 1 on a usable descriptor, else -1.
    static ssize_t Read(int fd, std::monostate & m);
    static ssize_t Write(int fd, const std::monostate & m);

    //! Moves exactly @c len bytes.  @c len on success (0 for a zero
    //! length), -1 for a negative descriptor, a null buffer, an error or
    //! end of file before the last byte (the bytes that did arrive are
    //! in @c buf).
    static ssize_t Read(int fd, void * buf, size_t len);
    static ssize_t Write(int fd, const void * buf, size_t len);

    //! No 1-byte signed form, and no pointer form (a pointer would
    //! otherwise be written as a bool).
    static ssize_t Write(int fd, signed char c) = delete;
    template <typename pointeeT>
    static ssize_t Write(int fd, const pointeeT * p) = delete;

    //! first, then second (only if first was written).  The sum of both,
    //! or -1.
    template <typename _firstT, typename _secondT>
    static ssize_t Write(int fd, const std::pair<_firstT, _secondT> & p)
    {
      return Counted::WritePair(fd, p);
    }

    template <typename _keyT, typename _valueT, typename _Compare,
              typename _Alloc>
    static ssize_t Read(int fd, std::map<_keyT, _valueT, _Compare, _Alloc> & m)
    {
      return PairAssocContRead(fd, m);
    }

    template <typename _keyT, typename _valueT, typename _Compare,
              typename _Alloc>
    static ssize_t Write(int                                                fd,
                         const std::map<_keyT, _valueT, _Compare, _Alloc> & m)
    {
      return ContainerWrite(fd, m);
    }

    template <typename _valueT, typename _Alloc>
    static ssize_t Read(int fd, std::vector<_valueT, _Alloc> & v)
    {
      return ContainerRead(fd, v);
    }

    template <typename _valueT, typename _Alloc>
    static ssize_t Write(int fd, const std::vector<_valueT, _Alloc> & v)
    {
      return ContainerWrite(fd, v);
    }

    //! Every element is attempted; the sum of their results, or -1 when
    //! any of them failed.
    template <typename T, typename... Args>
    static ssize_t Read(int fd, std::tuple<T, Args...> & t)
    {
      return ReadTuple(fd, t);
    }

    template <typename T, typename... Args>
    static ssize_t Write(int fd, const std::tuple<T, Args...> & t)
    {
      return WriteTuple(fd, t);
    }

    template <typename _keyT, typename _valueT, typename _Hash, typename _Pred,
              typename _Alloc>
    static ssize_t
    Read(int fd, std::unordered_map<_keyT, _valueT, _Hash, _Pred, _Alloc> & hm)
    {
      return PairAssocContRead(fd, hm);
    }

    template <typename _keyT, typename _valueT, typename _Hash, typename _Pred,
              typename _Alloc>
    static ssize_t
    Write(int                                                              fd,
          const std::unordered_map<_keyT, _valueT, _Hash, _Pred, _Alloc> & hm)
    {
      return ContainerWrite(fd, hm);
    }

  private:
    //  The counted forms give byte totals; a tuple tries every element.
    struct CountedTraits : Detail::ByteCountedIO<int, ssize_t, SSIZE_MAX>
    {
      static constexpr bool k_tupleAttemptsAll = true;
      static bool           Usable(int fd) { return fd >= 0; }
      template <typename V>
      static int64_t Read(int fd, V & v)
      {
        return DescriptorIO::Read(fd, v);
      }
      template <typename V>
      static int64_t Write(int fd, const V & v)
      {
        return DescriptorIO::Write(fd, v);
      }
    };
    typedef Detail::CountedIO<CountedTraits> Counted;

  public:
    //! The medium as the counted forms see it, for the prefix-map codec.
    typedef CountedTraits Medium;

  private:
    template <typename T>
    static ssize_t ReadTuple(int fd, T & t)
    {
      return Counted::ReadTuple(fd, t);
    }

    template <typename T>
    static ssize_t WriteTuple(int fd, const T & t)
    {
      return Counted::WriteTuple(fd, t);
    }

    //  The sum of the element results, or -1 at the first that fails.
    template <typename _inputIteratorT>
    static ssize_t Write(int fd, _inputIteratorT first, _inputIteratorT last)
    {
      return Counted::Write(fd, first, last);
    }

    template <typename _containerT>
    static ssize_t ContainerRead(int fd, _containerT & c)
    {
      return Counted::ContainerRead(fd, c);
    }

    template <typename _containerT>
    static ssize_t ContainerWrite(int fd, const _containerT & c)
    {
      return Counted::ContainerWrite(fd, c);
    }

    template <typename _containerT>
    static ssize_t PairAssocContRead(int fd, _containerT & m)
    {
      return Counted::PairAssocContRead(fd, m);
    }
  };

}  // namespace Vek

#endif  // VEK_DESCRIPTORIO_H
