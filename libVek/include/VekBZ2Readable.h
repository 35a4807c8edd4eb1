//===========================================================================
// VekBZ2Readable.h
//===========================================================================
#ifndef _VekBZ2Readable_h_
#define _VekBZ2Readable_h_

#include <bzlib.h>

namespace Vek {

  //! Interface of a value that can be read from a bzip2 file.
  class BZ2Readable
  {
  public:
    virtual ~BZ2Readable() = default;
    virtual int BZRead(BZFILE *bzf) = 0;
  };

}  // namespace Vek

#endif  // _VekBZ2Readable_h_
