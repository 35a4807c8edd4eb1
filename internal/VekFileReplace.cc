//===========================================================================
// VekFileReplace.cc: locked opening and safe replacement of files (internal)
//===========================================================================
//  The decision between a new file renamed into place and a write in place;
//  the target, the new file and the write in place each have their own unit.
#include "VekFileReplace.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "VekFileInPlace.h"
#include "VekFileTarget.h"
#include "VekFileTemporary.h"
#include "VekWriteAll.h"

namespace Vek {

  namespace FileReplace {

    void Fd::Reset(int fd)
    {
      if (_fd >= 0) {
        int e = errno;
        ::close(_fd);
        errno = e;
      }
      _fd = fd;
    }

    bool Fd::Close()
    {
      int fd = Release();
      return fd < 0 || ::close(fd) == 0;
    }

    namespace {

      using Detail::Target;
      using Detail::Temporary;

      //! A failure, with errno as it is now.
      Outcome Fail(Result r)
      {
        return Outcome{r, errno};
      }

      //! Failures to make a new file beside the target, or to rename it
      //! onto it, after which the target may still be written in place:
      //! the directory may not be written, a sticky one refuses the
      //! rename, the name is a mount point or on another device, no inode
      //! or quota is left.
      bool NothingCanBePlaced(int e)
      {
        return e == EACCES || e == EPERM || e == EBUSY || e == EXDEV ||
               e == ENOSPC || e == EDQUOT;
      }

      //! True when a new file can take the place of @c target's: a
      //! regular file of one link, which @c temp was made to carry all
      //! of (owner, group, mode, ACL, attributes).
      bool Carries(Temporary & temp, const Target & target)
      {
        return target.Regular() && target.Stat().st_nlink == 1 &&
               temp.Adopt(target.Get(), target.Stat());
      }

      //! Gets @c temp ready for the new content of @c target: a new file
      //! beside it that carries all the old file has, or a file in memory
      //! to be written in place.
      Outcome Prepare(Target & target, Temporary & temp, const Options & opt)
      {
        if (target.Exists() && ! target.Regular()) {
          return temp.MakeInMemory() ? Outcome{} : Fail(Result::WriteFailed);
        }
        Detail::RemoveStale(target.Where());
        if (! target.Exists()) {
          return temp.MakeBeside(target.Where(), opt.createMode)
                   ? Outcome{}
                   : Fail(Result::OpenFailed);
        }
        if (target.Stat().st_nlink == 1) {
          //  Private until what the old file has is given.
          if (! temp.MakeBeside(target.Where(), 0600)) {
            if (! opt.inPlaceFallback || ! NothingCanBePlaced(errno)) {
              return Fail(Result::WriteFailed);
            }
          }
          else if (Carries(temp, target)) {
            return Outcome{};
          }
        }
        return temp.MakeInMemory() ? Outcome{} : Fail(Result::WriteFailed);
      }

      //! One try at giving the new file @c target's name; false (errno
      //! set, ESTALE or EEXIST when another file took the name) when it
      //! fails.
      bool PutOnce(Target & target, Temporary & temp)
      {
        return target.Exists() ? temp.RenameOnto(target)
                               : temp.Place(target.Where());
      }

      //! The new file cannot be put at the name (errno tells why): the
      //! file is written in place where that may be, else the failure.
      Outcome Unplaced(Target & target, Temporary & temp, const Options & opt)
      {
        if (target.Exists() && opt.inPlaceFallback &&
            NothingCanBePlaced(errno)) {
          return Detail::WriteInPlace(target, temp.Get());
        }
        return Fail(Result::WriteFailed);
      }

      //! The new file has the name: keeps it, and makes that durable.
      Outcome Placed(Target & target, Temporary & temp)
      {
        target.Keep();
        if (! temp.Close()) {
          //  Already in place; a failed close means lost data.
          return Fail(Result::WriteFailed);
        }
        target.Where().Sync();
        return Outcome{};
      }

      //! The new content is made: puts it in place of @c target.
      Outcome Commit(Target & target, Temporary & temp,
                     const std::string & path, const Options & opt)
      {
        if (! temp.Beside()) {
          return Detail::WriteInPlace(target, temp.Get());
        }
        if (::fsync(temp.Get()) != 0) {
          return Fail(Result::WriteFailed);
        }
        while (! PutOnce(target, temp)) {
          if (errno != ESTALE && errno != EEXIST) {
            return Unplaced(target, temp, opt);
          }
          //  Another file took the name meanwhile: replaced in its turn.
          Target now;
          if (! now.OpenForReplace(path, opt.lock, opt.createMode)) {
            return Fail(Result::WriteFailed);
          }
          target = std::move(now);
          if (target.Exists() && ! Carries(temp, target)) {
            return Detail::WriteInPlace(target, temp.Get());
          }
          if (! target.Where().SameDirectory(temp.Where())) {
            errno = EXDEV;
            return Unplaced(target, temp, opt);
          }
        }
        return Placed(target, temp);
      }

    }  // namespace

    Fd OpenShared(const std::string & path)
    {
      Target t;
      if (! t.OpenForLoad(path)) {
        return Fd();
      }
      return t.Release();
    }

    Outcome Replace(const std::string &              path,
                    const std::function<bool()> &    build,
                    const std::function<bool(int)> & fill, const Options & opt)
    {
      Target target;
      if (! target.OpenForReplace(path, opt.lock, opt.createMode)) {
        return Fail(Result::OpenFailed);
      }
      if (build && ! build()) {
        return Fail(Result::FillFailed);
      }
      Temporary temp;
      Outcome   prepared = Prepare(target, temp, opt);
      if (! prepared.Done()) {
        return prepared;
      }
      if (! fill(temp.Get())) {
        return Fail(Result::FillFailed);
      }
      return Commit(target, temp, path, opt);
    }

    Outcome Replace(const std::string &              path,
                    const std::function<bool(int)> & fill, const Options & opt)
    {
      return Replace(path, std::function<bool()>(), fill, opt);
    }

    Outcome Replace(const std::string & path, const std::string & content,
                    const Options & opt)
    {
      return Replace(
        path,
        [&content](int fd) {
          return Internal::WriteAll(fd, content.data(), content.size());
        },
        opt);
    }

  }  // namespace FileReplace

}  // namespace Vek
