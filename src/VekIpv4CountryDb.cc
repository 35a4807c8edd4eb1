//===========================================================================
// VekIpv4CountryDb.cc
//===========================================================================
#include <fcntl.h>
#include <sys/file.h>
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
#include "VekFileReplace.h"
#include "VekGZIO.h"
#include "VekIO.h"
#include "VekIOUtils.h"
#include "VekIpv4CountryDb.h"
#include "VekRDAPQuery.h"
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
    //! duplicate of it (the same bytes as the descriptor form).  True when
    //! everything reached the descriptor.
    bool WriteTo(const Ipv4CountryDb & db, int fd)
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
      ok = (fclose(f) == 0) && ok;
      return ok;
    }

    //! Writes @c db to a new file beside @c path, with the owner and mode
    //! of the locked file @c st, and renames it over @c path.  On any
    //! failure the old file stays as it was.
    bool Replace(const Ipv4CountryDb & db, const std::string & path,
                 const struct stat & st)
    {
      //  Replace the file a symbolic link points to, not the link.
      std::string  target = path;
      if (char *real = realpath(path.c_str(), nullptr)) {
        target = real;
        free(real);
      }
      const mode_t  mode = st.st_mode & 07777;
      return FileReplace::Replace(target, [&](int fd) {
        if (st.st_uid != geteuid() || st.st_gid != getegid()) {
          if (fchown(fd, st.st_uid, st.st_gid) == 0) {
            (void)fchmod(fd, mode);
          }
        }
        return WriteTo(db, fd);
      }, mode);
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
      if (days * 86400 >= now) {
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

    //! The entry value of a response: its country, its last-changed time
    //! (or now when it has none) and now as lastUpdated.
    Ipv4CountryDbValue ResponseValue(const RDAP::IPv4Response & rdapResponse,
                                     const std::string & country)
    {
      TimeValue64  lastChanged = rdapResponse.LastChanged().GetTimeValue64();
      if (lastChanged.Secs() == 0) {
        lastChanged = DateTime(true).GetTimeValue64();
      }
      return Ipv4CountryDbValue(country, lastChanged, TimeValue64(true));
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

  bool Ipv4CountryDb::Add(const RDAP::IPv4Response & rdapResponse)
  {
    std::pair<Ipv4Address,Ipv4Address>  range = rdapResponse.AddressRange();
    if (range.first.Raw() == 0 || range.second.Raw() == 0) {
      return false;
    }
    std::string  country = rdapResponse.Country();
    if (country.empty()) {
      return false;
    }
    const Ipv4CountryDbValue  value = ResponseValue(rdapResponse, country);
    const std::vector<Ipv4Prefix>  cover =
      Ipv4RangePrefixes(range.first, range.second);
    for (const Ipv4Prefix & prefix : cover) {
      RDAP::Ipv4Routes<Ipv4CountryDbValue>::Add(prefix, value);
    }
    return ! cover.empty();
  }

  bool Ipv4CountryDb::Update(const RDAP::IPv4Response & rdapResponse,
                             uint64_t expireDays)
  {
    std::pair<Ipv4Address,Ipv4Address>  range = rdapResponse.AddressRange();
    if (range.first.Raw() == 0 || range.second.Raw() == 0) {
      SysLogger::Log(kFile, __LINE__, __PRETTY_FUNCTION__, LOG_ERR,
                     "No good address range in RDAP response");
      return false;
    }
    std::string  country = rdapResponse.Country();
    if (country.empty()) {
      SysLogger::Log(kFile, __LINE__, __PRETTY_FUNCTION__, LOG_ERR,
                     "No country in RDAP response");
      return false;
    }
    const Ipv4CountryDbValue  value = ResponseValue(rdapResponse, country);
    const std::vector<Ipv4Prefix>  cover =
      Ipv4RangePrefixes(range.first, range.second);
    bool  rc = false;
    for (const Ipv4Prefix & prefix : cover) {
      //  Replacing an entry and expiring what lies under it is one step
      //  under the lock, so no reader or saver sees the prefix missing.
      bool  replaced = false;
      {
        const TimeValue64  expiry = ExpiryInstant(expireDays);
        std::unique_lock<std::shared_mutex>  lck(_mtx);
        CountryMap  &m = _maps[prefix.MaskLength()];
        auto  it = m.find(prefix.Network());
        if (it != m.end()) {
          replaced = true;
          m.erase(it);
          EraseCoveredExpired(_maps, prefix, expiry);
        }
        rc = m.emplace(prefix.Network(), value).second;
      }
      if (rc) {
        if (replaced) {
          SysLogger::Log(kFile, __LINE__, __PRETTY_FUNCTION__, LOG_INFO,
                         "Updated %s", prefix.ToShortString().c_str());
        }
        else {
          SysLogger::Log(kFile, __LINE__, __PRETTY_FUNCTION__, LOG_INFO,
                         "Added %s", prefix.ToShortString().c_str());
        }
      }
    }
    return rc;
  }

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
    bool  ok = (ftruncate(fd, 0) == 0) && WriteTo(*this, fd);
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
