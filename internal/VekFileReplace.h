//===========================================================================
// VekFileReplace.h: locked opening and safe replacement of files (internal)
//===========================================================================
#ifndef VEK_FILEREPLACE_H
#define VEK_FILEREPLACE_H

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

#include "VekWriteAll.h"

namespace Vek {

  namespace FileReplace {

    //! Bytes that a temporary name adds to the part of the target's name
    //! it keeps: '.', 8 hex digits of the whole name's hash, '.', 16 hex
    //! random digits.
    const size_t k_tempSuffixLength = 26;

    //! close() that leaves errno as it was.
    inline int CloseKeepErrno(int fd)
    {
      int e = errno;
      int rc = ::close(fd);
      errno = e;
      return rc;
    }

    //! unlink() that leaves errno as it was.
    inline void UnlinkKeepErrno(const std::string & path)
    {
      int e = errno;
      ::unlink(path.c_str());
      errno = e;
    }

    //! Opens @c path (always close-on-exec) and takes a whole-file flock()
    //! @c lockOp, both retried on EINTR.  When the path no longer names
    //! the locked file (a replacement was renamed into place meanwhile),
    //! opens again.  Returns the descriptor, with its fstat() in @c st, or
    //! -1.  With O_CREAT in @c flags, @c created (when given) tells whether
    //! this call made the file.  flock() locks belong to the open file, so
    //! two opens in one process exclude each other like two processes do.
    inline int OpenLocked(const std::string & path, int flags, mode_t mode,
                          int lockOp, struct stat & st,
                          bool * created = nullptr)
    {
      for (int tries = 0; tries < 1000; ++tries) {
        int  fd;
        bool made = false;
        do {
          fd = ::open(path.c_str(), (flags & ~O_CREAT) | O_CLOEXEC);
          if (fd < 0 && errno == ENOENT && (flags & O_CREAT)) {
            fd = ::open(path.c_str(), flags | O_EXCL | O_CLOEXEC, mode);
            made = (fd >= 0);
            if (fd < 0 && errno == EEXIST) {
              //  Made by another meanwhile: open that one.
              errno = EINTR;
            }
          }
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
          return -1;
        }
        int rc;
        do {
          rc = flock(fd, lockOp);
        } while (rc < 0 && errno == EINTR);
        if (rc < 0 || fstat(fd, &st) < 0) {
          CloseKeepErrno(fd);
          return -1;
        }
        struct stat pst;
        if (::stat(path.c_str(), &pst) == 0 && pst.st_dev == st.st_dev &&
            pst.st_ino == st.st_ino) {
          if (created) {
            *created = made;
          }
          return fd;
        }
        CloseKeepErrno(fd);
      }
      errno = EAGAIN;
      return -1;
    }

    //! The directory part of @c path.
    inline std::string DirectoryOf(const std::string & path)
    {
      std::string::size_type slash = path.find_last_of('/');
      if (slash == std::string::npos) {
        return ".";
      }
      return path.substr(0, slash ? slash : 1);
    }

    //! The name that replacing @c path writes: @c path itself, or the end
    //! of its chain of symbolic links, which need not exist (a dangling
    //! link stays a link and gets a target).  False (ELOOP, or readlink's
    //! error) when the chain cannot be followed.
    inline bool FinalTarget(const std::string & path, std::string & target)
    {
      target = path;
      for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(target.c_str(), &st) != 0 || ! S_ISLNK(st.st_mode)) {
          return true;
        }
        char    buf[PATH_MAX];
        ssize_t n = ::readlink(target.c_str(), buf, sizeof(buf));
        if (n < 0) {
          return false;
        }
        if ((size_t)n >= sizeof(buf)) {
          errno = ENAMETOOLONG;
          return false;
        }
        std::string link(buf, (size_t)n);
        if (link.empty() || link[0] == '/') {
          target = link;
        }
        else {
          std::string::size_type slash = target.find_last_of('/');
          target =
            ((slash == std::string::npos) ? std::string()
                                          : target.substr(0, slash + 1)) +
            link;
        }
      }
      errno = ELOOP;
      return false;
    }

    //! The temporary names of @c target all begin with this: its
    //! directory, as much of its name as leaves room for the suffix within
    //! NAME_MAX, '.', a hash of the whole name and '.'.  The hash keeps
    //! long names that share their kept part apart.
    inline std::string TempStem(const std::string & target)
    {
      std::string::size_type slash = target.find_last_of('/');
      const size_t      start = (slash == std::string::npos) ? 0 : slash + 1;
      const std::string base = target.substr(start);
      uint32_t          h = 2166136261u;
      for (unsigned char c : base) {
        h = (h ^ c) * 16777619u;
      }
      static const char hex[] = "0123456789abcdef";
      std::string       rc = target.substr(0, start) +
                       base.substr(0, NAME_MAX - k_tempSuffixLength) + ".";
      for (int i = 28; i >= 0; i -= 4) {
        rc += hex[(h >> i) & 0xF];
      }
      return rc + ".";
    }

    //! An unpredictable temporary name beside @c target.
    inline std::string TempName(const std::string & target)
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
      std::string       rc = TempStem(target);
      for (int i = 0; i < 16; ++i, r >>= 4) {
        rc += hex[r & 0xF];
      }
      return rc;
    }

    //! Removes the regular files of @c target's temporary names, left by
    //! replacements that died.  Only safe while holding the target's
    //! exclusive lock, under which no live replacement has one.
    inline void RemoveStale(const std::string & target)
    {
      const std::string      stem = TempStem(target);
      std::string::size_type slash = stem.find_last_of('/');
      const std::string      prefix =
        (slash == std::string::npos) ? stem : stem.substr(slash + 1);
      DIR * dir = opendir(DirectoryOf(target).c_str());
      if (! dir) {
        return;
      }
      int e = errno;
      while (struct dirent * d = readdir(dir)) {
        const std::string name(d->d_name);
        if (name.size() != prefix.size() + 16 ||
            name.compare(0, prefix.size(), prefix) != 0 ||
            name.find_first_not_of("0123456789abcdef", prefix.size()) !=
              std::string::npos) {
          continue;
        }
        struct stat st;
        if (fstatat(dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode)) {
          unlinkat(dirfd(dir), d->d_name, 0);
        }
      }
      closedir(dir);
      errno = e;
    }

    //! How Replace ended.  Except for Done, errno tells why (for
    //! FillFailed as the caller's functions left it).
    enum class Result
    {
      Done,         //!< the new content is in place
      OpenFailed,   //!< the file could not be opened or locked; untouched
      WriteFailed,  //!< creating, syncing or renaming the new file failed;
                    //!< the old content stays
      FillFailed    //!< the caller's build or fill failed; the old content
                    //!< stays (unless written in place)
    };

    //! How Replace goes about it.
    struct Options
    {
      //! Open the file read-write first (created with @c createMode under
      //! the umask when missing) and hold an exclusive flock() until the
      //! new content is in place, so lockers of the same file wait.  Under
      //! that lock, temporaries that died replacements left are removed.
      bool lock = false;
      //! Mode of a file that did not exist.
      mode_t createMode = 0644;
      //! When the temporary file cannot be created for EACCES or EPERM
      //! (a writable file in a directory the process may not write),
      //! write the file in place under the exclusive lock instead:
      //! truncate, fill, fsync.
      bool inPlaceFallback = false;
    };

    namespace Detail {

      //! Fills @c fd (the file itself) from its start, after truncating a
      //! regular file, and syncs it.
      inline Result FillInPlace(int fd, bool regular,
                                const std::function<bool(int)> & fill)
      {
        if (regular && (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) < 0)) {
          return Result::WriteFailed;
        }
        if (! fill(fd)) {
          return Result::FillFailed;
        }
        if (regular && fsync(fd) != 0) {
          return Result::WriteFailed;
        }
        return Result::Done;
      }

      //! Syncs the directory of @c target, making a rename durable.
      inline void SyncDirectory(const std::string & target)
      {
        int e = errno;
        int dfd = ::open(DirectoryOf(target).c_str(),
                         O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
          fsync(dfd);
          ::close(dfd);
        }
        errno = e;
      }

    }  // namespace Detail

    //! Replaces the content of @c path with what @c fill writes to a
    //! descriptor.  @c build, when given, runs first (under the lock with
    //! Options::lock), so nothing is created before the content is made.
    //!
    //! A regular file (or a missing one) is replaced whole: a new file
    //! beside it (its name within NAME_MAX for every target name) is
    //! filled, synced and renamed over it (over the file a symbolic link
    //! points to, dangling or not, so the link stays), then the directory
    //! is synced.  The new file gets the mode and, where permitted, the
    //! owner of the old one.  On any failure the new file is removed and
    //! the old content stays; a file this call created for the lock is
    //! removed again.  A device or FIFO cannot be replaced and is written
    //! in place.  @c fill runs at most once; the descriptor it gets is
    //! open read-write.
    inline Result Replace(const std::string &              path,
                          const std::function<bool()> &    build,
                          const std::function<bool(int)> & fill,
                          const Options &                  opt)
    {
      std::string target;
      if (! FinalTarget(path, target)) {
        return Result::OpenFailed;
      }
      struct stat st;
      bool        exists = true;
      bool        created = false;
      int         lockFd = -1;
      if (opt.lock) {
        lockFd = OpenLocked(target, O_RDWR | O_CREAT, opt.createMode, LOCK_EX,
                            st, &created);
        if (lockFd < 0) {
          return Result::OpenFailed;
        }
      }
      else if (::stat(target.c_str(), &st) != 0) {
        if (errno != ENOENT) {
          return Result::OpenFailed;
        }
        exists = false;
      }

      Result      rc = Result::Done;
      std::string tmp;
      int         fd = -1;
      if (build && ! build()) {
        rc = Result::FillFailed;
      }
      else if (exists && ! S_ISREG(st.st_mode)) {
        fd = lockFd;
        if (fd < 0) {
          do {
            fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
          } while (fd < 0 && errno == EINTR);
        }
        rc =
          (fd < 0) ? Result::OpenFailed : Detail::FillInPlace(fd, false, fill);
        if (fd >= 0 && fd != lockFd) {
          CloseKeepErrno(fd);
        }
        fd = -1;
      }
      else {
        if (opt.lock) {
          RemoveStale(target);
        }
        for (int tries = 0; tries < 100; ++tries) {
          tmp = TempName(target);
          //  An old file's mode is set below; until then the new file is
          //  private.
          fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                      exists ? 0600 : opt.createMode);
          if (fd >= 0 || (errno != EEXIST && errno != EINTR)) {
            break;
          }
        }
        if (fd < 0 && opt.inPlaceFallback &&
            (errno == EACCES || errno == EPERM)) {
          int ifd = lockFd;
          if (ifd < 0) {
            ifd = OpenLocked(target, O_WRONLY | O_CREAT, opt.createMode,
                             LOCK_EX, st, &created);
          }
          rc = (ifd < 0) ? Result::OpenFailed
                         : Detail::FillInPlace(ifd, true, fill);
          if (ifd >= 0 && ifd != lockFd) {
            if (rc != Result::Done && created) {
              UnlinkKeepErrno(target);
            }
            CloseKeepErrno(ifd);
          }
        }
        else if (fd < 0) {
          rc = Result::WriteFailed;
        }
        else {
          if (exists) {
            if (st.st_uid != geteuid() || st.st_gid != getegid()) {
              if (fchown(fd, st.st_uid, st.st_gid) != 0) {
                //  Only root may give the file away: it stays the writer's.
              }
            }
            if (fchmod(fd, st.st_mode & 07777) != 0) {
              rc = Result::WriteFailed;
            }
          }
          if (rc == Result::Done && ! fill(fd)) {
            rc = Result::FillFailed;
          }
          if (rc == Result::Done && fsync(fd) != 0) {
            rc = Result::WriteFailed;
          }
          if (rc == Result::Done) {
            if (::close(fd) != 0) {
              rc = Result::WriteFailed;
            }
          }
          else {
            CloseKeepErrno(fd);
          }
          if (rc == Result::Done &&
              ::rename(tmp.c_str(), target.c_str()) != 0) {
            rc = Result::WriteFailed;
          }
          if (rc == Result::Done) {
            Detail::SyncDirectory(target);
          }
          else {
            UnlinkKeepErrno(tmp);
          }
        }
      }
      if (lockFd >= 0) {
        if (rc != Result::Done && created) {
          //  Still the empty file made for the lock: no one else may have
          //  renamed over it while it was locked.
          UnlinkKeepErrno(target);
        }
        //  Releases the lock, after the new content is in place.
        CloseKeepErrno(lockFd);
      }
      return rc;
    }

    //! Replace without a build step.
    inline Result Replace(const std::string &              path,
                          const std::function<bool(int)> & fill,
                          const Options &                  opt)
    {
      return Replace(path, std::function<bool()>(), fill, opt);
    }

    //! Replace with the bytes of @c content.
    inline Result Replace(const std::string & path, const std::string & content,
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

#endif  // VEK_FILEREPLACE_H
