//===========================================================================
// VekFileReplace.h: locked opening and safe replacement of files (internal)
//===========================================================================
#ifndef _VekFileReplace_h_
#define _VekFileReplace_h_

#include <fcntl.h>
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

namespace Vek {

  namespace FileReplace {

    //! Writes all of @c len bytes at @c buf to @c fd, looping over short
    //! writes and EINTR.
    inline bool WriteAll(int fd, const void *buf, size_t len)
    {
      const char  *p = static_cast<const char *>(buf);
      while (len > 0) {
        ssize_t  n = ::write(fd, p, len);
        if (n < 0) {
          if (errno == EINTR)  continue;
          return false;
        }
        p += n;
        len -= n;
      }
      return true;
    }

    //! close() that leaves errno as it was.
    inline int CloseKeepErrno(int fd)
    {
      int  e = errno;
      int  rc = ::close(fd);
      errno = e;
      return rc;
    }

    //! Opens @c path (always close-on-exec) and takes a whole-file flock()
    //! @c lockOp, both retried on EINTR.  When the path no longer names
    //! the locked file (a replacement was renamed into place meanwhile),
    //! opens again.  Returns the descriptor, with its fstat() in @c st, or
    //! -1.  flock() locks belong to the open file, so two opens in one
    //! process exclude each other like two processes do.
    inline int OpenLocked(const std::string & path, int flags, mode_t mode,
                          int lockOp, struct stat & st)
    {
      for (;;) {
        int  fd;
        do {
          fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
          return -1;
        }
        int  rc;
        do {
          rc = flock(fd, lockOp);
        } while (rc < 0 && errno == EINTR);
        if (rc < 0 || fstat(fd, &st) < 0) {
          CloseKeepErrno(fd);
          return -1;
        }
        struct stat  pst;
        if (::stat(path.c_str(), &pst) == 0
            && pst.st_dev == st.st_dev && pst.st_ino == st.st_ino) {
          return fd;
        }
        CloseKeepErrno(fd);
      }
    }

    //! An unpredictable name for a new file beside @c path.
    inline std::string TempName(const std::string & path)
    {
      uint64_t  r = 0;
      if (getrandom(&r, sizeof(r), 0) != (ssize_t)sizeof(r)) {
        static std::atomic<uint64_t>  counter{0};
        struct timespec  ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        r = ((uint64_t)ts.tv_nsec << 32) ^ (uint64_t)ts.tv_sec
          ^ ((uint64_t)getpid() << 16) ^ (++counter * 0x9E3779B97F4A7C15ull);
      }
      static const char  hex[] = "0123456789abcdef";
      std::string  rc = path + ".";
      for (int i = 0; i < 16; ++i, r >>= 4) {
        rc += hex[r & 0xF];
      }
      return rc;
    }

    //! The directory part of @c path.
    inline std::string DirectoryOf(const std::string & path)
    {
      std::string::size_type  slash = path.find_last_of('/');
      if (slash == std::string::npos) {
        return ".";
      }
      return path.substr(0, slash ? slash : 1);
    }

    //! Writes a new file beside @c path through @c fill, syncs it and
    //! renames it over @c path (over the file a symbolic link points to,
    //! so the link stays), then syncs the directory.  The new file gets the
    //! mode and, where permitted, the owner of @c existing; without one it
    //! is created with @c createMode under the umask.  On any failure the
    //! new file is removed and @c path is untouched.
    inline bool ReplaceRegular(const std::string & path,
                               const struct stat *existing, mode_t createMode,
                               const std::function<bool(int)> & fill)
    {
      std::string  target = path;
      if (char *real = realpath(path.c_str(), nullptr)) {
        target = real;
        free(real);
      }
      std::string  tmp;
      int  fd = -1;
      for (int tries = 0; fd < 0 && tries < 100; ++tries) {
        tmp = TempName(target);
        //  An existing file's mode is set below; until then the new file
        //  is private.
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    existing ? 0600 : createMode);
        if (fd < 0 && errno != EEXIST && errno != EINTR) {
          return false;
        }
      }
      if (fd < 0) {
        return false;
      }
      bool  ok = true;
      if (existing) {
        if (existing->st_uid != geteuid() || existing->st_gid != getegid()) {
          if (fchown(fd, existing->st_uid, existing->st_gid) != 0) {
            //  Only root may give the file away: it stays the writer's.
          }
        }
        ok = (fchmod(fd, existing->st_mode & 07777) == 0);
      }
      ok = ok && fill(fd) && (fsync(fd) == 0);
      if (::close(fd) != 0) {
        ok = false;
      }
      if (ok && (::rename(tmp.c_str(), target.c_str()) == 0)) {
        //  Make the rename itself durable.
        int  dfd = ::open(DirectoryOf(target).c_str(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
          fsync(dfd);
          ::close(dfd);
        }
        return true;
      }
      ::unlink(tmp.c_str());
      return false;
    }

    //! How Replace ended.
    enum class Result {
      Done,        //!< the new content is in place
      OpenFailed,  //!< the file could not be opened or locked; untouched
      WriteFailed  //!< writing the new content failed; the old one stays
    };

    //! Replaces the content of @c path with what @c fill writes to a
    //! descriptor.  A regular file (or a missing one) is replaced whole
    //! by ReplaceRegular, so a failure at any point leaves the old content
    //! complete; anything else (a device, a FIFO) cannot be replaced and
    //! is written in place.  With @c lock, the file is first opened
    //! read-write (created with @c createMode under the umask if missing,
    //! never truncated) and held under an exclusive flock() until the new
    //! content is in place, so lockers of the same file wait.
    inline Result Replace(const std::string & path,
                          const std::function<bool(int)> & fill,
                          bool lock, mode_t createMode = 0644)
    {
      struct stat  st;
      bool  exists = true;
      int   fd = -1;
      if (lock) {
        fd = OpenLocked(path, O_RDWR | O_CREAT, createMode, LOCK_EX, st);
        if (fd < 0) {
          return Result::OpenFailed;
        }
      }
      else if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
          return Result::OpenFailed;
        }
        exists = false;
      }
      else if (! S_ISREG(st.st_mode)) {
        do {
          fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
          return Result::OpenFailed;
        }
      }
      bool  ok;
      if (exists && ! S_ISREG(st.st_mode)) {
        ok = fill(fd);
      }
      else {
        ok = ReplaceRegular(path, exists ? &st : nullptr, createMode, fill);
      }
      if (fd >= 0) {
        //  Releases the lock, after the new file is in place.
        ::close(fd);
      }
      return ok ? Result::Done : Result::WriteFailed;
    }

    //! Replaces the content of @c path (no lock) with the bytes of
    //! @c content.  True when they are in place.
    inline bool Replace(const std::string & path, const std::string & content,
                        mode_t createMode = 0644)
    {
      return Replace(path, [&content](int fd)
                     { return WriteAll(fd, content.data(), content.size()); },
                     false, createMode) == Result::Done;
    }

  }  // namespace FileReplace

}  // namespace Vek

#endif  // _VekFileReplace_h_
