//===========================================================================
// VekFileInPlace.cc: writing a file's new content in place (internal)
//===========================================================================
#include "VekFileInPlace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "VekWriteAll.h"

namespace Vek {

  namespace FileReplace {

    namespace Detail {

      namespace {

        //! Bytes copied at a time.
        const size_t k_copyBlock = 1 << 16;

        Outcome Failed()
        {
          return Outcome{Result::WriteFailed, errno};
        }

        //! Makes room for @c len bytes in the regular file @c fd of size
        //! @c size; on failure the file keeps its size.
        bool Reserve(int fd, off_t size, off_t len)
        {
          if (len == 0) {
            return true;
          }
          int e = ::posix_fallocate(fd, 0, len);
          if (e == 0) {
            return true;
          }
          struct stat now;
          if (::fstat(fd, &now) == 0 && now.st_size != size &&
              ::ftruncate(fd, size) != 0) {
            //  Cannot be undone; the old content is before the end.
          }
          errno = e;
          return false;
        }

        //! Copies the @c len bytes of @c from over @c to from the start:
        //! by offset to a regular file, as a stream to anything else.
        bool CopyWhole(int from, int to, off_t len, bool regular)
        {
          char buf[k_copyBlock];
          for (off_t done = 0; done < len;) {
            ssize_t n = ::pread(from, buf, sizeof(buf), done);
            if (n < 0 && errno == EINTR) {
              continue;
            }
            if (n <= 0) {
              if (n == 0) {
                errno = EIO;
              }
              return false;
            }
            if (! (regular ? Internal::PwriteAll(to, buf, (size_t)n, done)
                           : Internal::WriteAll(to, buf, (size_t)n))) {
              return false;
            }
            done += n;
          }
          return true;
        }

        //! Cuts the regular file @c fd of size @c size to @c len and
        //! syncs it.
        bool Finish(int fd, off_t size, off_t len)
        {
          return (len >= size || ::ftruncate(fd, len) == 0) && ::fsync(fd) == 0;
        }

      }  // namespace

      Outcome WriteInPlace(Target & target, int from)
      {
        struct stat src, st;
        if (! target.LockExclusive() || ::fstat(from, &src) != 0 ||
            ::fstat(target.Get(), &st) != 0) {
          return Failed();
        }
        const bool  regular = S_ISREG(st.st_mode);
        const off_t len = src.st_size;
        if ((regular && ! Reserve(target.Get(), st.st_size, len)) ||
            ! CopyWhole(from, target.Get(), len, regular) ||
            (regular && ! Finish(target.Get(), st.st_size, len))) {
          return Failed();
        }
        target.Keep();
        return Outcome{};
      }

    }  // namespace Detail

  }  // namespace FileReplace

}  // namespace Vek
