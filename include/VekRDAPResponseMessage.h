//===========================================================================
// VekRDAPResponseMessage.h
//===========================================================================
#ifndef VEK_RDAPRESPONSEMESSAGE_H
#define VEK_RDAPRESPONSEMESSAGE_H

#include <string>

#include <json/json.h>

namespace Vek {

  namespace RDAP {

    //! A reply of the query daemon: a JSON document sent as one sealed
    //! message, an array of objects with "ipv4addr", "prefix", "country"
    //! and "lastUpdated".
    class ResponseMessage
    {
    public:
      ResponseMessage();
      ResponseMessage(const Json::Value & value);
      ResponseMessage(const Json::Value && value);

      const Json::Value & Json() const { return _value; }
      const Json::Value & Json(const Json::Value & value);

      //! As RequestMessage::Read, the document being set to the empty
      //! string first.
      bool Read(int fd, const std::string & secret);

      //! As RequestMessage::Write.
      bool Write(int fd, const std::string & secret) const;

    protected:
      Json::Value _value;
    };

  }  // namespace RDAP

}  // namespace Vek

#endif  // VEK_RDAPRESPONSEMESSAGE_H
