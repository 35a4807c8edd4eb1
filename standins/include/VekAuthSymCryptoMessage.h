//===========================================================================
// VekAuthSymCryptoMessage.h
//===========================================================================
#ifndef VEK_AUTH_SYMCRYPTO_MESSAGE_H
#define VEK_AUTH_SYMCRYPTO_MESSAGE_H

#include <cstdint>
#include <string>
#include <sys/types.h>

#include <cryptopp/secblock.h>

namespace Vek {
  namespace Auth {
    namespace SymCrypto {

      // One sealed message on a descriptor:
      //   [u32 big-endian L][24-byte random nonce][ciphertext][16-byte tag]
      // with L = 24 + plaintext length + 16, sealed with XChaCha20-Poly1305
      // under a 32-byte key; "VEKMSG1" and the 4 length bytes are authenticated
      // as associated data.
      //
      // A frame carries no sequence number, so a frame replayed or reflected
      // within the same session is not detected by this class.
      class Message
      {
      public:
        static constexpr size_t KeyLength = 32;
        static constexpr size_t NonceLength = 24;
        static constexpr size_t TagLength = 16;
        // Bounds on L; a longer frame is refused before anything is allocated.
        static constexpr uint32_t MinFrameLength = NonceLength + TagLength;
        static constexpr uint32_t MaxFrameLength = 64u * 1024u * 1024u;

        // secret: the session key (any other length than 32 bytes makes Read
        // and Write fail); plaintext: what Write seals.
        Message(const std::string & secret, const std::string & plaintext);
        Message(const Message &) = delete;
        Message & operator=(const Message &) = delete;
        // Wipes the key copy and the plaintext.
        ~Message();

        // Seals the plaintext under a fresh nonce and writes the frame.
        // Returns StreamedLength() on success, -1 on failure.
        ssize_t Write(int fd) const;
        // Bytes Write puts on the descriptor.
        uint32_t StreamedLength() const;
        // Reads and opens one frame. Returns its size (> 0), 0 on end of file
        // before the first byte, -1 on any failure (I/O, bounds, key, tag).
        ssize_t Read(int fd);
        // The plaintext (after a successful Read, the opened one).
        std::string Value() const;

      private:
        CryptoPP::SecByteBlock _key;
        std::string            _plaintext;
      };

    }  // namespace SymCrypto
  }    // namespace Auth
}  // namespace Vek

#endif
