//===========================================================================
// VekFileReplace.h: atomic replacement of a file's content (internal)
//===========================================================================
#ifndef _VekFileReplace_h_
#define _VekFileReplace_h_

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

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

    //! Replaces @c path with what @c fill writes to a descriptor: the new
    //! content goes to a temporary file in the same directory, is synced,
    //! and is renamed over @c path only when @c fill, the sync and the
    //! close all succeeded.  On failure the old file is untouched and the
    //! temporary file is removed.  The new file gets mode @c mode.
    inline bool Replace(const std::string & path,
                        const std::function<bool(int)> & fill,
                        mode_t mode = 0644)
    {
      std::string  tmpl = path + ".XXXXXX";
      int  fd = mkostemp(&tmpl[0], O_CLOEXEC);
      if (fd < 0) {
        return false;
      }
      bool  ok = (fchmod(fd, mode) == 0) && fill(fd) && (fsync(fd) == 0);
      if (::close(fd) != 0) {
        ok = false;
      }
      if (ok && (rename(tmpl.c_str(), path.c_str()) == 0)) {
        //  Make the rename itself durable.
        std::string::size_type  slash = path.find_last_of('/');
        std::string  dir = (slash == std::string::npos)
          ? std::string(".") : path.substr(0, slash ? slash : 1);
        int  dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
          fsync(dfd);
          ::close(dfd);
        }
        return true;
      }
      unlink(tmpl.c_str());
      return false;
    }

    //! Replaces @c path with the bytes of @c content.
    inline bool Replace(const std::string & path, const std::string & content,
                        mode_t mode = 0644)
    {
      return Replace(path, [&content](int fd)
                     { return WriteAll(fd, content.data(), content.size()); },
                     mode);
    }

  }  // namespace FileReplace

}  // namespace Vek

#endif  // _VekFileReplace_h_
