//===========================================================================
// originfetch.h
//===========================================================================
//  The steps of originfetch: read the prefix-to-AS archive's index, fetch
//  data files into the working directory, rewrite them as coalesced gzip
//  text tables and convert those into serialized routing tables.
#ifndef ORIGINFETCH_H
#define ORIGINFETCH_H

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

//! One line of the archive's index.
struct CreationLogEntry
{
  int32_t     sequence;
  uint64_t    created;
  std::string path;
};

//! Finds the first occurrence of "digits blanks digits blanks word" in
//! @c line (blanks: space and tab; word: anything but space and tab).
//! On success @c fields views the sequence, time and path texts.
bool FindIndexFields(std::string_view                  line,
                     std::array<std::string_view, 3> & fields);

//! Converts one index line; false when the line holds no entry or its
//! numbers do not fit their fields.
bool ParseIndexLine(std::string_view line, CreationLogEntry & entry);

//! The matching lines of the index text, in order.
std::vector<CreationLogEntry> ParseIndex(const std::string & text);

//! The index entries found under the archive location @c base; empty when
//! the index could not be read whole.
std::vector<CreationLogEntry> GetAvailableFiles(const std::string & base);

//! Sorts @c entries by sequence number, highest first, and returns the
//! first path; "" for an empty list.
std::string LatestFile(std::vector<CreationLogEntry> & entries);

//! True when @c name may be used as a local file name: 1 to 255 bytes of
//! letters, digits, '.', '_', '+' and '-', not starting with '.'.
bool IsSafeLocalName(const std::string & name);

//! Downloads base + "/" + path into the working directory under the part
//! of @c path after its last '/', which goes to @c localName.
bool FetchFile(const std::string & base, const std::string & path,
               std::string & localName);

//! FetchFile for every path; each success replaces its path by the local
//! name.  True when all succeeded.
bool FetchFiles(const std::string & base, std::vector<std::string> & paths);

//! "x.gz" gives "x_coalesced.gz", any other name gets "_coalesced".
std::string CoalescedName(const std::string & in);

//! Rewrites the gzip table @c in as a sorted, coalesced gzip table whose
//! name goes to @c out (set first, also on failure).
bool CoalesceFile(const std::string & in, std::string & out);

//! CoalesceFile for every name; each success replaces its name by the
//! output name.  True when all succeeded.
bool CoalesceFiles(std::vector<std::string> & names);

//! @c in with every "_coalesced.gz" replaced by ".bin".
std::string BinaryName(const std::string & in);

//! Writes the coalesced table @c in as a serialized routing table of
//! origin numbers into @c out.
bool ConvertToBinary(const std::string & in, const std::string & out);

//! ConvertToBinary of every name onto its BinaryName.  True when all
//! succeeded.
bool ConvertFilesToBinary(const std::vector<std::string> & names);

//! Writes the usage line to standard error.
void Usage(const std::string & programPath);

//! The listing text of one index entry, with its line end.
std::string ListingLine(const CreationLogEntry & entry);

//! The whole run of the program against the archive location @c base;
//! returns the exit status.
int RunOriginFetch(int argc, char * argv[], const std::string & base);

#endif  // ORIGINFETCH_H
