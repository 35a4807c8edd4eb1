//===========================================================================
// VekSocket.cc
//===========================================================================
#include "VekSocket.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace Vek {

  // Refuses when a descriptor is already held, so an open one is not leaked. SOCK_CLOEXEC keeps
  // the descriptor from leaking into exec'd programs.
  bool Socket::Open(int domain, int type, int protocol)
  {
    if (_fd >= 0) {
      return false;
    }
    int fd = ::socket(domain, type | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
      return false;
    }
    _fd = fd;
    return true;
  }

  bool Socket::Connect(const sockaddr_in & addr)
  {
    if (_fd < 0) {
      return false;
    }
    if (::connect(_fd, reinterpret_cast<const sockaddr *>(&addr),
                  sizeof(addr)) == 0) {
      return true;
    }
    // Any errno other than EINTR is a failure. This includes EINPROGRESS, so a non-blocking socket
    // never reports a connection from here.
    if (errno != EINTR) {
      return false;
    }
    // The connection attempt goes on in the kernel; wait for its outcome.
    pollfd pfd{_fd, POLLOUT, 0};
    int    rc;
    do {
      // The -1 timeout waits without limit, and signals restart the wait.
      rc = ::poll(&pfd, 1, -1);
    } while (rc < 0 && errno == EINTR);
    if (rc != 1) {
      return false;
    }
    int       err = 0;
    socklen_t len = sizeof(err);
    // SO_ERROR gives the outcome of the interrupted connect: zero means it succeeded.
    if (::getsockopt(_fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
      return false;
    }
    return err == 0;
  }

  bool Socket::ReuseAddress(bool on)
  {
    if (_fd < 0) {
      return false;
    }
    int v = on ? 1 : 0;
    return ::setsockopt(_fd, SOL_SOCKET, SO_REUSEADDR, &v, sizeof(v)) == 0;
  }

  bool Socket::Bind(const sockaddr_in & addr)
  {
    if (_fd < 0) {
      return false;
    }
    return ::bind(_fd, reinterpret_cast<const sockaddr *>(&addr),
                  sizeof(addr)) == 0;
  }

  bool Socket::Listen(int backlog)
  {
    if (_fd < 0) {
      return false;
    }
    return ::listen(_fd, backlog) == 0;
  }

  // The client must be empty so its descriptor is not overwritten. The peer address is discarded,
  // and accept4 sets close-on-exec on the new descriptor.
  bool Socket::Accept(Socket & client)
  {
    if (_fd < 0 || client._fd >= 0) {
      return false;
    }
    int fd;
    do {
      fd = ::accept4(_fd, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      return false;
    }
    client._fd = fd;
    return true;
  }

}  // namespace Vek
