//===========================================================================
// VekBZ2Writable.h
//===========================================================================
#ifndef _VekBZ2Writable_h_
#define _VekBZ2Writable_h_

#include <bzlib.h>

namespace Vek {

  //! Interface of a value that can be written to a bzip2 file.
  class BZ2Writable
  {
  public:
    virtual ~BZ2Writable() = default;
    virtual int BZWrite(BZFILE *bzf) const = 0;
  };

}  // namespace Vek

#endif  // _VekBZ2Writable_h_
