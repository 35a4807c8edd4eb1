//===========================================================================
// test_countrycodes.cc
//===========================================================================
#include <cstdio>
#include <fcntl.h>
#include <pwd.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include "VekCountryCode.h"
#include "VekCountryCodes.h"
#include "VekChildProcess.h"
#include "VekTempDir.h"

namespace {

  Json::Value Parse(const std::string & text)
  {
    // If the text does not parse, the test is marked failed, but a value is still returned so the
    // caller can go on.
    Json::Value  jv;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(text, jv)) << text;
    return jv;
  }

  using VekTest::TempDir;

  void WriteText(const std::string & path, const std::string & text)
  {
    // The ofstream truncates any existing file. No write error is checked.
    std::ofstream os(path);
    os << text;
  }

  Vek::CountryCodes LoadFrom(const TempDir & dir, const std::string & text,
                             bool expected)
  {
    // Every load goes to the same codes.json in dir and overwrites the earlier text. That is why
    // codes.json shows up in the directory listings checked below.
    std::string path = dir / "codes.json";
    WriteText(path, text);
    Vek::CountryCodes ccs;
    EXPECT_EQ(expected, ccs.ReadJson(path)) << text;
    return ccs;
  }

  //  The real ISO 3166 list, converted to the {"codes": [...]} layout.
  std::string RealCodesJson()
  {
    // VEK_REALDATA_DIR has to be defined by the build as a string literal.
    std::ifstream is(std::string(VEK_REALDATA_DIR) +
                     "/iso3166/iso3166-1-all-lukes.json");
    Json::Value   all;
    Json::Reader  reader;
    EXPECT_TRUE(reader.parse(is, all));
    Json::Value doc;
    // The alpha-2, alpha-3 and name members of each entry are renamed to a2, a3 and name. The
    // first append turns doc["codes"] into an array.
    for (const auto & c : all) {
      Json::Value cc;
      cc["a2"] = c["alpha-2"];
      cc["a3"] = c["alpha-3"];
      cc["name"] = c["name"];
      doc["codes"].append(cc);
    }
    return Json::FastWriter().write(doc);
  }

}  // namespace

TEST(CountryCode, FromJsonIsAllOrNothing)
{
  Vek::CountryCode de(Parse(R"({"a2":"DE","a3":"DEU","name":"Germany"})"));
  EXPECT_EQ("DE", de.Alpha2());
  EXPECT_EQ("DEU", de.Alpha3());
  EXPECT_EQ("Germany", de.Name());
  // Each field is length-prefixed: (4 + 2) + (4 + 3) + (4 + 7) = 24.
  EXPECT_EQ(24u, de.StreamedLength());
  EXPECT_EQ(Parse(R"({"a2":"DE","a3":"DEU","name":"Germany"})"), de.Json());

  // Lower-case codes are kept as given, not folded to upper case.
  Vek::CountryCode lower(Parse(R"({"a2":"de","a3":"deu","name":"Germany"})"));
  EXPECT_EQ("de", lower.Alpha2());
  EXPECT_EQ("deu", lower.Alpha3());

  // The rejected texts cover an empty name, a missing name, a 3-letter a2, a number as a3, an
  // array as name, and top-level values that are not objects.
  const char * rejected[] = {R"({"a2":"DE","a3":"DEU","name":""})",
                             R"({"a2":"DE","a3":"DEU"})",
                             R"({"a2":"DEU","a3":"DEU","name":"Germany"})",
                             R"({"a2":"DE","a3":276,"name":"Germany"})",
                             R"({"a2":"DE","a3":"DEU","name":["Germany"]})",
                             R"(["DE","DEU","Germany"])",
                             "276",
                             "null",
                             "\"DE\"",
                             "true"};
  for (const char * text : rejected) {
    Vek::CountryCode cc(Parse(text));
    // Rejection is all-or-nothing: the valid a2 and a3 of a rejected record are not kept either.
    EXPECT_TRUE(cc.Alpha2().empty() && cc.Alpha3().empty() && cc.Name().empty())
      << text;
    EXPECT_TRUE(cc.Json().isNull()) << text;
  }
}

TEST(CountryCode, AccessorsAndJsonOfInvalidRecords)
{
  Vek::CountryCode cc;
  EXPECT_TRUE(cc.Json().isNull());
  // Each setter returns the value now held. Input of the wrong length is ignored, so "FRA" leaves
  // "FR".
  EXPECT_EQ("FR", cc.Alpha2("FR"));
  EXPECT_EQ("FR", cc.Alpha2("FRA"));  // wrong length: ignored
  EXPECT_EQ("FRA", cc.Alpha3("FRA"));
  EXPECT_EQ("FRA", cc.Alpha3("F"));
  // Json stays null until all three fields are valid.
  EXPECT_TRUE(cc.Json().isNull());  // no name yet
  EXPECT_EQ("France", cc.Name("France"));
  EXPECT_FALSE(cc.Json().isNull());
  // An empty name is accepted, unlike a code of the wrong length, and it makes the record invalid
  // again.
  EXPECT_EQ("", cc.Name(""));
  EXPECT_TRUE(cc.Json().isNull());
}

TEST(CountryCode, SerializedFormOnThreeMedia)
{
  Vek::CountryCode  de(Parse(R"({"a2":"DE","a3":"DEU","name":"Germany"})"));
  // The length is given explicitly because the literal contains NUL bytes.
  const std::string bytes("\0\0\0\2DE\0\0\0\3DEU\0\0\0\7Germany", 24);

  std::ostringstream os;
  de.Write(os);
  EXPECT_EQ(bytes, os.str());

  FILE * f = tmpfile();
  ASSERT_NE(nullptr, f);
  // On stdio a whole record counts as 1. On a descriptor it counts as its 24 bytes.
  EXPECT_EQ(1u, de.Write(f));
  rewind(f);
  Vek::CountryCode fromFile;
  EXPECT_EQ(1u, fromFile.Read(f));
  EXPECT_EQ(de, fromFile);
  fclose(f);

  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  EXPECT_EQ(24, de.Write(fds[1]));
  // Closing the write end lets the second read below see end of file instead of blocking.
  close(fds[1]);
  Vek::CountryCode fromFd;
  EXPECT_EQ(24, fromFd.Read(fds[0]));
  EXPECT_EQ(de, fromFd);
  //  At the end of the descriptor the read fails.
  EXPECT_LE(fromFd.Read(fds[0]), 0);
  close(fds[0]);

  //  Reading takes whatever lengths the data holds.
  std::istringstream is(std::string("\0\0\0\5ABCDE\0\0\0\3DEU\0\0\0\1X", 21));
  Vek::CountryCode   odd;
  odd.Read(is);
  EXPECT_FALSE(is.fail());
  EXPECT_EQ("ABCDE", odd.Alpha2());
  EXPECT_TRUE(odd.Json().isNull());
}

TEST(CountryCode, TruncatedRecordNeverReadsAsSuccess)
{
  Vek::CountryCode   de(Parse(R"({"a2":"DE","a3":"DEU","name":"Germany"})"));
  std::ostringstream os;
  de.Write(os);
  const std::string bytes = os.str();
  // Every cut from 0 to 23 bytes is tried on all three media.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    std::istringstream is(bytes.substr(0, cut));
    Vek::CountryCode   cc;
    cc.Read(is);
    EXPECT_TRUE(is.fail()) << cut;

    FILE * f = tmpfile();
    fwrite(bytes.data(), 1, cut, f);
    rewind(f);
    EXPECT_EQ(0u, cc.Read(f)) << cut;
    fclose(f);

    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    // At most 23 bytes are written, well within a pipe's buffer, so the write cannot block before
    // the read.
    ASSERT_EQ((ssize_t)cut, write(fds[1], bytes.data(), cut));
    close(fds[1]);
    EXPECT_LE(cc.Read(fds[0]), 0) << cut;
    close(fds[0]);
  }
}

TEST(CountryCodes, FindByCodeAndName)
{
  TempDir           dir;
  Vek::CountryCodes ccs = LoadFrom(dir, R"({"codes":[
      {"a2":"DE","a3":"DEU","name":"Germany"},
      {"a2":"FI","a3":"FIN","name":"Finland"},
      {"a2":"IS","a3":"ISL","name":"Iceland"},
      {"a2":"NL","a3":"NLD","name":"Netherlands"},
      {"a2":"GE","a3":"GEO","name":"Georgia"}]})",
                                   true);
  // Lookups ignore the case of the query and accept either alpha-2 or alpha-3.
  for (const char * code : {"de", "De", "DE", "deu", "DEU"}) {
    EXPECT_EQ("Germany", ccs.FindByCode(code).Name()) << code;
  }
  for (const char * code :
       {"", "d", "DEUT", "XX", "\xe9", "D\xe9", "\xe9\xe9\xe9"}) {
    EXPECT_TRUE(ccs.FindByCode(code).Name().empty()) << code;
  }
  std::vector<std::string> names;
  // The expression is searched anywhere in the name, not matched against the whole name. Results
  // come in alpha-2 order: FI, IS, NL.
  for (const auto & cc : ccs.FindByNameRegExp("land")) {
    names.push_back(cc.Name());
  }
  EXPECT_EQ((std::vector<std::string>{"Finland", "Iceland", "Netherlands"}),
            names);
  auto ger = ccs.FindByNameRegExp("^Ge");
  ASSERT_EQ(2u, ger.size());
  EXPECT_EQ("DE", ger[0].Alpha2());  // alpha-2 order
  EXPECT_EQ("GE", ger[1].Alpha2());
  // Anchored at both ends, "^Ger$" must match an entire name, and "Germany" does not match.
  EXPECT_TRUE(ccs.FindByNameRegExp("^Ger$").empty());
  // A malformed expression throws std::regex_error to the caller.
  EXPECT_THROW(ccs.FindByNameRegExp("(unclosed"), std::regex_error);
}

namespace {

  //  Texts that hold no table: reading one fails and leaves no codes.
  struct NoTableCase
  {
    const char * name;
    std::string  text;
  };

  // This makes gtest show the case's name instead of dumping the struct's bytes.
  void PrintTo(const NoTableCase & c, std::ostream * os)
  {
    *os << c.name;
  }

  // The 5000 open brackets make up a deeply nested text that must simply fail to load.
  const NoTableCase k_noTableCases[] = {
    {"NoCodesMember", R"({"description": "ISO country codes"})"},
    {"BareArray", R"([{"a2":"DE","a3":"DEU","name":"Germany"}])"},
    {"CodesIsAnObject",
     R"({"codes": {"a2":"DE","a3":"DEU","name":"Germany"}})"},
    {"NoCodes", R"({"codes": []})"},
    {"NotJson", "not json at all"},
    {"EmptyFile", ""},
    {"DeepNesting", std::string(5000, '[')},
  };

  class CountryCodesNoTable : public testing::TestWithParam<NoTableCase>
  {};

}  // namespace

TEST_P(CountryCodesNoTable, ReadJsonFailsAndLeavesNoCodes)
{
  TempDir           dir;
  Vek::CountryCodes ccs = LoadFrom(dir, GetParam().text, false);
  EXPECT_TRUE(ccs.Empty());
}

// Each case's name becomes the test-name suffix, so names must stay valid identifiers and unique.
INSTANTIATE_TEST_SUITE_P(Texts, CountryCodesNoTable,
                         testing::ValuesIn(k_noTableCases),
                         [](const testing::TestParamInfo<NoTableCase> & info) {
                           return std::string(info.param.name);
                         });

TEST(CountryCodes, ReadJsonEdgeCases)
{
  TempDir dir;
  //  Later duplicates win in the alpha-2 index; both stay by alpha-3.
  Vek::CountryCodes dup = LoadFrom(dir, R"({"codes":[
      {"a2":"XX","a3":"XXA","name":"First"},
      {"a2":"XX","a3":"XXB","name":"Second"}]})",
                                   true);
  // "XX" is held twice. The alpha-2 index keeps the later record, while each alpha-3 finds its
  // own.
  EXPECT_EQ("Second", dup.FindByCode("XX").Name());
  EXPECT_EQ("First", dup.FindByCode("XXA").Name());
  EXPECT_EQ("Second", dup.FindByCode("XXB").Name());

  //  Lower-case codes load but are never found.
  Vek::CountryCodes lower = LoadFrom(
    dir, R"({"codes":[{"a2":"de","a3":"deu","name":"Germany"}]})", true);
  // The earlier test found stored "DE" from the query "de", so queries are matched in upper case.
  // A stored "de" can then never match.
  EXPECT_TRUE(lower.FindByCode("de").Name().empty());

  // Entries that are not objects and invalid records are skipped. The rest still load, and
  // ReadJson reports success.
  Vek::CountryCodes mixed = LoadFrom(dir, R"({"codes":[1, "DE", null,
      {"a2":"DE","a3":"DEU","name":"Germany"}, [], {"a2":"D"}]})",
                                     true);
  EXPECT_EQ("Germany", mixed.FindByCode("DE").Name());

  //  A missing file empties a loaded table.
  Vek::CountryCodes ccs = LoadFrom(
    dir, R"({"codes":[{"a2":"DE","a3":"DEU","name":"Germany"}]})", true);
  // A failed read does not keep the earlier table. Both indexes are cleared.
  EXPECT_FALSE(ccs.ReadJson(dir / "missing.json"));
  EXPECT_TRUE(ccs.Empty());
  EXPECT_TRUE(ccs.FindByCode("DEU").Name().empty());
}

TEST(CountryCodes, WriteJsonFormAndFailures)
{
  TempDir           dir;
  Vek::CountryCodes ccs = LoadFrom(dir, R"({"codes":[
      {"a2":"FR","a3":"FRA","name":"France"},
      {"a2":"DE","a3":"DEU","name":"Germany"}]})",
                                   true);
  std::string       out = dir / "out.json";
  ASSERT_TRUE(ccs.WriteJson(out));
  std::ifstream     is(out);
  std::stringstream text;
  text << is.rdbuf();
  // Records are written in alpha-2 order (DE before FR, although FR was loaded first) with members
  // in alphabetical order, indented by three spaces, and a description member is added.
  EXPECT_EQ(
    "{\n   \"codes\" : [\n"
    "      {\n         \"a2\" : \"DE\",\n         \"a3\" : \"DEU\",\n         \"name\" : \"Germany\"\n      },\n"
    "      {\n         \"a2\" : \"FR\",\n         \"a3\" : \"FRA\",\n         \"name\" : \"France\"\n      }\n"
    "   ],\n   \"description\" : \"ISO country codes\"\n}\n",
    text.str());

  //  An empty table writes no "codes" and reads back as nothing.
  Vek::CountryCodes empty;
  // The empty table's file has no codes member, so reading it back fails, as in the NoCodesMember
  // case.
  ASSERT_TRUE(empty.WriteJson(out));
  Vek::CountryCodes back;
  EXPECT_FALSE(back.ReadJson(out));

  EXPECT_FALSE(ccs.WriteJson(dir / "no/such/dir/out.json"));
  //  A failed write keeps the old file.
  ASSERT_TRUE(ccs.WriteJson(out));
  // No path can exist under a character device, so this write fails. The out.json written just
  // before must still read back equal.
  EXPECT_FALSE(ccs.WriteJson("/dev/full/x"));
  Vek::CountryCodes again;
  EXPECT_TRUE(again.ReadJson(out));
  EXPECT_EQ(ccs, again);

  //  A device is written in place, never replaced, and its failure shows.
  struct stat st;
  // The check runs only where /dev/full exists as a character device.
  if (stat("/dev/full", &st) == 0 && S_ISCHR(st.st_mode)) {
    EXPECT_FALSE(ccs.WriteJson("/dev/full"));
    ASSERT_EQ(0, stat("/dev/full", &st));
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }

  //  A record that is not valid (only a serialized table can bring one)
  //  is written as a null element.
  std::string        data("\0\0\0\1"
                                 "\0\0\0\2DE"
                                 "\0\0\0\2DE\0\0\0\3DEU\0\0\0\0",
                          27);
  std::istringstream is2(data);
  Vek::CountryCodes  invalid;
  invalid.Read(is2);
  ASSERT_FALSE(is2.fail());
  ASSERT_TRUE(invalid.WriteJson(out));
  std::ifstream     is3(out);
  std::stringstream text3;
  text3 << is3.rdbuf();
  EXPECT_EQ(
    "{\n   \"codes\" : [ null ],\n   \"description\" : \"ISO country codes\"\n}\n",
    text3.str());
}

//  WriteJson replaces a file whole: a new file follows the umask, an
//  existing one keeps its mode, a symbolic link stays, no temporary file
//  is left, and a device is written in place rather than replaced.
TEST(CountryCodes, WriteJsonReplacesFilesSafely)
{
  TempDir           dir;
  Vek::CountryCodes ccs = LoadFrom(dir, R"({"codes":[
      {"a2":"FR","a3":"FRA","name":"France"}]})",
                                   true);
  // This returns the permission bits, or 0 when stat fails.
  auto              mode = [](const std::string & p) {
    struct stat st;
    return (stat(p.c_str(), &st) == 0) ? (st.st_mode & 07777) : 0;
  };
  // Under umask 077 a new file gets 0600. After chmod to 0640, a rewrite under umask 022 keeps
  // 0640. A fresh file under 022 gets 0644.
  const mode_t      oldMask = umask(077);
  const std::string out = dir / "out.json";
  EXPECT_TRUE(ccs.WriteJson(out));
  EXPECT_EQ(0600u, mode(out));
  umask(022);
  ASSERT_EQ(0, chmod(out.c_str(), 0640));
  EXPECT_TRUE(ccs.WriteJson(out));
  EXPECT_EQ(0640u, mode(out));
  const std::string fresh = dir / "fresh.json";
  EXPECT_TRUE(ccs.WriteJson(fresh));
  EXPECT_EQ(0644u, mode(fresh));
  umask(oldMask);

  const std::string link = dir / "link.json";
  ASSERT_EQ(0, symlink(out.c_str(), link.c_str()));
  Vek::CountryCodes empty;
  // Writing the empty table through the link shows where the text went: out.json no longer reads
  // as a table.
  EXPECT_TRUE(empty.WriteJson(link));
  struct stat lst;
  ASSERT_EQ(0, lstat(link.c_str(), &lst));
  EXPECT_TRUE(S_ISLNK(lst.st_mode));
  Vek::CountryCodes back;
  EXPECT_FALSE(back.ReadJson(out));

  // Only the four named entries may exist, so no temporary file stays in the directory.
  EXPECT_EQ((std::set<std::string>{"codes.json", "fresh.json", "link.json",
                                   "out.json"}),
            dir.Entries());

  EXPECT_TRUE(ccs.WriteJson("/dev/null"));
  struct stat dst;
  ASSERT_EQ(0, lstat("/dev/null", &dst));
  EXPECT_TRUE(S_ISCHR(dst.st_mode));
  EXPECT_FALSE(ccs.WriteJson("/dev/full"));
}

//  Through a symbolic link, dangling or not, relative or absolute, the
//  link stays and its target gets the text; a loop of links fails and
//  stays as it was.
TEST(CountryCodes, WriteJsonKeepsSymbolicLinks)
{
  TempDir           dir;
  Vek::CountryCodes ccs = LoadFrom(dir, R"({"codes":[
      {"a2":"FR","a3":"FRA","name":"France"}]})",
                                   true);
  // readlink does not NUL-terminate, so the string is built from the returned length.
  auto              linkText = [](const std::string & p) {
    char    buf[4096];
    ssize_t n = readlink(p.c_str(), buf, sizeof(buf));
    return (n < 0) ? std::string("(not a link)") : std::string(buf, (size_t)n);
  };
  struct Case
  {
    const char *                                     name;
    std::vector<std::pair<std::string, std::string>> links;  // name, text
    std::string                                      target;
  };
  const std::vector<Case> cases = {
    {"dangling, relative", {{"l1", "t1.json"}}, "t1.json"},
    {"dangling, absolute", {{"l2", dir / "t2.json"}}, "t2.json"},
    {"dangling chain", {{"l3", "l3b"}, {"l3b", "t3.json"}}, "t3.json"},
    {"into a subdirectory", {{"l4", "sub/t4.json"}}, "sub/t4.json"},
    {"to an existing file", {{"l5", "codes.json"}}, "codes.json"},
  };
  // sub must exist before anything can be created in it through l4.
  ASSERT_EQ(0, mkdir((dir / "sub").c_str(), 0755));
  for (const Case & c : cases) {
    for (const auto & l : c.links) {
      // Relative link text is resolved from the link's own directory, which is dir.
      ASSERT_EQ(0, symlink(l.second.c_str(), (dir / l.first).c_str()))
        << c.name;
    }
    // Each write goes through the first link of its chain, and the text must land in the final
    // target.
    EXPECT_TRUE(ccs.WriteJson(dir / c.links.front().first)) << c.name;
    for (const auto & l : c.links) {
      EXPECT_EQ(l.second, linkText(dir / l.first)) << c.name;
    }
    Vek::CountryCodes back;
    EXPECT_TRUE(back.ReadJson(dir / c.target)) << c.name;
    EXPECT_EQ(ccs, back) << c.name;
  }
  ASSERT_EQ(0, symlink("loopb", (dir / "loopa").c_str()));
  ASSERT_EQ(0, symlink("loopa", (dir / "loopb").c_str()));
  // The loop of links cannot be resolved, so the write fails. Both links must keep their text.
  EXPECT_FALSE(ccs.WriteJson(dir / "loopa"));
  EXPECT_EQ("loopb", linkText(dir / "loopa"));
  EXPECT_EQ("loopa", linkText(dir / "loopb"));
}

//  A service user's file in a directory it may not write: no new file can
//  be made beside it, so the text is written in place.  Runs as "nobody"
//  in a child, where directory permissions bite even for root's tests.
TEST(CountryCodes, WriteJsonInADirectoryThatCannotBeWrittenWritesInPlace)
{
  // The test needs a "nobody" account on the host.
  struct passwd * pw = getpwnam("nobody");
  ASSERT_NE(nullptr, pw);
  TempDir dir;
  // Mode 0755 lets nobody enter and read the directory but not create entries in it.
  ASSERT_EQ(0, chmod(dir.Path().c_str(), 0755));
  Vek::CountryCodes ccs = LoadFrom(dir, R"({"codes":[
      {"a2":"FR","a3":"FRA","name":"France"},
      {"a2":"DE","a3":"DEU","name":"Germany"}]})",
                                   true);
  const std::string out = dir / "out.json";
  // The old text is 5000 spaces plus "{}", longer than the new JSON. The in-place write must drop
  // the excess so the file reads back cleanly.
  WriteText(out, std::string(5000, ' ') + "{}");
  // chown to another user needs root, so this step presumes the test runs as root.
  ASSERT_EQ(0, chown(out.c_str(), pw->pw_uid, pw->pw_gid));
  struct stat before;
  ASSERT_EQ(0, stat(out.c_str(), &before));
  // The child reports through distinct _exit codes: 2 if dropping privileges failed, 3 if the
  // directory allowed creation, 4 if a new file was made, 5 if the in-place write failed. The
  // parent requires 0.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group is changed first, because once the user is nobody, setgid would no longer be
    // allowed.
    if (setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0) {
      _exit(2);
    }
    // This probe confirms that the directory really refuses creation with EACCES. Otherwise the
    // in-place path would not be exercised.
    int probe =
      open((dir / "probe").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (probe >= 0 || errno != EACCES) {
      _exit(3);
    }
    //  A new file cannot be made at all.
    if (ccs.WriteJson(dir / "new.json")) {
      _exit(4);
    }
    _exit(ccs.WriteJson(out) ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(0, WEXITSTATUS(status));
  struct stat after;
  ASSERT_EQ(0, stat(out.c_str(), &after));
  // The same inode shows the file was rewritten and not replaced by a new one.
  EXPECT_EQ(before.st_ino, after.st_ino) << "not written in place";
  Vek::CountryCodes back;
  EXPECT_TRUE(back.ReadJson(out));
  EXPECT_EQ(ccs, back);
}

//  A WriteJson killed while it writes (the file size limit kills it)
//  leaves the old text and at most its own temporary, which the next
//  WriteJson removes.
TEST(CountryCodes, KilledWriteJsonLeavesNoTemporaryBehind)
{
  TempDir           dir;
  // The full real list gives JSON far longer than the 1000-byte limit below, so each write is cut
  // off.
  Vek::CountryCodes ccs = LoadFrom(dir, RealCodesJson(), true);
  const std::string out = dir / "out.json";
  WriteText(out, "{}");
  for (int round = 0; round < 5; ++round) {
    // The lambda runs under a 1000-byte file size limit. The status must show death by a signal,
    // not a normal exit.
    const int status = VekTest::RunWithFileSizeLimit(1000, true, [&] {
      ccs.WriteJson(out);
      return 0;
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;
    // The directory holds codes.json, out.json and one temporary. The count stays 3 across the
    // five rounds, so leftovers never pile up.
    EXPECT_EQ(3u, dir.Entries().size()) << "round " << round;
    std::ifstream in(out);
    EXPECT_EQ("{}", std::string(std::istreambuf_iterator<char>(in), {}));
  }
  // A successful write leaves no temporary, only the two files.
  EXPECT_TRUE(ccs.WriteJson(out));
  EXPECT_EQ((std::set<std::string>{"codes.json", "out.json"}), dir.Entries());
  Vek::CountryCodes back;
  EXPECT_TRUE(back.ReadJson(out));
  EXPECT_EQ(ccs, back);
}

//  Names too long to be real are not searched by expressions: searching
//  them would overflow the stack.  Up to 1 KiB they are searched.
TEST(CountryCodes, LongNamesAreNotSearched)
{
  TempDir                                                dir;
  Json::Value                                            doc;
  // The names straddle the 1 KiB limit: 1024 is searched, while 1025 and 40000 are not.
  const std::vector<std::pair<std::string, std::string>> records = {
    {"AA", "Aland"},
    {"BB", std::string(40000, 'a')},
    {"CC", std::string(1024, 'a')},
    {"DD", std::string(1025, 'a')},
  };
  for (const auto & r : records) {
    Json::Value cc;
    cc["a2"] = r.first;
    cc["a3"] = r.first + "X";
    cc["name"] = r.second;
    doc["codes"].append(cc);
  }
  Vek::CountryCodes ccs = LoadFrom(dir, Json::FastWriter().write(doc), true);
  // A long name is still stored whole and found by code. Only the expression search skips it.
  EXPECT_EQ(std::string(40000, 'a'), ccs.FindByCode("BB").Name());
  struct Case
  {
    const char *             rgx;
    std::vector<std::string> want;
  };
  // "a" matches "Aland" and CC's name. BB and DD are never searched, so no case lists them.
  const std::vector<Case> cases = {
    {"a", {"AA", "CC"}}, {"^a+$", {"CC"}}, {"^(a|b)*$", {"CC"}},
    {"land", {"AA"}},    {".*z", {}},
  };
  for (const Case & c : cases) {
    std::vector<std::string> got;
    for (const auto & cc : ccs.FindByNameRegExp(c.rgx)) {
      got.push_back(cc.Alpha2());
    }
    EXPECT_EQ(c.want, got) << c.rgx;
  }
}

TEST(CountryCodes, RealIsoListRoundTrips)
{
  TempDir           dir;
  Vek::CountryCodes ccs = LoadFrom(dir, RealCodesJson(), true);
  EXPECT_EQ("Germany", ccs.FindByCode("de").Name());
  // The UTF-8 name must come through the JSON conversion unchanged.
  EXPECT_EQ("Åland Islands", ccs.FindByCode("ALA").Name());
  EXPECT_EQ("Korea, Republic of", ccs.FindByCode("KR").Name());
  EXPECT_EQ("United States of America", ccs.FindByCode("usa").Name());
  std::vector<std::string> sa;
  for (const auto & cc : ccs.FindByNameRegExp("^Sa")) {
    sa.push_back(cc.Alpha2());
  }
  // The codes are listed in alpha-2 order, not in name order.
  EXPECT_EQ((std::vector<std::string>{"BL", "KN", "LC", "MF", "PM", "SA", "SH",
                                      "SM", "ST", "VC", "WS"}),
            sa);

  std::string out = dir / "iso.json";
  ASSERT_TRUE(ccs.WriteJson(out));
  Vek::CountryCodes fromJson;
  ASSERT_TRUE(fromJson.ReadJson(out));
  EXPECT_EQ(ccs, fromJson);

  //  Stream, stdio and descriptor forms all carry the 249 countries.
  std::ostringstream os;
  ccs.Write(os);
  EXPECT_EQ(ccs.StreamedLength(), os.str().size());
  // The count is the big-endian 4-byte prefix. 249 fits in its two low bytes, 2 and 3.
  EXPECT_EQ(249u, (uint8_t)os.str()[3] | ((uint8_t)os.str()[2] << 8));
  std::istringstream is(os.str());
  Vek::CountryCodes  fromStream;
  fromStream.Read(is);
  EXPECT_FALSE(is.fail());
  EXPECT_EQ(ccs, fromStream);
  EXPECT_EQ("Åland Islands", fromStream.FindByCode("ALA").Name());

  FILE * f = tmpfile();
  EXPECT_EQ(1u, ccs.Write(f));
  rewind(f);
  Vek::CountryCodes fromFile;
  EXPECT_EQ(1u, fromFile.Read(f));
  EXPECT_EQ(ccs, fromFile);
  fclose(f);

  std::string path = dir / "table.bin";
  // A regular file is used so that seeking back to 0 lets the same descriptor read the table from
  // the start.
  int         fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ((ssize_t)ccs.StreamedLength(), ccs.Write(fd));
  lseek(fd, 0, SEEK_SET);
  Vek::CountryCodes fromFd;
  EXPECT_EQ((ssize_t)ccs.StreamedLength(), fromFd.Read(fd));
  EXPECT_EQ(ccs, fromFd);
  close(fd);
}

TEST(CountryCodes, SerializedTableEdgeCases)
{
  Vek::CountryCodes empty;
  // An empty table is just its 4-byte zero count.
  EXPECT_EQ(4u, empty.StreamedLength());
  EXPECT_EQ(-1, empty.Write(-1));
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  EXPECT_EQ(4, empty.Write(fds[1]));
  char buf[8];
  EXPECT_EQ(4, read(fds[0], buf, sizeof(buf)));
  EXPECT_EQ(std::string(4, '\0'), std::string(buf, 4));
  close(fds[0]);
  close(fds[1]);

  //  Key XX holding a record coded DE stays under XX.
  std::string        data("\0\0\0\1"
                                 "\0\0\0\2XX"
                                 "\0\0\0\2DE\0\0\0\3DEU\0\0\0\7Germany",
                          34);
  std::istringstream is(data);
  Vek::CountryCodes  ccs;
  ccs.Read(is);
  EXPECT_FALSE(is.fail());
  EXPECT_EQ("DE", ccs.FindByCode("XX").Alpha2());
  EXPECT_TRUE(ccs.FindByCode("DE").Name().empty());
  EXPECT_EQ("Germany", ccs.FindByCode("DEU").Name());

  //  Truncated tables fail on every medium.
  for (size_t cut = 0; cut < data.size(); ++cut) {
    std::istringstream tis(data.substr(0, cut));
    Vek::CountryCodes  t;
    t.Read(tis);
    EXPECT_TRUE(tis.fail()) << cut;
    ASSERT_EQ(0, pipe(fds));
    ASSERT_EQ((ssize_t)cut, write(fds[1], data.data(), cut));
    close(fds[1]);
    // Every cut, including 0 bytes, must give -1 on the descriptor.
    EXPECT_EQ(-1, t.Read(fds[0])) << cut;
    close(fds[0]);
  }
}
