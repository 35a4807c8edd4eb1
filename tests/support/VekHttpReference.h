//===========================================================================
// VekHttpReference.h
//===========================================================================
//  Reference readers of a reply head and of a chunked body, written for
//  plainness, not speed: each takes the whole input at once and works line
//  by line.  The unit tests and the fuzz targets hold the byte-fed
//  scanner and decoder of the HTTP exchange against them, fed in pieces
//  as a socket would hand the bytes over.
#ifndef VEK_HTTP_REFERENCE_H
#define VEK_HTTP_REFERENCE_H

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "VekHttpChunked.h"
#include "VekHttpHead.h"

namespace VekTest {

  namespace HttpReference {

    enum class State
    {
      More,
      Done,
      Broken
    };

    //  The line at @c pos without its LF and one CR before it: true when
    //  the LF is there, and @c next is past it.
    inline bool WholeLine(const std::string & in, size_t pos,
                          std::string & line, size_t & next)
    {
      size_t lf = in.find('\n', pos);
      if (lf == std::string::npos) {
        line = in.substr(pos);
        next = in.size();
        return false;
      }
      line = in.substr(pos, lf - pos);
      if (! line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      next = lf + 1;
      return true;
    }

    struct Head
    {
      State       state = State::More;
      size_t      end = 0;  // bytes of a Done head
      std::string version;
      int         status = 0;
      std::string reason;
      std::string fields;  // each line with CR LF
    };

    inline bool IsDigit(char c)
    {
      return c >= '0' && c <= '9';
    }

    //  "HTTP/1.1 200 OK" and its like; false for anything else.
    inline bool StatusLine(const std::string & line, Head & h)
    {
      const std::string shape = "HTTP/9.9 999";
      if (line.size() < shape.size()) {
        return false;
      }
      for (size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == '9' ? ! IsDigit(line[i]) : line[i] != shape[i]) {
          return false;
        }
      }
      std::string rest = line.substr(shape.size());
      if (! rest.empty()) {
        if (rest[0] != ' ') {
          return false;
        }
        rest.erase(0, 1);
        for (unsigned char c : rest) {
          if (c < 0x20 ? c != '\t' : c == 0x7f) {
            return false;
          }
        }
      }
      h.version = line.substr(0, 8);
      h.status = std::stoi(line.substr(9, 3));
      h.reason = rest;
      return true;
    }

    //  One head of at most @c maxBytes, empty lines before it included.
    inline Head ReadHead(const std::string & in, size_t maxBytes)
    {
      Head        h;
      bool        inFields = false;
      std::string line;
      for (size_t pos = 0, next = 0;; pos = next) {
        bool whole = WholeLine(in, pos, line, next);
        if (next > maxBytes) {
          h.state = State::Broken;
          return h;
        }
        if (! whole) {
          return h;
        }
        if (! inFields) {
          if (! line.empty()) {
            if (! StatusLine(line, h)) {
              h.state = State::Broken;
              return h;
            }
            inFields = true;
          }
        }
        else if (line.empty()) {
          h.state = State::Done;
          h.end = next;
          return h;
        }
        else {
          h.fields += line + "\r\n";
        }
      }
    }

    struct Chunked
    {
      State       state = State::More;
      size_t      end = 0;  // bytes of a Done body
      std::string body;
      bool        inTrailers = false;  // of a body that goes on
    };

    inline int HexDigit(char c)
    {
      const std::string digits = "0123456789abcdef";
      size_t            i = digits.find(c >= 'A' && c <= 'F' ? c + 32 : c);
      return c != '\0' && i != std::string::npos ? static_cast<int>(i) : -1;
    }

    //  A size line ("1a", "1a \t", "1a;ext"), or with @c partial the start
    //  of one.  The size within 64 bits.
    inline bool SizeLine(std::string line, bool partial, uint64_t & size)
    {
      if (partial && line.size() > 1 && line.back() == '\r') {
        line.pop_back();  // a CR LF may be arriving after the size
      }
      size_t i = 0;
      size = 0;
      for (; i < line.size() && HexDigit(line[i]) >= 0; ++i) {
        if (size >> 60) {
          return false;
        }
        size = size * 16 + static_cast<uint64_t>(HexDigit(line[i]));
      }
      if (i == 0) {
        return partial && line.empty();
      }
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
        ++i;
      }
      return i == line.size() || line[i] == ';';
    }

    //  One chunked body whose lines are of at most @c maxLineBytes (line
    //  end included) and whose trailer lines together of at most
    //  @c maxTrailerBytes (line ends not included).
    inline Chunked ReadChunked(const std::string & in, size_t maxLineBytes,
                               size_t maxTrailerBytes)
    {
      Chunked     c;
      std::string line;
      size_t      pos = 0;
      size_t      next = 0;
      //  The next line, or the verdict on the input when it is cut there.
      auto nextLine = [&](bool (*viablePart)(const std::string &)) {
        bool whole = WholeLine(in, pos, line, next);
        if (next - pos > maxLineBytes || (! whole && ! viablePart(line))) {
          c.state = State::Broken;
          return false;
        }
        if (! whole) {
          return false;
        }
        pos = next;
        return true;
      };
      for (;;) {
        uint64_t size = 0;
        if (! nextLine([](const std::string & part) {
              uint64_t ignored;
              return SizeLine(part, true, ignored);
            })) {
          return c;
        }
        if (! SizeLine(line, false, size)) {
          c.state = State::Broken;
          return c;
        }
        if (size == 0) {
          break;
        }
        if (in.size() - pos < size) {
          c.body += in.substr(pos);
          return c;
        }
        c.body += in.substr(pos, size);
        pos += size;
        if (! nextLine([](const std::string & part) {
              return part.empty() || part == "\r";
            })) {
          return c;
        }
        if (! line.empty()) {
          c.state = State::Broken;
          return c;
        }
      }
      size_t trailers = 0;
      for (;;) {
        if (! nextLine([](const std::string &) { return true; })) {
          c.inTrailers = c.state == State::More;
          return c;
        }
        if (line.empty()) {
          c.state = State::Done;
          c.end = pos;
          return c;
        }
        trailers += line.size();
        if (trailers > maxTrailerBytes) {
          c.state = State::Broken;
          return c;
        }
      }
    }

    //  Piece sizes that cover @c size bytes, from @c seed (0: one piece).
    inline std::vector<size_t> Splits(size_t size, uint32_t seed)
    {
      std::vector<size_t> rc;
      std::mt19937        rng(seed);
      for (size_t done = 0; done < size;) {
        size_t n = seed == 0 ? size : 1 + rng() % (rng() % 2 ? 3 : 64);
        n = std::min(n, size - done);
        rc.push_back(n);
        done += n;
      }
      return rc;
    }

    inline State Of(Vek::Http::HeadScanner::State s)
    {
      return s == Vek::Http::HeadScanner::State::More   ? State::More
             : s == Vek::Http::HeadScanner::State::Done ? State::Done
                                                        : State::Broken;
    }

    inline State Of(Vek::Http::ChunkedDecoder::State s)
    {
      return s == Vek::Http::ChunkedDecoder::State::More   ? State::More
             : s == Vek::Http::ChunkedDecoder::State::Done ? State::Done
                                                           : State::Broken;
    }

    //  The byte-fed parsers over @c in split as @c seed says, against the
    //  references: what went wrong, empty when they agree.
    inline std::string CheckHead(const std::string & in, size_t maxBytes,
                                 uint32_t seed)
    {
      Vek::Http::HeadScanner scanner(maxBytes);
      size_t                 taken = 0;
      size_t                 given = 0;
      for (size_t piece : Splits(in.size(), seed)) {
        given += piece;
        while (taken < given &&
               scanner.GetState() == Vek::Http::HeadScanner::State::More) {
          size_t n = scanner.Feed(in.data() + taken, given - taken);
          if (n > given - taken) {
            return "took more than it was given";
          }
          if (n == 0 &&
              scanner.GetState() == Vek::Http::HeadScanner::State::More) {
            return "took nothing";
          }
          taken += n;
        }
      }
      Head ref = ReadHead(in, maxBytes);
      if (Of(scanner.GetState()) != ref.state) {
        return "state";
      }
      if (taken != scanner.Consumed() || taken > maxBytes) {
        return "bound";
      }
      if (ref.state == State::More && taken != in.size()) {
        return "left bytes of an unfinished head";
      }
      if (ref.state == State::Done &&
          (taken != ref.end || scanner.Version() != ref.version ||
           scanner.Status() != ref.status || scanner.Reason() != ref.reason ||
           scanner.Fields() != ref.fields)) {
        return "head";
      }
      return "";
    }

    inline std::string CheckChunked(const std::string & in, size_t maxLineBytes,
                                    size_t maxTrailerBytes, uint32_t seed)
    {
      Vek::Http::ChunkedDecoder decoder(maxLineBytes, maxTrailerBytes);
      std::string               body;
      size_t                    taken = 0;
      size_t                    given = 0;
      for (size_t piece : Splits(in.size(), seed)) {
        given += piece;
        while (taken < given &&
               decoder.GetState() == Vek::Http::ChunkedDecoder::State::More) {
          size_t data = 0;
          size_t n = decoder.Feed(in.data() + taken, given - taken, data);
          if (n > given - taken || data > n) {
            return "took more than it was given";
          }
          if (n == 0) {
            return "took nothing";
          }
          body.append(in, taken + n - data, data);
          taken += n;
        }
      }
      Chunked ref = ReadChunked(in, maxLineBytes, maxTrailerBytes);
      if (Of(decoder.GetState()) != ref.state) {
        return "state";
      }
      if (body != ref.body) {
        return "body";
      }
      if (ref.state == State::Done && taken != ref.end) {
        return "end";
      }
      if (ref.state == State::More &&
          (taken != in.size() || decoder.InTrailers() != ref.inTrailers)) {
        return "unfinished body";
      }
      return "";
    }

  }  // namespace HttpReference

}  // namespace VekTest

#endif  // VEK_HTTP_REFERENCE_H
