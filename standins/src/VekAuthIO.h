//===========================================================================
// VekAuthIO.h
//===========================================================================
#ifndef VEK_AUTH_IO_H
#define VEK_AUTH_IO_H

// Exact-length descriptor transfers shared by the authentication code.

#include <cstddef>
#include <sys/types.h>

namespace Vek {
  namespace Auth {
    namespace Detail {

      // Reads exactly n bytes. Returns n, 0 on end of file before the first
      // byte, or -1 on an error or end of file inside the block.
      ssize_t ReadExact(int fd, void * buf, size_t n);

      // Writes all n bytes, looping over short transfers; sockets are written
      // with MSG_NOSIGNAL so a closed peer gives -1 rather than SIGPIPE.
      // Returns n or -1.
      ssize_t WriteAll(int fd, const void * buf, size_t n);

    }  // namespace Detail
  }    // namespace Auth
}  // namespace Vek

#endif
