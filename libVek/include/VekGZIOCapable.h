//===========================================================================
// VekGZIOCapable.h
//===========================================================================
#ifndef VEK_GZIOCAPABLE_H
#define VEK_GZIOCAPABLE_H

#include "VekGZReadable.h"
#include "VekGZWritable.h"

namespace Vek {

  // Combines the gzip read and write interfaces into one base, so a class such as IpAddress can
  // take on both at once.
  class GZIOCapable : public GZReadable, public GZWritable
  {};

}  // namespace Vek

#endif  // VEK_GZIOCAPABLE_H
