//===========================================================================
// VekFileReadable.h
//===========================================================================
#ifndef VEK_FILEREADABLE_H
#define VEK_FILEREADABLE_H

#include <cstdio>

namespace Vek {

  //! Interface of a value that can be read from a stdio file.
  class FileReadable
  {
  public:
    virtual ~FileReadable() = default;
    virtual size_t Read(FILE * f) = 0;
  };

}  // namespace Vek

#endif  // VEK_FILEREADABLE_H
