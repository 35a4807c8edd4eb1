//===========================================================================
// VekGZWritable.h
//===========================================================================
#ifndef _VekGZWritable_h_
#define _VekGZWritable_h_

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

#endif  // _VekGZWritable_h_
