//===========================================================================
// VekIO.h
//===========================================================================
#ifndef VEK_IO_H
#define VEK_IO_H

#include <cstdint>
#include <cstdio>
#include <istream>
#include <ostream>
#include <sys/types.h>

#include "VekDescriptorIO.h"
#include "VekFileIO.h"
#include "VekIOUtils.h"
#include "VekStreamIO.h"

namespace Vek {

  //! One entry point for the three uncompressed media: each operation
  //! forwards to StreamIO, DescriptorIO or FileIO (StreamedLength to
  //! IOUtils) and returns that result unchanged.
  class IO
  {
  public:
    // Every member is static and forwards; the deleted constructor keeps the class from being
    // instantiated.
    IO() = delete;

    // The handle type picks the medium: a stream here, an int descriptor or a FILE pointer further
    // down.
    template <typename T>
    static std::istream & Read(std::istream & is, T & val)
    {
      return StreamIO::Read(is, val);
    }

    // Returns the stream itself, so writes can be chained and the caller checks its state
    // afterwards.
    template <typename T>
    static std::ostream & Write(std::ostream & os, const T & val)
    {
      return StreamIO::Write(os, val);
    }

    // The result type follows the medium: ssize_t for descriptors, size_t for stdio and stream
    // references for streams.
    template <typename T>
    static ssize_t Read(int fd, T & val)
    {
      return DescriptorIO::Read(fd, val);
    }

    template <typename T>
    static ssize_t Write(int fd, const T & val)
    {
      return DescriptorIO::Write(fd, val);
    }

    template <typename T>
    static size_t Read(FILE * f, T & val)
    {
      return FileIO::Read(f, val);
    }

    template <typename T>
    static size_t Write(FILE * f, const T & val)
    {
      return FileIO::Write(f, val);
    }

    // Counts the bytes a Write would emit without touching any handle.
    template <typename T>
    static uint32_t StreamedLength(const T & val)
    {
      return IOUtils::StreamedLength(val);
    }
  };

}  // namespace Vek

#endif  // VEK_IO_H
