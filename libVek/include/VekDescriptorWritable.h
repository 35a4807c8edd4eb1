//===========================================================================
// VekDescriptorWritable.h
//===========================================================================
#ifndef VEK_DESCRIPTORWRITABLE_H
#define VEK_DESCRIPTORWRITABLE_H

#include <cstdint>
#include <sys/types.h>

namespace Vek {

  //! Interface of a value that can be written to a file descriptor.
  class DescriptorWritable
  {
  public:
    virtual ~DescriptorWritable() = default;
    virtual ssize_t  Write(int fd) const = 0;
    virtual uint32_t StreamedLength() const = 0;
  };

}  // namespace Vek

#endif  // VEK_DESCRIPTORWRITABLE_H
