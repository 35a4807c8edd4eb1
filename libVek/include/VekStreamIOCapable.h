//===========================================================================
// VekStreamIOCapable.h
//===========================================================================
#ifndef VEK_STREAMIOCAPABLE_H
#define VEK_STREAMIOCAPABLE_H

#include "VekStreamReadable.h"
#include "VekStreamWritable.h"

namespace Vek {

  // Joins the stream read and write interfaces; a derived type implements Read, Write and
  // StreamedLength, and can be deleted through either base.
  class StreamIOCapable : public StreamReadable, public StreamWritable
  {};

}  // namespace Vek

#endif  // VEK_STREAMIOCAPABLE_H
