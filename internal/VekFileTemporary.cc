//===========================================================================
// VekFileTemporary.cc: the new file of a replacement (internal)
//===========================================================================
#include "VekFileTemporary.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <vector>

namespace Vek {

  namespace FileReplace {

    namespace Detail {

      namespace {

        //! Tries at new random names before a new file is given up.
        const int k_nameTries = 100;

        //-----------------------------------------------------------------
        // Temporary names
        //-----------------------------------------------------------------
        //! Every temporary name of @c name begins with this: as much of
        //! the name as leaves room for the suffix within NAME_MAX, '.', a
        //! hash of the whole name and '.'.  The hash keeps long names that
        //! share their kept part apart.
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
                ((uint64_t)getpid() << 16) ^
                (++counter * 0x9E3779B97F4A7C15ull);
          }
          static const char hex[] = "0123456789abcdef";
          std::string       rc = TempStem(name);
          for (int i = 0; i < 16; ++i, r >>= 4) {
            rc += hex[r & 0xF];
          }
          return rc;
        }

        //! Names a file made unnamed (@c fd) @c name in @c dir: through
        //! /proc, or, without it, by the descriptor (which needs the
        //! privilege to read any file).
        bool LinkUnnamed(int fd, int dir, const std::string & name)
        {
          const std::string self = "/proc/self/fd/" + std::to_string(fd);
          if (::linkat(AT_FDCWD, self.c_str(), dir, name.c_str(),
                       AT_SYMLINK_FOLLOW) == 0) {
            return true;
          }
          if (errno != ENOENT) {
            return false;
          }
          return ::linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0;
        }

        //! A new file of @c mode at a new temporary name of @c site's name
        //! (given in @c name), opened with @c flags.
        Fd CreateNamed(const Site & site, int flags, mode_t mode,
                       std::string & name)
        {
          for (int tries = 0; tries < k_nameTries; ++tries) {
            name = TempName(site.name);
            Fd fd(OpenAt(site.dir.Get(), name, flags | O_CREAT | O_EXCL, mode));
            if (fd || errno != EEXIST) {
              return fd;
            }
          }
          return Fd();
        }

        //-----------------------------------------------------------------
        // Extended attributes (the ACL among them)
        //-----------------------------------------------------------------
        //! The bytes flistxattr() or fgetxattr() give through @c get,
        //! which is called with a buffer and its size; false (errno set)
        //! on failure.
        template <typename _getT>
        bool Fetch(_getT get, std::string & out)
        {
          for (;;) {
            ssize_t n = get(nullptr, 0);
            if (n < 0) {
              return false;
            }
            out.assign((size_t)n, '\0');
            n = get(n ? &out[0] : nullptr, out.size());
            if (n >= 0) {
              out.resize((size_t)n);
              return true;
            }
            if (errno != ERANGE) {
              return false;
            }
          }
        }

        //! The names of @c fd's extended attributes; none where the file
        //! system has none.
        bool AttributeNames(int fd, std::vector<std::string> & names)
        {
          std::string list;
          names.clear();
          if (! Fetch([fd](char * buf,
                           size_t size) { return ::flistxattr(fd, buf, size); },
                      list)) {
            return errno == ENOTSUP;
          }
          for (size_t at = 0; at < list.size();) {
            size_t end = list.find('\0', at);
            if (end == std::string::npos) {
              end = list.size();
            }
            names.push_back(list.substr(at, end - at));
            at = end + 1;
          }
          return true;
        }

        //! Gives @c to exactly the extended attributes of @c from.
        bool CopyAttributes(int from, int to)
        {
          std::vector<std::string> want, have;
          if (! AttributeNames(from, want) || ! AttributeNames(to, have)) {
            return false;
          }
          for (const auto & name : have) {
            if (std::find(want.begin(), want.end(), name) == want.end() &&
                ::fremovexattr(to, name.c_str()) != 0 && errno != ENODATA) {
              return false;
            }
          }
          for (const auto & name : want) {
            std::string value;
            if (! Fetch(
                  [from, &name](char * buf, size_t size) {
                    return ::fgetxattr(from, name.c_str(), buf, size);
                  },
                  value)) {
              if (errno == ENODATA) {
                continue;
              }
              return false;
            }
            if (::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) !=
                0) {
              return false;
            }
          }
          return true;
        }

      }  // namespace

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

      //-------------------------------------------------------------------
      // Temporary
      //-------------------------------------------------------------------
      bool Temporary::MakeBeside(const Site & site, mode_t mode)
      {
        Discard();
        _site.dir.Reset(::fcntl(site.dir.Get(), F_DUPFD_CLOEXEC, 0));
        if (! _site.dir) {
          return false;
        }
        _site.name = site.name;
        if (MakeUnnamed(mode) || MakeNamed(mode)) {
          return true;
        }
        _site.dir.Reset();
        return false;
      }

      bool Temporary::MakeUnnamed(mode_t mode)
      {
        _fd.Reset(OpenAt(_site.dir.Get(), ".", O_TMPFILE | O_RDWR, mode));
        if (! _fd || ! Lock(_fd.Get(), LOCK_EX | LOCK_NB)) {
          _fd.Reset();
          return false;
        }
        for (int tries = 0; tries < k_nameTries; ++tries) {
          _tempName = TempName(_site.name);
          if (LinkUnnamed(_fd.Get(), _site.dir.Get(), _tempName)) {
            return true;
          }
          if (errno != EEXIST) {
            break;
          }
        }
        _tempName.clear();
        _fd.Reset();
        return false;
      }

      bool Temporary::MakeNamed(mode_t mode)
      {
        //  Made without permissions, so that no other user can open it,
        //  then locked, then given what a creating open gives.
        for (int tries = 0; tries < k_nameTries; ++tries) {
          _fd = CreateNamed(_site, O_RDWR, 0, _tempName);
          if (! _fd) {
            break;
          }
          struct stat st, now;
          const bool  locked = Lock(_fd.Get(), LOCK_EX | LOCK_NB);
          const bool  named = ::fstat(_fd.Get(), &st) == 0 &&
                             ::fstatat(_site.dir.Get(), _tempName.c_str(), &now,
                                       AT_SYMLINK_NOFOLLOW) == 0 &&
                             SameFile(st, now);
          if (locked && named) {
            if (TakeCreationMode(mode)) {
              return true;
            }
            UnlinkKeepErrno(_site.dir.Get(), _tempName);
            break;
          }
          //  A clean-up took it for a dead writer's: made anew, never
          //  awaited.
          if (named) {
            UnlinkKeepErrno(_site.dir.Get(), _tempName);
          }
          _fd.Reset();
        }
        _fd.Reset();
        _tempName.clear();
        return false;
      }

      bool Temporary::TakeCreationMode(mode_t mode)
      {
        //  What a creating open gives (the umask, or the directory's
        //  default ACL), shown by one; no lock on it is ever taken.
        std::string name;
        Fd          probe = CreateNamed(_site, O_RDONLY, mode, name);
        if (! probe) {
          return false;
        }
        UnlinkKeepErrno(_site.dir.Get(), name);
        struct stat st;
        return ::fstat(probe.Get(), &st) == 0 &&
               CopyAttributes(probe.Get(), _fd.Get()) &&
               ::fchmod(_fd.Get(), st.st_mode & 07777) == 0;
      }

      bool Temporary::Adopt(int fd, const struct stat & st)
      {
        struct stat now;
        if (::fchown(_fd.Get(), st.st_uid, st.st_gid) != 0 ||
            ! CopyAttributes(fd, _fd.Get()) ||
            ::fchmod(_fd.Get(), st.st_mode & 07777) != 0 ||
            ::fstat(_fd.Get(), &now) != 0) {
          return false;
        }
        if (now.st_uid != st.st_uid || now.st_gid != st.st_gid ||
            (now.st_mode & 07777) != (st.st_mode & 07777)) {
          errno = EPERM;
          return false;
        }
        return true;
      }

      bool Temporary::MakeInMemory()
      {
        Discard();
        _fd.Reset(::memfd_create("vek-file-replace", MFD_CLOEXEC));
        return (bool)_fd;
      }

      bool Temporary::RenameOnto(const Target & target)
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

      bool Temporary::Place(const Site & site)
      {
        int rc = ::renameat2(_site.dir.Get(), _tempName.c_str(), site.dir.Get(),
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

      void Temporary::Discard()
      {
        if (_fd && _site.dir && ! _tempName.empty()) {
          UnlinkKeepErrno(_site.dir.Get(), _tempName);
        }
        _fd.Reset();
        _site.dir.Reset();
        _tempName.clear();
      }

    }  // namespace Detail

  }  // namespace FileReplace

}  // namespace Vek
