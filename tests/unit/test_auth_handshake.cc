//===========================================================================
// test_auth_handshake.cc
//===========================================================================
//  Mutual authentication over socket pairs, directly and through a relay
//  that can alter, cut, reflect, record or replay the handshake bytes.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cryptopp/osrng.h>
#include <cryptopp/sha.h>
#include <cryptopp/xed25519.h>

#include "VekAuthPeerAuthenticator.h"
#include "VekAuthSymCryptoMessage.h"
#include "VekAuthTestKeys.h"

using namespace Vek::Auth;
using Vek::Auth::SymCrypto::Message;
using VekTest::TempDir;

namespace {

  struct Outcome
  {
    bool        ok = false;
    std::string id = "unset";
    std::string key = "unset";
  };

  // Authenticates on fd; on failure shuts fd down so that the peer sees EOF,
  // as a real caller closes the connection.
  Outcome RunSide(const std::string & priv, const std::string & known, int fd)
  {
    PeerAuthenticator auth(priv, known);
    Outcome           out;
    out.ok = auth.Authenticate(fd, out.id, out.key);
    if (! out.ok) {
      ::shutdown(fd, SHUT_RDWR);
    }
    return out;
  }

  using Pair = VekTest::SocketPair;

  // Copies one direction of a relayed stream. The policy sees each byte with
  // its offset in the stream; it may change it, or cut the stream there.
  struct Direction
  {
    std::function<void(size_t offset, unsigned char & byte)> alter;
    size_t                                                   cutAt = SIZE_MAX;
    std::string                                              recorded;
  };

  void Pump(int from, int to, Direction & dir)
  {
    size_t offset = 0;
    char   buf[512];
    for (;;) {
      ssize_t n = ::read(from, buf, sizeof(buf));
      if (n <= 0) {
        break;
      }
      size_t keep = static_cast<size_t>(n);
      bool   cut = false;
      if (offset + keep >= dir.cutAt) {
        keep = dir.cutAt - offset;
        cut = true;
      }
      for (size_t i = 0; i < keep; ++i) {
        unsigned char b = static_cast<unsigned char>(buf[i]);
        if (dir.alter) {
          dir.alter(offset + i, b);
        }
        buf[i] = static_cast<char>(b);
      }
      dir.recorded.append(buf, keep);
      if (keep > 0 &&
          ::send(to, buf, keep, MSG_NOSIGNAL) != static_cast<ssize_t>(keep)) {
        break;
      }
      offset += keep;
      if (cut) {
        break;
      }
    }
    ::shutdown(to, SHUT_WR);
  }

  struct Identities
  {
    TempDir               dir;
    VekTest::TestIdentity client = VekTest::MakeIdentity(dir, "client-test");
    VekTest::TestIdentity daemon = VekTest::MakeIdentity(dir, "vekrdapd-test");
    std::string           clientKnows =
      VekTest::WriteKnown(dir, "known-services", {daemon.publicLine});
    std::string daemonKnows =
      VekTest::WriteKnown(dir, "known-clients", {client.publicLine});
  };

  // Client on one pair, daemon on the other, the relay in between.
  struct Relayed
  {
    Outcome client, daemon;
  };

  Relayed RunRelayed(const Identities & ids, Direction & toDaemon,
                     Direction & toClient, const std::string & clientKnows,
                     const std::string & daemonKnows)
  {
    Pair        a, b;
    std::thread up(Pump, a.fd[1], b.fd[1], std::ref(toDaemon));
    std::thread down(Pump, b.fd[1], a.fd[1], std::ref(toClient));
    auto daemon = std::async(std::launch::async, RunSide, ids.daemon.privPath,
                             daemonKnows, b.fd[0]);
    Relayed r;
    r.client = RunSide(ids.client.privPath, clientKnows, a.fd[0]);
    r.daemon = daemon.get();
    ::shutdown(a.fd[0], SHUT_RDWR);
    ::shutdown(b.fd[0], SHUT_RDWR);
    up.join();
    down.join();
    return r;
  }

  Relayed RunRelayed(const Identities & ids, Direction & toDaemon,
                     Direction & toClient)
  {
    return RunRelayed(ids, toDaemon, toClient, ids.clientKnows,
                      ids.daemonKnows);
  }

  void ExpectBothFail(const Relayed & r)
  {
    EXPECT_FALSE(r.client.ok);
    EXPECT_FALSE(r.daemon.ok);
    EXPECT_EQ(r.client.key, "unset");
    EXPECT_EQ(r.daemon.key, "unset");
    EXPECT_EQ(r.client.id, "unset");
    EXPECT_EQ(r.daemon.id, "unset");
  }

  // HELLO layout: magic 8, ephemeral key 32, static key 32, id length 1, id.
  const size_t k_clientHelloLength =
    8 + 32 + 32 + 1 + std::strlen("client-test");
  const size_t k_daemonHelloLength =
    8 + 32 + 32 + 1 + std::strlen("vekrdapd-test");

}  // namespace

TEST(AuthHandshake, BothSidesAgreeOnAKeyAndNameEachOther)
{
  Identities ids;
  Direction  up, down;
  Relayed    first = RunRelayed(ids, up, down);
  ASSERT_TRUE(first.client.ok);
  ASSERT_TRUE(first.daemon.ok);
  EXPECT_EQ(first.client.id, "vekrdapd-test");
  EXPECT_EQ(first.daemon.id, "client-test");
  EXPECT_EQ(first.client.key.size(), 32u);
  EXPECT_EQ(first.client.key, first.daemon.key);
  // The handshake is exactly HELLO then a 64-byte signature each way.
  EXPECT_EQ(up.recorded.size(), k_clientHelloLength + 64);
  EXPECT_EQ(down.recorded.size(), k_daemonHelloLength + 64);
  // The key never crosses the wire.
  EXPECT_EQ(up.recorded.find(first.client.key), std::string::npos);
  EXPECT_EQ(down.recorded.find(first.client.key), std::string::npos);

  // Fresh ephemeral keys give a fresh session key every time.
  Direction up2, down2;
  Relayed   second = RunRelayed(ids, up2, down2);
  ASSERT_TRUE(second.client.ok && second.daemon.ok);
  EXPECT_NE(second.client.key, first.client.key);
  EXPECT_NE(up2.recorded, up.recorded);

  // The agreed key opens what the other side sealed.
  Pair p;
  Message(first.client.key, "hello").Write(p.fd[0]);
  Message in(first.daemon.key, "");
  EXPECT_GT(in.Read(p.fd[1]), 0);
  EXPECT_EQ(in.Value(), "hello");
}

TEST(AuthHandshake, UnlistedOrMislabelledPeersAreRefusedOnBothSides)
{
  Identities ids;
  auto       stranger = VekTest::MakeIdentity(ids.dir, "vekrdapd-test-2");
  struct Case
  {
    const char *             name;
    std::vector<std::string> clientKnows, daemonKnows;
  };
  const std::vector<Case> cases = {
    {"client does not list the daemon",
     {stranger.publicLine},
     {ids.client.publicLine}},
    {"daemon does not list the client",
     {ids.daemon.publicLine},
     {stranger.publicLine}},
    {"nobody listed", {}, {}},
    {"daemon key listed under another id",
     {"someone-else " + ids.daemon.PublicHex()},
     {ids.client.publicLine}},
    {"client key listed under another id",
     {ids.daemon.publicLine},
     {"client-test2 " + ids.client.PublicHex()}},
    {"id listed is a prefix of the one sent",
     {"vekrdapd " + ids.daemon.PublicHex()},
     {ids.client.publicLine}},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    Direction         up, down;
    const std::string ck = VekTest::WriteKnown(ids.dir, "ck", c.clientKnows);
    const std::string dk = VekTest::WriteKnown(ids.dir, "dk", c.daemonKnows);
    ExpectBothFail(RunRelayed(ids, up, down, ck, dk));
    // Nobody signs for a peer it does not accept.
    EXPECT_TRUE(up.recorded.size() == k_clientHelloLength ||
                down.recorded.size() == k_daemonHelloLength);
  }
}

// Any change to a HELLO changes the transcript, so both sides fail. The
// signatures cross simultaneously: a change to one fails the side that
// receives it, while the sender, having verified the other signature, may
// already hold a key; that side then fails at its first sealed message
// since its peer has closed.
TEST(AuthHandshake, AnyAlteredByteIsRefused)
{
  Identities ids;
  for (int toward = 0; toward < 2; ++toward) {
    const size_t hello =
      toward == 0 ? k_clientHelloLength : k_daemonHelloLength;
    for (size_t at = 0; at < hello + 64; ++at) {
      SCOPED_TRACE(std::string(toward == 0 ? "to daemon" : "to client") +
                   " offset " + std::to_string(at));
      Direction   up, down;
      Direction & altered = toward == 0 ? up : down;
      altered.alter = [at](size_t offset, unsigned char & b) {
        if (offset == at) {
          b ^= 0x01;
        }
      };
      Relayed r = RunRelayed(ids, up, down);
      if (at < hello) {
        ExpectBothFail(r);
      }
      else {
        const Outcome & receiver = toward == 0 ? r.daemon : r.client;
        EXPECT_FALSE(receiver.ok);
        EXPECT_EQ(receiver.key, "unset");
      }
    }
  }
}

TEST(AuthHandshake, CutHandshakeIsRefused)
{
  Identities ids;
  for (size_t cut : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(40),
                     size_t(72), size_t(73), k_clientHelloLength - 1,
                     k_clientHelloLength, k_clientHelloLength + 63}) {
    for (int toward = 0; toward < 2; ++toward) {
      SCOPED_TRACE("cut at " + std::to_string(cut) +
                   (toward ? " to client" : " to daemon"));
      Direction up, down;
      (toward == 0 ? up : down).cutAt = cut;
      Relayed r = RunRelayed(ids, up, down);
      if (cut < (toward == 0 ? k_clientHelloLength : k_daemonHelloLength)) {
        ExpectBothFail(r);
      }
      else {
        const Outcome & receiver = toward == 0 ? r.daemon : r.client;
        EXPECT_FALSE(receiver.ok);
      }
    }
  }
}

TEST(AuthHandshake, ReflectedHandshakeIsRefused)
{
  // A peer that lists its own key must still not accept its own HELLO
  // and signature sent back to it.
  Identities        ids;
  const std::string knowsSelf =
    VekTest::WriteKnown(ids.dir, "self", {ids.client.publicLine});
  for (bool alterEphemeral : {false, true}) {
    SCOPED_TRACE(alterEphemeral ? "ephemeral key altered" : "pure echo");
    Pair      p;
    Direction echo;
    if (alterEphemeral) {
      echo.alter = [](size_t offset, unsigned char & b) {
        if (offset == 8) {
          b ^= 0x40;
        }
      };
    }
    std::thread mirror(Pump, p.fd[1], p.fd[1], std::ref(echo));
    Outcome     o = RunSide(ids.client.privPath, knowsSelf, p.fd[0]);
    ::shutdown(p.fd[0], SHUT_RDWR);
    mirror.join();
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.key, "unset");
  }
}

TEST(AuthHandshake, RecordedHandshakeCannotBeReplayed)
{
  Identities ids;
  Direction  up, down;
  Relayed    original = RunRelayed(ids, up, down);
  ASSERT_TRUE(original.client.ok && original.daemon.ok);

  // Replay the daemon's recorded bytes to a new client, and the client's
  // recorded bytes to a new daemon.
  struct Case
  {
    const char * name;
    std::string  priv, known, replayed;
  };
  const std::vector<Case> cases = {
    {"daemon replayed to client", ids.client.privPath, ids.clientKnows,
     down.recorded},
    {"client replayed to daemon", ids.daemon.privPath, ids.daemonKnows,
     up.recorded},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    Pair        p;
    std::thread replayer([&] {
      ::send(p.fd[1], c.replayed.data(), c.replayed.size(), MSG_NOSIGNAL);
      char buf[512];
      while (::read(p.fd[1], buf, sizeof(buf)) > 0) {
      }
    });
    Outcome     o = RunSide(c.priv, c.known, p.fd[0]);
    ::shutdown(p.fd[0], SHUT_RDWR);
    ::shutdown(p.fd[1], SHUT_RDWR);
    replayer.join();
    EXPECT_FALSE(o.ok);
  }
}

TEST(AuthHandshake, LowOrderEphemeralKeyIsRefused)
{
  // A listed peer that signs correctly but offers an ephemeral key of
  // small order (here zero) must not yield a session key.
  Identities             ids;
  std::string            id;
  CryptoPP::SecByteBlock seed;
  ASSERT_TRUE(ReadPrivateKeyFile(ids.daemon.privPath, id, seed));
  CryptoPP::ed25519::Signer signer(seed.data());
  const auto &              key =
    static_cast<const CryptoPP::ed25519PrivateKey &>(signer.GetPrivateKey());

  Pair        p;
  std::thread fake([&] {
    std::string hello =
      "VEKAUTH1" + std::string(32, '\0') +
      std::string(reinterpret_cast<const char *>(key.GetPublicKeyBytePtr()),
                  32) +
      static_cast<char>(id.size()) + id;
    ::send(p.fd[1], hello.data(), hello.size(), MSG_NOSIGNAL);
    std::string theirs(k_clientHelloLength, '\0');
    if (::recv(p.fd[1], &theirs[0], theirs.size(), MSG_WAITALL) !=
        static_cast<ssize_t>(theirs.size())) {
      return;
    }
    const std::string & lo = hello < theirs ? hello : theirs;
    const std::string & hi = hello < theirs ? theirs : hello;
    std::string         t = "VEKAUTH1" + lo + hi;
    CryptoPP::byte      digest[32];
    CryptoPP::SHA256().CalculateDigest(
      digest, reinterpret_cast<const CryptoPP::byte *>(t.data()), t.size());
    std::string msg = "VEKAUTH1 sig" +
                      std::string(reinterpret_cast<const char *>(digest), 32) +
                      std::string(32, '\0');
    CryptoPP::byte sig[64];
    signer.SignMessage(CryptoPP::NullRNG(),
                       reinterpret_cast<const CryptoPP::byte *>(msg.data()),
                       msg.size(), sig);
    ::send(p.fd[1], sig, sizeof(sig), MSG_NOSIGNAL);
    char buf[128];
    while (::read(p.fd[1], buf, sizeof(buf)) > 0) {
    }
  });
  Outcome     o = RunSide(ids.client.privPath, ids.clientKnows, p.fd[0]);
  ::shutdown(p.fd[0], SHUT_RDWR);
  ::shutdown(p.fd[1], SHUT_RDWR);
  fake.join();
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.key, "unset");
}

TEST(AuthHandshake, BadDescriptorsFail)
{
  Identities        ids;
  PeerAuthenticator auth(ids.client.privPath, ids.clientKnows);
  ASSERT_TRUE(auth.Usable());
  std::string id, key;
  EXPECT_FALSE(auth.Authenticate(-1, id, key));
  Pair p;
  ::close(p.fd[1]);
  p.fd[1] = -1;
  EXPECT_FALSE(
    auth.Authenticate(p.fd[0], id, key));  // peer gone: no SIGPIPE, just false
  EXPECT_TRUE(id.empty());
  EXPECT_TRUE(key.empty());
}
