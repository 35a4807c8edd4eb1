//===========================================================================
// VekBZ2IOCapable.h
//===========================================================================
#ifndef _VekBZ2IOCapable_h_
#define _VekBZ2IOCapable_h_

#include "VekBZ2Readable.h"
#include "VekBZ2Writable.h"

namespace Vek {

  class BZ2IOCapable
    : public BZ2Readable, public BZ2Writable
  {
  };

}  // namespace Vek

#endif  // _VekBZ2IOCapable_h_
