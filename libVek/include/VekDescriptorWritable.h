//===========================================================================
// VekDescriptorWritable.h
//===========================================================================
#ifndef _VekDescriptorWritable_h_
#define _VekDescriptorWritable_h_

#include <cstdint>
#include <sys/types.h>

namespace Vek {

  //! Interface of a value that can be written to a file descriptor.
  class DescriptorWritable
  {
  public:
    virtual ~DescriptorWritable() = default;
    virtual ssize_t Write(int fd) const = 0;
    virtual uint32_t StreamedLength() const = 0;
  };

}  // namespace Vek

#endif  // _VekDescriptorWritable_h_
