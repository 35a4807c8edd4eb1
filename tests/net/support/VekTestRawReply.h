//===========================================================================
// VekTestRawReply.h
//===========================================================================
//  Builders of scripted raw replies (HttpServer::Route with a RawReply):
//  heads, chunk framing, replies cut at chosen points, trickles and stalls.
#ifndef VEK_TEST_RAW_REPLY_H
#define VEK_TEST_RAW_REPLY_H

#include <cstdio>
#include <string>

#include "VekTestSeam.h"
#include "VekTestHttpServer.h"

namespace VekTest {

  namespace Raw {

    //  A status line and @c headers (each ending in CR LF), then the
    //  empty line.
    inline std::string Head(const std::string & headers, int status = 200)
    {
      return "HTTP/1.1 " + std::to_string(status) + " Status\r\n" + headers +
             "\r\n";
    }

    inline std::string ChunkedHead()
    {
      return Head("Transfer-Encoding: chunked\r\n");
    }

    inline std::string LengthHead(size_t length)
    {
      return Head("Content-Length: " + std::to_string(length) + "\r\n");
    }

    inline std::string SizeLine(size_t size)
    {
      char buf[32];
      snprintf(buf, sizeof(buf), "%zx\r\n", size);
      return buf;
    }

    inline std::string Chunk(const std::string & data)
    {
      return SizeLine(data.size()) + data + "\r\n";
    }

    const std::string k_lastChunk = "0\r\n\r\n";

    //  Where a chunked reply of two chunks is cut.
    enum class Cut
    {
      None,            // whole, with the last chunk
      MidChunk,        // inside the second chunk's data
      AtLineBoundary,  // right after the second chunk's size line
      BeforeLastChunk  // after all data, before the zero-size chunk
    };

    inline const char * CutName(Cut cut)
    {
      switch (cut) {
      case Cut::None: return "Whole";
      case Cut::MidChunk: return "MidChunk";
      case Cut::AtLineBoundary: return "AtLineBoundary";
      case Cut::BeforeLastChunk: return "BeforeLastChunk";
      }
      return "?";
    }

    //  @c body as a chunked reply (head included) in two chunks split at
    //  @c split, cut as @c cut says.
    inline std::string Chunked(const std::string & body, size_t split, Cut cut)
    {
      std::string a = body.substr(0, split);
      std::string b = body.substr(split);
      std::string rc = ChunkedHead() + Chunk(a);
      switch (cut) {
      case Cut::None: return rc + Chunk(b) + k_lastChunk;
      case Cut::MidChunk:
        return rc + SizeLine(b.size()) + b.substr(0, b.size() / 2);
      case Cut::AtLineBoundary: return rc + SizeLine(b.size());
      case Cut::BeforeLastChunk: return rc + Chunk(b);
      }
      return rc;
    }

    //  @c bytes at once, then the connection ended as @c end says.
    inline RawReply Once(const std::string & bytes,
                         RawReply::End       end = RawReply::End::Close)
    {
      RawReply r;
      r.steps.push_back(RawReply::Step{bytes, 0});
      r.end = end;
      return r;
    }

    //  @c head, then @c piece every @c pauseMs, @c count times.
    inline RawReply Trickle(const std::string & head, const std::string & piece,
                            int pauseMs, int count)
    {
      RawReply r;
      r.steps.push_back(RawReply::Step{head, 0});
      for (int i = 0; i < count; ++i) {
        r.steps.push_back(RawReply::Step{piece, pauseMs});
      }
      return r;
    }

    //  @c bytes one at a time, @c bytePauseMs apart; over TLS one record
    //  (up to 16 KiB) trickles, sealed before its first byte goes out.
    inline RawReply::Step Bytewise(const std::string & bytes, int bytePauseMs)
    {
      RawReply::Step step;
      step.bytes = bytes;
      step.bytePauseMs = bytePauseMs;
      return step;
    }

    //  @c head, then @c piece over and over until the client goes away:
    //  a client that never stops reading fails once 256 MiB are sent,
    //  rather than hangs.
    inline RawReply Endless(const std::string & head, const std::string & piece)
    {
      std::string block;
      while (block.size() < 64 * 1024) {
        block += piece;
      }
      RawReply       r = Once(head);
      RawReply::Step step;
      step.bytes = block;
      step.repeat = (256 << 20) / block.size();
      r.steps.push_back(step);
      return r;
    }

    //  @c bytes, then silence for @c pauseMs (or until the server stops).
    inline RawReply Stall(const std::string & bytes, int pauseMs = 20000)
    {
      RawReply r;
      r.steps.push_back(RawReply::Step{bytes, pauseMs});
      return r;
    }

  }  // namespace Raw

  //  Shortens the low-speed window of every exchange for the lifetime
  //  of the object, through the test seam.
  class ScopedLowSpeedWindow
  {
  public:
    explicit ScopedLowSpeedWindow(int ms)
        : _saved(Vek::TestSeam::LowSpeedWindow())
    {
      Vek::TestSeam::SetLowSpeedWindow(std::chrono::milliseconds(ms));
    }
    ~ScopedLowSpeedWindow() { Vek::TestSeam::SetLowSpeedWindow(_saved); }

    ScopedLowSpeedWindow(const ScopedLowSpeedWindow &) = delete;
    ScopedLowSpeedWindow & operator=(const ScopedLowSpeedWindow &) = delete;

  private:
    std::chrono::microseconds _saved;
  };

}  // namespace VekTest

#endif  // VEK_TEST_RAW_REPLY_H
