//===========================================================================
// VekRDAPReplyCleanup.h  (internal to libVekRDAP)
//===========================================================================
//  The clean-up that the one-shot queries and the pooled sessions both
//  apply to a parsed reply before handing it on.
#ifndef VEK_RDAPREPLYCLEANUP_H
#define VEK_RDAPREPLYCLEANUP_H

#include <json/json.h>

#include "VekRDAPQuery.h"

namespace Vek {

  namespace RDAP {

    class ReplyCleanup
    {
    public:
      //  Strips the leading zeros of "startAddress" and then "endAddress"
      //  of an object reply.  Both are reached by the modifying member
      //  access, so an object that lacks one has it afterwards as null.
      //  Any other value (array, string, number, null) refuses member
      //  access and is left as it is.
      static void StripAddressZeros(Json::Value & reply)
      {
        if (! reply.isObject()) {
          return;
        }
        Query::FixIpv4Stupidity(reply["startAddress"]);
        Query::FixIpv4Stupidity(reply["endAddress"]);
      }
    };

  }  // namespace RDAP

}  // namespace Vek

#endif  // VEK_RDAPREPLYCLEANUP_H
