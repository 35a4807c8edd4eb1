//===========================================================================
// VekAuthSymCryptoMessage.cc
//===========================================================================
#include "VekAuthSymCryptoMessage.h"

#include <cstring>
#include <exception>
#include <memory>

#include <cryptopp/chachapoly.h>
#include <cryptopp/misc.h>
#include <cryptopp/osrng.h>

#include "VekAuthIO.h"

namespace Vek {
  namespace Auth {
    namespace SymCrypto {

      namespace {

        // The magic string and the four length bytes form the associated data. A frame sealed
        // under another magic, or one whose length prefix was altered, therefore fails the tag
        // check. k_magicLength leaves out the terminating NUL.
        const char   k_magic[] = "VEKMSG1";
        const size_t k_magicLength = sizeof(k_magic) - 1;
        const size_t k_aadLength = k_magicLength + 4;

        // Stores v most significant byte first: 0x00000120 becomes 00 00 01 20. GetBigEndian32
        // reverses this.
        void PutBigEndian32(uint8_t * p, uint32_t v)
        {
          p[0] = static_cast<uint8_t>(v >> 24);
          p[1] = static_cast<uint8_t>(v >> 16);
          p[2] = static_cast<uint8_t>(v >> 8);
          p[3] = static_cast<uint8_t>(v);
        }

        uint32_t GetBigEndian32(const uint8_t * p)
        {
          return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) |
                 (uint32_t(p[2]) << 8) | uint32_t(p[3]);
        }

        // aad must hold k_aadLength bytes. Write and Read both build it from the same four prefix
        // bytes, so the prefix on the wire is authenticated without being encrypted.
        void MakeAad(uint8_t * aad, const uint8_t * lengthBytes)
        {
          std::memcpy(aad, k_magic, k_magicLength);
          std::memcpy(aad + k_magicLength, lengthBytes, 4);
        }

        // Overwrites the bytes in place but keeps the size, so callers clear the string
        // afterwards. An empty string is skipped because &s[0] gives no buffer to wipe.
        void Wipe(std::string & s)
        {
          if (! s.empty()) {
            CryptoPP::SecureWipeBuffer(
              reinterpret_cast<CryptoPP::byte *>(&s[0]), s.size());
          }
        }

      }  // namespace

      // The key bytes are copied from secret whatever its length; only Write and Read check that
      // length against KeyLength, and each returns -1 when it differs.
      Message::Message(const std::string & secret,
                       const std::string & plaintext)
          : _key(reinterpret_cast<const CryptoPP::byte *>(secret.data()),
                 secret.size()),
            _plaintext(plaintext)
      {}

      // Wipes the plaintext bytes before the string's memory is released.
      Message::~Message()
      {
        Wipe(_plaintext);
      }

      // The total bytes Write sends: the 4-byte length prefix, the nonce, one ciphertext byte per
      // plaintext byte, and the tag. A 5-byte plaintext gives 9 + NonceLength + TagLength.
      uint32_t Message::StreamedLength() const
      {
        return static_cast<uint32_t>(4 + NonceLength + _plaintext.size() +
                                     TagLength);
      }

      // Builds the whole frame (length, nonce, ciphertext, tag) in one buffer and sends it with a
      // single WriteAll. Returns the byte count, or -1 on a bad descriptor, a bad key, an
      // oversized plaintext, an exception or a short write.
      ssize_t Message::Write(int fd) const
      {
        if (fd < 0 || _key.size() != KeyLength) {
          return -1;
        }
        // Read takes frameLength - MinFrameLength as the ciphertext length, so this is the largest
        // plaintext a reader accepts. It also keeps frameLength inside uint32_t.
        if (_plaintext.size() > MaxFrameLength - MinFrameLength) {
          return -1;
        }
        const uint32_t frameLength =
          static_cast<uint32_t>(NonceLength + _plaintext.size() + TagLength);
        try {
          const size_t               frameSize = 4 + size_t(frameLength);
          std::unique_ptr<uint8_t[]> frame(new uint8_t[frameSize]);
          uint8_t *                  lengthBytes = frame.get();
          uint8_t *                  nonce = lengthBytes + 4;
          uint8_t *                  cipher = nonce + NonceLength;
          uint8_t *                  tag = cipher + _plaintext.size();
          PutBigEndian32(lengthBytes, frameLength);
          // Each call draws a fresh random nonce, so sealing the same plaintext twice gives
          // different frames.
          CryptoPP::NonblockingRng rng;
          rng.GenerateBlock(nonce, NonceLength);
          uint8_t aad[k_aadLength];
          MakeAad(aad, lengthBytes);

          CryptoPP::XChaCha20Poly1305::Encryption enc;
          enc.SetKeyWithIV(_key.data(), _key.size(), nonce, NonceLength);
          enc.EncryptAndAuthenticate(
            cipher, tag, TagLength, nonce, static_cast<int>(NonceLength), aad,
            sizeof(aad),
            reinterpret_cast<const CryptoPP::byte *>(_plaintext.data()),
            _plaintext.size());
          // A partial write returns -1, not a short count.
          ssize_t rc = Detail::WriteAll(fd, frame.get(), frameSize);
          return rc == static_cast<ssize_t>(frameSize) ? rc : -1;
        }
        catch (const std::exception &) {
          return -1;
        }
      }

      // Returns 0 when the stream ends before any length byte, -1 on any failure, and the bytes
      // consumed on success. The old plaintext is wiped first, so a failed call leaves Value()
      // empty.
      ssize_t Message::Read(int fd)
      {
        Wipe(_plaintext);
        _plaintext.clear();
        if (fd < 0) {
          return -1;
        }
        uint8_t lengthBytes[4];
        ssize_t rc = Detail::ReadExact(fd, lengthBytes, sizeof(lengthBytes));
        if (rc == 0) {
          return 0;
        }
        if (rc != static_cast<ssize_t>(sizeof(lengthBytes))) {
          return -1;
        }
        const uint32_t frameLength = GetBigEndian32(lengthBytes);
        // The length is checked before the allocation. A corrupt prefix cannot request more than
        // MaxFrameLength bytes, and a frame too short to hold a nonce and a tag is refused.
        if (frameLength < MinFrameLength || frameLength > MaxFrameLength) {
          return -1;
        }
        try {
          std::unique_ptr<uint8_t[]> body(new uint8_t[frameLength]);
          if (Detail::ReadExact(fd, body.get(), frameLength) !=
              static_cast<ssize_t>(frameLength)) {
            return -1;
          }
          // The key is checked only after the body is read, so the frame is still consumed from
          // the stream when the key is wrong.
          if (_key.size() != KeyLength) {
            return -1;
          }
          const uint8_t * nonce = body.get();
          const uint8_t * cipher = nonce + NonceLength;
          // With frameLength = MinFrameLength + 5, the ciphertext is 5 bytes, followed directly by
          // the tag.
          const size_t    cipherLength = frameLength - MinFrameLength;
          const uint8_t * tag = cipher + cipherLength;
          uint8_t         aad[k_aadLength];
          MakeAad(aad, lengthBytes);

          // Opened in place; wiped again below if the tag does not verify.
          _plaintext.resize(cipherLength);
          CryptoPP::XChaCha20Poly1305::Decryption dec;
          dec.SetKeyWithIV(_key.data(), _key.size(), nonce, NonceLength);
          // DecryptAndVerify returns false when the tag does not match the key, the nonce, the
          // associated data and the ciphertext.
          if (! dec.DecryptAndVerify(
                reinterpret_cast<CryptoPP::byte *>(&_plaintext[0]), tag,
                TagLength, nonce, static_cast<int>(NonceLength), aad,
                sizeof(aad), cipher, cipherLength)) {
            Wipe(_plaintext);
            _plaintext.clear();
            return -1;
          }
          // The count includes the 4 prefix bytes, the same total that StreamedLength gives for
          // the decoded plaintext.
          return static_cast<ssize_t>(4 + frameLength);
        }
        catch (const std::exception &) {
          Wipe(_plaintext);
          _plaintext.clear();
          return -1;
        }
      }

      std::string Message::Value() const
      {
        return _plaintext;
      }

    }  // namespace SymCrypto
  }    // namespace Auth
}  // namespace Vek
