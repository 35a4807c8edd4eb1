//===========================================================================
// VekSocket.h
//===========================================================================
#ifndef VEK_SOCKET_H
#define VEK_SOCKET_H

#include <netinet/in.h>

#include "VekDescriptor.h"

namespace Vek {

  // A socket descriptor with the few calls a TCP client and a small
  // listening server need. Blocking mode throughout.
  class Socket : public Descriptor
  {
  public:
    Socket() = default;
    // Takes ownership of an already created socket descriptor.
    explicit Socket(int fd) : Descriptor(fd) {}
    Socket(Socket &&) noexcept = default;
    Socket & operator=(Socket &&) noexcept = default;

    // socket(2) with close-on-exec; false if already open or on failure.
    bool Open(int domain, int type, int protocol);
    // connect(2); an interrupted connect is completed with poll(2).
    bool Connect(const sockaddr_in & addr);
    // SO_REUSEADDR on or off.
    bool ReuseAddress(bool on);
    bool Bind(const sockaddr_in & addr);
    bool Listen(int backlog);
    // Accepts one connection into client (which must not be open).
    bool Accept(Socket & client);
  };

}  // namespace Vek

#endif
