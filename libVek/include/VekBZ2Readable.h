//===========================================================================
// VekBZ2Readable.h
//===========================================================================
#ifndef VEK_BZ2READABLE_H
#define VEK_BZ2READABLE_H

#include <bzlib.h>

namespace Vek {

  //! Interface of a value that can be read from a bzip2 file.
  class BZ2Readable
  {
  public:
    virtual ~BZ2Readable() = default;
    virtual int BZRead(BZFILE * bzf) = 0;
  };

}  // namespace Vek

#endif  // VEK_BZ2READABLE_H
