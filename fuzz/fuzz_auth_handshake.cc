//===========================================================================
// fuzz_auth_handshake.cc
//===========================================================================
//  The authentication handshake reader: our side of a handshake against a
//  peer that sent the input.  Identities are made at start-up in the
//  temporary folder; the peer "vekrdapd" is a known service.  When the
//  first byte is odd, the known service's public key is written into the
//  peer's HELLO (after the magic and the ephemeral key), so the checks
//  past the key lookup are reached.  Without that service's private key
//  no input may authenticate; our side always sends its HELLO first.
#include <cstring>
#include <string>

#include "FuzzDaemon.h"
#include "FuzzSupport.h"
#include "VekAuthKeyFiles.h"
#include "VekAuthPeerAuthenticator.h"

namespace {

  std::string g_ownKeys, g_known, g_servicePublic;

  //  The 32 key bytes of a public record "<id> <64 hex digits>".
  std::string KeyOf(const std::string & record)
  {
    size_t sp = record.find(' ');
    FUZZ_CHECK(sp != std::string::npos && record.size() >= sp + 65);
    std::string key;
    for (size_t i = 0; i < 32; ++i) {
      key += (char)std::stoi(record.substr(sp + 1 + 2 * i, 2), nullptr, 16);
    }
    return key;
  }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  g_ownKeys = Fuzz::TempPath("client.key");
  g_known = Fuzz::TempPath("known_services");
  const std::string service =
    Vek::Auth::GenerateIdentity("vekrdapd", Fuzz::TempPath("service.key"));
  FUZZ_CHECK(! service.empty());
  FUZZ_CHECK(! Vek::Auth::GenerateIdentity("client", g_ownKeys).empty());
  Fuzz::WriteFile(g_known, service + "\n");
  g_servicePublic = KeyOf(service);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
  if (size < 1 || size > Fuzz::k_maxWireInput) {
    return 0;
  }
  std::string  peer(reinterpret_cast<const char *>(data + 1), size - 1);
  const size_t keyAt = 8 + 32;
  if ((data[0] & 1) && peer.size() >= keyAt + 32) {
    peer.replace(keyAt, 32, g_servicePublic);
  }

  Fuzz::WirePair                      pair(peer);
  static Vek::Auth::PeerAuthenticator auth(g_ownKeys, g_known);
  FUZZ_CHECK(auth.Usable());
  std::string theirId, key;
  FUZZ_CHECK(! auth.Authenticate(pair.Near(), theirId, key));
  FUZZ_CHECK(key.empty());
  FUZZ_CHECK(pair.Sent().compare(0, 8, "VEKAUTH1") == 0);
  return 0;
}
