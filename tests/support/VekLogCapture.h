//===========================================================================
// VekLogCapture.h
//===========================================================================
// Log capture for tests: while a capture lives, the logger is open for the
// process and every line it sends (in its default form, "[E] message
// {File:line}") goes to memory instead of syslog.
#ifndef VEK_LOGCAPTURE_H
#define VEK_LOGCAPTURE_H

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
      Clear();
      Vek::SysLogger::Close();
      Vek::SysLogger::Sink(Capture);
      _opened = Vek::SysLogger::Open("test", 0, LOG_USER);
    }

    ~LogCapture()
    {
      Vek::SysLogger::Close();
      Vek::SysLogger::Sink(nullptr);
    }

    LogCapture(const LogCapture &) = delete;
    LogCapture & operator=(const LogCapture &) = delete;

    //! Whether the logger opened, so a test can stop before it expects
    //! lines that never come.
    bool Opened() const { return _opened; }

    //! Every line, in order.
    std::vector<std::string> Lines() const
    {
      std::lock_guard<std::mutex> lck(Mutex());
      std::vector<std::string>    rc;
      for (const auto & l : Store()) {
        rc.push_back(l.second);
      }
      return rc;
    }

    //! All lines, each followed by "\n".
    std::string Text() const
    {
      std::string rc;
      for (const auto & l : Lines()) {
        rc += l + "\n";
      }
      return rc;
    }

    void Clear()
    {
      std::lock_guard<std::mutex> lck(Mutex());
      Store().clear();
    }

    //! The lines of @c priority without their location (" {File:line}"),
    //! in order.
    std::vector<std::string> Messages(int priority) const
    {
      std::lock_guard<std::mutex> lck(Mutex());
      std::vector<std::string>    rc;
      for (const auto & l : Store()) {
        if (l.first == priority) {
          rc.push_back(l.second.substr(0, l.second.rfind(" {")));
        }
      }
      return rc;
    }

    //! Lines of every priority.
    size_t Count() const
    {
      std::lock_guard<std::mutex> lck(Mutex());
      return Store().size();
    }

  private:
    bool _opened = false;

    static std::mutex & Mutex()
    {
      static std::mutex mtx;
      return mtx;
    }

    static std::vector<std::pair<int, std::string>> & Store()
    {
      static std::vector<std::pair<int, std::string>> lines;
      return lines;
    }

    static void Capture(int priority, const char * line)
    {
      std::lock_guard<std::mutex> lck(Mutex());
      Store().emplace_back(priority, line ? line : "");
    }
  };

}  // namespace VekTest

#endif  // VEK_LOGCAPTURE_H
