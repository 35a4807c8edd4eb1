//===========================================================================
// VekTestRDAP.h
//===========================================================================
//  Helpers shared by the RDAP client's network tests: real files of the
//  shared realdata folder, server options and a query for any URI.
#ifndef VEK_TESTRDAP_H
#define VEK_TESTRDAP_H

#include <cstdint>
#include <string>
#include <vector>

#include "VekIpv4Address.h"
#include "VekIpv4Prefix.h"
#include "VekRDAPQuery.h"
#include "VekTestHttpServer.h"
#include "VekTestNet.h"

namespace VekTest {

  inline Vek::Ipv4Address A(const char * text)
  {
    return Vek::Ipv4Address(std::string(text));
  }

  //  A real RDAP reply (rdap/) or bootstrap registry (bootstrap/).
  inline std::string RealReply(const char * name)
  {
    return ReadFile(std::string(VEK_REALDATA_DIR) + "/rdap/" + name);
  }
  inline std::string RealBootstrapUri(const char * name = "ipv4.json")
  {
    return std::string("file://") + VEK_REALDATA_DIR + "/bootstrap/" + name;
  }
  inline std::string RealBootstrap(const char * name = "ipv4.json")
  {
    return ReadFile(std::string(VEK_REALDATA_DIR) + "/bootstrap/" + name);
  }

  //  A query for any URI, without the bootstrap registry.
  struct UriQuery : Vek::RDAP::Query
  {
    explicit UriQuery(const std::string & uri) { _uristr = uri; }
  };

  inline HttpServer::Options ServerOptions(uint16_t port, bool tls)
  {
    HttpServer::Options o;
    o.port = port;
    o.tls = tls;
    return o;
  }

  inline std::vector<std::string> Texts(const std::vector<Vek::Ipv4Prefix> & v)
  {
    std::vector<std::string> rc;
    for (const auto & p : v) {
      rc.push_back(p.ToString());
    }
    return rc;
  }

}  // namespace VekTest

#endif  // VEK_TESTRDAP_H
