//===========================================================================
// VekBZ2IOCapable.h
//===========================================================================
#ifndef VEK_BZ2IOCAPABLE_H
#define VEK_BZ2IOCAPABLE_H

#include "VekBZ2Readable.h"
#include "VekBZ2Writable.h"

namespace Vek {

  // Joins the bzip2 read and write interfaces in one base; a derived class stays abstract until it
  // overrides both BZRead and BZWrite.
  class BZ2IOCapable : public BZ2Readable, public BZ2Writable
  {};

}  // namespace Vek

#endif  // VEK_BZ2IOCAPABLE_H
