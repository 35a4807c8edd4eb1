//===========================================================================
// VekGZReadable.h
//===========================================================================
#ifndef _VekGZReadable_h_
#define _VekGZReadable_h_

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

#endif  // _VekGZReadable_h_
