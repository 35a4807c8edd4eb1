/*
 * Collects Vek::SysLogger's output in one process-wide list while a LogCapture lives. The
 * constructor empties the list, closes the logger, makes Capture its sink and opens it again; the
 * destructor closes the logger and removes the sink. The list and its mutex are global, so two
 * live objects share one list, and the first one destroyed ends capture for both.
 */
#include "VekTestLogCapture.h"

#include <syslog.h>

#include <mutex>

#include "VekSysLogger.h"

namespace Vek {

  namespace Test {

    namespace {

      std::mutex                 g_mtx;
      std::vector<std::string>   g_lines;

      // Called by the logger for each line, from any thread; a null line is kept as an empty
      // string.
      void Capture(int, const char *line)
      {
        std::lock_guard<std::mutex>  lck(g_mtx);
        g_lines.push_back(line ? line : "");
      }

    }  // namespace

    LogCapture::LogCapture()
    {
      Clear();
      SysLogger::Close();
      SysLogger::Sink(&Capture);
      SysLogger::Open("test", 0, LOG_USER);
    }

    LogCapture::~LogCapture()
    {
      SysLogger::Close();
      SysLogger::Sink(nullptr);
    }

    std::vector<std::string> LogCapture::Lines() const
    {
      std::lock_guard<std::mutex>  lck(g_mtx);
      return g_lines;
    }

    std::string LogCapture::Text() const
    {
      std::string  rc;
      // Built from a copy taken by Lines(), so the lock is not held while the text is joined.
      for (const auto & l : Lines())
        rc += l + "\n";
      return rc;
    }

    void LogCapture::Clear()
    {
      std::lock_guard<std::mutex>  lck(g_mtx);
      g_lines.clear();
    }

  }  // namespace Test

}  // namespace Vek
