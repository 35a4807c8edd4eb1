//===========================================================================
// VekReadable.h
//===========================================================================
#ifndef _VekReadable_h_
#define _VekReadable_h_

#include "VekDescriptorReadable.h"
#include "VekFileReadable.h"
#include "VekStreamReadable.h"

namespace Vek {

  class Readable
    : public DescriptorReadable, public FileReadable, public StreamReadable
  {
  };

}  // namespace Vek

#endif  // _VekReadable_h_
