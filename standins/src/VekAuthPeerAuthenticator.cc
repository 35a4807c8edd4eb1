//===========================================================================
// VekAuthPeerAuthenticator.cc
//===========================================================================
#include "VekAuthPeerAuthenticator.h"

#include <cstring>
#include <exception>

#include <cryptopp/hkdf.h>
#include <cryptopp/misc.h>
#include <cryptopp/osrng.h>
#include <cryptopp/sha.h>

#include "VekAuthIO.h"

namespace Vek {
  namespace Auth {

    namespace {

      const char   k_magic[] = "VEKAUTH1";
      // The lengths leave out the terminating NUL, so the magic is 8 bytes.
      const size_t k_magicLength = sizeof(k_magic) - 1;
      const char   k_sigLabel[] = "VEKAUTH1 sig";
      const size_t k_sigLabelLength = sizeof(k_sigLabel) - 1;
      const char   k_keyInfo[] = "VEKAUTH1 session key";
      const size_t k_keyInfoLength = sizeof(k_keyInfo) - 1;
      const size_t k_keyLength = 32;
      const size_t k_sigLength = 64;
      // 8 + 32 + 32 + 1 = 73: the fixed HELLO part before the id, ending in the id length byte.
      const size_t k_helloFixed = k_magicLength + k_keyLength + k_keyLength + 1;

      const CryptoPP::byte * Bytes(const std::string & s)
      {
        return reinterpret_cast<const CryptoPP::byte *>(s.data());
      }

      std::string Text(const CryptoPP::byte * p, size_t n)
      {
        return std::string(reinterpret_cast<const char *>(p), n);
      }

    }  // namespace

    PeerAuthenticator::PeerAuthenticator(const std::string & privKeyPath,
                                         const std::string & knownPath)
    {
      // Crypto++ calls may throw, and the catch leaves the object unusable.
      try {
        CryptoPP::SecByteBlock seed;
        std::string            id;
        // Every early return leaves _usable false. A failed ReadKnownPeersFile leaves _known as it
        // was, which here is empty.
        if (! ReadPrivateKeyFile(privKeyPath, id, seed)) {
          return;
        }
        if (! ReadKnownPeersFile(knownPath, _known)) {
          return;
        }
        // The signer is rebuilt from the stored seed, and the public key sent in HELLO is derived
        // from it.
        _own = CryptoPP::ed25519::Signer(seed.data());
        const auto & key = static_cast<const CryptoPP::ed25519PrivateKey &>(
          _own.GetPrivateKey());
        _ownPublic = Text(key.GetPublicKeyBytePtr(), k_keyLength);
        _ownId = id;
        _usable = true;
      }
      catch (const std::exception &) {
        _known.clear();
        _usable = false;
      }
    }

    bool PeerAuthenticator::Authenticate(int fd, std::string & theirId,
                                         std::string & agreedKey)
    {
      if (! _usable || fd < 0) {
        return false;
      }
      try {
        // 1. Ephemeral key pair and our HELLO.
        CryptoPP::NonblockingRng rng;
        CryptoPP::x25519         ecdh;
        CryptoPP::SecByteBlock   ephPrivate(ecdh.PrivateKeyLength());
        CryptoPP::SecByteBlock   ephPublicBlock(ecdh.PublicKeyLength());
        ecdh.GenerateKeyPair(rng, ephPrivate, ephPublicBlock);
        const std::string ephPublic =
          Text(ephPublicBlock.data(), ephPublicBlock.size());

        std::string hello(k_magic, k_magicLength);
        hello += ephPublic;
        hello += _ownPublic;
        // The length fits one byte because ValidIdentity limits ids to 255 bytes.
        hello += static_cast<char>(static_cast<unsigned char>(_ownId.size()));
        hello += _ownId;
        // Each side writes its HELLO before reading, so both ends can run the same order without
        // waiting on each other.
        if (Detail::WriteAll(fd, hello.data(), hello.size()) !=
            static_cast<ssize_t>(hello.size())) {
          return false;
        }

        // 2. Their HELLO and its checks.
        std::string peerHello(k_helloFixed, '\0');
        // The fixed part comes first; its last byte gives how many id bytes to read next.
        if (Detail::ReadExact(fd, &peerHello[0], k_helloFixed) !=
            static_cast<ssize_t>(k_helloFixed)) {
          return false;
        }
        if (peerHello.compare(0, k_magicLength, k_magic, k_magicLength) != 0) {
          return false;
        }
        const size_t idLength =
          static_cast<unsigned char>(peerHello[k_helloFixed - 1]);
        // An empty id is refused here, since no listed id can be empty.
        if (idLength == 0) {
          return false;
        }
        std::string peerId(idLength, '\0');
        if (Detail::ReadExact(fd, &peerId[0], idLength) !=
            static_cast<ssize_t>(idLength)) {
          return false;
        }
        // peerHello is now the peer's whole HELLO, exactly as the peer hashes its own.
        peerHello += peerId;
        const std::string peerEph =
          peerHello.substr(k_magicLength, k_keyLength);
        const std::string peerStatic =
          peerHello.substr(k_magicLength + k_keyLength, k_keyLength);
        // An echoed HELLO of ours would carry our own keys, so either match ends the handshake.
        if (peerEph == ephPublic || peerStatic == _ownPublic) {
          return false;
        }
        auto listed = _known.find(peerStatic);
        if (listed == _known.end() || listed->second != peerId) {
          return false;
        }

        // 3. Transcript hash over both HELLOs in bytewise order.
        const std::string & lower = hello < peerHello ? hello : peerHello;
        const std::string & higher = hello < peerHello ? peerHello : hello;
        CryptoPP::byte      transcript[CryptoPP::SHA256::DIGESTSIZE];
        CryptoPP::SHA256    sha;
        sha.Update(reinterpret_cast<const CryptoPP::byte *>(k_magic),
                   k_magicLength);
        sha.Update(Bytes(lower), lower.size());
        sha.Update(Bytes(higher), higher.size());
        sha.Final(transcript);

        // 4. Our signature, then theirs.
        std::string signedPart(k_sigLabel, k_sigLabelLength);
        signedPart += Text(transcript, sizeof(transcript));
        // Each side signs the transcript plus its own ephemeral key, and checks the peer's
        // signature over the peer's ephemeral key.
        const std::string ownSignedText = signedPart + ephPublic;
        const std::string peerSignedText = signedPart + peerEph;
        CryptoPP::byte    signature[k_sigLength];
        // Ed25519 signing is deterministic, so no RNG is needed.
        _own.SignMessage(CryptoPP::NullRNG(), Bytes(ownSignedText),
                         ownSignedText.size(), signature);
        if (Detail::WriteAll(fd, signature, sizeof(signature)) !=
            static_cast<ssize_t>(sizeof(signature))) {
          return false;
        }

        CryptoPP::byte peerSignature[k_sigLength];
        if (Detail::ReadExact(fd, peerSignature, sizeof(peerSignature)) !=
            static_cast<ssize_t>(sizeof(peerSignature))) {
          return false;
        }
        // The verifier uses the peer's static key, which has just been found in _known.
        CryptoPP::ed25519::Verifier verifier(Bytes(peerStatic));
        if (! verifier.VerifyMessage(Bytes(peerSignedText),
                                     peerSignedText.size(), peerSignature,
                                     sizeof(peerSignature))) {
          return false;
        }

        // 5. Shared secret (refusing small-order points) and session key.
        CryptoPP::SecByteBlock shared(ecdh.AgreedValueLength());
        if (! ecdh.Agree(shared, ephPrivate, Bytes(peerEph), true)) {
          return false;
        }
        CryptoPP::SecByteBlock           sessionKey(k_keyLength);
        CryptoPP::HKDF<CryptoPP::SHA256> hkdf;
        // HKDF uses the transcript as salt and the label as info, binding the key to this exact
        // handshake.
        hkdf.DeriveKey(sessionKey.data(), sessionKey.size(), shared.data(),
                       shared.size(), transcript, sizeof(transcript),
                       reinterpret_cast<const CryptoPP::byte *>(k_keyInfo),
                       k_keyInfoLength);
        CryptoPP::SecureWipeBuffer(transcript, sizeof(transcript));

        // ephPrivate, shared and sessionKey wipe themselves on scope exit.
        theirId = listed->second;
        agreedKey.assign(reinterpret_cast<const char *>(sessionKey.data()),
                         sessionKey.size());
        return true;
      }
      catch (const std::exception &) {
        return false;
      }
    }

  }  // namespace Auth
}  // namespace Vek
