//===========================================================================
// VekStreamIOCapable.h
//===========================================================================
#ifndef _VekStreamIOCapable_h_
#define _VekStreamIOCapable_h_

#include "VekStreamReadable.h"
#include "VekStreamWritable.h"

namespace Vek {

  class StreamIOCapable
    : public StreamReadable, public StreamWritable
  {
  };

}  // namespace Vek

#endif  // _VekStreamIOCapable_h_
