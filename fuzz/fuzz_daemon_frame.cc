//===========================================================================
// fuzz_daemon_frame.cc
//===========================================================================
//  The daemon frame reader with a fixed session key: request and response
//  messages read from a socket, and the client's reading of a response
//  document into entries.  The first byte picks the mode: odd, the rest is
//  a plaintext that is sealed here first (so the JSON and entry reading is
//  reached); even, the rest is the raw frame.  A document that reads, with
//  all its text in UTF-8, is written and read back equal; a failed read
//  leaves the documented document; the entries are at most one per
//  element, each for an address that an element names, with no prefix
//  over /32.
#include <set>
#include <string>

#include "FuzzDaemon.h"
#include "FuzzJson.h"
#include "FuzzSupport.h"
#include "VekAuthSymCryptoMessage.h"
#include "VekRDAPFetcherDetail.h"
#include "VekRDAPRequestMessage.h"
#include "VekRDAPResponseMessage.h"

namespace {

  const std::string k_key("fuzzing session key, 32 bytes..", 32);

  //  The plaintext sealed with the fixed key, as one frame.
  std::string Sealed(const std::string & plaintext)
  {
    Fuzz::WirePair                pair("");
    Vek::Auth::SymCrypto::Message m(k_key, plaintext);
    FUZZ_CHECK(m.Write(pair.Near()) == (ssize_t)m.StreamedLength());
    return pair.Sent();
  }

  //  A document whose text is all UTF-8 goes out and comes back equal.
  template <typename _messageT>
  void CheckRoundTrip(const _messageT & msg)
  {
    if (! Fuzz::AllUtf8(msg.Json())) {
      return;
    }
    Fuzz::WirePair out("");
    FUZZ_CHECK(msg.Write(out.Near(), k_key));
    Fuzz::WirePair in(out.Sent());
    _messageT      back;
    FUZZ_CHECK(back.Read(in.Near(), k_key));
    FUZZ_CHECK(back.Json() == msg.Json());
  }

  //  The client's entries for a response document it has read.
  void CheckEntries(const Json::Value & reply)
  {
    const Vek::RDAP::FetchedEntryMap entries =
      Vek::RDAP::FetcherDetail::ResponseEntries(reply);
    if (entries.empty()) {
      return;
    }
    FUZZ_CHECK(reply.isArray() && entries.size() <= reply.size());
    std::set<Vek::Ipv4Address> named;
    for (const Json::Value & jv : reply) {
      if (Vek::RDAP::FetcherDetail::ResponseEntryHasData(jv)) {
        named.insert(Vek::Ipv4Address(jv["ipv4addr"].asString()));
      }
    }
    for (const auto & e : entries) {
      FUZZ_CHECK(named.count(e.first) == 1);
      FUZZ_CHECK(e.second.Prefix().MaskLength() <= 32);
    }
  }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
  if (size < 1 || size > Fuzz::k_maxWireInput) {
    return 0;
  }
  const std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
  const std::string frame = (data[0] & 1) ? Sealed(rest) : rest;

  {
    Fuzz::WirePair            pair(frame);
    Vek::RDAP::RequestMessage req;
    if (req.Read(pair.Near(), k_key)) {
      CheckRoundTrip(req);
    }
  }
  {
    Fuzz::WirePair             pair(frame);
    Vek::RDAP::ResponseMessage resp(Json::Value(1));
    if (resp.Read(pair.Near(), k_key)) {
      CheckRoundTrip(resp);
      CheckEntries(resp.Json());
    }
    else if (frame.size() < 4 + 40) {
      FUZZ_CHECK(resp.Json() == Json::Value(""));
    }
  }
  return 0;
}
