//===========================================================================
// VekAuthPeerAuthenticator.h
//===========================================================================
#ifndef VEK_AUTH_PEER_AUTHENTICATOR_H
#define VEK_AUTH_PEER_AUTHENTICATOR_H

#include <map>
#include <string>

#include <cryptopp/xed25519.h>

#include "VekAuthKeyFiles.h"

namespace Vek {
  namespace Auth {

    // Mutual authentication of two peers over a connected stream, each holding
    // an Ed25519 identity key and a list of the peers it accepts. The handshake
    // is symmetric, so the same class serves a client and a server:
    //   1. both send HELLO = "VEKAUTH1" | ephemeral X25519 public key (32)
    //      | static Ed25519 public key (32) | id length (1) | id;
    //   2. each checks that the peer's static key is listed with exactly the id
    //      sent, and that neither key of the peer equals its own (reflection);
    //   3. T = SHA-256("VEKAUTH1" | lower HELLO | higher HELLO) (bytewise order);
    //   4. both send SIG = Ed25519(own key, "VEKAUTH1 sig" | T | own ephemeral key)
    //      and verify the peer's with the listed key;
    //   5. session key = HKDF-SHA256(X25519 shared secret, salt T,
    //      info "VEKAUTH1 session key"), 32 bytes.
    class PeerAuthenticator
    {
    public:
      // Loads the own identity from privKeyPath and the accepted peers from
      // knownPath. A file that cannot be read or parsed leaves the object
      // unusable: Authenticate then returns false.
      PeerAuthenticator(const std::string & privKeyPath,
                        const std::string & knownPath);
      PeerAuthenticator(const PeerAuthenticator &) = delete;
      PeerAuthenticator & operator=(const PeerAuthenticator &) = delete;
      ~PeerAuthenticator() = default;

      // True when both key files were loaded.
      bool Usable() const { return _usable; }

      // Runs the handshake on fd. On success theirId is the identity listed
      // for the peer's key, agreedKey the 32-byte session key, and the result
      // true; on failure both are left unchanged.
      bool Authenticate(int fd, std::string & theirId, std::string & agreedKey);

    private:
      bool                               _usable = false;
      CryptoPP::ed25519::Signer          _own;
      std::string                        _ownPublic;
      std::string                        _ownId;
      std::map<std::string, std::string> _known;
    };

  }  // namespace Auth
}  // namespace Vek

#endif
