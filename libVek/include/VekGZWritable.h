//===========================================================================
// VekGZWritable.h
//===========================================================================
#ifndef VEK_GZWRITABLE_H
#define VEK_GZWRITABLE_H

#include <zlib.h>

namespace Vek {

  //! Interface of a value that can be written to a gzip file.
  class GZWritable
  {
  public:
    virtual ~GZWritable() = default;
    virtual int Write(gzFile gzf) const = 0;
  };

}  // namespace Vek

#endif  // VEK_GZWRITABLE_H
