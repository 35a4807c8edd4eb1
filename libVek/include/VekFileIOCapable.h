//===========================================================================
// VekFileIOCapable.h
//===========================================================================
#ifndef VEK_FILEIOCAPABLE_H
#define VEK_FILEIOCAPABLE_H

#include "VekFileReadable.h"
#include "VekFileWritable.h"

namespace Vek {

  // Joins the stdio read and write interfaces in one base; a derived class stays abstract until it
  // overrides Read, Write and StreamedLength.
  class FileIOCapable : public FileReadable, public FileWritable
  {};

}  // namespace Vek

#endif  // VEK_FILEIOCAPABLE_H
