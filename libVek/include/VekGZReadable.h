//===========================================================================
// VekGZReadable.h
//===========================================================================
#ifndef VEK_GZREADABLE_H
#define VEK_GZREADABLE_H

#include <zlib.h>

namespace Vek {

  //! Interface of a value that can be read from a gzip file.
  class GZReadable
  {
  public:
    virtual ~GZReadable() = default;
    virtual int Read(gzFile gzf) = 0;
  };

}  // namespace Vek

#endif  // VEK_GZREADABLE_H
