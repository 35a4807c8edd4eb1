//===========================================================================
// VekRDAPMessageText.h
//===========================================================================
#ifndef VEK_RDAPMESSAGETEXT_H
#define VEK_RDAPMESSAGETEXT_H

// Sealing and opening of the daemon messages' JSON documents, shared by the
// request and the response.

#include <string>

#include <json/json.h>

#include "VekAuthSymCryptoMessage.h"

namespace Vek {

  namespace RDAP {

    namespace MessageText {

      //! Compact JSON of doc with a final line feed, as one sealed message.
      inline bool Write(int fd, const std::string & secret,
                        const Json::Value & doc)
      {
        if (fd < 0) {
          return false;
        }
        Json::FastWriter         writer;
        Auth::SymCrypto::Message msg(secret, writer.write(doc));
        ssize_t                  rc = msg.Write(fd);
        return rc >= 0 && static_cast<uint64_t>(rc) == msg.StreamedLength();
      }

      //! One sealed message parsed into doc.  Deep nesting and other reader
      //! exceptions count as a failed parse.
      inline bool Read(int fd, const std::string & secret, Json::Value & doc)
      {
        if (fd < 0) {
          return false;
        }
        Auth::SymCrypto::Message msg(secret, "");
        if (msg.Read(fd) <= 0) {
          return false;
        }
        try {
          Json::Reader reader;
          return reader.parse(msg.Value(), doc, true);
        }
        catch (const Json::Exception &) {
          return false;
        }
      }

    }  // namespace MessageText

  }  // namespace RDAP

}  // namespace Vek

#endif  // VEK_RDAPMESSAGETEXT_H
