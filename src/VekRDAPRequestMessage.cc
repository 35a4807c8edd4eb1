//===========================================================================
// VekRDAPRequestMessage.cc
//===========================================================================
#include "VekSvnTag.h"
#include "VekRDAPMessageText.h"
#include "VekRDAPRequestMessage.h"

static Vek::SvnTag svntag(
  "@(#) $VekPath: vek/libVekRDAP/tags/libVekRDAP-0.2.1/src/VekRDAPRequestMessage 8926 $");

namespace Vek {

  namespace RDAP {

    //------------------------------------------------------------------------
    RequestMessage::RequestMessage() : _value(Json::objectValue)
    {
      // The default request is an object whose "type" is "none".
      _value["type"] = "none";
    }

    //------------------------------------------------------------------------
    RequestMessage::RequestMessage(const Json::Value & value) : _value(value) {}

    //------------------------------------------------------------------------
    RequestMessage::RequestMessage(const Json::Value && value) : _value(value)
    {}

    //------------------------------------------------------------------------
    RequestMessage::RequestMessage(const std::vector<Ipv4Address> & addrs)
    {
      // Indexing null "_value" makes it an object. Indexing the missing "ipv4addrs" makes an array
      // that grows to index i, so the addresses keep their order. An empty vector leaves no
      // "ipv4addrs" member.
      _value["type"] = "query";
      for (Json::ArrayIndex i = 0; i < addrs.size(); ++i) {
        _value["ipv4addrs"][i] = static_cast<std::string>(addrs[i]);
      }
    }

    //------------------------------------------------------------------------
    bool RequestMessage::Read(int fd, const std::string & secret)
    {
      //  clear() throws on a scalar document, so only containers are
      //  emptied in place.
      if (_value.isArray() || _value.isObject()) {
        // When the read fails, the old content is gone: the document is an empty container of the
        // same kind, or null.
        _value.clear();
      }
      else {
        _value = Json::Value();
      }
      return MessageText::Read(fd, secret, _value);
    }

    //------------------------------------------------------------------------
    bool RequestMessage::Write(int fd, const std::string & secret) const
    {
      // Returns false for a negative descriptor or when fewer bytes than the sealed length were
      // written.
      return MessageText::Write(fd, secret, _value);
    }

  }  // namespace RDAP

}  // namespace Vek
