//===========================================================================
// VekIpv4CountryDb.cc
//===========================================================================
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <ostream>
#include <regex>
#include <shared_mutex>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "VekBZ2IO.h"
#include "VekBoundedRegex.h"
#include "VekDateTime.h"
#include "VekFileReplace.h"
#include "VekGZIO.h"
#include "VekIO.h"
#include "VekIOUtils.h"
#include "VekIpv4CountryAggregates.h"
#include "VekIpv4CountryDb.h"
#include "VekMediumIO.h"
#include "VekRDAPQuery.h"
#include "VekSvnTag.h"
#include "VekSysLogger.h"
#include "VekWriteAll.h"

static Vek::SvnTag svntag(
  "@(#) $VekPath: vek/libVekRDAP/tags/libVekRDAP-0.2.1/src/VekIpv4CountryDb 9458 $");

namespace Vek {

  namespace {

    const char * const k_file = "VekIpv4CountryDb.cc";

    //! Read buffer for loads, and the first size of the buffer a save
    //! makes the form in.
    const size_t k_fileBufferSize = 1 << 20;

    typedef std::map<Ipv4Address, Ipv4CountryDbValue> CountryMap;

    //-----------------------------------------------------------------------
    // Files: the table's form through its codec, read from the descriptor
    // through a large buffer, and made in a memory buffer that Save writes
    // out once the table is unlocked.  The values code themselves
    // (Encode, Decode); these media move only the counts and addresses.
    //-----------------------------------------------------------------------
    //! A descriptor read through a buffer of k_fileBufferSize bytes (a
    //! small one when that cannot be had).  The buffer grows only for a
    //! value longer than it, and only as that value's bytes arrive, so a
    //! damaged count costs no more than the data that is there.
    class BufferedIn
    {
    public:
      explicit BufferedIn(int fd)
          : _fd(fd), _buf(static_cast<char *>(malloc(k_fileBufferSize))),
            _cap(k_fileBufferSize), _cur(_buf), _end(_buf)
      {
        if (! _buf) {
          _buf = _small;
          _cap = sizeof(_small);
          _cur = _end = _buf;
        }
      }

      ~BufferedIn()
      {
        if (_buf != _small) {
          free(_buf);
        }
      }

      BufferedIn(const BufferedIn &) = delete;
      BufferedIn & operator=(const BufferedIn &) = delete;

      bool Usable() const { return _fd >= 0; }

      //! @c len bytes into @c buf; false when the descriptor ends or fails
      //! before.
      bool Get(void * buf, size_t len)
      {
        if ((size_t)(_end - _cur) < len && ! Fill(len)) {
          return false;
        }
        memcpy(buf, _cur, len);
        _cur += len;
        return true;
      }

      //! A value from the buffered bytes: its length, or -1.
      int64_t Decode(Ipv4CountryDbValue & v)
      {
        for (;;) {
          const size_t r = v.Decode(_cur, (size_t)(_end - _cur));
          if (r > 0) {
            _cur += r;
            return (int64_t)r;
          }
          if (! Fill((size_t)(_end - _cur) + 1)) {
            return -1;
          }
        }
      }

    private:
      int          _fd;
      char *       _buf;
      size_t       _cap;
      const char * _cur;
      const char * _end;
      char         _small[4096];

      //! At least @c n bytes buffered, growing the buffer when it is too
      //! small; false when the descriptor ends or fails before.
      bool Fill(size_t n)
      {
        size_t have = (size_t)(_end - _cur);
        memmove(_buf, _cur, have);
        _cur = _end = _buf;
        if (n > _cap && ! Grow(n)) {
          return false;
        }
        while (have < n) {
          ssize_t r = read(_fd, _buf + have, _cap - have);
          if (r > 0) {
            have += (size_t)r;
          }
          else if (r < 0 && errno == EINTR) {
            continue;
          }
          else {
            _end = _buf + have;
            return false;
          }
        }
        _end = _buf + have;
        return true;
      }

      bool Grow(size_t n)
      {
        size_t cap = _cap;
        while (cap < n) {
          if (cap > SIZE_MAX / 2) {
            return false;
          }
          cap *= 2;
        }
        char * b = static_cast<char *>((_buf == _small) ? malloc(cap)
                                                        : realloc(_buf, cap));
        if (! b) {
          return false;
        }
        if (_buf == _small) {
          memcpy(b, _small, _cap);
        }
        _buf = b;
        _cap = cap;
        _cur = _end = _buf;
        return true;
      }
    };

    //! The form made in one growing memory buffer.  Running out of memory
    //! fails the write.
    class MemoryOut
    {
    public:
      MemoryOut() : _buf(nullptr), _size(0), _cap(0) {}

      ~MemoryOut() { free(_buf); }

      MemoryOut(const MemoryOut &) = delete;
      MemoryOut & operator=(const MemoryOut &) = delete;

      const char * Data() const { return _buf; }
      size_t       Size() const { return _size; }

      bool Put(const void * p, size_t n)
      {
        if (_cap - _size < n && ! Grow(n)) {
          return false;
        }
        memcpy(_buf + _size, p, n);
        _size += n;
        return true;
      }

      //! A value's form: its length, or -1.
      int64_t Encode(const Ipv4CountryDbValue & v)
      {
        if (! _buf && ! Grow(0)) {
          return -1;
        }
        size_t r = v.Encode(_buf + _size, _cap - _size);
        if (r == 0) {
          if (! Grow(v.StreamedLength())) {
            return -1;
          }
          r = v.Encode(_buf + _size, _cap - _size);
        }
        _size += r;
        return (r > 0) ? (int64_t)r : -1;
      }

    private:
      char * _buf;
      size_t _size;
      size_t _cap;

      //! Room for @c n more bytes.
      bool Grow(size_t n)
      {
        size_t cap = _cap ? _cap : k_fileBufferSize;
        while (cap - _size < n) {
          if (cap > SIZE_MAX / 2) {
            return false;
          }
          cap *= 2;
        }
        char * b = static_cast<char *>(realloc(_buf, cap));
        if (! b) {
          return false;
        }
        _buf = b;
        _cap = cap;
        return true;
      }
    };

    //! The two buffers as media of the codec and of the primitive forms.
    //! An address is its 4 bytes in network order.
    struct BufferedMedium
    {
      typedef BufferedIn * Handle;
      typedef BufferedIn * InHandle;
      typedef int64_t      Result;

      static constexpr Result k_failure = -1;

      static bool Usable(BufferedIn * in) { return in->Usable(); }
      static bool Get(BufferedIn * in, void * buf, size_t len)
      {
        return in->Get(buf, len);
      }

      static int64_t Read(BufferedIn * in, uint32_t & n)
      {
        return MediumIO::ReadInt<BufferedMedium>(in, n);
      }
      static int64_t Read(BufferedIn * in, Ipv4Address & a)
      {
        ipv4addr_t raw;
        if (! in->Get(&raw, sizeof(raw))) {
          return -1;
        }
        a = Ipv4Address(raw);
        return (int64_t)sizeof(raw);
      }
      static int64_t Read(BufferedIn * in, Ipv4CountryDbValue & v)
      {
        return in->Decode(v);
      }
    };

    struct MemoryMedium
    {
      typedef MemoryOut * Handle;
      typedef MemoryOut * OutHandle;
      typedef int64_t     Result;

      static constexpr Result k_failure = -1;

      static bool Usable(MemoryOut *) { return true; }
      static bool Put(MemoryOut * out, const void * buf, size_t len)
      {
        return out->Put(buf, len);
      }

      static int64_t Write(MemoryOut * out, uint32_t n)
      {
        return MediumIO::WriteInt<MemoryMedium>(out, n);
      }
      static int64_t Write(MemoryOut * out, const Ipv4Address & a)
      {
        const ipv4addr_t raw = a.Raw();
        return out->Put(&raw, sizeof(raw)) ? (int64_t)sizeof(raw) : -1;
      }
      static int64_t Write(MemoryOut * out, const Ipv4CountryDbValue & v)
      {
        return out->Encode(v);
      }
    };

    //! Opens @c path under a shared lock and hands the descriptor to
    //! @c read, the table's read.  -1 when the file cannot be opened
    //! (errno tells why), else 1 when the read succeeded and 0 when it
    //! failed.
    template <typename _readT>
    int Load(const std::string & path, _readT read)
    {
      FileReplace::Fd fd = FileReplace::OpenShared(path);
      if (! fd) {
        return -1;
      }
      return (read(fd.Get()) < 0) ? 0 : 1;
    }

    //! Logs a load that could not read the file (@c rc from Load, errno
    //! as Load left it) for the function @c func at @c line.  A missing
    //! file is no failure: there is nothing to read yet.
    void ReportLoad(int rc, const std::string & path, int line,
                    const char * func)
    {
      if (rc < 0 && errno != ENOENT) {
        SysLogger::Log(k_file, line, func, LOG_ERR,
                       "Failed to open database '%s'", path.c_str());
      }
      else if (rc == 0) {
        SysLogger::Log(k_file, line, func, LOG_ERR,
                       "Failed to read database '%s'", path.c_str());
      }
    }

    //-----------------------------------------------------------------------
    // Updates
    //-----------------------------------------------------------------------
    //! Now minus @c days days in whole seconds; the epoch when that lies
    //! at or before it (also for days whose seconds do not fit 64 bits).
    TimeValue64 ExpiryInstant(uint64_t days)
    {
      TimeValue64 expiry(true);
      uint64_t    now = expiry.Secs();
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
                             const Ipv4Prefix &        prefix,
                             const TimeValue64 &       expiry)
    {
      bool              rc = false;
      const Ipv4Address first = prefix.FirstAddress();
      const Ipv4Address last = prefix.LastAddress();
      for (int len = prefix.MaskLength() + 1; len <= 32; ++len) {
        CountryMap & m = maps[len];
        auto         end = m.upper_bound(last);
        for (auto it = m.lower_bound(first); it != end;) {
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
                                     const std::string &        country)
    {
      TimeValue64 lastChanged = rdapResponse.LastChanged().GetTimeValue64();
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
  {}

  Ipv4CountryDbValue::Ipv4CountryDbValue(const std::string & code,
                                         const TimeValue64 & lastChanged,
                                         const TimeValue64 & lastUpdated)
      : _data(code, lastUpdated, lastChanged)
  {}

  Ipv4CountryDbValue::Ipv4CountryDbValue(const Json::Value &)
      : Ipv4CountryDbValue()
  {}

  Ipv4CountryDbValue::~Ipv4CountryDbValue() {}

  ssize_t Ipv4CountryDbValue::Read(int fd)
  {
    return IO::Read(fd, _data);
  }

  std::istream & Ipv4CountryDbValue::Read(std::istream & is)
  {
    return IO::Read(is, _data);
  }

  size_t Ipv4CountryDbValue::Read(FILE * f)
  {
    return IO::Read(f, _data);
  }

  int Ipv4CountryDbValue::Read(gzFile gzf)
  {
    return GZIO::Read(gzf, _data);
  }

  int Ipv4CountryDbValue::BZRead(BZFILE * bzf)
  {
    return BZ2IO::BZRead(bzf, _data);
  }

  std::ostream & Ipv4CountryDbValue::Write(std::ostream & os) const
  {
    return IO::Write(os, _data);
  }

  ssize_t Ipv4CountryDbValue::Write(int fd) const
  {
    return IO::Write(fd, _data);
  }

  size_t Ipv4CountryDbValue::Write(FILE * f) const
  {
    return IO::Write(f, _data);
  }

  int Ipv4CountryDbValue::Write(gzFile gzf) const
  {
    return GZIO::Write(gzf, _data);
  }

  int Ipv4CountryDbValue::BZWrite(BZFILE * bzf) const
  {
    return BZ2IO::BZWrite(bzf, _data);
  }

  uint32_t Ipv4CountryDbValue::StreamedLength() const
  {
    return IO::StreamedLength(_data);
  }

  size_t Ipv4CountryDbValue::Encode(char * p, size_t room) const
  {
    const std::string & code = Code();
    if (code.size() > UINT32_MAX || room < 4 || room - 4 < code.size()) {
      return 0;
    }
    const uint32_t len = MediumIO::ToBig((uint32_t)code.size());
    memcpy(p, &len, 4);
    memcpy(p + 4, code.data(), code.size());
    size_t at = 4 + code.size();
    size_t r;
    if ((r = LastUpdated().Encode(p + at, room - at)) == 0) {
      return 0;
    }
    at += r;
    if ((r = LastChanged().Encode(p + at, room - at)) == 0) {
      return 0;
    }
    return at + r;
  }

  size_t Ipv4CountryDbValue::Decode(const char * p, size_t have)
  {
    if (have < 4) {
      return 0;
    }
    uint32_t len;
    memcpy(&len, p, 4);
    len = MediumIO::FromBig(len);
    if (have - 4 < len) {
      return 0;
    }
    std::string & code = std::get<0>(_data);
    code.clear();
    code.append(p + 4, len);
    size_t at = 4 + (size_t)len;
    size_t r;
    if ((r = std::get<1>(_data).Decode(p + at, have - at)) == 0) {
      return 0;
    }
    at += r;
    if ((r = std::get<2>(_data).Decode(p + at, have - at)) == 0) {
      return 0;
    }
    return at + r;
  }

  bool Ipv4CountryDbValue::operator==(const Ipv4CountryDbValue & val) const
  {
    return (Code() == val.Code()) && (LastUpdated() == val.LastUpdated()) &&
           (LastChanged() == val.LastChanged());
  }

  Json::Value Ipv4CountryDbValue::Json() const
  {
    Json::Value rc(Json::objectValue);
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
    int rc = Load(_filename, [this](int fd) {
      BufferedIn in(fd);
      return ReadForm<BufferedMedium>(&in);
    });
    ReportLoad(rc, _filename, __LINE__, __PRETTY_FUNCTION__);
  }

  Ipv4CountryDb::~Ipv4CountryDb() {}

  bool Ipv4CountryDb::Add(const RDAP::IPv4Response & rdapResponse)
  {
    std::pair<Ipv4Address, Ipv4Address> range = rdapResponse.AddressRange();
    if (range.first.Raw() == 0 || range.second.Raw() == 0) {
      return false;
    }
    std::string country = rdapResponse.Country();
    if (country.empty()) {
      return false;
    }
    const Ipv4CountryDbValue      value = ResponseValue(rdapResponse, country);
    const std::vector<Ipv4Prefix> cover =
      Ipv4RangePrefixes(range.first, range.second);
    for (const Ipv4Prefix & prefix : cover) {
      RDAP::Ipv4Routes<Ipv4CountryDbValue>::Add(prefix, value);
    }
    return ! cover.empty();
  }

  bool Ipv4CountryDb::Update(const RDAP::IPv4Response & rdapResponse,
                             uint64_t                   expireDays)
  {
    std::pair<Ipv4Address, Ipv4Address> range = rdapResponse.AddressRange();
    if (range.first.Raw() == 0 || range.second.Raw() == 0) {
      SysLogger::Log(k_file, __LINE__, __PRETTY_FUNCTION__, LOG_ERR,
                     "No good address range in RDAP response");
      return false;
    }
    std::string country = rdapResponse.Country();
    if (country.empty()) {
      SysLogger::Log(k_file, __LINE__, __PRETTY_FUNCTION__, LOG_ERR,
                     "No country in RDAP response");
      return false;
    }
    const Ipv4CountryDbValue      value = ResponseValue(rdapResponse, country);
    const std::vector<Ipv4Prefix> cover =
      Ipv4RangePrefixes(range.first, range.second);
    bool rc = false;
    for (const Ipv4Prefix & prefix : cover) {
      //  Replacing an entry and expiring what lies under it is one step
      //  under the lock, so no reader or saver sees the prefix missing.
      bool replaced = false;
      {
        const TimeValue64                   expiry = ExpiryInstant(expireDays);
        std::unique_lock<std::shared_mutex> lck(_mtx);
        CountryMap &                        m = _maps[prefix.MaskLength()];
        auto                                it = m.find(prefix.Network());
        if (it != m.end()) {
          replaced = true;
          m.erase(it);
          EraseCoveredExpired(_maps, prefix, expiry);
        }
        rc = m.emplace(prefix.Network(), value).second;
      }
      if (rc) {
        if (replaced) {
          SysLogger::Log(k_file, __LINE__, __PRETTY_FUNCTION__, LOG_INFO,
                         "Updated %s", prefix.ToShortString().c_str());
        }
        else {
          SysLogger::Log(k_file, __LINE__, __PRETTY_FUNCTION__, LOG_INFO,
                         "Added %s", prefix.ToShortString().c_str());
        }
      }
    }
    return rc;
  }

  bool Ipv4CountryDb::DeleteCoveredExpired(const Ipv4Prefix & prefix,
                                           uint64_t           days)
  {
    if (prefix.MaskLength() > 32) {
      return false;
    }
    const TimeValue64                   expiry = ExpiryInstant(days);
    std::unique_lock<std::shared_mutex> lck(_mtx);
    return EraseCoveredExpired(_maps, prefix, expiry);
  }

  bool Ipv4CountryDb::Reload()
  {
    int rc = Load(_filename, [this](int fd) {
      BufferedIn in(fd);
      return ReadForm<BufferedMedium>(&in);
    });
    ReportLoad(rc, _filename, __LINE__, __PRETTY_FUNCTION__);
    if (rc < 0) {
      Clear();
      return false;
    }
    return rc > 0;
  }

  bool Ipv4CountryDb::Save() const
  {
    //  Under the file's exclusive lock the form is made (under the table's
    //  shared lock, released before any file is written), then a new file
    //  is written beside the old one and renamed into place, or, where no
    //  new file can replace it, the file is written in place.
    MemoryOut            out;
    FileReplace::Options opt;
    opt.lock = true;
    opt.createMode = 0644;
    opt.inPlaceFallback = true;
    FileReplace::Outcome rc = FileReplace::Replace(
      _filename,
      [this, &out]() {
        //  The form is made under the table's shared lock; the file is
        //  written with the lock released.
        return WriteForm<MemoryMedium>(&out) >= 0;
      },
      [&out](int fd) { return Internal::WriteAll(fd, out.Data(), out.Size()); },
      opt);
    if (rc.result == FileReplace::Result::OpenFailed) {
      SysLogger::Log(k_file, __LINE__, __PRETTY_FUNCTION__, LOG_ERR,
                     "Failed to open database '%s'", _filename.c_str());
      return false;
    }
    if (! rc.Done()) {
      SysLogger::Log(k_file, __LINE__, __PRETTY_FUNCTION__, LOG_ERR,
                     "Failed to save database to '%s'", _filename.c_str());
      return false;
    }
    SysLogger::Log(k_file, __LINE__, __PRETTY_FUNCTION__, LOG_INFO,
                   "Database saved to %s", _filename.c_str());
    return true;
  }

  namespace {

    //! One "Created aggregate" line, logged once the table is unlocked.
    struct AggregateLine
    {
      std::string code;
      std::string prefix;
    };

    //! @c into's lastUpdated becomes the later of its own and @c from's.
    void KeepLaterUpdate(Ipv4CountryDbValue &       into,
                         const Ipv4CountryDbValue & from)
    {
      if (into.LastUpdated() < from.LastUpdated()) {
        into.LastUpdated(from.LastUpdated());
      }
    }

  }  // namespace

  //-------------------------------------------------------------------------
  void Ipv4CountryDb::CoalesceAdjacentPrefixes(std::vector<Ipv4Prefix> & vp)
  {
    CountryAggregates::CoalesceAdjacent(vp);
  }

  //-------------------------------------------------------------------------
  void Ipv4CountryDb::CoalesceContainedPrefixes(std::vector<Ipv4Prefix> & vp)
  {
    CountryAggregates::CoalesceContained(vp);
  }

  //-------------------------------------------------------------------------
  void Ipv4CountryDb::CreateCountryAggregates()
  {
    for (uint8_t masklen = 32; masklen >= 1; --masklen) {
      CreateCountryAggregates(masklen);
    }
  }

  //-------------------------------------------------------------------------
  void Ipv4CountryDb::CreateCountryAggregates(uint8_t masklen)
  {
    if (masklen < 1 || masklen > 32) {
      return;
    }
    std::vector<AggregateLine> lines;
    {
      std::unique_lock<std::shared_mutex>            lck(_mtx);
      std::map<std::string, std::vector<Ipv4Prefix>> byCode;
      for (const auto & e : _maps[masklen]) {
        byCode[e.second.Code()].emplace_back(e.first, masklen);
      }
      for (auto & c : byCode) {
        std::vector<Ipv4Prefix> & vp = c.second;
        std::sort(vp.begin(), vp.end());
        CoalesceAdjacentPrefixes(vp);
        const Ipv4CountryDbValue value(c.first, TimeValue64(true),
                                       TimeValue64(true));
        for (const Ipv4Prefix & p : vp) {
          if (p.MaskLength() < masklen) {
            _maps[p.MaskLength()][p.Network()] = value;
            lines.push_back({c.first, p.ToShortString()});
          }
        }
      }
    }
    for (const AggregateLine & l : lines) {
      SysLogger::Log(k_file, __LINE__, __PRETTY_FUNCTION__, LOG_INFO,
                     "Created aggregate %s %s from /%hhus", l.code.c_str(),
                     l.prefix.c_str(), masklen);
    }
  }

  //-------------------------------------------------------------------------
  void Ipv4CountryDb::DeleteRedundantSpecifics()
  {
    std::unique_lock<std::shared_mutex> lck(_mtx);
    for (int len = 32; len >= 2; --len) {
      CountryMap & m = _maps[len];
      for (auto it = m.begin(); it != m.end();) {
        //  Only the nearest cover counts: one with another country keeps
        //  the entry, which longest match would otherwise read as that
        //  other country.
        bool redundant = false;
        for (int j = len - 1; j >= 1; --j) {
          const CountryMap & cover = _maps[j];
          auto c = cover.find(Ipv4Prefix(it->first, (uint8_t)j).Network());
          if (c != cover.end()) {
            redundant = (c->second.Code() == it->second.Code());
            break;
          }
        }
        it = redundant ? m.erase(it) : std::next(it);
      }
    }
  }

  //-------------------------------------------------------------------------
  void Ipv4CountryDb::AggregateAdjacents()
  {
    for (int len = 32; len >= 1; --len) {
      std::unique_lock<std::shared_mutex> lck(_mtx);
      CountryMap &                        m = _maps[len];
      CountryMap &                        parents = _maps[len - 1];
      const AddressesCombine              combines((uint8_t)len);
      auto                                it = m.begin();
      while ((it = std::adjacent_find(it, m.end(), combines)) != m.end()) {
        auto             upper = std::next(it);
        const Ipv4Prefix merged =
          Ipv4Prefix(it->first, (uint8_t)len)
            .Combine(Ipv4Prefix(upper->first, (uint8_t)len))
            .second;
        //  Keys read with host bits set can name one prefix twice; only
        //  true siblings make a parent.
        if (merged.MaskLength() != len - 1) {
          it = upper;
          continue;
        }
        auto parent = parents.find(merged.Network());
        if (parent != parents.end() &&
            parent->second.Code() != it->second.Code()) {
          //  The parent's other country would take over the pair's
          //  addresses: leave the pair.
          it = std::next(upper);
          continue;
        }
        //  The merged entry was confirmed as recently as its fresher half,
        //  so expiry does not drop the fresher half's addresses early.
        Ipv4CountryDbValue value = it->second;
        KeepLaterUpdate(value, upper->second);
        it = m.erase(it);
        it = m.erase(it);
        if (parent == parents.end()) {
          parents.emplace(merged.Network(), std::move(value));
        }
        else {
          KeepLaterUpdate(parent->second, value);
        }
      }
    }
  }

  //-------------------------------------------------------------------------
  void Ipv4CountryDb::PrintJson(std::ostream & os) const
  {
    if (os.fail()) {
      return;
    }
    std::vector<std::pair<Ipv4Prefix, Ipv4CountryDbValue>> entries;
    SortByKey(entries, true);
    Json::Value root;
    for (const auto & e : entries) {
      Json::Value obj = e.second.Json();
      obj["prefix"] = e.first.ToShortString();
      root.append(std::move(obj));
    }
    //  The copies are no longer needed while the text is made.
    std::vector<std::pair<Ipv4Prefix, Ipv4CountryDbValue>>().swap(entries);
    os << root.toStyledString();
  }

  //-------------------------------------------------------------------------
  std::vector<Ipv4Prefix> Ipv4CountryDb::PrefixesForCountries(
    const std::vector<std::string> & countries)
  {
    const std::unordered_set<std::string> wanted(countries.begin(),
                                                 countries.end());
    std::vector<Ipv4Prefix>               rc;
    std::shared_lock<std::shared_mutex>   lck(_mtx);
    for (int len = 0; len <= 32; ++len) {
      for (const auto & e : _maps[len]) {
        if (wanted.count(e.second.Code())) {
          rc.emplace_back(e.first, (uint8_t)len);
        }
      }
    }
    return rc;
  }

  //-------------------------------------------------------------------------
  std::vector<Ipv4Prefix>
  Ipv4CountryDb::PrefixesForCountries(const std::string & regExpression,
                                      bool                minimalSet)
  {
    const std::regex        rgx(regExpression,
                                std::regex::ECMAScript | std::regex::optimize);
    std::vector<Ipv4Prefix> rc;
    {
      //  The expression is searched once per distinct code.
      std::unordered_map<std::string, bool> matches;
      std::shared_lock<std::shared_mutex>   lck(_mtx);
      for (int len = 1; len <= 32; ++len) {
        for (const auto & e : _maps[len]) {
          const std::string & code = e.second.Code();
          auto                m = matches.find(code);
          if (m == matches.end()) {
            m = matches.emplace(code, BoundedRegexSearch(code, rgx)).first;
          }
          if (m->second) {
            rc.emplace_back(e.first, (uint8_t)len);
          }
        }
      }
    }
    if (minimalSet) {
      CoalesceContainedPrefixes(rc);
      std::sort(rc.begin(), rc.end());
      CoalesceAdjacentPrefixes(rc);
    }
    return rc;
  }

}  // namespace Vek
