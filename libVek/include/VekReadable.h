//===========================================================================
// VekReadable.h
//===========================================================================
#ifndef VEK_READABLE_H
#define VEK_READABLE_H

#include "VekDescriptorReadable.h"
#include "VekFileReadable.h"
#include "VekStreamReadable.h"

namespace Vek {

  // Joins the descriptor, file and stream read bases in one type; on the stream side, a derived
  // type must implement Read(std::istream &) before it can be instantiated.
  class Readable : public DescriptorReadable,
                   public FileReadable,
                   public StreamReadable
  {};

}  // namespace Vek

#endif  // VEK_READABLE_H
