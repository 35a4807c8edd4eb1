//===========================================================================
// VekStreamReadable.h
//===========================================================================
#ifndef VEK_STREAMREADABLE_H
#define VEK_STREAMREADABLE_H

#include <istream>

namespace Vek {

  //! Interface of a value that can be read from a standard stream.
  class StreamReadable
  {
  public:
    virtual ~StreamReadable() = default;
    virtual std::istream & Read(std::istream & is) = 0;
  };

}  // namespace Vek

#endif  // VEK_STREAMREADABLE_H
