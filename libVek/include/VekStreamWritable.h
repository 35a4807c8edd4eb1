//===========================================================================
// VekStreamWritable.h
//===========================================================================
#ifndef VEK_STREAMWRITABLE_H
#define VEK_STREAMWRITABLE_H

#include <cstdint>
#include <ostream>

namespace Vek {

  //! Interface of a value that can be written to a standard stream.
  class StreamWritable
  {
  public:
    virtual ~StreamWritable() = default;
    virtual std::ostream & Write(std::ostream & os) const = 0;
    virtual uint32_t       StreamedLength() const = 0;
  };

}  // namespace Vek

#endif  // VEK_STREAMWRITABLE_H
