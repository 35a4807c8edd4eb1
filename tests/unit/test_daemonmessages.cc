//===========================================================================
// test_daemonmessages.cc
//===========================================================================
//  Daemon request and response messages: exact wire texts and round trips
//  of sealed JSON documents over socket pairs.

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <thread>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "VekAuthSymCryptoMessage.h"
#include "VekAuthTestKeys.h"
#include "VekRDAPRequestMessage.h"
#include "VekRDAPResponseMessage.h"

using Vek::Ipv4Address;
using Vek::Auth::SymCrypto::Message;
using Vek::RDAP::RequestMessage;
using Vek::RDAP::ResponseMessage;

namespace {

  // The key that every test writes and reads with. Each byte comes from its own index, so the same
  // 32 bytes are rebuilt on every run and both ends of a pair agree without passing the key.
  const std::string k_key = [] {
    std::string k(32, '\0');
    for (size_t i = 0; i < k.size(); ++i) {
      k[i] = static_cast<char>(i * 37 + 1);
    }
    return k;
  }();

  using Pair = VekTest::SocketPair;

  // The plaintext a message put on the wire, opened with the raw message class.
  template <typename M>
  std::string Plaintext(const M & m)
  {
    // The writer runs on its own thread because Write may block until the other end is drained.
    // The reader opens the frame with the plain Message class, so the caller gets the exact text
    // the typed message sealed rather than a parsed document.
    Pair        p;
    bool        written = false;
    std::thread writer([&] { written = m.Write(p.fd[0], k_key); });
    Message     raw(k_key, "");
    EXPECT_GT(raw.Read(p.fd[1]), 0);
    ::shutdown(p.fd[1], SHUT_RDWR);  // never leave the writer blocked
    writer.join();
    EXPECT_TRUE(written);
    return raw.Value();
  }

  // Sends plaintext as one sealed frame.
  void SendRaw(int fd, const std::string & plaintext)
  {
    // Message is built with the plaintext and seals with the key it was given, so Write takes no
    // key here. Its result is ignored: callers only test what the reader makes of the frame.
    Message(k_key, plaintext).Write(fd);
  }

  // Sets the members in an order that is not sorted, which lets the response test show that the
  // writer sorts them.
  Json::Value Entry(const std::string & addr, const std::string & prefix,
                    const std::string & cc, const std::string & when)
  {
    Json::Value e;
    e["ipv4addr"] = addr;
    e["prefix"] = prefix;
    e["country"] = cc;
    e["lastUpdated"] = when;
    return e;
  }

}  // namespace

// Each case pins the newline-terminated text. A default request carries type "none", and any
// address list, even an empty one, makes type "query". An empty list leaves "ipv4addrs" out, while
// duplicates and the caller's order pass through unchanged. A request built from an arbitrary Json
// value is written as that value.
TEST(DaemonMessages, RequestPlaintexts)
{
  struct Case
  {
    const char *   name;
    RequestMessage msg;
    std::string    text;
  };
  const std::vector<Case> cases = {
    {"default", RequestMessage(), "{\"type\":\"none\"}\n"},
    {"empty list", RequestMessage(std::vector<Ipv4Address>{}),
     "{\"type\":\"query\"}\n"},
    {"one address",
     RequestMessage(std::vector<Ipv4Address>{Ipv4Address("192.0.2.1")}),
     "{\"ipv4addrs\":[\"192.0.2.1\"],\"type\":\"query\"}\n"},
    {"duplicates kept",
     RequestMessage(std::vector<Ipv4Address>{Ipv4Address("192.0.2.1"),
                                             Ipv4Address("192.0.2.1")}),
     "{\"ipv4addrs\":[\"192.0.2.1\",\"192.0.2.1\"],\"type\":\"query\"}\n"},
    {"caller's order kept",
     RequestMessage(std::vector<Ipv4Address>{
       Ipv4Address("198.51.100.7"), Ipv4Address("192.0.2.1"),
       Ipv4Address("0.0.0.0"), Ipv4Address("255.255.255.255")}),
     "{\"ipv4addrs\":[\"198.51.100.7\",\"192.0.2.1\",\"0.0.0.0\",\"255.255.255.255\"],\"type\":\"query\"}\n"},
    {"any document", RequestMessage(Json::Value("x")), "\"x\"\n"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Plaintext(c.msg), c.text);
  }
}

TEST(DaemonMessages, ResponsePlaintextIsCompactWithSortedMembers)
{
  Json::Value doc(Json::arrayValue);
  doc.append(Entry("192.0.2.1", "192.0.2.0/24", "NL", "2020-01-02 03:04"));
  // The member order on the wire is by name (country, ipv4addr, lastUpdated, prefix), whatever
  // order Entry used, and a default response is written as null.
  EXPECT_EQ(
    Plaintext(ResponseMessage(doc)),
    "[{\"country\":\"NL\",\"ipv4addr\":\"192.0.2.1\",\"lastUpdated\":\"2020-01-02 03:04\","
    "\"prefix\":\"192.0.2.0/24\"}]\n");
  EXPECT_EQ(Plaintext(ResponseMessage()), "null\n");
}

TEST(DaemonMessages, DocumentsRoundTrip)
{
  Json::Value small(Json::arrayValue);
  small.append(Entry("192.0.2.1", "192.0.2.0/24", "NL", "2020-01-02 03:04"));
  small.append(
    Entry("198.51.100.7", "198.51.100.0/24", "DE", "2021-03-04 17:05"));
  Json::Value large(Json::arrayValue);  // several MB: many short transfers
  for (unsigned i = 0; i < 50000; ++i) {
    const std::string a = "10." + std::to_string(i >> 16) + "." +
                          std::to_string((i >> 8) & 255) + "." +
                          std::to_string(i & 255);
    large.append(Entry(a, a + "/32", "ZZ", "2020-01-02 03:04"));
  }
  // Each document gets a fresh pair and a concurrent writer, since a large document cannot be
  // written before the reader starts taking it.
  for (const Json::Value * doc : {&small, &large}) {
    SCOPED_TRACE(doc->size());
    Pair        p;
    bool        written = false;
    std::thread writer(
      [&] { written = ResponseMessage(*doc).Write(p.fd[0], k_key); });
    ResponseMessage in;
    EXPECT_TRUE(in.Read(p.fd[1], k_key));
    ::shutdown(p.fd[1], SHUT_RDWR);  // never leave the writer blocked
    writer.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(in.Json(), *doc);
  }

  const RequestMessage query(std::vector<Ipv4Address>{
    Ipv4Address("192.0.2.1"), Ipv4Address("192.0.2.1")});
  Pair                 p;
  // Here the write finishes before the read on one thread, which relies on the small frame fitting
  // in the socket buffer.
  ASSERT_TRUE(query.Write(p.fd[0], k_key));
  RequestMessage got;
  ASSERT_TRUE(got.Read(p.fd[1], k_key));
  EXPECT_EQ(got.Json(), query.Json());
  EXPECT_EQ(got.Json()["ipv4addrs"].size(), 2u);
}

// A failed Write leaves the document as it was, but a failed Read replaces it: afterwards the
// response holds an empty string and the request an empty object.
TEST(DaemonMessages, NegativeDescriptor)
{
  ResponseMessage r{Json::Value(Json::arrayValue)};
  EXPECT_FALSE(r.Write(-1, k_key));
  EXPECT_TRUE(r.Json().isArray());
  EXPECT_FALSE(r.Read(-1, k_key));
  EXPECT_TRUE(r.Json().isString());
  EXPECT_EQ(r.Json().asString(), "");

  RequestMessage q(std::vector<Ipv4Address>{Ipv4Address("192.0.2.1")});
  EXPECT_FALSE(q.Write(-1, k_key));
  EXPECT_FALSE(q.Read(-1, k_key));
  EXPECT_TRUE(q.Json().isObject());
  EXPECT_EQ(q.Json().size(), 0u);
}

TEST(DaemonMessages, RequestReadEmptiesAnyDocumentFirst)
{
  // Scalar documents cannot be emptied in place; they become null.
  const std::vector<Json::Value> docs = {Json::Value("x"), Json::Value(5),
                                         Json::Value(true), Json::Value(),
                                         Json::Value(Json::arrayValue)};
  for (const auto & d : docs) {
    SCOPED_TRACE(Json::FastWriter().write(d));
    RequestMessage m(d);
    Pair           p;
    // With the writing end closed, Read meets end of stream at once and fails without blocking.
    p.Close(0);
    EXPECT_FALSE(m.Read(p.fd[1], k_key));
    if (d.isArray()) {
      EXPECT_TRUE(m.Json().isArray() && m.Json().empty());
    }
    else {
      EXPECT_TRUE(m.Json().isNull());
    }
  }
  // And a successful read over a scalar works.
  RequestMessage m(Json::Value("x"));
  Pair           p;
  SendRaw(p.fd[0], "{\"type\":\"none\"}\n");
  EXPECT_TRUE(m.Read(p.fd[1], k_key));
  EXPECT_EQ(m.Json()["type"].asString(), "none");
}

TEST(DaemonMessages, BadFramesAndTextsAreRefused)
{
  // 1500 nested empty arrays, which the readers must refuse rather than accept.
  const std::string deep = std::string(1500, '[') + std::string(1500, ']');
  struct Case
  {
    const char *             name;
    std::function<void(int)> send;
  };
  // Each sender is tried against both message types, and every Read must return false.
  const std::vector<Case> cases = {
    {"not JSON", [](int fd) { SendRaw(fd, "this is not json\n"); }},
    {"empty plaintext", [](int fd) { SendRaw(fd, ""); }},
    {"1500-deep brackets", [&](int fd) { SendRaw(fd, deep); }},
    {"other key",
     [](int fd) { Message(std::string(32, 'o'), "[]\n").Write(fd); }},
    {"flipped byte",
     [](int fd) {
       // Seals a valid frame on a side pair, takes what one read of up to 64 bytes returns, flips
       // one bit of its middle byte and sends the altered bytes.
       Pair q;
       Message(k_key, "[]\n").Write(q.fd[0]);
       char    buf[64];
       ssize_t n = ::read(q.fd[1], buf, sizeof(buf));
       buf[n / 2] ^= 0x20;
       ::send(fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
     }},
    {"length 2^31", [](int fd) { ::send(fd, "\x80\0\0\0", 4, MSG_NOSIGNAL); }},
    {"end of stream", [](int) {}},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    {
      // Shutting the sending side after each sender means the reader always reaches end of stream,
      // so no case can leave it waiting.
      Pair p;
      c.send(p.fd[0]);
      ::shutdown(p.fd[0], SHUT_WR);
      ResponseMessage r{Json::Value(Json::arrayValue)};
      EXPECT_FALSE(r.Read(p.fd[1], k_key));
    }
    {
      Pair p;
      c.send(p.fd[0]);
      ::shutdown(p.fd[0], SHUT_WR);
      RequestMessage q;
      EXPECT_FALSE(q.Read(p.fd[1], k_key));
    }
  }
}

TEST(DaemonMessages, WriteToAClosedPeerFails)
{
  // SIGPIPE is reset to its default, so a write that raised it would end the run; passing shows
  // the writes report failure instead. The old disposition is restored at the end.
  struct sigaction old, dfl;
  std::memset(&dfl, 0, sizeof(dfl));
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, &old);  // a SIGPIPE would end the program
  Pair p;
  // Closing the peer end makes every later write on fd[0] fail.
  p.Close(1);
  EXPECT_FALSE(RequestMessage().Write(p.fd[0], k_key));
  EXPECT_FALSE(
    ResponseMessage(Json::Value(Json::arrayValue)).Write(p.fd[0], k_key));
  ::sigaction(SIGPIPE, &old, nullptr);
}

TEST(DaemonMessages, ResponseSetterReturnsStoredDocument)
{
  ResponseMessage r;
  EXPECT_TRUE(r.Json().isNull());
  Json::Value doc(Json::arrayValue);
  doc.append(1);
  // The setter returns a reference to the stored document itself, the same object the getter
  // returns, not to the argument.
  const Json::Value & stored = r.Json(doc);
  EXPECT_EQ(&stored, &r.Json());
  EXPECT_EQ(stored, doc);
}
