//===========================================================================
// VekTimeValue64.h
//===========================================================================
#ifndef VEK_TIMEVALUE64_H
#define VEK_TIMEVALUE64_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <endian.h>
#include <iostream>
#include <sys/types.h>

#include "VekBZ2IOCapable.h"
#include "VekDescriptorIOCapable.h"
#include "VekFileIOCapable.h"
#include "VekGZIOCapable.h"
#include "VekStreamIOCapable.h"
#include "VekStreamedLengthCapable.h"

namespace Vek {

  //! An instant: seconds and microseconds since the Unix epoch.
  //!
  //! Serialized as 12 bytes on every medium: the seconds as a big-endian
  //! 64-bit value, then the microseconds as a big-endian 32-bit value.
  //! Reads store nothing unless all 12 bytes arrived.  Results: 12 or -1
  //! on descriptors, gzip and bzip2 files; 1 or 0 on stdio files; the
  //! stream's state on streams.
  class TimeValue64 : public DescriptorIOCapable,
                      public FileIOCapable,
                      public StreamIOCapable,
                      public StreamedLengthCapable,
                      public GZIOCapable,
                      public BZ2IOCapable
  {
  public:
    //! The current time when @c now is true, otherwise the unset value
    //! (the epoch, 0 s 0 us).
    explicit TimeValue64(bool now);
    TimeValue64(uint64_t secs, uint32_t usecs);

    //! Whole seconds; 0 means no date.
    uint64_t Secs() const { return _secs; }
    //! Replaces both members.
    void Set(uint64_t secs, uint32_t usecs);

    //! Earlier than, by seconds and then microseconds.
    bool operator<(const TimeValue64 & tv) const;
    bool operator==(const TimeValue64 & tv) const;

    ssize_t        Read(int fd) override;
    ssize_t        Write(int fd) const override;
    size_t         Read(FILE * f) override;
    size_t         Write(FILE * f) const override;
    std::istream & Read(std::istream & is) override;
    std::ostream & Write(std::ostream & os) const override;
    int            Read(gzFile gzf) override;
    int            Write(gzFile gzf) const override;
    int            BZRead(BZFILE * bzf) override;
    int            BZWrite(BZFILE * bzf) const override;
    //! Always 12.
    uint32_t StreamedLength() const override;

    //! The byte form in memory, for buffered media: puts it into the
    //! @c room bytes at @c p.  The bytes used, or 0 when it does not fit.
    size_t Encode(char * p, size_t room) const
    {
      if (room < k_length) {
        return 0;
      }
      const uint64_t secs = htobe64(_secs);
      const uint32_t usecs = htobe32(_usecs);
      memcpy(p, &secs, sizeof(secs));
      memcpy(p + sizeof(secs), &usecs, sizeof(usecs));
      return k_length;
    }

    //! Takes the form from the @c have bytes at @c p.  The bytes used, or
    //! 0 (the time unchanged) when they hold less than the whole form.
    size_t Decode(const char * p, size_t have)
    {
      if (have < k_length) {
        return 0;
      }
      uint64_t secs;
      uint32_t usecs;
      memcpy(&secs, p, sizeof(secs));
      memcpy(&usecs, p + sizeof(secs), sizeof(usecs));
      _secs = be64toh(secs);
      _usecs = be32toh(usecs);
      return k_length;
    }

  private:
    static constexpr size_t k_length = 12;

    uint64_t _secs;
    uint32_t _usecs;
  };

}  // namespace Vek

#endif  // VEK_TIMEVALUE64_H
