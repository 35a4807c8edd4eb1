//===========================================================================
// VekGZIOCapable.h
//===========================================================================
#ifndef _VekGZIOCapable_h_
#define _VekGZIOCapable_h_

#include "VekGZReadable.h"
#include "VekGZWritable.h"

namespace Vek {

  class GZIOCapable
    : public GZReadable, public GZWritable
  {
  };

}  // namespace Vek

#endif  // _VekGZIOCapable_h_
