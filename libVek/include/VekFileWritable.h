//===========================================================================
// VekFileWritable.h
//===========================================================================
#ifndef VEK_FILEWRITABLE_H
#define VEK_FILEWRITABLE_H

#include <cstdint>
#include <cstdio>

namespace Vek {

  //! Interface of a value that can be written to a stdio file.
  class FileWritable
  {
  public:
    virtual ~FileWritable() = default;
    virtual size_t   Write(FILE * f) const = 0;
    virtual uint32_t StreamedLength() const = 0;
  };

}  // namespace Vek

#endif  // VEK_FILEWRITABLE_H
