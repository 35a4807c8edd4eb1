//===========================================================================
// VekAuthTestKeys.h
//===========================================================================
#ifndef VEK_AUTH_TEST_KEYS_H
#define VEK_AUTH_TEST_KEYS_H

// Test helpers for the peer authentication: key pairs made at run time
// in a TempDir (no key is ever stored with the sources) and socket pairs.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "VekAuthKeyFiles.h"
#include "VekTempDir.h"

namespace VekTest {

  // A connected AF_UNIX stream pair with a 60 s receive time-out on both
  // ends, so that a fault fails a test instead of hanging it.
  struct SocketPair
  {
    int fd[2] = {-1, -1};
    SocketPair()
    {
      if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fd) == 0) {
        timeval tv{60, 0};
        ::setsockopt(fd[0], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        ::setsockopt(fd[1], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
      }
    }
    SocketPair(const SocketPair &) = delete;
    SocketPair & operator=(const SocketPair &) = delete;
    ~SocketPair()
    {
      Close(0);
      Close(1);
    }
    void Close(int i)
    {
      if (fd[i] >= 0) {
        ::close(fd[i]);
      }
      fd[i] = -1;
    }
  };

  inline void WriteTextFile(const std::string & path, const std::string & text)
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }

  // One identity: its private key file and its known-peers record.
  struct TestIdentity
  {
    std::string id;
    std::string privPath;
    std::string publicLine;  // "<id> <hex>"

    // The public key hex of the record.
    std::string PublicHex() const
    {
      return publicLine.substr(publicLine.find(' ') + 1);
    }
  };

  inline TestIdentity MakeIdentity(const TempDir & dir, const std::string & id)
  {
    TestIdentity ident;
    ident.id = id;
    ident.privPath = dir / id + ".key";
    ident.publicLine = Vek::Auth::GenerateIdentity(id, ident.privPath);
    return ident;
  }

  // Writes a known-peers file listing the given records, one per line.
  inline std::string WriteKnown(const TempDir & dir, const std::string & name,
                                const std::vector<std::string> & records)
  {
    std::string text = "# known peers\n";
    for (const auto & r : records) {
      text += r + "\n";
    }
    std::string path = dir / name;
    WriteTextFile(path, text);
    return path;
  }

}  // namespace VekTest

#endif
