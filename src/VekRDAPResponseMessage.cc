//===========================================================================
// VekRDAPResponseMessage.cc
//===========================================================================
#include "VekSvnTag.h"
#include "VekRDAPMessageText.h"
#include "VekRDAPResponseMessage.h"

static Vek::SvnTag svntag(
  "@(#) $VekPath: vek/libVekRDAP/tags/libVekRDAP-0.2.1/src/VekRDAPResponseMessage 8926 $");

namespace Vek {

  namespace RDAP {

    //------------------------------------------------------------------------
    ResponseMessage::ResponseMessage() {}

    //------------------------------------------------------------------------
    ResponseMessage::ResponseMessage(const Json::Value & value) : _value(value)
    {}

    //------------------------------------------------------------------------
    ResponseMessage::ResponseMessage(const Json::Value && value) : _value(value)
    {}

    //------------------------------------------------------------------------
    const Json::Value & ResponseMessage::Json(const Json::Value & value)
    {
      // The stored copy is returned, not the argument.
      _value = value;
      return _value;
    }

    //------------------------------------------------------------------------
    bool ResponseMessage::Read(int fd, const std::string & secret)
    {
      // Making the document an empty string first means a read that fails before parsing leaves ""
      // instead of the previous document.
      _value = "";
      return MessageText::Read(fd, secret, _value);
    }

    //------------------------------------------------------------------------
    bool ResponseMessage::Write(int fd, const std::string & secret) const
    {
      // Sealed and written the same way as a request: compact JSON with a final line feed.
      return MessageText::Write(fd, secret, _value);
    }

  }  // namespace RDAP

}  // namespace Vek
