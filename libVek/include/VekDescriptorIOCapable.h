//===========================================================================
// VekDescriptorIOCapable.h
//===========================================================================
#ifndef _VekDescriptorIOCapable_h_
#define _VekDescriptorIOCapable_h_

#include "VekDescriptorReadable.h"
#include "VekDescriptorWritable.h"

namespace Vek {

  class DescriptorIOCapable
    : public DescriptorReadable, public DescriptorWritable
  {
  };

}  // namespace Vek

#endif  // _VekDescriptorIOCapable_h_
