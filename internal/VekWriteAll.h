//===========================================================================
// VekWriteAll.h: writing a whole buffer to a descriptor (internal)
//===========================================================================
#ifndef VEK_WRITEALL_H
#define VEK_WRITEALL_H

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace Vek {

  namespace Internal {

    //! Writes all of @c len bytes at @c buf to @c fd, looping over short
    //! writes and EINTR.  Sockets are written with MSG_NOSIGNAL, so a
    //! closed peer fails the write instead of raising SIGPIPE.  EAGAIN
    //! waits for room on a non-blocking descriptor; on a blocking one it
    //! is a send time-out set by the owner, and fails.  On failure errno
    //! tells why (EIO for a write that made no progress).
    inline bool WriteAll(int fd, const void * buf, size_t len)
    {
      if (fd < 0) {
        errno = EBADF;
        return false;
      }
      const char * p = static_cast<const char *>(buf);
      bool         isSocket = true;
      while (len > 0) {
        ssize_t n =
          isSocket ? ::send(fd, p, len, MSG_NOSIGNAL) : ::write(fd, p, len);
        if (n > 0) {
          p += n;
          len -= static_cast<size_t>(n);
        }
        else if (n == 0) {
          errno = EIO;
          return false;
        }
        else if (errno == EINTR) {
          continue;
        }
        else if (isSocket && errno == ENOTSOCK) {
          isSocket = false;
        }
        else if (errno == EAGAIN || errno == EWOULDBLOCK) {
          int flags = ::fcntl(fd, F_GETFL);
          if (flags < 0 || ! (flags & O_NONBLOCK)) {
            errno = EAGAIN;
            return false;
          }
          pollfd pfd{fd, POLLOUT, 0};
          if (::poll(&pfd, 1, -1) < 0 && errno != EINTR) {
            return false;
          }
        }
        else {
          return false;
        }
      }
      return true;
    }

    //! Writes all of @c len bytes at @c buf to @c fd at offset @c at,
    //! looping over short writes and EINTR; the file offset stays.  On
    //! failure errno tells why (EIO for a write that made no progress).
    inline bool PwriteAll(int fd, const void * buf, size_t len, off_t at)
    {
      const char * p = static_cast<const char *>(buf);
      while (len > 0) {
        ssize_t n = ::pwrite(fd, p, len, at);
        if (n > 0) {
          p += n;
          len -= static_cast<size_t>(n);
          at += n;
        }
        else if (n == 0) {
          errno = EIO;
          return false;
        }
        else if (errno != EINTR) {
          return false;
        }
      }
      return true;
    }

  }  // namespace Internal

}  // namespace Vek

#endif  // VEK_WRITEALL_H
