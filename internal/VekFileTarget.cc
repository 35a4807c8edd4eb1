//===========================================================================
// VekFileTarget.cc: finding and opening the file a path names (internal)
//===========================================================================
#include "VekFileTarget.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace Vek {

  namespace FileReplace {

    namespace Detail {

      namespace {

        //! How often a load opens a file replaced while it waited for the
        //! lock before it reads the one it holds.
        const int k_loadChases = 100;

        //! Links followed at most on the way to a file, as the kernel
        //! does.
        const int k_maxLinks = 40;

        //! What the site of an open file is known as.
        enum class Naming
        {
          Named,     //!< the site names the file
          Replaced,  //!< the file no longer has the name it was opened by
          Unknown    //!< where the file sits cannot be told (errno set)
        };

        //! Follows the links at @c site's name to a name that is no link.
        bool FollowLinks(Site & site)
        {
          for (int hops = 0; hops < k_maxLinks; ++hops) {
            struct stat st;
            if (! site.Stat(st)) {
              return false;
            }
            if (! S_ISLNK(st.st_mode)) {
              return true;
            }
            char    buf[PATH_MAX];
            ssize_t n =
              ::readlinkat(site.dir.Get(), site.name.c_str(), buf, sizeof(buf));
            if (n < 0) {
              return false;
            }
            if ((size_t)n >= sizeof(buf)) {
              errno = ENAMETOOLONG;
              return false;
            }
            Site next;
            if (! next.Of(std::string(buf, (size_t)n), site.dir.Get())) {
              return false;
            }
            site = std::move(next);
          }
          errno = ELOOP;
          return false;
        }

        //! The site of the file @c st, opened through @c by: @c by
        //! itself, or the name its links lead to.  The links are read
        //! only to find the file the kernel opened; one that leads
        //! elsewhere makes the file Replaced.
        Naming FindSite(const struct stat & st, Site & by, Site & site)
        {
          struct stat now;
          if (! by.Stat(now)) {
            return Naming::Replaced;
          }
          if (S_ISLNK(now.st_mode)) {
            if (! FollowLinks(by)) {
              return errno == ENOENT ? Naming::Replaced : Naming::Unknown;
            }
            if (! by.Names(st)) {
              return Naming::Replaced;
            }
          }
          else if (! SameFile(now, st)) {
            return Naming::Replaced;
          }
          site = std::move(by);
          return Naming::Named;
        }

      }  // namespace

      int OpenAt(int dir, const std::string & name, int flags, mode_t mode)
      {
        int fd;
        do {
          fd = ::openat(dir, name.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode);
        } while (fd < 0 && errno == EINTR);
        return fd;
      }

      bool Lock(int fd, int op)
      {
        int rc;
        do {
          rc = ::flock(fd, op);
        } while (rc < 0 && errno == EINTR);
        return rc == 0;
      }

      void UnlinkKeepErrno(int dir, const std::string & name)
      {
        int e = errno;
        ::unlinkat(dir, name.c_str(), 0);
        errno = e;
      }

      //-------------------------------------------------------------------
      // Site
      //-------------------------------------------------------------------
      bool Site::Of(const std::string & path, int base)
      {
        std::string::size_type slash = path.find_last_of('/');
        std::string            dirName = ".";
        if (slash != std::string::npos) {
          dirName = path.substr(0, slash ? slash : 1);
        }
        name = path.substr(slash == std::string::npos ? 0 : slash + 1);
        if (name.empty() || name == "." || name == "..") {
          errno = path.empty() ? ENOENT : EISDIR;
          return false;
        }
        dir.Reset(OpenAt(base, dirName, O_PATH | O_DIRECTORY));
        return (bool)dir;
      }

      bool Site::Stat(struct stat & st) const
      {
        return ::fstatat(dir.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) ==
               0;
      }

      bool Site::Names(const struct stat & st) const
      {
        struct stat now;
        return Stat(now) && SameFile(now, st);
      }

      Fd Site::Open() const
      {
        return Fd(OpenAt(dir.Get(), ".", O_RDONLY | O_DIRECTORY));
      }

      bool Site::SameDirectory(const Site & other) const
      {
        struct stat a, b;
        return ::fstat(dir.Get(), &a) == 0 &&
               ::fstat(other.dir.Get(), &b) == 0 && SameFile(a, b);
      }

      void Site::Sync() const
      {
        int e = errno;
        Fd  d = Open();
        if (d) {
          ::fsync(d.Get());
        }
        errno = e;
      }

      //-------------------------------------------------------------------
      // Target
      //-------------------------------------------------------------------
      Target & Target::operator=(Target && other)
      {
        RemoveMade();
        _fd = std::move(other._fd);
        _st = other._st;
        _site = std::move(other._site);
        _locked = other._locked;
        _made = other._made;
        other._made = false;
        return *this;
      }

      bool Target::OpenCreating(Site & by, mode_t createMode)
      {
        struct stat lst, was;
        if (! by.Stat(lst)) {
          _fd.Reset();
          return errno == ENOENT;
        }
        const bool had = ::fstatat(by.dir.Get(), by.name.c_str(), &was, 0) == 0;
        //  A creating open, for the kernel's protections of files and
        //  FIFOs in sticky directories; it makes a file only behind a
        //  dangling link, or where the name went meanwhile.
        _fd.Reset(OpenAt(by.dir.Get(), by.name, O_RDWR | O_CREAT, createMode));
        if (! _fd || ::fstat(_fd.Get(), &_st) != 0) {
          return false;
        }
        _made = S_ISREG(_st.st_mode) && _st.st_size == 0 &&
                ! (had && SameFile(was, _st));
        return true;
      }

      bool Target::OpenForLoad(const std::string & path)
      {
        for (int tries = 0;; ++tries) {
          Site by;
          if (! by.Of(path)) {
            return false;
          }
          _fd.Reset(OpenAt(by.dir.Get(), by.name, O_RDONLY));
          if (! _fd || ! Lock(_fd.Get(), LOCK_SH) ||
              ::fstat(_fd.Get(), &_st) != 0) {
            return false;
          }
          _locked = LOCK_SH;
          Naming n = FindSite(_st, by, _site);
          if (n != Naming::Replaced || tries >= k_loadChases) {
            //  A load reads the whole file it holds.
            return true;
          }
        }
      }

      bool Target::OpenForReplace(const std::string & path, bool lock,
                                  mode_t createMode)
      {
        for (;;) {
          Site by;
          if (! by.Of(path) || ! OpenCreating(by, createMode)) {
            return false;
          }
          if (! _fd) {
            _site = std::move(by);
            _locked = 0;
            return true;
          }
          _locked = 0;
          if (lock && ! LockExclusive()) {
            return false;
          }
          if (::fstat(_fd.Get(), &_st) != 0) {
            return false;
          }
          Naming n = FindSite(_st, by, _site);
          if (n == Naming::Named) {
            return true;
          }
          if (n == Naming::Unknown) {
            return false;
          }
          //  Another file took the name: opened in its turn.
          _made = false;
        }
      }

      bool Target::LockExclusive()
      {
        if (_locked == LOCK_EX) {
          return true;
        }
        if (! Lock(_fd.Get(), LOCK_EX)) {
          return false;
        }
        _locked = LOCK_EX;
        return true;
      }

      void Target::RemoveMade()
      {
        struct stat now;
        if (_made && _fd && _site.dir && ::fstat(_fd.Get(), &now) == 0 &&
            now.st_size == 0 && StillNamed()) {
          UnlinkKeepErrno(_site.dir.Get(), _site.name);
        }
        _made = false;
      }

    }  // namespace Detail

  }  // namespace FileReplace

}  // namespace Vek
