//===========================================================================
// fuzz_index_scanner.cc
//===========================================================================
//  The archive index line scanner.  On lines of up to 64 bytes its fields
//  are those of the first match of std::regex_search with the index
//  pattern; the whole input read as an index gives exactly the entries
//  of its lines, one by one.
#include <array>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "originfetch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
  const std::string text(reinterpret_cast<const char *>(data), size);

  size_t                        start = 0;
  std::vector<CreationLogEntry> expected;
  // Walks the input one line at a time, and a text ending in '\n' yields a final empty line: "x\n"
  // gives "x" and then "", and each is checked the same way.
  for (;;) {
    size_t            lf = text.find('\n', start);
    const std::string line = text.substr(
      start, lf == std::string::npos ? std::string::npos : lf - start);
    std::array<std::string_view, 3> fields;
    const bool                      found = FindIndexFields(line, fields);
    // Only lines of up to 64 bytes are compared with std::regex, but longer lines still go through
    // the parse checks below.
    if (line.size() <= 64) {
      static const std::regex pattern("([0-9]+)[ \t]+([0-9]+)[ \t]+([^ \t]+)",
                                      std::regex_constants::ECMAScript |
                                        std::regex_constants::optimize);
      std::smatch             m;
      const bool              matched = std::regex_search(line, m, pattern);
      FUZZ_CHECK(found == matched);
      if (matched) {
        for (size_t i = 0; i < 3; ++i) {
          FUZZ_CHECK(fields[i] == m.str(i + 1));
          // The fields must be views into line at the match positions, not copies, so comparing
          // data() pointers checks where each field starts.
          FUZZ_CHECK(fields[i].data() == line.data() + m.position(i + 1));
        }
      }
    }
    CreationLogEntry entry;
    // Any line ParseIndexLine accepts must also be found by FindIndexFields, with the third field
    // as its path; accepted lines are kept in order as the expected index.
    if (ParseIndexLine(line, entry)) {
      FUZZ_CHECK(found);
      FUZZ_CHECK(entry.path == fields[2]);
      expected.push_back(entry);
    }
    if (lf == std::string::npos) {
      break;
    }
    start = lf + 1;
  }

  // Parsing the whole text must give the same entries, in the same order, as the line-by-line
  // pass.
  const std::vector<CreationLogEntry> entries = ParseIndex(text);
  FUZZ_CHECK(entries.size() == expected.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    FUZZ_CHECK(entries[i].sequence == expected[i].sequence);
    FUZZ_CHECK(entries[i].created == expected[i].created);
    FUZZ_CHECK(entries[i].path == expected[i].path);
  }

  // LatestFile gets a copy, and after the call its front must hold a sequence no smaller than any
  // entry's, with the returned name as that entry's path.
  std::vector<CreationLogEntry> sorted = entries;
  const std::string             latest = LatestFile(sorted);
  // An input with no accepted lines must give an empty name.
  if (entries.empty()) {
    FUZZ_CHECK(latest.empty());
  }
  else {
    for (const CreationLogEntry & e : entries) {
      FUZZ_CHECK(e.sequence <= sorted.front().sequence);
    }
    FUZZ_CHECK(latest == sorted.front().path);
  }
  return 0;
}
