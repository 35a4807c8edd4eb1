//===========================================================================
// VekDescriptorReadable.h
//===========================================================================
#ifndef _VekDescriptorReadable_h_
#define _VekDescriptorReadable_h_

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

#endif  // _VekDescriptorReadable_h_
