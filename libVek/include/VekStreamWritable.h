//===========================================================================
// VekStreamWritable.h
//===========================================================================
#ifndef _VekStreamWritable_h_
#define _VekStreamWritable_h_

#include <cstdint>
#include <ostream>

namespace Vek {

  //! Interface of a value that can be written to a standard stream.
  class StreamWritable
  {
  public:
    virtual ~StreamWritable() = default;
    virtual std::ostream & Write(std::ostream & os) const = 0;
    virtual uint32_t StreamedLength() const = 0;
  };

}  // namespace Vek

#endif  // _VekStreamWritable_h_
