//===========================================================================
// VekFileReplace.cc: locked opening and safe replacement of files (internal)
//===========================================================================
#include "VekFileReplace.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>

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

      //! How often a load opens a file replaced while it waited for the
      //! lock before it reads the one it holds.
      const int k_loadChases = 100;

      //! Bytes copied at a time by an in-place write.
      const size_t k_copyBlock = 1 << 16;

      //! open() and flock() retried on EINTR.
      int OpenAt(int dir, const std::string & name, int flags, mode_t mode = 0)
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

      bool SameFile(const struct stat & a, const struct stat & b)
      {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
      }

      //! unlinkat() that leaves errno as it was.
      void UnlinkKeepErrno(int dir, const std::string & name)
      {
        int e = errno;
        ::unlinkat(dir, name.c_str(), 0);
        errno = e;
      }

      //! Where a file has its name: its directory (an O_PATH descriptor)
      //! and the name in it.
      struct Site
      {
        Fd          dir;
        std::string name;

        //! Opens the directory of @c path, following links as the kernel
        //! allows; false (errno set) when it cannot, or @c path has no
        //! file name.
        bool Of(const std::string & path)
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
          dir.Reset(OpenAt(AT_FDCWD, dirName, O_PATH | O_DIRECTORY));
          return (bool)dir;
        }

        //! lstat() of the name.
        bool Stat(struct stat & st) const
        {
          return ::fstatat(dir.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) ==
                 0;
        }

        //! True when the name is @c st's file.
        bool Names(const struct stat & st) const
        {
          struct stat now;
          return Stat(now) && SameFile(now, st);
        }

        //! The directory itself, readable, for listing and syncing.
        Fd Open() const
        {
          return Fd(OpenAt(dir.Get(), ".", O_RDONLY | O_DIRECTORY));
        }

        bool SameDirectory(const Site & other) const
        {
          struct stat a, b;
          return ::fstat(dir.Get(), &a) == 0 &&
                 ::fstat(other.dir.Get(), &b) == 0 && SameFile(a, b);
        }

        //! Makes a rename or a new name in the directory durable.
        void Sync() const
        {
          int e = errno;
          Fd  d = Open();
          if (d) {
            ::fsync(d.Get());
          }
          errno = e;
        }
      };

      //! What the site of an open file is known as.
      enum class Naming
      {
        Named,     //!< the site names the file
        Replaced,  //!< the file no longer has the name it was opened by
        Unknown    //!< where the file sits cannot be told
      };

      //! The site of @c fd's file @c st, opened through @c by: @c by
      //! itself, or (through a link) the place the kernel reports.
      Naming FindSite(int fd, const struct stat & st, Site & by, Site & site)
      {
        struct stat now;
        if (by.Stat(now) && ! S_ISLNK(now.st_mode)) {
          if (! SameFile(now, st)) {
            return Naming::Replaced;
          }
          site.dir = std::move(by.dir);
          site.name = by.name;
          return Naming::Named;
        }
        char    buf[PATH_MAX];
        ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(),
                               buf, sizeof(buf));
        if (n <= 0 || (size_t)n >= sizeof(buf) || buf[0] != '/') {
          if (n >= 0) {
            errno = ENAMETOOLONG;
          }
          return Naming::Unknown;
        }
        const std::string real(buf, (size_t)n);
        if (! site.Of(real)) {
          return Naming::Replaced;
        }
        return site.Names(st) ? Naming::Named : Naming::Replaced;
      }

      //! The file a path names, opened as the kernel resolves it (or the
      //! place where a missing one is to be made), possibly locked.
      class Target
      {
      public:
        Target() = default;
        Target(Target &&) = default;
        Target & operator=(Target && other)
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

        //! A file made behind a dangling link goes again unless Keep()
        //! was called, while it is still empty and has its name.
        ~Target() { RemoveMade(); }

        void Keep() { _made = false; }

        //! Opens @c path with @c flags and takes flock() @c lockOp (none
        //! when 0).  A file replaced meanwhile is opened again, at most
        //! @c chases times (any number when negative); then the file held
        //! is kept, without a site.  With @c create, a missing file is no
        //! failure: Exists() is then false and Where() is the place to
        //! make it, except behind a dangling link, where the kernel makes
        //! the link's target (mode @c mode) to be replaced like any file.
        bool Open(const std::string & path, int flags, int lockOp, bool create,
                  int chases, mode_t mode)
        {
          for (int tries = 0;; ++tries) {
            Site by;
            if (! by.Of(path)) {
              return false;
            }
            _fd.Reset(OpenAt(by.dir.Get(), by.name, flags));
            if (! _fd && errno == ENOENT && create) {
              struct stat lst;
              if (! by.Stat(lst)) {
                if (errno != ENOENT) {
                  return false;
                }
                _site = std::move(by);
                _locked = 0;
                return true;
              }
              if (S_ISLNK(lst.st_mode)) {
                _fd.Reset(OpenAt(by.dir.Get(), by.name, flags | O_CREAT, mode));
                _made = (bool)_fd;
              }
              else {
                continue;  // made meanwhile
              }
            }
            if (! _fd) {
              return false;
            }
            if ((lockOp && ! Lock(_fd.Get(), lockOp)) ||
                ::fstat(_fd.Get(), &_st) != 0) {
              return false;
            }
            _locked = lockOp;
            Naming n = FindSite(_fd.Get(), _st, by, _site);
            if (n == Naming::Named) {
              return true;
            }
            if (n == Naming::Unknown || (chases >= 0 && tries >= chases)) {
              //  A load reads the whole file it holds; a replacement
              //  needs the site.
              _site.dir.Reset();
              return chases >= 0;
            }
          }
        }

        bool Exists() const { return (bool)_fd; }
        bool Regular() const { return Exists() && S_ISREG(_st.st_mode); }
        const struct stat & Stat() const { return _st; }
        int                 Get() const { return _fd.Get(); }
        const Site &        Where() const { return _site; }
        Fd                  Release() { return std::move(_fd); }

        //! The site still names the file opened.
        bool StillNamed() const { return _site.Names(_st); }

        //! Takes the exclusive lock unless it is held.
        bool LockExclusive()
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

      private:
        Fd          _fd;
        struct stat _st = {};
        Site        _site;
        int         _locked = 0;
        bool        _made = false;

        void RemoveMade()
        {
          struct stat now;
          if (_made && _fd && _site.dir && ::fstat(_fd.Get(), &now) == 0 &&
              now.st_size == 0 && StillNamed()) {
            UnlinkKeepErrno(_site.dir.Get(), _site.name);
          }
          _made = false;
        }
      };

      //-----------------------------------------------------------------
      // Temporary names
      //-----------------------------------------------------------------
      //! Every temporary name of @c name begins with this: as much of the
      //! name as leaves room for the suffix within NAME_MAX, '.', a hash
      //! of the whole name and '.'.  The hash keeps long names that share
      //! their kept part apart.
      std::string TempStem(const std::string & name)
      {
        uint32_t h = 2166136261u;
        for (unsigned char c : name) {
          h = (h ^ c) * 16777619u;
        }
        static const char hex[] = "0123456789abcdef";
        std::string rc = name.substr(0, NAME_MAX - k_tempSuffixLength) + ".";
        for (int i = 28; i >= 0; i -= 4) {
          rc += hex[(h >> i) & 0xF];
        }
        return rc + ".";
      }

      //! An unpredictable temporary name of @c name.
      std::string TempName(const std::string & name)
      {
        uint64_t r = 0;
        if (getrandom(&r, sizeof(r), 0) != (ssize_t)sizeof(r)) {
          static std::atomic<uint64_t> counter{0};
          struct timespec              ts;
          clock_gettime(CLOCK_MONOTONIC, &ts);
          r = ((uint64_t)ts.tv_nsec << 32) ^ (uint64_t)ts.tv_sec ^
              ((uint64_t)getpid() << 16) ^ (++counter * 0x9E3779B97F4A7C15ull);
        }
        static const char hex[] = "0123456789abcdef";
        std::string       rc = TempStem(name);
        for (int i = 0; i < 16; ++i, r >>= 4) {
          rc += hex[r & 0xF];
        }
        return rc;
      }

      //! Removes the temporaries of @c site's name that writers which died
      //! left: regular files that no one holds a lock on.  Every live
      //! writer holds an exclusive flock() on its own from the moment it
      //! is made, and checks after locking that it still has its name.
      void RemoveStale(const Site & site)
      {
        int   e = errno;
        Fd    d = site.Open();
        DIR * dir = d ? fdopendir(d.Get()) : nullptr;
        if (! dir) {
          errno = e;
          return;
        }
        d.Release();
        const std::string prefix = TempStem(site.name);
        while (struct dirent * ent = readdir(dir)) {
          const std::string name(ent->d_name);
          if (name.size() != prefix.size() + 16 ||
              name.compare(0, prefix.size(), prefix) != 0 ||
              name.find_first_not_of("0123456789abcdef", prefix.size()) !=
                std::string::npos) {
            continue;
          }
          struct stat st, fst;
          if (::fstatat(dirfd(dir), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) !=
                0 ||
              ! S_ISREG(st.st_mode)) {
            continue;
          }
          Fd f(OpenAt(dirfd(dir), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
          if (f && ::fstat(f.Get(), &fst) == 0 && SameFile(st, fst) &&
              ::flock(f.Get(), LOCK_EX | LOCK_NB) == 0 &&
              ::fstatat(dirfd(dir), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) ==
                0 &&
              SameFile(st, fst)) {
            ::unlinkat(dirfd(dir), ent->d_name, 0);
          }
        }
        closedir(dir);
        errno = e;
      }

      //-----------------------------------------------------------------
      // The new content
      //-----------------------------------------------------------------
      //! Where the new content is written: a new file beside the target,
      //! removed again unless it was put in place, or (when none can be
      //! made there, or the target is no regular file) an anonymous file
      //! in memory that is copied in place.
      class Content
      {
      public:
        Content() = default;
        Content(const Content &) = delete;
        Content & operator=(const Content &) = delete;

        ~Content()
        {
          if (_fd && _site.dir) {
            UnlinkKeepErrno(_site.dir.Get(), _tempName);
          }
        }

        //! A new file of @c mode beside @c site's name, locked
        //! exclusively; false (errno set) when none can be made.
        bool MakeBeside(const Site & site, mode_t mode)
        {
          _site.dir.Reset(::fcntl(site.dir.Get(), F_DUPFD_CLOEXEC, 0));
          if (! _site.dir) {
            return false;
          }
          _site.name = site.name;
          for (int tries = 0; tries < 100; ++tries) {
            _tempName = TempName(site.name);
            _fd.Reset(OpenAt(_site.dir.Get(), _tempName,
                             O_RDWR | O_CREAT | O_EXCL, mode));
            if (! _fd) {
              if (errno == EEXIST) {
                continue;
              }
              break;
            }
            struct stat st, now;
            if (Lock(_fd.Get(), LOCK_EX) && ::fstat(_fd.Get(), &st) == 0 &&
                ::fstatat(_site.dir.Get(), _tempName.c_str(), &now,
                          AT_SYMLINK_NOFOLLOW) == 0 &&
                SameFile(st, now)) {
              return true;
            }
            //  Taken for a dead writer's by a clean-up: made anew.
            _fd.Reset();
          }
          _site.dir.Reset();
          return false;
        }

        //! An anonymous file in memory; false (errno set) when none can
        //! be had.
        bool MakeInMemory()
        {
          _site.dir.Reset();
          _fd.Reset(::memfd_create("vek-file-replace", MFD_CLOEXEC));
          return (bool)_fd;
        }

        bool Beside() const { return (bool)_site.dir; }
        int  Get() const { return _fd.Get(); }

        //! Puts the new file in place of @c target's file, which its site
        //! must still name; false (errno set) otherwise.
        bool RenameOnto(const Target & target)
        {
          if (! target.StillNamed()) {
            errno = ESTALE;
            return false;
          }
          if (::renameat(_site.dir.Get(), _tempName.c_str(),
                         target.Where().dir.Get(),
                         target.Where().name.c_str()) != 0) {
            return false;
          }
          _site.dir.Reset();
          return true;
        }

        //! Gives the new file @c site's name where no file has it yet;
        //! false (EEXIST) when one appeared meanwhile.
        bool Place(const Site & site)
        {
          int rc =
            ::renameat2(_site.dir.Get(), _tempName.c_str(), site.dir.Get(),
                        site.name.c_str(), RENAME_NOREPLACE);
          if (rc != 0 && errno == EINVAL) {
            //  No such rename here: a second name, then the first goes.
            rc = ::linkat(_site.dir.Get(), _tempName.c_str(), site.dir.Get(),
                          site.name.c_str(), 0);
            if (rc == 0) {
              UnlinkKeepErrno(_site.dir.Get(), _tempName);
            }
          }
          if (rc != 0) {
            return false;
          }
          _site.dir.Reset();
          return true;
        }

        //! Closes the new file, reporting a failed close.
        bool Close() { return _fd.Close(); }

        //! The directory the new file is in.
        const Site & Where() const { return _site; }

      private:
        Fd          _fd;
        Site        _site;
        std::string _tempName;
      };

      //! Writes @c from (the whole new content) over @c target's file in
      //! place, under its exclusive lock.  A regular file first gets room
      //! for the new length, is then overwritten, cut to the new length
      //! and synced.
      Result WriteInPlace(Target & target, int from)
      {
        struct stat src, st;
        if (! target.LockExclusive() || ::fstat(from, &src) != 0 ||
            ::fstat(target.Get(), &st) != 0) {
          return Result::WriteFailed;
        }
        const bool  regular = S_ISREG(st.st_mode);
        const off_t len = src.st_size;
        if (regular && len > 0) {
          int e = ::posix_fallocate(target.Get(), 0, len);
          if (e != 0) {
            struct stat now;
            if (::fstat(target.Get(), &now) == 0 && now.st_size != st.st_size &&
                ::ftruncate(target.Get(), st.st_size) != 0) {
              //  Cannot be undone; the old content is before the end.
            }
            errno = e;
            return Result::WriteFailed;
          }
        }
        char  buf[k_copyBlock];
        off_t done = 0;
        while (done < len) {
          ssize_t n = ::pread(from, buf, sizeof(buf), done);
          if (n < 0 && errno == EINTR) {
            continue;
          }
          if (n <= 0) {
            if (n == 0) {
              errno = EIO;
            }
            return Result::WriteFailed;
          }
          bool ok = true;
          if (regular) {
            for (ssize_t put = 0; ok && put < n;) {
              ssize_t w = ::pwrite(target.Get(), buf + put, (size_t)(n - put),
                                   done + put);
              if (w > 0) {
                put += w;
              }
              else if (w == 0 || errno != EINTR) {
                if (w == 0) {
                  errno = EIO;
                }
                ok = false;
              }
            }
          }
          else {
            ok = Internal::WriteAll(target.Get(), buf, (size_t)n);
          }
          if (! ok) {
            return Result::WriteFailed;
          }
          done += n;
        }
        if (regular &&
            ((len < st.st_size && ::ftruncate(target.Get(), len) != 0) ||
             ::fsync(target.Get()) != 0)) {
          return Result::WriteFailed;
        }
        target.Keep();
        return Result::Done;
      }

      //! The new content is made: puts it in place of @c target.
      Result Commit(Target & target, Content & content,
                    const std::string & path, const Options & opt)
      {
        if (! content.Beside()) {
          return WriteInPlace(target, content.Get());
        }
        if (::fsync(content.Get()) != 0) {
          return Result::WriteFailed;
        }
        for (;;) {
          if (! target.Exists()) {
            if (content.Place(target.Where())) {
              break;
            }
            if (errno != EEXIST) {
              return Result::WriteFailed;
            }
          }
          else if (content.RenameOnto(target)) {
            break;
          }
          else if (errno == EPERM || errno == EACCES) {
            //  A sticky directory keeps others' files from being renamed
            //  over; they may still be written.
            if (opt.inPlaceFallback && target.Regular()) {
              return WriteInPlace(target, content.Get());
            }
            return Result::WriteFailed;
          }
          else if (errno != ESTALE) {
            return Result::WriteFailed;
          }
          //  Another file took the name meanwhile: replaced in its turn.
          Target now;
          if (! now.Open(path, O_RDWR, opt.lock ? LOCK_EX : 0, true, -1,
                         opt.createMode)) {
            return Result::WriteFailed;
          }
          target = std::move(now);
          if (target.Exists() && ! target.Regular()) {
            return WriteInPlace(target, content.Get());
          }
          if (! target.Where().SameDirectory(content.Where())) {
            errno = EXDEV;
            return Result::WriteFailed;
          }
        }
        target.Keep();
        if (! content.Close()) {
          //  Already in place; a failed close means lost data.
          return Result::WriteFailed;
        }
        target.Where().Sync();
        return Result::Done;
      }

    }  // namespace

    Fd OpenShared(const std::string & path)
    {
      Target t;
      if (! t.Open(path, O_RDONLY, LOCK_SH, false, k_loadChases, 0)) {
        return Fd();
      }
      return t.Release();
    }

    Result Replace(const std::string &              path,
                   const std::function<bool()> &    build,
                   const std::function<bool(int)> & fill, const Options & opt)
    {
      Target target;
      if (! target.Open(path, O_RDWR, opt.lock ? LOCK_EX : 0, true, -1,
                        opt.createMode)) {
        return Result::OpenFailed;
      }
      if (build && ! build()) {
        return Result::FillFailed;
      }
      Content content;
      if (target.Exists() && ! target.Regular()) {
        if (! content.MakeInMemory()) {
          return Result::WriteFailed;
        }
      }
      else {
        RemoveStale(target.Where());
        //  An old file's mode is given below; until then the new file is
        //  private.
        if (! content.MakeBeside(target.Where(),
                                 target.Exists() ? 0600 : opt.createMode)) {
          if (! target.Exists()) {
            return Result::OpenFailed;
          }
          if (! opt.inPlaceFallback || (errno != EACCES && errno != EPERM) ||
              ! content.MakeInMemory()) {
            return Result::WriteFailed;
          }
        }
        else if (target.Exists()) {
          const struct stat & st = target.Stat();
          if (st.st_uid != geteuid() || st.st_gid != getegid()) {
            if (::fchown(content.Get(), st.st_uid, st.st_gid) != 0) {
              //  Only root may give a file away: it stays the writer's.
            }
          }
          if (::fchmod(content.Get(), st.st_mode & 07777) != 0) {
            return Result::WriteFailed;
          }
        }
      }
      if (! fill(content.Get())) {
        return Result::FillFailed;
      }
      return Commit(target, content, path, opt);
    }

    Result Replace(const std::string &              path,
                   const std::function<bool(int)> & fill, const Options & opt)
    {
      return Replace(path, std::function<bool()>(), fill, opt);
    }

    Result Replace(const std::string & path, const std::string & content,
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
