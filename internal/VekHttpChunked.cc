//===========================================================================
// VekHttpChunked.cc
//===========================================================================
#include "VekHttpChunked.h"

#include <algorithm>

namespace Vek {

  namespace Http {

    namespace {

      // The value of a hex digit in either case, or -1 for any other byte, so callers test d >= 0
      // before using it; for example 'B' gives 11 and 'g' gives -1.
      int Hex(char c)
      {
        return (c >= '0' && c <= '9')   ? c - '0'
               : (c >= 'a' && c <= 'f') ? c - 'a' + 10
               : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                        : -1;
      }

      // Only space and tab count as the optional blanks between the size digits and the line end
      // or extension.
      bool Blank(char c)
      {
        return c == ' ' || c == '\t';
      }

    }  // namespace

    //------------------------------------------------------------------------
    ChunkedDecoder::ChunkedDecoder(size_t maxLineBytes, size_t maxTrailerBytes)
        : _maxLineBytes(maxLineBytes), _maxTrailerBytes(maxTrailerBytes)
    {}

    //------------------------------------------------------------------------
    bool ChunkedDecoder::InTrailers() const
    {
      // True only while the body goes on after the zero-size chunk's line; once the empty trailer
      // line is consumed the state is Done and this is false again.
      return _state == State::More && _phase == Phase::Trailer;
    }

    //------------------------------------------------------------------------
    void ChunkedDecoder::Break(const char * detail)
    {
      _detail = detail;
      _state = State::Broken;
    }

    //------------------------------------------------------------------------
    //  The LF of a size line: its chunk's data, or the trailer section.
    //------------------------------------------------------------------------
    void ChunkedDecoder::LineEnd()
    {
      // A fresh line starts, so the line length and the CR flag that the trailer phase relies on
      // are both reset here.
      _lineBytes = 0;
      _lastCR = false;
      // A size of 0 marks the last chunk ("0\r\n"), so trailer lines follow; any other size starts
      // that many data bytes.
      _phase = _size == 0 ? Phase::Trailer : Phase::Data;
    }

    //------------------------------------------------------------------------
    size_t ChunkedDecoder::Feed(const char * data, size_t len,
                                size_t & dataBytes)
    {
      dataBytes = 0;
      size_t i = 0;
      while (_state == State::More && i < len) {
        if (_phase == Phase::Data) {
          // Data bytes return at once as a single run, so each call yields at most one run. The
          // run is bounded both by what is left of the chunk and by the bytes left in this call.
          // The cast is exact because the result never exceeds len - i.
          size_t take = static_cast<size_t>(std::min<uint64_t>(_size, len - i));
          _size -= take;
          if (_size == 0) {
            _phase = Phase::DataEnd;
          }
          dataBytes = take;
          return i + take;
        }
        char c = data[i++];
        // Every framing byte, CR and LF included, counts toward the line limit before it is
        // interpreted. The byte that crosses the limit is counted as taken.
        if (++_lineBytes > _maxLineBytes) {
          _detail = "line over " + std::to_string(_maxLineBytes) + " bytes";
          _state = State::Broken;
          break;
        }
        switch (_phase) {
        case Phase::SizeStart:
        case Phase::SizeDigits: {
          int d = Hex(c);
          if (d >= 0) {
            // Shifting left by four would lose high bits once _size exceeds this, so a 17th
            // significant digit breaks the line. Leading zeros never trip it because _size stays
            // 0.
            if (_size > (UINT64_MAX >> 4)) {
              Break("chunk size line");
              break;
            }
            _size = (_size << 4) | static_cast<uint64_t>(d);
            _phase = Phase::SizeDigits;
            break;
          }
          // A size line with no digit at all is no framing. After at least one digit, the same
          // byte falls through to be checked as a blank, ';', CR or LF.
          if (_phase == Phase::SizeStart) {
            Break("chunk size line");
            break;
          }
        }
          //  Past the digits.
          [[fallthrough]];
        case Phase::SizeBlanks:
          // Once blanks have begun, hex digits are no longer taken, so "1 2\r\n" breaks at the
          // '2'.
          if (Blank(c)) {
            _phase = Phase::SizeBlanks;
          }
          else if (c == ';') {
            _phase = Phase::Extension;
          }
          else if (c == '\r') {
            _phase = Phase::SizeCR;
          }
          else if (c == '\n') {
            LineEnd();
          }
          else {
            Break("chunk size line");
          }
          break;
        case Phase::SizeCR:
          if (c == '\n') {
            LineEnd();
          }
          else {
            Break("chunk size line");
          }
          break;
        // Extension bytes, a CR included, are skipped up to the LF; only the line limit bounds
        // them.
        case Phase::Extension:
          if (c == '\n') {
            LineEnd();
          }
          break;
        // After exactly _size data bytes only LF or CR LF may come; any other byte means the chunk
        // held more data than its size said.
        case Phase::DataEnd:
        case Phase::DataEndCR:
          if (c == '\n') {
            // _size is already 0 here because DataEnd is reached only when the chunk is used up,
            // so the next size line accumulates from zero.
            _lineBytes = 0;
            _phase = Phase::SizeStart;
          }
          else if (c == '\r' && _phase == Phase::DataEnd) {
            _phase = Phase::DataEndCR;
          }
          else {
            Break("chunk data over its size");
          }
          break;
        case Phase::Trailer:
          if (c != '\n') {
            // Only a CR directly before the LF counts as part of the line end, because every other
            // byte overwrites this flag.
            _lastCR = c == '\r';
            break;
          }
          {
            // The line length minus the LF and any CR before it; "X: y\r\n" is 6 bytes, giving 4.
            // A content length of 0 is the empty line that ends the body.
            size_t content = _lineBytes - 1 - (_lastCR ? 1 : 0);
            _lineBytes = 0;
            _lastCR = false;
            if (content == 0) {
              _phase = Phase::Done;
              _state = State::Done;
              break;
            }
            _trailerBytes += content;
            // The trailer limit sums content bytes only, line ends excluded, across all trailer
            // lines.
            if (_trailerBytes > _maxTrailerBytes) {
              _detail = "trailer section over " +
                        std::to_string(_maxTrailerBytes) + " bytes";
              _state = State::Broken;
            }
          }
          break;
        case Phase::Data:
        // Data is handled before a byte is read, and Done stops the loop, so neither phase is
        // reached here.
        case Phase::Done: break;
        }
      }
      // The bytes taken include any byte that broke the body; bytes after the final empty line are
      // left for the caller.
      return i;
    }

  }  // namespace Http

}  // namespace Vek
