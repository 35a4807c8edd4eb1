//===========================================================================
// VekRDAPGetJson.h  (internal to libVekRDAP)
//===========================================================================
//  The RDAP client's use of the HTTP exchange: the size limit of its
//  replies and the one-shot GET-and-parse of the bootstrap registry and
//  the queries.
#ifndef VEK_RDAPGETJSON_H
#define VEK_RDAPGETJSON_H

#include <cstdint>
#include <cstdio>
#include <string>

#include <json/json.h>

#include <Poco/Net/Context.h>
#include <Poco/URI.h>

#include "VekHttpExchange.h"
#include "VekRDAPJsonRead.h"

namespace Vek {

  namespace RDAP {

    //  Replies and bootstrap files are under 100 KiB; the limit keeps a
    //  server from exhausting memory with a huge or endless body.
    const uint64_t k_maxReplyBytes = 16 * 1024 * 1024;

    //  One GET of @c uri on a session of its own (any scheme but "https"
    //  over plain HTTP) and the body parsed as JSON into @c result, null
    //  when nothing usable was read.  A failed exchange writes one line on
    //  standard error: @c what, the URI, the failure's class name, name and
    //  display text.  True when a body parsed.
    inline bool GetJson(const Poco::URI &               uri,
                        const Poco::Net::Context::Ptr & ctx, const char * what,
                        ::Json::Value & result)
    {
      result = ::Json::Value();
      std::string   body;
      Http::Request request;
      request.target = Http::Target(uri);
      Http::Outcome out = Http::Fetch(uri, ctx, true, request,
                                      Http::StandardLimits(k_maxReplyBytes),
                                      [&body](const char * data, size_t len) {
                                        body.append(data, len);
                                        return true;
                                      });
      if (out.Ok()) {
        return JsonRead::Parse(body, result);
      }
      if (out.cause != Http::Cause::SendFailed) {
        std::string line = std::string(what) + uri.toString() + ", " +
                           out.className + ", " + out.name + ", " + out.text +
                           "\n";
        fputs(line.c_str(), stderr);
      }
      return false;
    }

  }  // namespace RDAP

}  // namespace Vek

#endif  // VEK_RDAPGETJSON_H
