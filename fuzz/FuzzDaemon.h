//===========================================================================
// FuzzDaemon.h
//===========================================================================
//  Connected socket pairs whose far end has already sent given bytes and
//  closed its sending side, for the daemon protocol fuzz targets.
#ifndef FUZZDAEMON_H
#define FUZZDAEMON_H

#include <string>

#include <sys/socket.h>
#include <unistd.h>

#include "FuzzSupport.h"

namespace Fuzz {

  //  Inputs up to this size fit in a socket buffer, so that nothing blocks.
  const size_t k_maxWireInput = 64 * 1024;

  class WirePair
  {
  public:
    //  @c near is ours to read; the far end sent @c bytes and then EOF.
    explicit WirePair(const std::string & bytes)
    {
      int sv[2];
      FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0);
      _near = sv[0];
      _far = sv[1];
      WriteAll(_far, bytes.data(), bytes.size());
      FUZZ_CHECK(shutdown(_far, SHUT_WR) == 0);
    }

    ~WirePair()
    {
      close(_near);
      close(_far);
    }

    WirePair(const WirePair &) = delete;
    WirePair & operator=(const WirePair &) = delete;

    int Near() const { return _near; }

    //  What our side sent to the far end so far.
    std::string Sent() const
    {
      std::string rc;
      char        buf[4096];
      for (;;) {
        ssize_t n = recv(_far, buf, sizeof(buf), MSG_DONTWAIT);
        if (n <= 0) {
          break;
        }
        rc.append(buf, (size_t)n);
      }
      return rc;
    }

  private:
    int _near = -1;
    int _far = -1;
  };

}  // namespace Fuzz

#endif  // FUZZDAEMON_H
