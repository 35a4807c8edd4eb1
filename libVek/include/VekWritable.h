//===========================================================================
// VekWritable.h
//===========================================================================
#ifndef _VekWritable_h_
#define _VekWritable_h_

#include "VekDescriptorWritable.h"
#include "VekFileWritable.h"
#include "VekStreamWritable.h"

namespace Vek {

  class Writable
    : public DescriptorWritable, public FileWritable, public StreamWritable
  {
  };

}  // namespace Vek

#endif  // _VekWritable_h_
