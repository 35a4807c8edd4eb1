//===========================================================================
// VekSysLogger.cc
//===========================================================================
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "VekSvnTag.h"
#include "VekSysLogger.h"

static Vek::SvnTag svntag(
  "@(#) $VekPath: vek/libVek/tags/libVek-0.8.3/src/VekSysLogger 11139 $");

namespace Vek {

  namespace {

    struct PriorityEntry
    {
      std::string_view name;
      std::string_view tag;
    };

    // The table is indexed by the syslog priority value, from LOG_EMERG at 0 to LOG_DEBUG at 7.
    // PriorityTag and PriorityValue both rely on that order.
    constexpr PriorityEntry k_priorities[] = {
      {"emergency", "[M]"}, {"alert", "[A]"},   {"critical", "[C]"},
      {"error", "[E]"},     {"warning", "[W]"}, {"notice", "[N]"},
      {"info", "[I]"},      {"debug", "[D]"}};
    constexpr int k_numPriorities =
      sizeof(k_priorities) / sizeof(k_priorities[0]);

    struct FacilityEntry
    {
      std::string_view name;
      int              value;
    };

    // Only these facilities are accepted by Open. Any other facility value makes Open return
    // false.
    constexpr FacilityEntry k_facilities[] = {
      {"user", LOG_USER},     {"auth", LOG_AUTH},     {"daemon", LOG_DAEMON},
      {"local0", LOG_LOCAL0}, {"local1", LOG_LOCAL1}, {"local2", LOG_LOCAL2},
      {"local3", LOG_LOCAL3}, {"local4", LOG_LOCAL4}, {"local5", LOG_LOCAL5},
      {"local6", LOG_LOCAL6}, {"local7", LOG_LOCAL7}};

    constexpr int k_allowedOptions =
      LOG_PID | LOG_CONS | LOG_NDELAY | LOG_NOWAIT | LOG_PERROR;

    static_assert(k_allowedOptions == 0x3b);
    static_assert(LOG_USER == 8 && LOG_AUTH == 32 && LOG_DAEMON == 24 &&
                  LOG_LOCAL0 == 128 && LOG_LOCAL7 == 184);

    //------------------------------------------------------------------------
    //  Process-wide state.  Allocated on first use and never destroyed, so
    //  that logging from static initialisers and destructors is safe.
    //------------------------------------------------------------------------
    struct LoggerState
    {
      // The mutex serialises Open, Close and Send. The display flags, the minimum priority and the
      // sink are atomics that are read without it.
      std::mutex        mtx;
      std::atomic<bool> opened{false};
      int               options = 0;
      int               facility = LOG_USER;
      std::string       ident;
      //  Every text ever handed to openlog.  syslog keeps the pointer (and
      //  openlog(NULL, ...) the previous one), so none is ever freed; an
      //  ident used before is reused.
      std::vector<const char *>            identBuffers;
      std::atomic<bool>                    showPriorities{true};
      std::atomic<bool>                    showFileLocation{true};
      std::atomic<bool>                    showFunction{false};
      // LOG_DEBUG is the highest value, so by default no priority is filtered.
      std::atomic<int>                     minimumPriority{LOG_DEBUG};
      std::atomic<SysLogger::SinkFunction> sink{&SysLogger::SyslogSink};
    };

    LoggerState & State()
    {
      // The function-local static is initialised once, even with concurrent first calls, and the
      // object is never deleted.
      static LoggerState * state = new LoggerState;
      return *state;
    }

    bool FacilityAccepted(int facility)
    {
      for (const auto & f : k_facilities) {
        if (f.value == facility) {
          return true;
        }
      }
      return false;
    }

    //------------------------------------------------------------------------
    //  printf-style formatting into a string.  An encoding error gives the
    //  empty text.
    //------------------------------------------------------------------------
    std::string VFormat(const char * format, va_list args)
    {
      char    buf[512];
      va_list args2;
      va_copy(args2, args);
      // vsnprintf consumes args, so the copy args2 is needed for a second pass. For example, 600
      // characters of output give len 600, which is at least 512, so a string of 600 characters is
      // sized and formatted again.
      int         len = vsnprintf(buf, sizeof(buf), format, args);
      std::string s;
      if (len > 0) {
        if ((size_t)len < sizeof(buf)) {
          s.assign(buf, len);
        }
        else {
          s.resize((size_t)len);
          // len + 1 leaves room for the terminator, which std::string already provides past
          // size().
          vsnprintf(&s[0], (size_t)len + 1, format, args2);
        }
      }
      va_end(args2);
      return s;
    }

    std::string_view BaseName(std::string_view file)
    {
      auto slash = file.rfind('/');
      // Only the text after the last '/' is kept, so "src/a/b.cc" becomes "b.cc".
      return (slash == std::string_view::npos) ? file : file.substr(slash + 1);
    }

    //------------------------------------------------------------------------
    //  Appends " (function)" and " {file:line}" as the flags say.
    //------------------------------------------------------------------------
    void AppendLocation(std::string & msg, std::string_view file, int line,
                        std::string_view function)
    {
      LoggerState & st = State();
      if (st.showFunction.load(std::memory_order_relaxed)) {
        msg += " (";
        msg.append(function.data(), function.size());
        msg += ')';
      }
      if (st.showFileLocation.load(std::memory_order_relaxed)) {
        std::string_view base = BaseName(file);
        msg += " {";
        msg.append(base.data(), base.size());
        msg += ':';
        msg += std::to_string(line);
        msg += '}';
      }
    }

    //------------------------------------------------------------------------
    //  Filters, adds the tag and sends.  @c msg is the complete message
    //  without tag.
    //------------------------------------------------------------------------
    bool Send(int priority, const std::string & msg)
    {
      LoggerState &               st = State();
      std::lock_guard<std::mutex> lock(st.mtx);
      // The opened flag is tested again under the lock, because Close may run between VLog's test
      // and this point.
      if (! st.opened.load(std::memory_order_relaxed)) {
        return false;
      }
      // A larger value means less severe. A message over the minimum is dropped but still reports
      // true; false means only that the logger is closed.
      if (priority > st.minimumPriority.load(std::memory_order_relaxed)) {
        return true;
      }
      std::string line;
      if (st.showPriorities.load(std::memory_order_relaxed)) {
        line = SysLogger::PriorityTag(priority);
        line += ' ';
      }
      line += msg;
      SysLogger::SinkFunction sink = st.sink.load();
      // The sink runs while the mutex is held. Calls to it are therefore serialised, and a sink
      // must not log through SysLogger.
      sink(priority, line.c_str());
      return true;
    }

    //------------------------------------------------------------------------
    //  @c file is null for a line without location.
    //------------------------------------------------------------------------
    bool VLog(const std::string_view * file, int line,
              std::string_view function, int priority, const char * format,
              va_list args)
    {
      // The calls before formatting may change errno, so the caller's value is put back just
      // before VFormat, where %m reads it.
      int savedErrno = errno;  // for %m
      // This early test avoids formatting for a closed logger. Send tests again under the lock.
      if (! State().opened.load(std::memory_order_relaxed)) {
        return false;
      }
      try {
        errno = savedErrno;
        std::string msg = VFormat(format, args);
        if (file) {
          AppendLocation(msg, *file, line, function);
        }
        return Send(priority, msg);
      }
      catch (...) {
        // Allocation failures in formatting or in building the message end as false rather than an
        // exception.
        return false;
      }
    }

  }  // anonymous namespace

  //--------------------------------------------------------------------------
  bool SysLogger::Open(const char * ident, int options, int facility)
  {
    LoggerState & st = State();
    try {
      std::lock_guard<std::mutex> lock(st.mtx);
      // A second Open without Close fails, so the ident, options and facility can change only
      // after Close.
      if (st.opened.load(std::memory_order_relaxed)) {
        return false;
      }
      if (! FacilityAccepted(facility)) {
        return false;
      }
      // Any option bit outside the allowed set fails the call, for example LOG_ODELAY.
      if (options & ~k_allowedOptions) {
        return false;
      }
      const char * openIdent = nullptr;
      if (ident) {
        for (const char * buf : st.identBuffers) {
          if (! strcmp(buf, ident)) {
            openIdent = buf;
            break;
          }
        }
        if (! openIdent) {
          // Room is reserved before strdup, so push_back cannot throw after the copy exists. If it
          // threw, the copy would be lost.
          st.identBuffers.reserve(st.identBuffers.size() + 1);
          openIdent = strdup(ident);
          if (! openIdent) {
            return false;
          }
          st.identBuffers.push_back(openIdent);
        }
        // With a null ident, st.ident keeps the previous name, and openlog receives null.
        st.ident = ident;
      }
      openlog(openIdent, options, facility);
      st.options = options;
      st.facility = facility;
      st.opened.store(true, std::memory_order_relaxed);
      return true;
    }
    catch (...) {
      return false;
    }
  }

  //--------------------------------------------------------------------------
  bool SysLogger::Open(const char * ident, int options,
                       const std::string & facility)
  {
    for (const auto & f : k_facilities) {
      if (f.name == facility) {
        return Open(ident, options, f.value);
      }
    }
    return false;
  }

  //--------------------------------------------------------------------------
  bool SysLogger::Close()
  {
    LoggerState & st = State();
    try {
      std::lock_guard<std::mutex> lock(st.mtx);
      // Close only stops logging. It does not call closelog, so the ident buffers stay in use and
      // a later Open can reuse them.
      st.opened.store(false, std::memory_order_relaxed);
    }
    catch (...) {
      // If locking throws, the flag is cleared anyway, so Close always succeeds.
      st.opened.store(false, std::memory_order_relaxed);
    }
    return true;
  }

  //--------------------------------------------------------------------------
  bool SysLogger::Log(int priority, const char * format, ...)
  {
    va_list args;
    va_start(args, format);
    // Without a file, VLog receives nullptr, so no location or function is appended whatever the
    // flags say.
    bool rc = VLog(nullptr, 0, std::string_view(), priority, format, args);
    va_end(args);
    return rc;
  }

  //--------------------------------------------------------------------------
  bool SysLogger::Log(const char * file, int line, const char * function,
                      int priority, const char * format, ...)
  {
    va_list args;
    va_start(args, format);
    // A null file or function becomes empty text. A location is still appended, for example "
    // {:12}".
    std::string_view fileText(file ? file : "");
    bool             rc =
      VLog(&fileText, line, function ? function : "", priority, format, args);
    va_end(args);
    return rc;
  }

  //--------------------------------------------------------------------------
  bool SysLogger::Log(const std::string & file, int line,
                      const std::string & function, int priority,
                      const char * format, ...)
  {
    va_list args;
    va_start(args, format);
    std::string_view fileText(file);
    bool rc = VLog(&fileText, line, function, priority, format, args);
    va_end(args);
    return rc;
  }

  //--------------------------------------------------------------------------
  std::string SysLogger::PriorityTag(int priority)
  {
    // A priority outside 0..7 gets no tag, and in Send the space after the tag is still added.
    if ((priority >= 0) && (priority < k_numPriorities)) {
      return std::string(k_priorities[priority].tag);
    }
    return std::string();
  }

  //--------------------------------------------------------------------------
  int SysLogger::PriorityValue(const std::string & name)
  {
    for (int i = 0; i < k_numPriorities; ++i) {
      if (k_priorities[i].name == name) {
        return i;
      }
    }
    // An unknown name maps to LOG_DEBUG, the least severe priority, so the caller cannot tell it
    // apart from "debug".
    return LOG_DEBUG;
  }

  //--------------------------------------------------------------------------
  bool SysLogger::ShowPriorities()
  {
    return State().showPriorities.load();
  }

  bool SysLogger::ShowPriorities(bool show)
  {
    State().showPriorities.store(show);
    return show;
  }

  bool SysLogger::ShowFileLocation()
  {
    return State().showFileLocation.load();
  }

  bool SysLogger::ShowFileLocation(bool show)
  {
    State().showFileLocation.store(show);
    return show;
  }

  bool SysLogger::ShowFunction()
  {
    return State().showFunction.load();
  }

  bool SysLogger::ShowFunction(bool show)
  {
    State().showFunction.store(show);
    return show;
  }

  //--------------------------------------------------------------------------
  int SysLogger::MinimumPriority()
  {
    return State().minimumPriority.load();
  }

  int SysLogger::MinimumPriority(int priority)
  {
    State().minimumPriority.store(priority);
    return priority;
  }

  int SysLogger::MinimumPriority(const std::string & name)
  {
    for (int i = 0; i < k_numPriorities; ++i) {
      if (k_priorities[i].name == name) {
        // A known name sets the minimum, for example "warning" sets 4. An unknown name leaves it
        // unchanged and returns the current value.
        return MinimumPriority(i);
      }
    }
    return MinimumPriority();
  }

  //--------------------------------------------------------------------------
  SysLogger::SinkFunction SysLogger::Sink()
  {
    return State().sink.load();
  }

  SysLogger::SinkFunction SysLogger::Sink(SinkFunction sink)
  {
    if (! sink) {
      // A null sink restores the syslog sink, so Send never calls a null function pointer.
      sink = &SysLogger::SyslogSink;
    }
    State().sink.store(sink);
    return sink;
  }

  //--------------------------------------------------------------------------
  void SysLogger::SyslogSink(int priority, const char * line)
  {
    // The line is passed as an argument to "%s", so any '%' in the message is printed as it is and
    // not read as a format.
    syslog(priority, "%s", line);
  }

}  // namespace Vek
