//===========================================================================
// OriginFetchArchive.h
//===========================================================================
//  The prefix-to-AS archive as originfetch sees it inside the harness: an
//  HTTPS server on 127.0.0.1:443 that answers for the archive's host name
//  (the hosts file maps it to loopback, the harness's leaf certificate
//  names it) under the archive's path.
#ifndef ORIGINFETCHARCHIVE_H
#define ORIGINFETCHARCHIVE_H

#include <string>
#include <vector>

#include "VekTestHttpServer.h"

namespace VekTest {

  namespace OriginFetchArchive {

    const std::string k_host = "publicdata.caida.org";
    const std::string k_path = "/datasets/routing/routeviews-prefix2as";
    const std::string k_base = "https://" + k_host + k_path;

    //! Server options for the archive; empty @c cert and @c key take the
    //! harness's leaf certificate.
    inline VekTest::HttpServer::Options
    ServerOptions(const std::string & cert = "", const std::string & key = "")
    {
      VekTest::HttpServer::Options opt;
      opt.port = 443;
      opt.tls = true;
      opt.keepAlive = false;
      opt.certFile = cert;
      opt.keyFile = key;
      return opt;
    }

    //! The data paths of an index text: the third tab-separated field of
    //! every line that does not start with '#'.
    inline std::vector<std::string> IndexPaths(const std::string & index)
    {
      std::vector<std::string> paths;
      size_t                   pos = 0;
      while (pos < index.size()) {
        size_t      lf = index.find('\n', pos);
        std::string line = index.substr(
          pos, lf == std::string::npos ? std::string::npos : lf - pos);
        pos = (lf == std::string::npos) ? index.size() : lf + 1;
        if (line.empty() || line[0] == '#') {
          continue;
        }
        size_t t1 = line.find('\t');
        size_t t2 = (t1 == std::string::npos) ? t1 : line.find('\t', t1 + 1);
        if (t2 != std::string::npos) {
          paths.push_back(
            line.substr(t2 + 1, line.find('\t', t2 + 1) - t2 - 1));
        }
      }
      return paths;
    }

    //! Serves @c index as the archive's index and @c data under every path
    //! it names; returns those paths in index order.
    inline std::vector<std::string> Route(VekTest::HttpServer & server,
                                          const std::string &   index,
                                          const std::string &   data)
    {
      server.Route(k_path + "/pfx2as-creation.log", index, 200, "text/plain");
      std::vector<std::string> paths = IndexPaths(index);
      for (const auto & p : paths) {
        server.Route(k_path + "/" + p, data, 200, "application/x-gzip");
      }
      return paths;
    }

  }  // namespace OriginFetchArchive

}  // namespace VekTest

#endif  // ORIGINFETCHARCHIVE_H
