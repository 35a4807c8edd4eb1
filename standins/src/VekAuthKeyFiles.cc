//===========================================================================
// VekAuthKeyFiles.cc
//===========================================================================
#include "VekAuthKeyFiles.h"

#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <cryptopp/misc.h>
#include <cryptopp/osrng.h>
#include <cryptopp/xed25519.h>

#include "VekAuthIO.h"

namespace Vek {
  namespace Auth {

    namespace {

      // Both the Ed25519 seed and the public key are 32 bytes, so every key field must be exactly
      // 64 hex digits.
      const size_t k_keyLength = 32;
      // 16 MiB cap on a key file; ReadWholeFile fails as soon as the text read so far plus the
      // next chunk would pass it.
      const size_t k_maxFileSize = 16 * 1024 * 1024;

      // These are the separators between the two fields of a record. ValidIdentity also uses them,
      // so an accepted id can never contain one and split into two fields.
      bool IsBlank(char c)
      {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' ||
               c == '\f';
      }

      // Overwrites the bytes but keeps the size, so callers that want an empty string still call
      // clear() afterwards.
      void Wipe(std::string & s)
      {
        if (! s.empty()) {
          CryptoPP::SecureWipeBuffer(reinterpret_cast<CryptoPP::byte *>(&s[0]),
                                     s.size());
        }
      }

      // Whole file into text; false when unreadable or larger than the bound.
      bool ReadWholeFile(const std::string & path, std::string & text)
      {
        // Cleared first, so a failed open returns an empty text.
        text.clear();
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
          return false;
        }
        bool ok = true;
        char buf[4096];
        for (;;) {
          ssize_t rc = ::read(fd, buf, sizeof(buf));
          if (rc < 0 && errno == EINTR) {
            continue;
          }
          // The cap is checked before appending. For example, with 16 MiB already held, one more
          // byte fails the whole read instead of being truncated.
          if (rc < 0 || text.size() + static_cast<size_t>(rc) > k_maxFileSize) {
            ok = false;
            break;
          }
          if (rc == 0) {
            break;
          }
          // Grow by hand so that no reallocation leaves key text behind.
          if (text.size() + static_cast<size_t>(rc) > text.capacity()) {
            // Reserves twice the needed size, so appends rarely reallocate (for example 4096 held
            // plus 4096 read reserves 16384). The old buffer is wiped before the swap hands it to
            // bigger, which frees it at the end of the block.
            std::string bigger;
            bigger.reserve(2 * (text.size() + static_cast<size_t>(rc)));
            bigger.assign(text);
            Wipe(text);
            text.swap(bigger);
          }
          text.append(buf, static_cast<size_t>(rc));
        }
        // The stack buffer still holds the last chunk read, so it is wiped too.
        CryptoPP::SecureWipeBuffer(reinterpret_cast<CryptoPP::byte *>(buf),
                                   sizeof(buf));
        ::close(fd);
        // On failure the partial text is wiped and emptied, so the caller gets nothing.
        if (! ok) {
          Wipe(text);
          text.clear();
        }
        return ok;
      }

      // Accepts both upper and lower case digits; -1 marks anything else.
      int HexValue(char c)
      {
        if (c >= '0' && c <= '9') {
          return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
          return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
          return c - 'A' + 10;
        }
        return -1;
      }

      bool DecodeKey(const std::string & hex, CryptoPP::byte * out)
      {
        // Anything other than exactly 64 digits is refused. If a digit is bad, out may already be
        // partly written.
        if (hex.size() != 2 * k_keyLength) {
          return false;
        }
        for (size_t i = 0; i < k_keyLength; ++i) {
          int hi = HexValue(hex[2 * i]);
          int lo = HexValue(hex[2 * i + 1]);
          if (hi < 0 || lo < 0) {
            return false;
          }
          // The high nibble comes first, so "3f" decodes to 0x3f.
          out[i] = static_cast<CryptoPP::byte>((hi << 4) | lo);
        }
        return true;
      }

      // Appends the hex form of key to out; out is expected to have room, so a
      // seed leaves no copy behind in a released buffer.
      void AppendKeyHex(std::string & out, const CryptoPP::byte * key)
      {
        // Writes lower case digits, high nibble first, which is the form DecodeKey reads back.
        static const char digits[] = "0123456789abcdef";
        for (size_t i = 0; i < k_keyLength; ++i) {
          out += digits[key[i] >> 4];
          out += digits[key[i] & 0x0f];
        }
      }

      // A record is two fields, an id and a key text. Calls onRecord(id, keyText)
      // for each non-empty line; false at the first malformed line.
      template <typename F>
      bool ForEachRecord(const std::string & text, F onRecord)
      {
        size_t pos = 0;
        while (pos < text.size()) {
          // A last line without '\n' runs to the end of the text. '\r' counts as blank, so CRLF
          // lines parse the same.
          size_t end = text.find('\n', pos);
          if (end == std::string::npos) {
            end = text.size();
          }
          // Look for a comment within this line only.
          size_t stop = pos;
          // A '#' ends the fields even in the middle of a word, so "a b#c" yields the key "b".
          while (stop < end && text[stop] != '#') {
            ++stop;
          }
          std::vector<std::pair<size_t, size_t>> fields;
          size_t                                 i = pos;
          while (i < stop) {
            while (i < stop && IsBlank(text[i])) {
              ++i;
            }
            if (i >= stop) {
              break;
            }
            size_t start = i;
            while (i < stop && ! IsBlank(text[i])) {
              ++i;
            }
            fields.emplace_back(start, i - start);
          }
          // Lines that are blank or hold only a comment are skipped. Any other count than two
          // fields, such as "a b c", is malformed.
          if (! fields.empty()) {
            if (fields.size() != 2) {
              return false;
            }
            std::string id = text.substr(fields[0].first, fields[0].second);
            std::string key = text.substr(fields[1].first, fields[1].second);
            // The id is checked before the callback sees it. Only the key text is wiped, since ids
            // are not secret.
            bool        ok = ValidIdentity(id) && onRecord(id, key);
            Wipe(key);
            if (! ok) {
              return false;
            }
          }
          // When end is text.size(), pos moves past the end and the loop stops.
          pos = end + 1;
        }
        return true;
      }

    }  // namespace

    bool ValidIdentity(const std::string & id)
    {
      // The limit of 255 lets the length fit the single byte that PeerAuthenticator sends before
      // the id.
      if (id.empty() || id.size() > 255) {
        return false;
      }
      for (char c : id) {
        if (IsBlank(c) || c == '#' || c == '\0') {
          return false;
        }
      }
      return true;
    }

    std::string GenerateIdentity(const std::string & id,
                                 const std::string & privPath)
    {
      // An invalid id fails before any key is made or any file touched.
      if (! ValidIdentity(id)) {
        return std::string();
      }
      try {
        CryptoPP::NonblockingRng  rng;
        // Constructing the signer with an RNG generates a fresh key pair.
        CryptoPP::ed25519::Signer signer(rng);
        const auto & key = static_cast<const CryptoPP::ed25519PrivateKey &>(
          signer.GetPrivateKey());
        std::string record;
        // Room for id, space, 64 digits and '\n' is reserved, so appending the seed hex never
        // reallocates and leaves no stale copy.
        record.reserve(id.size() + 2 * k_keyLength + 2);
        record += id;
        record += ' ';
        AppendKeyHex(record, key.GetPrivateKeyBytePtr());
        record += '\n';
        std::string publicLine = id + " ";
        AppendKeyHex(publicLine, key.GetPublicKeyBytePtr());

        // O_EXCL fails on an existing path, so a present key file is never overwritten, and
        // O_NOFOLLOW refuses a final symlink. The 0600 mode is still reduced by the umask.
        int fd =
          ::open(privPath.c_str(),
                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        bool ok =
          fd >= 0 && Detail::WriteAll(fd, record.data(), record.size()) ==
                       static_cast<ssize_t>(record.size());
        // A failed close also counts as failure. A file this call created is then unlinked, so no
        // partial key file remains.
        if (fd >= 0) {
          if (::close(fd) != 0) {
            ok = false;
          }
          if (! ok) {
            ::unlink(privPath.c_str());
          }
        }
        // The record holds the seed hex, so it is wiped whatever the outcome.
        Wipe(record);
        return ok ? publicLine : std::string();
      }
      catch (const std::exception &) {
        return std::string();
      }
    }

    bool ReadPrivateKeyFile(const std::string & path, std::string & id,
                            CryptoPP::SecByteBlock & seed)
    {
      std::string text;
      if (! ReadWholeFile(path, text)) {
        return false;
      }
      // Results collect in locals, so id and seed stay unchanged unless the whole file is valid.
      std::string            foundId;
      CryptoPP::SecByteBlock found(k_keyLength);
      int                    records = 0;
      bool                   ok = ForEachRecord(
                          text, [&](const std::string & recId, const std::string & hex) {
          // A second record makes the walk fail, because a private key file holds exactly one
          // record.
          if (++records > 1) {
            return false;
          }
          foundId = recId;
          return DecodeKey(hex, found.data());
        });
      Wipe(text);
      // This also refuses a file with no records, where the walk itself succeeds.
      if (! ok || records != 1) {
        return false;
      }
      id = foundId;
      seed = found;
      return true;
    }

    bool ReadKnownPeersFile(const std::string &                  path,
                            std::map<std::string, std::string> & known)
    {
      std::string text;
      if (! ReadWholeFile(path, text)) {
        return false;
      }
      // The map is built apart and swapped in only on success, so known is untouched by a
      // malformed file.
      std::map<std::string, std::string> found;
      bool                               ok = ForEachRecord(
                                      text, [&](const std::string & recId, const std::string & hex) {
          CryptoPP::byte pub[k_keyLength];
          if (! DecodeKey(hex, pub)) {
            return false;
          }
          // A public key listed twice makes emplace return false, which fails the file. One id
          // under several keys is allowed, since the map is keyed by key.
          return found
            .emplace(
                                            std::string(reinterpret_cast<const char *>(pub), k_keyLength),
                                            recId)
            .second;
        });
      if (! ok) {
        return false;
      }
      known.swap(found);
      return true;
    }

  }  // namespace Auth
}  // namespace Vek
