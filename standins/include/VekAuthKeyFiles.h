//===========================================================================
// VekAuthKeyFiles.h
//===========================================================================
#ifndef VEK_AUTH_KEY_FILES_H
#define VEK_AUTH_KEY_FILES_H

// Key files of the peer authentication. Both are text, one record per
// line, '#' starts a comment, blank lines are ignored:
//   private key file:  <id> <64 hex digits of the Ed25519 seed>   (one record)
//   known peers file:  <id> <64 hex digits of the Ed25519 public key>   (any number)
// An id is 1 to 255 bytes without whitespace or '#'.

#include <map>
#include <string>

#include <cryptopp/secblock.h>

namespace Vek {
  namespace Auth {

    // True when id can stand in a key file record.
    bool ValidIdentity(const std::string & id);

    // Makes a new Ed25519 key pair, writes "<id> <seed hex>" to privPath (which
    // must not exist; created with mode 0600) and returns the known-peers
    // record "<id> <public key hex>" (no line end). Empty on any failure.
    std::string GenerateIdentity(const std::string & id,
                                 const std::string & privPath);

    // Reads a private key file. False when it is unreadable or malformed.
    bool ReadPrivateKeyFile(const std::string & path, std::string & id,
                            CryptoPP::SecByteBlock & seed);

    // Reads a known peers file into a map from the 32 public key bytes to the
    // identity. False when it is unreadable or malformed (a public key listed
    // twice is malformed).
    bool ReadKnownPeersFile(const std::string &                  path,
                            std::map<std::string, std::string> & known);

  }  // namespace Auth
}  // namespace Vek

#endif
