//===========================================================================
// VekHttpHead.cc
//===========================================================================
#include "VekHttpHead.h"

#include <cstring>

namespace Vek {

  namespace Http {

    namespace {

      bool Digit(char c)
      {
        return c >= '0' && c <= '9';
      }

      //  Tab, space, visible characters and bytes above 0x7f.
      bool ReasonByte(char c)
      {
        // Unsigned, so that bytes above 0x7f compare as large rather than negative and pass; 0xE9
        // is 233, which is at least ' '.
        unsigned char u = static_cast<unsigned char>(c);
        return u == '\t' || (u >= ' ' && u != 0x7f);
      }

    }  // namespace

    //------------------------------------------------------------------------
    HeadScanner::HeadScanner(size_t maxBytes) : _maxBytes(maxBytes) {}

    //------------------------------------------------------------------------
    void HeadScanner::Reset()
    {
      _state = State::More;
      _inFields = false;
      _consumed = 0;
      _line.clear();
      _version.clear();
      _status = 0;
      _reason.clear();
      _fields.clear();
      _detail.clear();
    }

    //------------------------------------------------------------------------
    //  "HTTP/" digit "." digit, one space, three digits, then nothing or
    //  one space and the reason.
    //------------------------------------------------------------------------
    bool HeadScanner::StatusLine()
    {
      const std::string & s = _line;
      // The length test comes first, so indices 5 to 11 exist. "HTTP/1.1 200" is exactly 12 bytes
      // and leaves the reason empty.
      if (s.size() < 12 || s.compare(0, 5, "HTTP/") != 0 || ! Digit(s[5]) ||
          s[6] != '.' || ! Digit(s[7]) || s[8] != ' ' || ! Digit(s[9]) ||
          ! Digit(s[10]) || ! Digit(s[11])) {
        return false;
      }
      if (s.size() > 12) {
        if (s[12] != ' ') {
          return false;
        }
        for (size_t i = 13; i < s.size(); ++i) {
          if (! ReasonByte(s[i])) {
            return false;
          }
        }
        // Assigned only after every reason byte has passed.
        _reason.assign(s, 13, std::string::npos);
      }
      _version.assign(s, 0, 8);
      // "404" gives 4*100 + 0*10 + 4 = 404.
      _status = (s[9] - '0') * 100 + (s[10] - '0') * 10 + (s[11] - '0');
      return true;
    }

    //------------------------------------------------------------------------
    size_t HeadScanner::Feed(const char * data, size_t len)
    {
      size_t taken = 0;
      while (_state == State::More && taken < len) {
        const char * start = data + taken;
        size_t       avail = len - taken;
        const char * lf = static_cast<const char *>(memchr(start, '\n', avail));
        // The line is taken through its LF, or all that remains when no LF has arrived yet.
        size_t       take = lf ? static_cast<size_t>(lf - start) + 1 : avail;
        // Both sides stay in range because _consumed never exceeds _maxBytes. With a bound of 10,
        // 8 bytes consumed and a 5-byte line, only 2 more bytes are taken, _consumed reaches 10
        // and the head is Broken.
        if (take > _maxBytes - _consumed) {
          taken += _maxBytes - _consumed;
          _consumed = _maxBytes;
          _detail = "head over " + std::to_string(_maxBytes) + " bytes";
          _state = State::Broken;
          break;
        }
        taken += take;
        _consumed += take;
        // A partial line waits in _line for the next Feed; its bytes already count toward the
        // bound.
        if (! lf) {
          _line.append(start, take);
          break;
        }
        _line.append(start, take - 1);
        // Only a CR right before the LF is dropped, so a bare LF also ends a line.
        if (! _line.empty() && _line.back() == '\r') {
          _line.pop_back();
        }
        if (! _inFields) {
          //  Empty lines before the status line are passed over, within
          //  the bound.
          if (! _line.empty()) {
            // On failure the state leaves More, so the loop ends after this line.
            if (! StatusLine()) {
              _detail = "status line";
              _state = State::Broken;
            }
            _inFields = true;
          }
        }
        else if (_line.empty()) {
          // The loop stops here, and the returned count leaves the bytes after the empty line, the
          // body's, untaken.
          _state = State::Done;
        }
        else {
          _fields += _line;
          // Each field line is stored with CR LF, whichever line end it arrived with.
          _fields += "\r\n";
        }
        _line.clear();
      }
      return taken;
    }

  }  // namespace Http

}  // namespace Vek
