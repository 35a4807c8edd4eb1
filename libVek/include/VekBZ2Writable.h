//===========================================================================
// VekBZ2Writable.h
//===========================================================================
#ifndef VEK_BZ2WRITABLE_H
#define VEK_BZ2WRITABLE_H

#include <bzlib.h>

namespace Vek {

  //! Interface of a value that can be written to a bzip2 file.
  class BZ2Writable
  {
  public:
    virtual ~BZ2Writable() = default;
    virtual int BZWrite(BZFILE * bzf) const = 0;
  };

}  // namespace Vek

#endif  // VEK_BZ2WRITABLE_H
