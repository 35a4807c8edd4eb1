//===========================================================================
// VekDescriptorIOCapable.h
//===========================================================================
#ifndef VEK_DESCRIPTORIOCAPABLE_H
#define VEK_DESCRIPTORIOCAPABLE_H

#include "VekDescriptorReadable.h"
#include "VekDescriptorWritable.h"

namespace Vek {

  // Joins the descriptor read and write interfaces in one base; a derived class stays abstract
  // until it overrides Read(int), Write(int) and StreamedLength.
  class DescriptorIOCapable : public DescriptorReadable,
                              public DescriptorWritable
  {};

}  // namespace Vek

#endif  // VEK_DESCRIPTORIOCAPABLE_H
