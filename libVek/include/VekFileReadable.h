//===========================================================================
// VekFileReadable.h
//===========================================================================
#ifndef _VekFileReadable_h_
#define _VekFileReadable_h_

#include <cstdio>

namespace Vek {

  //! Interface of a value that can be read from a stdio file.
  class FileReadable
  {
  public:
    virtual ~FileReadable() = default;
    virtual size_t Read(FILE *f) = 0;
  };

}  // namespace Vek

#endif  // _VekFileReadable_h_
