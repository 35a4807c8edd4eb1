//===========================================================================
// test_auth_message.cc
//===========================================================================
//  Sealed messages: framing, opening, and refusal of anything altered.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "VekAuthSymCryptoMessage.h"
#include "VekAuthTestKeys.h"

using Vek::Auth::SymCrypto::Message;

namespace {

  using Pair = VekTest::SocketPair;

  // A 32-byte key of one repeated byte with a NUL at index 3, so any handling that stopped at a
  // NUL would see only 3 bytes.
  std::string Key(char fill)
  {
    std::string k(32, fill);
    k[3] = '\0';  // keys are binary
    return k;
  }

  // The bytes Write puts on the wire.
  std::string Seal(const std::string & key, const std::string & plaintext)
  {
    // A reader thread drains the other end at the same time, so Write cannot block on a full
    // socket buffer with large messages. Closing fd[0] ends the reader's loop with a zero read.
    Pair        p;
    std::string wire;
    std::thread reader([&] {
      char    buf[65536];
      ssize_t n;
      while ((n = ::read(p.fd[1], buf, sizeof(buf))) > 0) {
        wire.append(buf, static_cast<size_t>(n));
      }
    });
    Message     m(key, plaintext);
    // Write must report the full frame length from a single call.
    EXPECT_EQ(m.Write(p.fd[0]), static_cast<ssize_t>(m.StreamedLength()));
    p.Close(0);
    reader.join();
    return wire;
  }

  // Opens raw bytes as a frame.
  struct Opened
  {
    ssize_t     rc;
    std::string value;
  };

  // With closeAfter false the stream stays open, so Read returns only if it rejects the frame from
  // the bytes already received.
  Opened Open(const std::string & key, const std::string & wire,
              bool closeAfter = true)
  {
    Pair        p;
    std::thread writer([&] {
      ::send(p.fd[0], wire.data(), wire.size(), MSG_NOSIGNAL);
      if (closeAfter) {
        ::shutdown(p.fd[0], SHUT_WR);
      }
    });
    Message     m(key, "");
    Opened      o;
    o.rc = m.Read(p.fd[1]);
    o.value = m.Value();
    writer.join();
    return o;
  }

  // Decodes the first four bytes as a big-endian unsigned length.
  uint32_t LengthField(const std::string & wire)
  {
    const unsigned char * p =
      reinterpret_cast<const unsigned char *>(wire.data());
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) |
           (uint32_t(p[2]) << 8) | p[3];
  }

  // Builds a bare 4-byte big-endian header; 40 gives the bytes 00 00 00 28.
  std::string WithLength(uint32_t l)
  {
    std::string s(4, '\0');
    s[0] = static_cast<char>(l >> 24);
    s[1] = static_cast<char>(l >> 16);
    s[2] = static_cast<char>(l >> 8);
    s[3] = static_cast<char>(l);
    return s;
  }

}  // namespace

// A frame is a 4-byte length, a 24-byte nonce, ciphertext as long as the plaintext, and a 16-byte
// tag. The length counts everything after itself, so an empty plaintext gives 40.
TEST(AuthMessage, RoundTripsAndFrameLayout)
{
  // Just over 5 MiB of varied bytes, so the frame exceeds the socket buffers and must be assembled
  // from many reads.
  std::string big(5 * 1024 * 1024 + 7, '\0');
  for (size_t i = 0; i < big.size(); ++i) {
    big[i] = static_cast<char>(i * 131 + 7);
  }
  const std::vector<std::string> plaintexts = {
    "", "x", std::string("a\0b\n", 4), "{\"type\":\"none\"}\n", big};
  const std::string key = Key('k');
  for (const auto & text : plaintexts) {
    SCOPED_TRACE(text.size());
    Message out(key, text);
    EXPECT_EQ(out.StreamedLength(), 4 + 24 + text.size() + 16);
    const std::string wire = Seal(key, text);
    ASSERT_EQ(wire.size(), out.StreamedLength());
    EXPECT_EQ(LengthField(wire), wire.size() - 4);
    // Finding any 8-byte plaintext prefix in the wire bytes would mean the text was sent
    // unencrypted.
    if (text.size() > 8) {
      EXPECT_EQ(wire.find(text.substr(0, 8)),
                std::string::npos);  // not in the clear
    }
    Opened o = Open(key, wire);
    EXPECT_EQ(o.rc, static_cast<ssize_t>(wire.size()));
    // EXPECT_TRUE reports only that the comparison failed, not the multi-megabyte values.
    EXPECT_TRUE(o.value == text);
  }
}

// Two seals of the same text under the same key must differ in the nonce (bytes 4 to 27), so each
// Write draws a new nonce.
TEST(AuthMessage, FreshNonceEveryWrite)
{
  const std::string key = Key('k');
  const std::string a = Seal(key, "same"), b = Seal(key, "same");
  ASSERT_EQ(a.size(), b.size());
  EXPECT_NE(a.substr(4, 24), b.substr(4, 24));
  EXPECT_NE(a, b);
}

TEST(AuthMessage, EveryAlteredByteIsRefused)
{
  const std::string key = Key('k');
  const std::string wire =
    Seal(key, "{\"ipv4addrs\":[\"192.0.2.1\"],\"type\":\"query\"}\n");
  // Each bit position of the length, nonce, ciphertext and tag.
  for (size_t at = 0; at < wire.size(); ++at) {
    // Flipping the lowest and the highest bit of every byte must make Read fail or report end of
    // stream, and must leave Value empty. A changed length can also be refused by the bounds check
    // before the tag is reached.
    for (int bit : {0, 7}) {
      SCOPED_TRACE("byte " + std::to_string(at) + " bit " +
                   std::to_string(bit));
      std::string bad = wire;
      bad[at] = static_cast<char>(bad[at] ^ (1 << bit));
      Opened o = Open(key, bad);
      EXPECT_LE(o.rc, 0);
      EXPECT_EQ(o.value, "");
    }
  }
}

// The wrong key, even one bit off, makes Read fail. A key of any length other than 32 is refused
// on both sides: Read and Write each return -1.
TEST(AuthMessage, WrongOrMalformedKeyIsRefused)
{
  const std::string wire = Seal(Key('k'), "secret text");
  EXPECT_EQ(Open(Key('j'), wire).rc, -1);
  std::string nearly = Key('k');
  nearly[31] ^= 1;
  EXPECT_EQ(Open(nearly, wire).rc, -1);
  for (const std::string & bad : {std::string(), std::string(16, 'k'),
                                  std::string(31, 'k'), std::string(33, 'k')}) {
    SCOPED_TRACE(bad.size());
    EXPECT_EQ(Open(bad, wire).rc, -1);
    Pair p;
    EXPECT_EQ(Message(bad, "x").Write(p.fd[0]), -1);
  }
}

TEST(AuthMessage, FrameLengthBounds)
{
  const std::string key = Key('k');
  // Lengths outside [40, 64 MiB] are refused from the header alone: the
  // writer keeps the stream open, so waiting for a body would not return.
  for (uint32_t l :
       {0u, 1u, 39u, 64u * 1024u * 1024u + 1u, 0x80000000u, 0xffffffffu}) {
    SCOPED_TRACE(l);
    Opened o = Open(key, WithLength(l), false);
    EXPECT_EQ(o.rc, -1);
  }
  // 40 is an empty plaintext, but a bare header with random bytes fails the tag.
  EXPECT_EQ(Open(key, WithLength(40) + std::string(40, 'z')).rc, -1);
  // A plaintext that would need a frame above the bound is not written.
  Pair    p;
  // A 64 MiB plaintext needs a frame length of 64 MiB + 40, which is above the bound, so Write
  // returns -1.
  Message tooBig(key, std::string(64u * 1024u * 1024u, 'x'));
  EXPECT_EQ(tooBig.Write(p.fd[0]), -1);
}

TEST(AuthMessage, EndOfFileAndTruncation)
{
  const std::string key = Key('k');
  EXPECT_EQ(Open(key, "").rc, 0);  // clean end of stream
  const std::string wire = Seal(key, "payload");
  // Every truncation fails with -1: inside the header (1, 3), right after it (4), inside the nonce
  // (27), or one byte short. Only an empty stream returns 0.
  for (size_t keep :
       {size_t(1), size_t(3), size_t(4), size_t(27), wire.size() - 1}) {
    SCOPED_TRACE(keep);
    EXPECT_EQ(Open(key, wire.substr(0, keep)).rc, -1);
  }
  Message m(key, "");
  // Invalid descriptors make both Read and Write return -1.
  EXPECT_EQ(m.Read(-1), -1);
  EXPECT_EQ(Message(key, "x").Write(-1), -1);
}

// Read must gather a frame from pieces that arrive over time and stop at its end. The next frame's
// bytes stay on the socket for the second Message.
TEST(AuthMessage, FrameSplitOverSeveralWritesAndBackToBackFrames)
{
  const std::string key = Key('k');
  const std::string first = Seal(key, "first message");
  const std::string second = Seal(key, std::string(100000, 'q'));
  Pair              p;
  std::thread       writer([&] {
    const std::string all = first + second;
    // Half of the first frame, a pause, then the rest in odd pieces.
    size_t half = first.size() / 2;
    ::send(p.fd[0], all.data(), half, MSG_NOSIGNAL);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (size_t at = half; at < all.size();) {
      // Chunk sizes vary from 1 to 7919 bytes with the offset, so frame boundaries fall inside
      // chunks.
      size_t n = std::min<size_t>(all.size() - at, 1 + (at % 7919));
      ::send(p.fd[0], all.data() + at, n, MSG_NOSIGNAL);
      at += n;
    }
  });
  Message           a(key, ""), b(key, "");
  EXPECT_EQ(a.Read(p.fd[1]), static_cast<ssize_t>(first.size()));
  EXPECT_EQ(a.Value(), "first message");
  EXPECT_EQ(b.Read(p.fd[1]), static_cast<ssize_t>(second.size()));
  EXPECT_EQ(b.Value(), std::string(100000, 'q'));
  writer.join();
}

TEST(AuthMessage, LargeMessageOverOneSocketPair)
{
  // Larger than the socket buffers, so both sides see short transfers.
  const std::string key = Key('k');
  std::string       text(8 * 1024 * 1024, 'a');
  for (size_t i = 0; i < text.size(); i += 4096) {
    text[i] = static_cast<char>(i / 4096);
  }
  Pair        p;
  ssize_t     written = 0;
  std::thread writer([&] { written = Message(key, text).Write(p.fd[0]); });
  Message     in(key, "");
  // Read runs on this thread while Write runs on the writer thread; neither can finish without the
  // other making progress.
  EXPECT_EQ(in.Read(p.fd[1]), static_cast<ssize_t>(4 + 24 + text.size() + 16));
  ::shutdown(p.fd[1], SHUT_RDWR);  // never leave the writer blocked
  writer.join();
  EXPECT_EQ(written, static_cast<ssize_t>(4 + 24 + text.size() + 16));
  EXPECT_TRUE(in.Value() == text);
}

TEST(AuthMessage, WritingToAClosedPeerFailsWithoutSignal)
{
  // Default SIGPIPE disposition: a raised signal would end the test program.
  struct sigaction old, dfl;
  std::memset(&dfl, 0, sizeof(dfl));
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, &old);
  // With SIGPIPE at its default action, writing to a closed peer must return -1 and not end the
  // process. The old disposition is restored afterwards.
  Pair p;
  p.Close(1);
  EXPECT_EQ(Message(Key('k'), "hello").Write(p.fd[0]), -1);
  ::sigaction(SIGPIPE, &old, nullptr);
}

TEST(AuthMessage, WorksOnPipesToo)
{
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string key = Key('k');
  Message           out(key, "through a pipe");
  // The small frame fits in the pipe buffer, so writing before reading on one thread does not
  // block.
  EXPECT_EQ(out.Write(fds[1]), static_cast<ssize_t>(out.StreamedLength()));
  Message in(key, "");
  EXPECT_GT(in.Read(fds[0]), 0);
  EXPECT_EQ(in.Value(), "through a pipe");
  ::close(fds[0]);
  ::close(fds[1]);
}

// Flipping a tag bit makes the read fail, and Value is cleared instead of keeping the earlier
// plaintext.
TEST(AuthMessage, FailedReadLeavesNoPlaintext)
{
  const std::string key = Key('k');
  Message           m(key, "old plaintext");
  std::string       bad = Seal(key, "new");
  bad.back() ^= 1;
  Pair p;
  ::send(p.fd[0], bad.data(), bad.size(), MSG_NOSIGNAL);
  EXPECT_EQ(m.Read(p.fd[1]), -1);
  EXPECT_EQ(m.Value(), "");
}
