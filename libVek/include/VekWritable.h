//===========================================================================
// VekWritable.h
//===========================================================================
#ifndef VEK_WRITABLE_H
#define VEK_WRITABLE_H

#include "VekDescriptorWritable.h"
#include "VekFileWritable.h"
#include "VekStreamWritable.h"

namespace Vek {

  // Joins the descriptor, file and stream write bases in one type; on the stream side, a derived
  // type must implement Write(std::ostream &) and StreamedLength.
  class Writable : public DescriptorWritable,
                   public FileWritable,
                   public StreamWritable
  {};

}  // namespace Vek

#endif  // VEK_WRITABLE_H
