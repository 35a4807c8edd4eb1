//  Captures what Vek::SysLogger sends while an object of this class lives:
//  opens the logger for the process and replaces its syslog receiver.
//  Lines have the logger's default form ("[E] message {File:line}").
#ifndef _VekTestLogCapture_h_
#define _VekTestLogCapture_h_

#include <string>
#include <vector>

namespace Vek {

  namespace Test {

    class LogCapture
    {
    public:
      LogCapture();
      ~LogCapture();

      LogCapture(const LogCapture &) = delete;
      LogCapture & operator = (const LogCapture &) = delete;

      std::vector<std::string> Lines() const;
      //  All lines, each followed by "\n".
      std::string Text() const;
      void Clear();
    };

  }  // namespace Test

}  // namespace Vek

#endif  // _VekTestLogCapture_h_
