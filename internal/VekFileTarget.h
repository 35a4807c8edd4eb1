//===========================================================================
// VekFileTarget.h: finding and opening the file a path names (internal)
//===========================================================================
#ifndef VEK_FILETARGET_H
#define VEK_FILETARGET_H

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "VekFileReplace.h"

namespace Vek {

  namespace FileReplace {

    namespace Detail {

      //! openat() (close-on-exec, no controlling terminal) retried on
      //! EINTR.
      int OpenAt(int dir, const std::string & name, int flags, mode_t mode = 0);

      //! flock() retried on EINTR.
      bool Lock(int fd, int op);

      inline bool SameFile(const struct stat & a, const struct stat & b)
      {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
      }

      //! unlinkat() that leaves errno as it was.
      void UnlinkKeepErrno(int dir, const std::string & name);

      //! Where a file has its name: its directory (an O_PATH descriptor)
      //! and the name in it.
      struct Site
      {
        Fd          dir;
        std::string name;

        //! Opens the directory of @c path (relative to @c base),
        //! following links as the kernel allows; false (errno set) when
        //! it cannot, or @c path has no file name.
        bool Of(const std::string & path, int base = AT_FDCWD);

        //! lstat() of the name.
        bool Stat(struct stat & st) const;

        //! True when the name is @c st's file.
        bool Names(const struct stat & st) const;

        //! The directory itself, readable, for listing and syncing.
        Fd Open() const;

        bool SameDirectory(const Site & other) const;

        //! Makes a rename or a new name in the directory durable.
        void Sync() const;
      };

      //! The file a path names, opened as the kernel resolves it (or the
      //! place where a missing one is to be made), possibly locked.
      class Target
      {
      public:
        Target() = default;
        Target(Target &&) = default;
        Target & operator=(Target && other);

        //! A file made behind a dangling link goes again unless Keep()
        //! was called, while it is still empty and has its name.
        ~Target() { RemoveMade(); }

        void Keep() { _made = false; }

        //! Opens @c path read-only under a shared lock.  A file replaced
        //! while the lock was awaited is opened again, a bounded number
        //! of times; then the file held is kept, without a site.
        bool OpenForLoad(const std::string & path);

        //! Opens @c path read-write as a creating open does (mode
        //! @c createMode), under an exclusive lock with @c lock, and finds
        //! its site; a file replaced meanwhile is opened again.  A missing
        //! file is no failure: Exists() is then false and Where() is the
        //! place to make it, except behind a dangling link, where the
        //! kernel makes the link's target, to be replaced like any file.
        bool OpenForReplace(const std::string & path, bool lock,
                            mode_t createMode);

        bool Exists() const { return (bool)_fd; }
        bool Regular() const { return Exists() && S_ISREG(_st.st_mode); }
        const struct stat & Stat() const { return _st; }
        int                 Get() const { return _fd.Get(); }
        const Site &        Where() const { return _site; }
        Fd                  Release() { return std::move(_fd); }

        //! The site still names the file opened.
        bool StillNamed() const { return _site.Names(_st); }

        //! Takes the exclusive lock unless it is held.
        bool LockExclusive();

      private:
        Fd          _fd;
        struct stat _st = {};
        Site        _site;
        int         _locked = 0;
        bool        _made = false;

        //! A creating open of @c by's name, read-write; false (errno set)
        //! on failure, true with no descriptor where the name is missing.
        bool OpenCreating(Site & by, mode_t createMode);

        void RemoveMade();
      };

    }  // namespace Detail

  }  // namespace FileReplace

}  // namespace Vek

#endif  // VEK_FILETARGET_H
