//===========================================================================
// VekIpv4CountryDb.cc
//===========================================================================
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "VekBZ2IO.h"
#include "VekDateTime.h"
#include "VekGZIO.h"
#include "VekIO.h"
#include "VekIOUtils.h"
#include "VekIpv4CountryDb.h"
#include "VekSvnTag.h"
#include "VekSysLogger.h"

static Vek::SvnTag svntag("@(#) $VekPath: vek/libVekRDAP/tags/libVekRDAP-0.2.1/src/VekIpv4CountryDb 9458 $");

namespace Vek {

  namespace {

    const char * const  kFile = "VekIpv4CountryDb.cc";

    //! Buffer size for the database file's stdio streams.
    const size_t  kFileBufferSize = 1 << 20;

    typedef std::map<Ipv4Address,Ipv4CountryDbValue>  CountryMap;

    //-----------------------------------------------------------------------
    // Files
    //-----------------------------------------------------------------------
    int CloseKeepErrno(int fd)
    {
      int  e = errno;
      int  rc = close(fd);
      errno = e;
      return rc;
    }

    //! Opens @c path and takes a whole-file flock() (@c lockOp), both
    //! retried on EINTR.  When the path no longer names the locked file
    //! (a saver renamed a new one into place meanwhile), opens again.
    //! Returns the descriptor and its fstat() in @c st, or -1.
    int OpenLocked(const std::string & path, int flags, mode_t mode,
                   int lockOp, struct stat & st)
    {
      for (;;) {
        int  fd;
        do {
          fd = open(path.c_str(), flags | O_CLOEXEC, mode);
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
        if (stat(path.c_str(), &pst) == 0
            && pst.st_dev == st.st_dev && pst.st_ino == st.st_ino) {
          return fd;
        }
        CloseKeepErrno(fd);
      }
    }

    //! Loads @c db from its file under a shared lock, through a buffered
    //! stdio stream (the same bytes as the descriptor form).  -1 when the
    //! file cannot be opened, else the read's result (1 or 0).
    int Load(Ipv4CountryDb & db, const std::string & path)
    {
      struct stat  st;
      int  fd = OpenLocked(path, O_RDONLY, 0, LOCK_SH, st);
      if (fd < 0) {
        return -1;
      }
      FILE  *f = fdopen(fd, "rb");
      if (! f) {
        ssize_t  r = db.Read(fd);
        close(fd);
        return (r > 0) ? 1 : 0;
      }
      std::unique_ptr<char[]>  buf(new (std::nothrow) char[kFileBufferSize]);
      if (buf) {
        setvbuf(f, buf.get(), _IOFBF, kFileBufferSize);
      }
      size_t  r = db.Read(f);
      fclose(f);
      return r ? 1 : 0;
    }

    //! Writes @c db to @c fd through a buffered stdio stream on a
    //! duplicate of it, flushed and synced.  True on success.
    bool WriteTo(const Ipv4CountryDb & db, int fd, bool sync)
    {
      int  dfd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (dfd < 0) {
        return false;
      }
      FILE  *f = fdopen(dfd, "wb");
      if (! f) {
        close(dfd);
        return false;
      }
      std::unique_ptr<char[]>  buf(new (std::nothrow) char[kFileBufferSize]);
      if (buf) {
        setvbuf(f, buf.get(), _IOFBF, kFileBufferSize);
      }
      bool  ok = (db.Write(f) == 1);
      ok = (fflush(f) == 0) && ok && ! ferror(f);
      if (ok && sync) {
        ok = (fsync(dfd) == 0);
      }
      ok = (fclose(f) == 0) && ok;
      return ok;
    }

    //! The directory part of @c path ("." when it has none).
    std::string DirName(const std::string & path)
    {
      size_t  slash = path.find_last_of('/');
      if (slash == std::string::npos) {
        return ".";
      }
      return (slash == 0) ? "/" : path.substr(0, slash);
    }

    //! Creates a new file beside @c target under an unpredictable name,
    //! exclusively.  Returns its descriptor, its name in @c name, or -1.
    int CreateTemporary(const std::string & target, std::string & name)
    {
      size_t  slash = target.find_last_of('/');
      std::string  dir = (slash == std::string::npos) ? "" : target.substr(0, slash + 1);
      std::string  base = (slash == std::string::npos) ? target : target.substr(slash + 1);
      static const char  hex[] = "0123456789abcdef";
      for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char  rnd[8];
        if (getrandom(rnd, sizeof(rnd), 0) != (ssize_t)sizeof(rnd)) {
          if (errno == EINTR) {
            continue;
          }
          return -1;
        }
        std::string  suffix;
        for (unsigned char c : rnd) {
          suffix += hex[c >> 4];
          suffix += hex[c & 0x0F];
        }
        name = dir + "." + base + "." + suffix;
        int  fd = open(name.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                       0600);
        if (fd >= 0) {
          return fd;
        }
        if (errno != EEXIST && errno != EINTR) {
          return -1;
        }
      }
      return -1;
    }

    //! Writes @c db to a new file beside @c path, with the owner and mode
    //! of the locked file @c st, syncs it and renames it over @c path.  On
    //! any failure the new file is removed and @c path left as it was.
    bool Replace(const Ipv4CountryDb & db, const std::string & path,
                 const struct stat & st)
    {
      //  Replace the file a symbolic link points to, not the link.
      std::string  target = path;
      if (char *real = realpath(path.c_str(), nullptr)) {
        target = real;
        free(real);
      }
      std::string  tmp;
      int  fd = CreateTemporary(target, tmp);
      if (fd < 0) {
        return false;
      }
      if (st.st_uid != geteuid() || st.st_gid != getegid()) {
        (void)! fchown(fd, st.st_uid, st.st_gid);
      }
      bool  ok = (fchmod(fd, st.st_mode & 07777) == 0)
                 && WriteTo(db, fd, true);
      ok = (close(fd) == 0) && ok;
      ok = ok && (rename(tmp.c_str(), target.c_str()) == 0);
      if (! ok) {
        unlink(tmp.c_str());
        return false;
      }
      int  dfd = open(DirName(target).c_str(),
                      O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
      }
      return true;
    }

    //-----------------------------------------------------------------------
    // Updates
    //-----------------------------------------------------------------------
    //! Now minus @c days days in whole seconds; the epoch when that lies
    //! at or before it (also for days whose seconds do not fit 64 bits).
    TimeValue64 ExpiryInstant(uint64_t days)
    {
      TimeValue64  expiry(true);
      uint64_t     now = expiry.Secs();
      if (days > now / 86400 || days * 86400 >= now) {
        expiry.Set(0, 0);
      }
      else {
        expiry.Set(now - days * 86400, 0);
      }
      return expiry;
    }

    //! Erases the entries of mask lengths longer than @c prefix's whose
    //! address lies inside it and whose lastUpdated is before @c expiry.
    //! The caller holds the table's lock exclusively.
    bool EraseCoveredExpired(std::vector<CountryMap> & maps,
                             const Ipv4Prefix & prefix,
                             const TimeValue64 & expiry)
    {
      bool  rc = false;
      const Ipv4Address  first = prefix.FirstAddress();
      const Ipv4Address  last = prefix.LastAddress();
      for (int len = prefix.MaskLength() + 1; len <= 32; ++len) {
        CountryMap  &m = maps[len];
        auto  end = m.upper_bound(last);
        for (auto it = m.lower_bound(first); it != end; ) {
          if (it->second.LastUpdated() < expiry) {
            it = m.erase(it);
            rc = true;
          }
          else {
            ++it;
          }
        }
      }
      return rc;
    }

  }  // namespace

  //=========================================================================
  // Ipv4CountryDbValue
  //=========================================================================
  Ipv4CountryDbValue::Ipv4CountryDbValue()
    : _data(std::string(), TimeValue64(false), TimeValue64(false))
  { }

  Ipv4CountryDbValue::Ipv4CountryDbValue(const std::string & code,
                                         const TimeValue64 & lastChanged,
                                         const TimeValue64 & lastUpdated)
    : _data(code, lastUpdated, lastChanged)
  { }

  Ipv4CountryDbValue::Ipv4CountryDbValue(const Json::Value &)
    : Ipv4CountryDbValue()
  { }

  Ipv4CountryDbValue::~Ipv4CountryDbValue()
  { }

  ssize_t Ipv4CountryDbValue::Read(int fd)
  { return IO::Read(fd, _data); }

  std::istream & Ipv4CountryDbValue::Read(std::istream & is)
  { return IO::Read(is, _data); }

  size_t Ipv4CountryDbValue::Read(FILE *f)
  { return IO::Read(f, _data); }

  int Ipv4CountryDbValue::Read(gzFile gzf)
  { return GZIO::Read(gzf, _data); }

  int Ipv4CountryDbValue::BZRead(BZFILE *bzf)
  { return BZ2IO::BZRead(bzf, _data); }

  std::ostream & Ipv4CountryDbValue::Write(std::ostream & os) const
  { return IO::Write(os, _data); }

  ssize_t Ipv4CountryDbValue::Write(int fd) const
  { return IO::Write(fd, _data); }

  size_t Ipv4CountryDbValue::Write(FILE *f) const
  { return IO::Write(f, _data); }

  int Ipv4CountryDbValue::Write(gzFile gzf) const
  { return GZIO::Write(gzf, _data); }

  int Ipv4CountryDbValue::BZWrite(BZFILE *bzf) const
  { return BZ2IO::BZWrite(bzf, _data); }

  uint32_t Ipv4CountryDbValue::StreamedLength() const
  { return IO::StreamedLength(_data); }

  bool Ipv4CountryDbValue::operator == (const Ipv4CountryDbValue & val) const
  {
    return (Code() == val.Code())
      && (LastUpdated() == val.LastUpdated())
      && (LastChanged() == val.LastChanged());
  }

  Json::Value Ipv4CountryDbValue::Json() const
  {
    Json::Value  rc(Json::objectValue);
    rc["country"] = Code();
    rc["lastUpdated"] = DateTime(LastUpdated()).Formatted("%Y-%m-%d %H:%M");
    rc["lastChanged"] = DateTime(LastChanged()).Formatted("%Y-%m-%d %H:%M");
    return rc;
  }

  //=========================================================================
  // Ipv4CountryDb
  //=========================================================================
  Ipv4CountryDb::Ipv4CountryDb(const std::string & filename)
    : _filename(filename)
  {
    Load(*this, _filename);
  }

  Ipv4CountryDb::~Ipv4CountryDb()
  { }

  bool Ipv4CountryDb::DeleteCoveredExpired(const Ipv4Prefix & prefix,
                                           uint64_t days)
  {
    if (prefix.MaskLength() > 32) {
      return false;
    }
    const TimeValue64  expiry = ExpiryInstant(days);
    std::unique_lock<std::shared_mutex>  lck(_mtx);
    return EraseCoveredExpired(_maps, prefix, expiry);
  }

  bool Ipv4CountryDb::Reload()
  {
    int  rc = Load(*this, _filename);
    if (rc < 0) {
      Clear();
      return false;
    }
    return rc > 0;
  }

  bool Ipv4CountryDb::Save() const
  {
    struct stat  st;
    int  fd = OpenLocked(_filename, O_RDWR | O_CREAT, 0644, LOCK_EX, st);
    if (fd < 0) {
      SysLogger::Log(kFile, __LINE__, __PRETTY_FUNCTION__, LOG_ERR,
                     "Failed to open database '%s'", _filename.c_str());
      return false;
    }
    //  A regular file is replaced whole; anything else (a device, a FIFO)
    //  is written in place.
    bool  ok = S_ISREG(st.st_mode) ? Replace(*this, _filename, st)
                                   : WriteTo(*this, fd, false);
    close(fd);
    if (! ok) {
      SysLogger::Log(kFile, __LINE__, __PRETTY_FUNCTION__, LOG_ERR,
                     "Failed to save database to '%s'", _filename.c_str());
      return false;
    }
    SysLogger::Log(kFile, __LINE__, __PRETTY_FUNCTION__, LOG_INFO,
                   "Database saved to %s", _filename.c_str());
    return true;
  }

}  // namespace Vek
