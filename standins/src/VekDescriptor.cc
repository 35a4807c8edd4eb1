//===========================================================================
// VekDescriptor.cc
//===========================================================================
#include "VekDescriptor.h"

#include <unistd.h>

namespace Vek {

  // Every negative value is stored as -1, the one empty state that the other members test for.
  Descriptor::Descriptor(int fd) : _fd(fd < 0 ? -1 : fd) {}

  Descriptor::Descriptor(Descriptor && other) noexcept : _fd(other._fd)
  {
    other._fd = -1;
  }

  // The self-move check keeps the descriptor from closing itself.
  Descriptor & Descriptor::operator=(Descriptor && other) noexcept
  {
    if (this != &other) {
      Close();
      _fd = other._fd;
      other._fd = -1;
    }
    return *this;
  }

  Descriptor::~Descriptor()
  {
    Close();
  }

  // Returns false when the object is already empty, and true only when close succeeds. In every
  // case _fd is -1 afterwards.
  bool Descriptor::Close()
  {
    if (_fd < 0) {
      return false;
    }
    // Linux releases the descriptor even when close(2) fails, so never retry.
    int rc = ::close(_fd);
    _fd = -1;
    return rc == 0;
  }

}  // namespace Vek
