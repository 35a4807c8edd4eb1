//===========================================================================
// VekRDAPRequestMessage.h
//===========================================================================
#ifndef VEK_RDAPREQUESTMESSAGE_H
#define VEK_RDAPREQUESTMESSAGE_H

#include <string>
#include <vector>

#include <json/json.h>

#include "VekIpv4Address.h"

namespace Vek {

  namespace RDAP {

    //! A request to the query daemon: a JSON document sent as one sealed
    //! message.  A query is {"type":"query","ipv4addrs":[dotted...]}, with
    //! no "ipv4addrs" for an empty list; the default is {"type":"none"}.
    class RequestMessage
    {
    public:
      RequestMessage();
      RequestMessage(const Json::Value & value);
      RequestMessage(const Json::Value && value);
      RequestMessage(const std::vector<Ipv4Address> & addrs);

      //! Reads one sealed message from fd with the key secret and parses
      //! its plaintext into the document, which is emptied first.  False
      //! when nothing could be read or opened, or the text is not JSON.
      bool Read(int fd, const std::string & secret);

      //! Writes the document (compact JSON and a line feed) as one sealed
      //! message.  True only when the whole message was written.
      bool Write(int fd, const std::string & secret) const;

      const Json::Value & Json() const { return _value; }

    private:
      Json::Value _value;
    };

  }  // namespace RDAP

}  // namespace Vek

#endif  // VEK_RDAPREQUESTMESSAGE_H
