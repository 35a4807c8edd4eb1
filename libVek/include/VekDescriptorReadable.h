//===========================================================================
// VekDescriptorReadable.h
//===========================================================================
#ifndef VEK_DESCRIPTORREADABLE_H
#define VEK_DESCRIPTORREADABLE_H

#include <sys/types.h>

namespace Vek {

  //! Interface of a value that can be read from a file descriptor.
  class DescriptorReadable
  {
  public:
    virtual ~DescriptorReadable() = default;
    virtual ssize_t Read(int fd) = 0;
  };

}  // namespace Vek

#endif  // VEK_DESCRIPTORREADABLE_H
