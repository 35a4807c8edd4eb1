//===========================================================================
// VekLogCapture.h
//===========================================================================
// Log capture for unit tests: the logger is opened once per test program
// and, from the first capture on, every line it sends goes to memory.
#ifndef _VekLogCapture_h_
#define _VekLogCapture_h_

#include <syslog.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "VekSysLogger.h"

namespace VekTest {

  //! Collects the logger's lines from its construction on (each capture
  //! starts empty).
  class LogCapture
  {
  public:
    LogCapture()
    {
      static bool  opened = Vek::SysLogger::Open("test", 0, LOG_USER);
      (void)opened;
      Vek::SysLogger::Sink(Capture);
      std::lock_guard<std::mutex>  lck(Mutex());
      Lines().clear();
    }

    //! The lines of @c priority without their location (" {File:line}"),
    //! in order.
    std::vector<std::string> Messages(int priority) const
    {
      std::lock_guard<std::mutex>  lck(Mutex());
      std::vector<std::string>  rc;
      for (const auto & l : Lines()) {
        if (l.first == priority) {
          rc.push_back(l.second.substr(0, l.second.rfind(" {")));
        }
      }
      return rc;
    }

    //! Lines of every priority.
    size_t Count() const
    {
      std::lock_guard<std::mutex>  lck(Mutex());
      return Lines().size();
    }

  private:
    static std::mutex & Mutex()
    {
      static std::mutex  mtx;
      return mtx;
    }

    static std::vector<std::pair<int,std::string>> & Lines()
    {
      static std::vector<std::pair<int,std::string>>  lines;
      return lines;
    }

    static void Capture(int priority, const char *line)
    {
      std::lock_guard<std::mutex>  lck(Mutex());
      Lines().emplace_back(priority, line ? line : "");
    }
  };

}  // namespace VekTest

#endif  // _VekLogCapture_h_
