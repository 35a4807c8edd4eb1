//===========================================================================
// VekTimeValue64.cc
//===========================================================================
#include <cerrno>
#include <cstring>
#include <ctime>
#include <endian.h>
#include <unistd.h>

#include "VekTimeValue64.h"

namespace Vek {

  //--------------------------------------------------------------------------
  TimeValue64::TimeValue64(bool now) : _secs(0), _usecs(0)
  {
    // When the clock fails or reports a time before the epoch, the value stays at 0 seconds and 0
    // microseconds.
    if (now) {
      struct timespec ts;
      if ((clock_gettime(CLOCK_REALTIME, &ts) == 0) && (ts.tv_sec >= 0)) {
        _secs = (uint64_t)ts.tv_sec;
        // Nanoseconds are truncated, not rounded: 123456789 ns gives 123456 us.
        _usecs = (uint32_t)(ts.tv_nsec / 1000);
      }
    }
  }

  //--------------------------------------------------------------------------
  TimeValue64::TimeValue64(uint64_t secs, uint32_t usecs)
      : _secs(secs), _usecs(usecs)
  {}

  //--------------------------------------------------------------------------
  void TimeValue64::Set(uint64_t secs, uint32_t usecs)
  {
    // The values are stored as given. Microseconds of one million or more are not carried into
    // seconds.
    _secs = secs;
    _usecs = usecs;
  }

  //--------------------------------------------------------------------------
  bool TimeValue64::operator<(const TimeValue64 & tv) const
  {
    // Seconds decide the order first, and microseconds only break ties.
    if (_secs != tv._secs) {
      return (_secs < tv._secs);
    }
    return (_usecs < tv._usecs);
  }

  //--------------------------------------------------------------------------
  bool TimeValue64::operator==(const TimeValue64 & tv) const
  {
    return ((_secs == tv._secs) && (_usecs == tv._usecs));
  }

  //--------------------------------------------------------------------------
  //  Descriptors: short transfers are continued, EINTR retried; end of
  //  file or an error before all 12 bytes is a failure.
  //--------------------------------------------------------------------------
  ssize_t TimeValue64::Read(int fd)
  {
    char   buf[k_length];
    size_t got = 0;
    while (got < k_length) {
      // A zero return means end of file and falls through to the failure branch.
      ssize_t rc = ::read(fd, buf + got, k_length - got);
      if (rc > 0) {
        got += (size_t)rc;
      }
      else if ((rc < 0) && (errno == EINTR)) {
        continue;
      }
      else {
        return -1;
      }
    }
    // Decode runs only after all k_length bytes have arrived, so a failed read leaves the value
    // unchanged even though some bytes were consumed.
    Decode(buf, k_length);
    return (ssize_t)k_length;
  }

  //--------------------------------------------------------------------------
  ssize_t TimeValue64::Write(int fd) const
  {
    char   buf[k_length];
    size_t put = 0;
    Encode(buf, k_length);
    while (put < k_length) {
      // A write that returns 0 counts as a failure, so the loop cannot spin forever.
      ssize_t rc = ::write(fd, buf + put, k_length - put);
      if (rc > 0) {
        put += (size_t)rc;
      }
      else if ((rc < 0) && (errno == EINTR)) {
        continue;
      }
      else {
        return -1;
      }
    }
    return (ssize_t)k_length;
  }

  //--------------------------------------------------------------------------
  size_t TimeValue64::Read(FILE * f)
  {
    // The FILE overloads return an item count, 1 or 0, as fread and fwrite do.
    char buf[k_length];
    if (! f) {
      return 0;
    }
    // Reading one item of k_length bytes yields 1 only for a whole record. A partial record is
    // consumed but not decoded.
    if (fread(buf, k_length, 1, f) != 1) {
      return 0;
    }
    Decode(buf, k_length);
    return 1;
  }

  //--------------------------------------------------------------------------
  size_t TimeValue64::Write(FILE * f) const
  {
    char buf[k_length];
    if (! f) {
      return 0;
    }
    Encode(buf, k_length);
    return fwrite(buf, k_length, 1, f);
  }

  //--------------------------------------------------------------------------
  //  Streams work on the stream buffer, so that a stream with only eofbit
  //  set is still read and written.
  //--------------------------------------------------------------------------
  std::istream & TimeValue64::Read(std::istream & is)
  {
    // A stream that has already failed is returned untouched, and nothing is read from it.
    if (is.rdstate() & (std::ios::failbit | std::ios::badbit)) {
      return is;
    }
    char             buf[k_length];
    std::streamsize  got = 0;
    bool             broken = false;
    std::streambuf * sb = is.rdbuf();
    if (sb) {
      try {
        // An exception from the buffer is caught and reported as badbit instead of being passed
        // on.
        got = sb->sgetn(buf, (std::streamsize)k_length);
      }
      catch (...) {
        broken = true;
      }
    }
    else {
      broken = true;
    }
    if (broken) {
      is.setstate(std::ios::badbit);
    }
    else if (got != (std::streamsize)k_length) {
      // A short read sets eofbit and failbit, as formatted input does, and leaves the value
      // unchanged.
      is.setstate(std::ios::eofbit | std::ios::failbit);
    }
    else {
      Decode(buf, k_length);
    }
    return is;
  }

  //--------------------------------------------------------------------------
  std::ostream & TimeValue64::Write(std::ostream & os) const
  {
    if (os.rdstate() & (std::ios::failbit | std::ios::badbit)) {
      return os;
    }
    char             buf[k_length];
    std::streamsize  put = 0;
    std::streambuf * sb = os.rdbuf();
    Encode(buf, k_length);
    if (sb) {
      try {
        // Both a short write and an exception from the buffer set badbit. A stream with no buffer
        // also gets badbit, because put stays 0.
        put = sb->sputn(buf, (std::streamsize)k_length);
      }
      catch (...) {
        put = 0;
      }
    }
    if (put != (std::streamsize)k_length) {
      os.setstate(std::ios::badbit);
    }
    return os;
  }

  //--------------------------------------------------------------------------
  int TimeValue64::Read(gzFile gzf)
  {
    char buf[k_length];
    // The null check comes before gzread. A short read and an error both give -1 without decoding.
    if ((! gzf) || (gzread(gzf, buf, (unsigned)k_length) != (int)k_length)) {
      return -1;
    }
    Decode(buf, k_length);
    return (int)k_length;
  }

  //--------------------------------------------------------------------------
  int TimeValue64::Write(gzFile gzf) const
  {
    char buf[k_length];
    if (! gzf) {
      return -1;
    }
    Encode(buf, k_length);
    // gzwrite returns fewer bytes, or 0, when it fails; either gives -1.
    if (gzwrite(gzf, buf, (unsigned)k_length) != (int)k_length) {
      return -1;
    }
    return (int)k_length;
  }

  //--------------------------------------------------------------------------
  int TimeValue64::BZRead(BZFILE * bzf)
  {
    char buf[k_length];
    // As with gzip, only a read of all k_length bytes is decoded.
    if ((! bzf) || (BZ2_bzread(bzf, buf, (int)k_length) != (int)k_length)) {
      return -1;
    }
    Decode(buf, k_length);
    return (int)k_length;
  }

  //--------------------------------------------------------------------------
  int TimeValue64::BZWrite(BZFILE * bzf) const
  {
    char buf[k_length];
    if (! bzf) {
      return -1;
    }
    Encode(buf, k_length);
    if (BZ2_bzwrite(bzf, buf, (int)k_length) != (int)k_length) {
      return -1;
    }
    return (int)k_length;
  }

  //--------------------------------------------------------------------------
  uint32_t TimeValue64::StreamedLength() const
  {
    // The length is fixed and does not depend on the value, matching the size of every Read and
    // Write above.
    return (uint32_t)k_length;
  }

}  // namespace Vek
