//===========================================================================
// fuzz_countrydb_file.cc
//===========================================================================
//  The country database file reader: the locked table of country values
//  loaded from a file (constructor and Reload) and read from a stream.
//  Both agree; the table keeps 33 maps and lists no prefix over /32; an
//  accepted table is written in StreamedLength() bytes, no more than were
//  consumed, and those bytes read back and write out unchanged.
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "VekIpv4CountryDb.h"

namespace {

  class DbProbe : public Vek::Ipv4CountryDb
  {
  public:
    using Vek::Ipv4CountryDb::Ipv4CountryDb;

    typedef std::vector<std::pair<Vek::Ipv4Prefix, Vek::Ipv4CountryDbValue>>
      Listing;

    Listing Entries() const
    {
      FUZZ_CHECK(_maps.size() == 33);
      Listing rc;
      SortByKey(rc, true);
      FUZZ_CHECK(rc.size() == Size());
      for (const auto & e : rc) {
        FUZZ_CHECK(e.first.MaskLength() <= 32);
      }
      return rc;
    }

    //  The descriptor form, as Save writes it.
    std::string Bytes() const
    {
      int     fd = Fuzz::MemoryFile();
      ssize_t rc = Write(fd);
      FUZZ_CHECK(rc == (ssize_t)StreamedLength());
      std::string bytes = Fuzz::Contents(fd);
      close(fd);
      FUZZ_CHECK(bytes.size() == StreamedLength());
      return bytes;
    }
  };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
  const std::string path = Fuzz::TempPath("country.db");
  Fuzz::WriteFile(path, data, size);

  DbProbe                db(path);
  const DbProbe::Listing loaded = db.Entries();
  const bool             ok = db.Reload();
  const DbProbe::Listing reloaded = db.Entries();
  FUZZ_CHECK(loaded == reloaded);

  DbProbe            fromStream(Fuzz::TempPath("absent.db"));
  std::istringstream is(
    std::string(reinterpret_cast<const char *>(data), size));
  fromStream.Read(is);
  FUZZ_CHECK((! is.fail()) == ok);
  FUZZ_CHECK(fromStream.Entries() == reloaded);

  if (ok) {
    is.clear();
    const std::streamoff consumed = is.tellg();
    const std::string    written = db.Bytes();
    FUZZ_CHECK((std::streamoff)written.size() <= consumed);
    Fuzz::WriteFile(path, written);
    DbProbe again(path);
    FUZZ_CHECK(again.Entries() == reloaded);
    FUZZ_CHECK(again.Bytes() == written);
  }
  return 0;
}
