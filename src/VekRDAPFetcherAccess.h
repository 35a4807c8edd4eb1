//===========================================================================
// VekRDAPFetcherAccess.h  (internal to libVekRDAP)
//===========================================================================
//  The session state of a Vek::RDAP::Fetcher (its socket and session key)
//  for the library's tests and fuzz targets, with no hook for them in the
//  public header.  The access rules do not apply to the arguments of an
//  explicit instantiation, so the members' pointers are taken there and
//  handed out through friend functions of one tag type per member.
//  Include this header in one source file of a program only: each
//  explicit instantiation may be defined once per program.
#ifndef VEK_RDAPFETCHERACCESS_H
#define VEK_RDAPFETCHERACCESS_H

#include <string>

#include "VekRDAPFetcher.h"
#include "VekSocket.h"

namespace Vek {

  namespace RDAP {

    namespace FetcherAccessDetail {

      //  Defines MemberOf(_tagT) to return _member.
      template <typename _tagT, typename _tagT::Member _member>
      struct Grant
      {
        friend typename _tagT::Member MemberOf(_tagT) { return _member; }
      };

      struct SocketTag
      {
        typedef Socket Fetcher::*Member;
        friend Member            MemberOf(SocketTag);
      };

      struct KeyTag
      {
        typedef std::string Fetcher::*Member;
        friend Member                 MemberOf(KeyTag);
      };

      template struct Grant<SocketTag, &Fetcher::_rdapSocket>;
      template struct Grant<KeyTag, &Fetcher::_agreedKey>;

    }  // namespace FetcherAccessDetail

    //! Reads and sets a fetcher's session state.
    class FetcherAccess
    {
    public:
      //! The session key, as the fetcher holds it.
      static const std::string & Key(const Fetcher & f)
      {
        return f.*MemberOf(FetcherAccessDetail::KeyTag());
      }

      //! True while the fetcher's socket is open.
      static bool IsOpen(const Fetcher & f)
      {
        return static_cast<bool>(f.*MemberOf(FetcherAccessDetail::SocketTag()));
      }

      //! Puts f on the connected descriptor fd (which it then owns) with
      //! the session key key, as a successful OpenSession would.
      static void Attach(Fetcher & f, int fd, const std::string & key)
      {
        f.*MemberOf(FetcherAccessDetail::SocketTag()) = Socket(fd);
        f.*MemberOf(FetcherAccessDetail::KeyTag()) = key;
      }
    };

  }  // namespace RDAP

}  // namespace Vek

#endif  // VEK_RDAPFETCHERACCESS_H
