//===========================================================================
// VekAuthIO.cc
//===========================================================================
#include "VekAuthIO.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "VekWriteAll.h"

namespace Vek {
  namespace Auth {
    namespace Detail {

      namespace {

        // EAGAIN on a non-blocking descriptor means "wait"; on a blocking one it is
        // a send or receive time-out set by the owner, and so a failure.
        bool WaitFor(int fd, short events)
        {
          int flags = ::fcntl(fd, F_GETFL);
          if (flags < 0 || ! (flags & O_NONBLOCK)) {
            return false;
          }
          pollfd pfd{fd, events, 0};
          return ::poll(&pfd, 1, -1) >= 0 || errno == EINTR;
        }

      }  // namespace

      ssize_t ReadExact(int fd, void * buf, size_t n)
      {
        if (fd < 0) {
          return -1;
        }
        char * p = static_cast<char *>(buf);
        size_t got = 0;
        while (got < n) {
          ssize_t rc = ::read(fd, p + got, n - got);
          if (rc > 0) {
            got += static_cast<size_t>(rc);
          }
          else if (rc == 0) {
            return got == 0 ? 0 : -1;
          }
          else if (errno == EINTR) {
            continue;
          }
          else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (! WaitFor(fd, POLLIN)) {
              return -1;
            }
          }
          else {
            return -1;
          }
        }
        return static_cast<ssize_t>(n);
      }

      ssize_t WriteAll(int fd, const void * buf, size_t n)
      {
        return Vek::Internal::WriteAll(fd, buf, n) ? static_cast<ssize_t>(n)
                                                   : -1;
      }

    }  // namespace Detail
  }    // namespace Auth
}  // namespace Vek
