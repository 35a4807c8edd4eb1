//===========================================================================
// test_auth_keyfiles.cc
//===========================================================================
//  Key file handling of the peer authentication: generation and parsing.

#include <gtest/gtest.h>

#include <cstdio>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cryptopp/xed25519.h>

#include "VekAuthKeyFiles.h"
#include "VekAuthPeerAuthenticator.h"
#include "VekAuthTestKeys.h"

using namespace Vek::Auth;
using VekTest::TempDir;

namespace {

  // Two 64-digit hex keys of 32 bytes each. k_hexA starts with byte 0x00 and k_hexB with 0xff, so
  // in a map keyed by the decoded bytes the A key sorts first and the B key last.
  const std::string k_hexA =
    "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  const std::string k_hexB =
    "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";

  // Returns the whole file as raw bytes, or an empty string if it cannot be opened. Comparing the
  // result before and after a call shows whether the file changed.
  std::string ReadAll(const std::string & path)
  {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in),
                       std::istreambuf_iterator<char>());
  }

}  // namespace

// GenerateIdentity writes the private key file and returns the public record line: the identity,
// one space, then 64 hex digits. For "client-test" that is 12 + 64 = 76 characters.
TEST(AuthKeyFiles, GeneratedIdentityIsPrivateAndMatchesItsPublicRecord)
{
  TempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  const std::string priv = dir / "me.key";
  const std::string line = GenerateIdentity("client-test", priv);
  ASSERT_EQ(line.substr(0, 12), "client-test ");
  ASSERT_EQ(line.size(), 12u + 64u);

  struct stat st;
  ASSERT_EQ(::stat(priv.c_str(), &st), 0);
  // Only the owner read and write bits may be set; any group or other bit fails the check.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::string            id;
  CryptoPP::SecByteBlock seed;
  ASSERT_TRUE(ReadPrivateKeyFile(priv, id, seed));
  EXPECT_EQ(id, "client-test");
  // The stored seed must be exactly 32 bytes, because the Ed25519 signer below is built straight
  // from its data pointer.
  ASSERT_EQ(seed.size(), 32u);

  // The public record is the key derived from the stored seed.
  CryptoPP::ed25519::Signer signer(seed.data());
  // The public key is derived here from the seed, apart from GenerateIdentity, so the check
  // compares the returned line against the real key and not against itself.
  const auto &              key =
    static_cast<const CryptoPP::ed25519PrivateKey &>(signer.GetPrivateKey());
  std::map<std::string, std::string> known;
  // Loading the returned line as a known-peers file yields a map from the 32 raw public key bytes
  // to the identity.
  const std::string knownPath = VekTest::WriteKnown(dir, "known", {line});
  ASSERT_TRUE(ReadKnownPeersFile(knownPath, known));
  ASSERT_EQ(known.size(), 1u);
  EXPECT_EQ(
    known.begin()->first,
    std::string(reinterpret_cast<const char *>(key.GetPublicKeyBytePtr()), 32));
  EXPECT_EQ(known.begin()->second, "client-test");
}

// Generating to an existing path returns an empty string and leaves the file byte for byte
// unchanged. A new path gets a fresh key, so two public lines differ even for the same identity.
TEST(AuthKeyFiles, GenerationNeverOverwritesAndDiffersEachTime)
{
  TempDir           dir;
  const std::string priv = dir / "me.key";
  const std::string first = GenerateIdentity("a", priv);
  ASSERT_FALSE(first.empty());
  const std::string before = ReadAll(priv);
  EXPECT_EQ(GenerateIdentity("a", priv), "");
  EXPECT_EQ(ReadAll(priv), before);

  const std::string second = GenerateIdentity("a", dir / "other.key");
  ASSERT_FALSE(second.empty());
  EXPECT_NE(first, second);
}

TEST(AuthKeyFiles, GenerationRefusesBadIdentitiesAndPaths)
{
  TempDir dir;
  // Each rejected identity must give an empty result and create no file: empty, containing a
  // space, a tab or '#', or 256 characters long. 255 characters is still accepted.
  for (const std::string & id :
       {std::string(), std::string("a b"), std::string("a\tb"),
        std::string("a#b"), std::string(256, 'x')}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(GenerateIdentity(id, dir / "k"), "");
    struct stat st;
    // stat failing shows that no file, not even a partly written one, was left at the target path.
    EXPECT_NE(::stat((dir / "k").c_str(), &st), 0);
  }
  EXPECT_FALSE(GenerateIdentity(std::string(255, 'x'), dir / "long").empty());
  // A path inside a directory that does not exist fails; the directory is not created.
  EXPECT_EQ(GenerateIdentity("x", dir / "missing-dir/k"), "");
}

// One private-key-file text, whether it must parse, and the identity it then yields.
struct PrivateCase
{
  const char * name;
  std::string  text;
  bool         ok;
  std::string  id;
};

TEST(AuthKeyFiles, PrivateKeyFileParsing)
{
  // An accepted text holds exactly one record: an identity and 64 hex digits. Comments, blank
  // lines, leading tabs or spaces, CRLF and either hex case are allowed. No record, a second
  // record, a wrong field count, a wrong digit count, a non-hex digit, an identity of 256
  // characters or a '#' inside the key all fail.
  const std::vector<PrivateCase> cases = {
    {"plain", "me " + k_hexA + "\n", true, "me"},
    {"no final line end", "me " + k_hexA, true, "me"},
    {"comments, blanks, tabs, CRLF",
     "# my key\n\n  \t me\t" + k_hexA + "   # trailing comment\r\n# end\n",
     true, "me"},
    {"upper-case hex",
     "me 00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF\n",
     true, "me"},
    {"empty", "", false, ""},
    {"only comments", "# nothing\n", false, ""},
    {"two records", "me " + k_hexA + "\nyou " + k_hexB + "\n", false, ""},
    {"id only", "me\n", false, ""},
    {"three fields", "me " + k_hexA + " extra\n", false, ""},
    {"63 digits", "me " + k_hexA.substr(1) + "\n", false, ""},
    {"65 digits", "me " + k_hexA + "0\n", false, ""},
    {"non-hex digit", "me " + k_hexA.substr(1) + "g\n", false, ""},
    {"id too long", std::string(256, 'i') + " " + k_hexA + "\n", false, ""},
    {"comment inside key",
     "me " + k_hexA.substr(0, 10) + "#" + k_hexA.substr(10) + "\n", false, ""},
  };
  TempDir dir;
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "priv";
    VekTest::WriteTextFile(path, c.text);
    // The sentinel shows that a failed parse leaves the output identity as it was.
    std::string            id = "untouched";
    CryptoPP::SecByteBlock seed;
    EXPECT_EQ(ReadPrivateKeyFile(path, id, seed), c.ok);
    if (c.ok) {
      EXPECT_EQ(id, c.id);
      ASSERT_EQ(seed.size(), 32u);
      // Spot checks of the decoded seed. Digits 0-1, 10-11 and 62-63 of k_hexA give 0x00, 0x55 and
      // 0xff, so the upper-case case must decode to the same bytes.
      EXPECT_EQ(seed[0], 0x00);
      EXPECT_EQ(seed[5], 0x55);
      EXPECT_EQ(seed[31], 0xff);
    }
    else {
      EXPECT_EQ(id, "untouched");
    }
  }
  std::string            id;
  CryptoPP::SecByteBlock seed;
  EXPECT_FALSE(ReadPrivateKeyFile(dir / "does-not-exist", id, seed));
  // A directory path fails, just like a missing file.
  EXPECT_FALSE(ReadPrivateKeyFile(dir.Path(), id, seed));
}

TEST(AuthKeyFiles, KnownPeersFileParsing)
{
  TempDir                            dir;
  const std::string                  path = dir / "known";
  std::map<std::string, std::string> known;

  // A file with only a comment and a blank line loads successfully as an empty map.
  VekTest::WriteTextFile(path, "# nobody\n\n");
  ASSERT_TRUE(ReadKnownPeersFile(path, known));
  EXPECT_TRUE(known.empty());

  // One identity may have several keys.
  VekTest::WriteTextFile(path,
                         "a " + k_hexA + "\n# rotated\na " + k_hexB + "\n");
  // Two keys for one identity give two entries, both naming a. The k_hexB entry sorts last because
  // its first key byte is 0xff.
  ASSERT_TRUE(ReadKnownPeersFile(path, known));
  ASSERT_EQ(known.size(), 2u);
  EXPECT_EQ(known.begin()->second, "a");
  EXPECT_EQ(known.rbegin()->second, "a");
  EXPECT_EQ(static_cast<unsigned char>(known.rbegin()->first[0]), 0xff);

  // A missing file is an error, unlike an empty one.
  EXPECT_FALSE(ReadKnownPeersFile(dir / "does-not-exist", known));
}

namespace {

  // A known-peers file that must not load.
  struct BadKnownPeersCase
  {
    const char * name;
    std::string  text;
  };

  // Lets gtest print a failing parameter by its case name instead of its raw bytes.
  void PrintTo(const BadKnownPeersCase & c, std::ostream * os)
  {
    *os << c.name;
  }

  // One key listed for two identities is ambiguous; a bad line spoils the file.
  const BadKnownPeersCase k_badKnownPeers[] = {
    {"KeyOfTwoIdentities", "a " + k_hexA + "\nb " + k_hexA + "\n"},
    {"LineWithoutKey", "a " + k_hexA + "\nb\n"},
    {"ShortKey", "a " + k_hexA + "\nb " + k_hexB.substr(2) + "\n"},
  };

  // Each parameter is a known-peers text that must be rejected as a whole.
  class BadKnownPeersFile : public ::testing::TestWithParam<BadKnownPeersCase>
  {};

}  // namespace

// A good file is loaded first, then a bad one into the same map. The failed load must leave the
// earlier contents exactly as they were, so a parse error never half-replaces a loaded table.
TEST_P(BadKnownPeersFile, FailsAndKeepsWhatWasLoaded)
{
  TempDir                            dir;
  const std::string                  path = dir / "known";
  std::map<std::string, std::string> known;
  VekTest::WriteTextFile(path,
                         "a " + k_hexA + "\n# rotated\na " + k_hexB + "\n");
  ASSERT_TRUE(ReadKnownPeersFile(path, known));
  ASSERT_EQ(known.size(), 2u);

  VekTest::WriteTextFile(path, GetParam().text);
  const std::map<std::string, std::string> before = known;
  EXPECT_FALSE(ReadKnownPeersFile(path, known));
  EXPECT_EQ(known, before);
}

INSTANTIATE_TEST_SUITE_P(
  Texts, BadKnownPeersFile, ::testing::ValuesIn(k_badKnownPeers),
  [](const ::testing::TestParamInfo<BadKnownPeersCase> & info) {
    // The case name becomes the test name suffix, so each name must be a valid gtest identifier.
    return std::string(info.param.name);
  });

TEST(AuthKeyFiles, KnownPeersFileWithManyRecords)
{
  // Every record counts, and a file without any comment is read in one pass.
  TempDir      dir;
  // Each key is the first 56 digits of k_hexA plus the index as 8 hex digits; index 255 ends in
  // 000000ff. Keys therefore sort by index, with peer-0 first and peer-19999 last.
  const size_t n = 20000;
  std::string  text;
  for (size_t i = 0; i < n; ++i) {
    char hex[9];
    std::snprintf(hex, sizeof(hex), "%08zx", i);
    text +=
      "peer-" + std::to_string(i) + " " + k_hexA.substr(0, 56) + hex + "\n";
  }
  const std::string path = dir / "known";
  VekTest::WriteTextFile(path, text);
  std::map<std::string, std::string> known;
  ASSERT_TRUE(ReadKnownPeersFile(path, known));
  ASSERT_EQ(known.size(), n);
  EXPECT_EQ(known.begin()->second, "peer-0");
  EXPECT_EQ(known.rbegin()->second, "peer-" + std::to_string(n - 1));
}

// PeerAuthenticator is built from a private key path and a known-peers path. A broken or missing
// file on either side makes Usable return false.
TEST(AuthKeyFiles, AuthenticatorIsUnusableWithABadFile)
{
  TempDir dir;
  auto    me = VekTest::MakeIdentity(dir, "me");
  ASSERT_FALSE(me.publicLine.empty());
  const std::string known =
    VekTest::WriteKnown(dir, "known", {"peer " + k_hexA});
  const std::string broken = dir / "broken";
  // "zz" is not a 64-digit hex key, so this file fails both as a private key file and as a
  // known-peers file.
  VekTest::WriteTextFile(broken, "peer zz\n");

  EXPECT_TRUE(PeerAuthenticator(me.privPath, known).Usable());
  EXPECT_FALSE(PeerAuthenticator(me.privPath, broken).Usable());
  EXPECT_FALSE(PeerAuthenticator(broken, known).Usable());
  EXPECT_FALSE(PeerAuthenticator(dir / "none", known).Usable());
  EXPECT_FALSE(PeerAuthenticator(me.privPath, dir / "none").Usable());

  PeerAuthenticator unusable(broken, known);
  std::string       id = "x", key = "y";
  int               fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  // An unusable authenticator fails at once, and the output id and key keep their previous values.
  EXPECT_FALSE(unusable.Authenticate(fds[0], id, key));
  EXPECT_EQ(id, "x");
  EXPECT_EQ(key, "y");
  // Nothing was sent on the descriptor.
  ::close(fds[0]);
  char c;
  // read returning 0 means end of stream with no pending bytes, so nothing was written to fds[0]
  // before it was closed.
  EXPECT_EQ(::read(fds[1], &c, 1), 0);
  ::close(fds[1]);
}
