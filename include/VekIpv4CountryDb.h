//===========================================================================
// VekIpv4CountryDb.h
//===========================================================================
#ifndef VEK_IPV4COUNTRYDB_H
#define VEK_IPV4COUNTRYDB_H

#include <cstdint>
#include <cstdio>
#include <istream>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <bzlib.h>
#include <json/value.h>
#include <zlib.h>

#include "VekBZ2Readable.h"
#include "VekBZ2Writable.h"
#include "VekDescriptorIOCapable.h"
#include "VekFileIOCapable.h"
#include "VekGZReadable.h"
#include "VekGZWritable.h"
#include "VekIpv4Prefix.h"
#include "VekRDAPIpv4Routes.h"
#include "VekStreamIOCapable.h"
#include "VekStreamedLengthCapable.h"
#include "VekTimeValue64.h"

namespace Vek {

  namespace RDAP {
    class IPv4Response;
  }

  //! What the country database keeps per prefix: the country code, when
  //! the database last wrote the entry (lastUpdated) and when the
  //! registry last changed the network (lastChanged).
  //!
  //! Serialized as the code (string form), then lastUpdated, then
  //! lastChanged, the same bytes on every medium.  On descriptors, gzip
  //! and bzip2 files a read or write fails as a whole (-1) when any field
  //! fails; a read that fails part-way keeps the fields read before.
  class Ipv4CountryDbValue : public DescriptorIOCapable,
                             public FileIOCapable,
                             public StreamIOCapable,
                             public StreamedLengthCapable,
                             public GZReadable,
                             public GZWritable,
                             public BZ2Readable,
                             public BZ2Writable
  {
  public:
    //! Empty code, both times unset.
    Ipv4CountryDbValue();
    //! Note the order: lastChanged comes before lastUpdated here, while
    //! storage and the serialized form hold lastUpdated first.
    Ipv4CountryDbValue(const std::string & code,
                       const TimeValue64 & lastChanged,
                       const TimeValue64 & lastUpdated);
    //! The default value; the argument is not read.
    Ipv4CountryDbValue(const Json::Value & rdapResponse);
    Ipv4CountryDbValue(const Ipv4CountryDbValue &) = default;
    Ipv4CountryDbValue(Ipv4CountryDbValue &&) = default;
    Ipv4CountryDbValue & operator=(const Ipv4CountryDbValue &) = default;
    Ipv4CountryDbValue & operator=(Ipv4CountryDbValue &&) = default;

    virtual ~Ipv4CountryDbValue();
    ssize_t        Read(int fd) override;
    std::istream & Read(std::istream & is) override;
    size_t         Read(FILE * f) override;
    int            Read(gzFile gzf) override;
    int            BZRead(BZFILE * bzf) override;
    std::ostream & Write(std::ostream & os) const override;
    ssize_t        Write(int fd) const override;
    size_t         Write(FILE * f) const override;
    int            Write(gzFile gzf) const override;
    int            BZWrite(BZFILE * bzf) const override;
    uint32_t       StreamedLength() const override;

    //! The byte form in memory, for buffered media: puts it into the
    //! @c room bytes at @c p.  The bytes used, or 0 when it does not fit
    //! (the room may then hold part of it).
    size_t Encode(char * p, size_t room) const;
    //! Takes the form from the @c have bytes at @c p.  The bytes used, or
    //! 0 when they hold less than the whole form (the fields that did
    //! arrive are then stored, as a failed read keeps them).
    size_t Decode(const char * p, size_t have);

    const std::string & Code() const { return std::get<0>(_data); }
    const std::string & Code(const std::string code)
    {
      std::get<0>(_data) = code;
      return std::get<0>(_data);
    }

    const TimeValue64 & LastUpdated() const { return std::get<1>(_data); }
    const TimeValue64 & LastUpdated(const TimeValue64 & lastUpdated)
    {
      std::get<1>(_data) = lastUpdated;
      return std::get<1>(_data);
    }

    const TimeValue64 & LastChanged() const { return std::get<2>(_data); }
    const TimeValue64 & LastChanged(const TimeValue64 & lastChanged)
    {
      std::get<2>(_data) = lastChanged;
      return std::get<2>(_data);
    }

    //! Code, lastUpdated and lastChanged all equal.
    bool operator==(const Ipv4CountryDbValue & val) const;

    //! {"country", "lastUpdated", "lastChanged"}, the times as
    //! "%Y-%m-%d %H:%M".
    Json::Value Json() const;

  private:
    //! Code, lastUpdated, lastChanged.
    std::tuple<std::string, TimeValue64, TimeValue64> _data;
  };

  //! The IPv4 prefix-to-country database: a locked prefix table of
  //! Ipv4CountryDbValue tied to one file, which holds exactly the table's
  //! serialized form.
  //!
  //! Loads take a shared flock() on the file and Save an exclusive one, so
  //! loads and saves of several processes, and of several databases in
  //! one process, exclude each other.  The file name is opened as given:
  //! the kernel follows symbolic links, or refuses to (link protection),
  //! and Save opens it as a creating open, so the kernel's protections of
  //! other users' files in sticky directories apply.  Save writes a new
  //! file next to the file opened, syncs it and renames it onto exactly
  //! that file: every saved file is whole, and a failed save leaves the
  //! old file whole.  A load that waited while a save replaced the file
  //! reads the new one, or, should saves keep replacing it, the whole
  //! older one it holds; it never comes up empty for that.
  //!
  //! The file keeps its owner, group, mode, ACL, extended attributes and
  //! hard links.  Where a new file cannot carry all of them (the process
  //! may not give the owner or group, or copy an attribute; the file has
  //! several links), or cannot replace the old one (a directory the
  //! process may not write, a sticky directory whose file belongs to
  //! another user, a bind-mounted file, no inode or quota left), the file
  //! is written in place under the lock instead: room for the new length
  //! is reserved first, so a full device fails with the old file whole,
  //! but a crash during the write can leave the new form up to some
  //! point followed by the rest of the old file.
  //!
  //! Two processes that each Reload, Update and Save the same file get
  //! whole files only, and no merge: the later save wins, over updates it
  //! never loaded.  Within a process the
  //! table's own mutex guards the maps; it is never held while a file
  //! lock is awaited.
  class Ipv4CountryDb : public RDAP::Ipv4Routes<Ipv4CountryDbValue>
  {
  public:
    //! Loads @c filename when it can be opened; otherwise an empty
    //! database.  A file that exists but cannot be opened or read is
    //! logged ("Failed to open database '%s'", "Failed to read database
    //! '%s'"); a missing one is not.
    Ipv4CountryDb(const std::string & filename);
    //! Does not save.
    virtual ~Ipv4CountryDb();

    using RDAP::Ipv4Routes<Ipv4CountryDbValue>::Add;

    //! Stores the response's country for every prefix of its range that is
    //! not present yet.  False for a range with an end at 0.0.0.0 or an
    //! empty country.  Logs nothing.
    bool Add(const RDAP::IPv4Response & rdapResponse);
    //! Stores the response's country for every prefix of its range,
    //! replacing present entries; under each replaced prefix it drops the
    //! more specific entries not updated for @c expireDays days.  Logs
    //! "Added %s" / "Updated %s" per prefix.  The result is that of the
    //! last prefix's store.  Each prefix is replaced, and what it covers
    //! expired, under one exclusive lock, so no reader or saver ever sees
    //! it missing; the prefixes of one range are locked one by one.
    bool Update(const RDAP::IPv4Response & rdapResponse, uint64_t expireDays);
    //! Removes the entries strictly inside @c prefix (longer mask lengths
    //! only) last updated more than @c days days ago.  True when any was
    //! removed.
    bool DeleteCoveredExpired(const Ipv4Prefix & prefix, uint64_t days);

    //! Reads the file again.  False when it cannot be opened (the
    //! database is then empty) or does not read completely (the database
    //! keeps the mask lengths read before the failure); both are logged
    //! as by the constructor.
    bool Reload();
    //! Writes the database to its file: a new file beside it, synced and
    //! renamed onto it (onto the target of a symbolic link, which stays),
    //! then the directory synced; or in place, as the class says.
    //! Temporary names fit NAME_MAX for every legal file name; those that
    //! killed writers left are removed by the next save.  A first save
    //! puts its file in place only once it is whole, so a failed or
    //! killed one leaves no file (behind a dangling link the kernel makes
    //! the link's target at the start, which a killed save leaves empty).
    bool Save() const;

    //! Writes every entry as one JSON array (jsoncpp's styled text) in
    //! ascending prefix order; "null" for an empty database.  Writes
    //! nothing to a failed stream.
    void PrintJson(std::ostream & os) const;
    //! For the lengths 32 down to 1, adds over each run of same-country
    //! entries of a length the shorter entries that cover it (overwriting
    //! what is there), keeping the entries themselves.
    void CreateCountryAggregates();
    //! Removes each entry whose nearest shorter cover (length 1 or more)
    //! has the same country.
    void DeleteRedundantSpecifics();
    //! The prefixes of every length whose code equals one of @c countries,
    //! by length and then address.
    std::vector<Ipv4Prefix>
    PrefixesForCountries(const std::vector<std::string> & countries);
    //! The prefixes of lengths 1 to 32 whose code contains a match of the
    //! ECMAScript expression @c regExpression (std::regex_error when it is
    //! invalid); with @c minimalSet merged into fewer covering prefixes.
    //! Codes longer than 1 KiB (no real code comes near) are not searched
    //! and never match: the library's matcher would overflow the stack on
    //! them.
    std::vector<Ipv4Prefix>
    PrefixesForCountries(const std::string & regExpression, bool minimalSet);
    //! For the lengths 32 down to 1, replaces each pair of same-country
    //! sibling entries by their parent; a parent present with another
    //! country keeps the pair in place.  The merged entry keeps the later
    //! lastUpdated of the two halves, and a same-country parent that stays
    //! takes the later time, so a fresh half merged under an old entry is
    //! not expired early.
    void AggregateAdjacents();

  private:
    std::string _filename;

    void CreateCountryAggregates(uint8_t masklen);
    //! Merges neighbours of a list sorted ascending.
    static void CoalesceAdjacentPrefixes(std::vector<Ipv4Prefix> & vp);
    //! Sorts the list and drops every prefix another one contains.
    static void CoalesceContainedPrefixes(std::vector<Ipv4Prefix> & vp);
  };

}  // namespace Vek

#endif  // VEK_IPV4COUNTRYDB_H
