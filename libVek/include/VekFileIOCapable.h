//===========================================================================
// VekFileIOCapable.h
//===========================================================================
#ifndef _VekFileIOCapable_h_
#define _VekFileIOCapable_h_

#include "VekFileReadable.h"
#include "VekFileWritable.h"

namespace Vek {

  class FileIOCapable
    : public FileReadable, public FileWritable
  {
  };

}  // namespace Vek

#endif  // _VekFileIOCapable_h_
