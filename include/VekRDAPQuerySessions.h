//===========================================================================
// VekRDAPQuerySessions.h
//===========================================================================
#ifndef VEK_RDAPQUERYSESSIONS_H
#define VEK_RDAPQUERYSESSIONS_H

#include <map>
#include <string>
#include <vector>

#include <json/json.h>

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>

#include "VekRDAPQuery.h"
#include "VekRDAPResponse.h"

namespace Vek {

  namespace RDAP {

    //! Keep-alive HTTP/HTTPS sessions, one per scheme, host and port, over
    //! which queries are executed.  Failures go to Vek::SysLogger.  Replies
    //! of the North American registry's service that lack a country get
    //! one from the vCard address labels.  Not locked: one object per
    //! thread.
    class QuerySessions
    {
    public:
      QuerySessions();
      ~QuerySessions();

      QuerySessions(const QuerySessions &) = delete;
      QuerySessions & operator=(const QuerySessions &) = delete;

      //! The pooled session for the query's scheme, host and port, made on
      //! first use; null for schemes other than "http" and "https".  A URI
      //! that Poco::URI cannot parse raises its syntax exception.
      Poco::Net::HTTPClientSession * GetSession(const Query & query);

      //! One GET of the query's URI on its pooled session, parsed,
      //! zero-stripped and, for the registry's replies, completed with a
      //! country.  Null on any failure.
      IPv4Response Execute(const Query & query);

    private:
      std::map<std::string, Poco::Net::HTTPClientSession *> _sessions;
      Poco::Net::Context::Ptr                               _context;
    };

  }  // namespace RDAP

}  // namespace Vek

#endif  // VEK_RDAPQUERYSESSIONS_H
