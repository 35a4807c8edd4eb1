//===========================================================================
// originfetch.cc
//===========================================================================
//  Fetches the RouteViews prefix-to-AS data files of the public archive
//  and rewrites them as coalesced gzip text tables and, on request, as
//  serialized routing tables of origin AS numbers.
#include "originfetch.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include <boost/iostreams/device/file_descriptor.hpp>
#include <boost/iostreams/filter/gzip.hpp>
#include <boost/iostreams/filtering_streambuf.hpp>
#include <boost/iostreams/stream_buffer.hpp>

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/URI.h>

#include "VekHttpExchange.h"
#include "VekIpv4Address.h"
#include "VekIpv4Prefix.h"
#include "VekIpv4Routes.h"
#include "VekFileReplace.h"
#include "VekSvnTag.h"
#include "VekWriteAll.h"

static Vek::SvnTag svntag(
  "@(#) $VekPath: vek/libVekRDAP/tags/libVekRDAP-0.2.1/apps/originfetch/originfetch 9604 $");

namespace bio = boost::iostreams;
namespace FileReplace = Vek::FileReplace;

namespace {

  const size_t k_copyBlock = 64 * 1024;

  //  The archive's index is a few MiB; the limit keeps a hostile or broken
  //  server from exhausting memory with a huge or endless index.
  const uint64_t k_maxIndexBytes = 64 * 1024 * 1024;

  //  TLS client context for the archive; null when the TLS library
  //  refuses to make one.
  Poco::Net::Context::Ptr ClientContext()
  {
    static Poco::Net::Context::Ptr ctx = Vek::Http::NewClientContext();
    return ctx;
  }

  //-------------------------------------------------------------------------
  //  One GET of @c url on a session of its own.  The body, at most
  //  @c maxBytes, is handed to @c sink in blocks.  True only for status 200
  //  with the whole body taken by the sink; any other outcome writes its
  //  line on standard error (a refusing sink reports for itself).
  //-------------------------------------------------------------------------
  bool HttpGet(const std::string & url, const Vek::Http::Sink & sink,
               uint64_t maxBytes = Vek::Http::k_unlimited)
  {
    using Vek::Http::Cause;
    std::string        uriText = url;
    Vek::Http::Outcome out;
    auto               exceptionLine = [&uriText](const std::string & cls,
                                    const std::string & name,
                                    const std::string & text) {
      std::cerr << "Exception, URI " << uriText << ", " << cls << ", " << name
                << ", " << text << "\n";
    };
    try {
      Poco::URI uri(url);
      uriText = uri.toString();
      if (uri.getScheme() != "https" && uri.getScheme() != "http") {
        std::cerr << "Unsupported scheme, URI " << uriText << "\n";
        return false;
      }
      Vek::Http::Request request;
      request.target = uri.getPathAndQuery();
      request.requireOk = true;
      out = Vek::Http::Fetch(uri, ClientContext(), false, request,
                             Vek::Http::StandardLimits(maxBytes), sink);
    }
    catch (const Poco::Exception & e) {
      exceptionLine(e.className(), e.name(), e.displayText());
      return false;
    }
    switch (out.cause) {
    case Cause::Ok: return true;
    case Cause::SendFailed:
    case Cause::SinkFailed: break;
    case Cause::NotOk:
      std::cerr << "HTTP status " << out.status << " " << out.reason << ", URI "
                << uriText << "\n";
      break;
    case Cause::Incomplete:
      std::cerr << "Incomplete reply, URI " << uriText << "\n";
      break;
    case Cause::BrokenFraming:
      std::cerr << "Broken framing, URI " << uriText << "\n";
      break;
    case Cause::UnsupportedCoding:
      std::cerr << "Unsupported transfer coding, URI " << uriText << "\n";
      break;
    case Cause::TooSlow: std::cerr << "Timeout, URI " << uriText << "\n"; break;
    case Cause::TooLarge:
      std::cerr << "Reply too large, URI " << uriText << "\n";
      break;
    case Cause::Exception:
    case Cause::NoReply:
    case Cause::TimedOut:
    case Cause::NoTlsContext:
      exceptionLine(out.className, out.name, out.text);
      break;
    }
    return false;
  }

  //-------------------------------------------------------------------------
  //  Checks gzip data fed to it in pieces, as they arrive: the data must be
  //  one or more complete gzip members and nothing else, every member's
  //  CRC and length checked.  Inflates into one block at a time, so that
  //  one pass both checks and decodes in bounded memory.
  //-------------------------------------------------------------------------
  class GzipCheck
  {
  public:
    GzipCheck() : _out(new char[k_copyBlock])
    {
      memset(&_zs, 0, sizeof(_zs));
      _ok = _init = (inflateInit2(&_zs, 15 + 16) == Z_OK);
    }

    ~GzipCheck()
    {
      if (_init) {
        inflateEnd(&_zs);
      }
    }

    GzipCheck(const GzipCheck &) = delete;
    GzipCheck & operator=(const GzipCheck &) = delete;

    //  Takes the next @c len bytes, which Inflate then works through;
    //  those given before must be used up (Inflate gave 0).
    void Give(const char * data, size_t len)
    {
      for (size_t i = 0; i < len && _head < 2; ++i, ++_head) {
        _magic = _magic && static_cast<unsigned char>(data[i]) ==
                             (_head == 0 ? 0x1f : 0x8b);
      }
      _any = _any || len > 0;
      _zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
      _zs.avail_in = static_cast<uInt>(len);
    }

    //  Inflates the bytes given into the block: how many bytes of text
    //  Text() then holds; 0 once they are used up or the check has
    //  failed.
    size_t Inflate()
    {
      while (_ok && (_zs.avail_in > 0 || _full)) {
        if (_zs.avail_in > 0) {
          _inMember = true;
        }
        _zs.next_out = reinterpret_cast<Bytef *>(_out.get());
        _zs.avail_out = static_cast<uInt>(k_copyBlock);
        int rc = inflate(&_zs, Z_NO_FLUSH);
        //  A full block may leave inflated bytes pending in zlib.
        _full = (_zs.avail_out == 0);
        if (rc == Z_STREAM_END) {
          _inMember = false;
          _ok = (inflateReset(&_zs) == Z_OK);
        }
        else if (rc == Z_BUF_ERROR && _zs.avail_in == 0) {
          _full = false;
        }
        else if (rc != Z_OK) {
          _ok = false;
        }
        size_t n = k_copyBlock - _zs.avail_out;
        if (n > 0) {
          return n;
        }
      }
      return 0;
    }

    char * Text() { return _out.get(); }

    //  Checks the next @c len bytes without keeping their text.  False
    //  once the data cannot be gzip.
    bool Feed(const char * data, size_t len)
    {
      Give(data, len);
      while (Inflate() > 0) {
      }
      return _ok;
    }

    //  False once a byte has been refused.
    bool Ok() const { return _ok; }

    //  True when the data fed so far are whole.
    bool Intact() const { return _ok && _any && ! _inMember; }

    //  What is wrong when the data are not whole.
    std::string Why() const
    {
      if (! _init) {
        return "out of memory";
      }
      return (_any && _magic) ? "corrupt gzip data" : "not gzip";
    }

  private:
    z_stream                _zs;
    std::unique_ptr<char[]> _out;
    bool                    _init = false;
    bool                    _ok = false;
    bool                    _full = false;      // the last block was filled
    bool                    _inMember = false;  // begun and not yet ended
    bool                    _any = false;       // a byte was fed
    bool                    _magic = true;      // the first bytes are gzip's
    int                     _head = 0;          // first bytes seen, up to 2
  };

  inline bool IsBlank(int c)
  {
    return c == ' ' || (c >= '\t' && c <= '\r');
  }

  //  The longest word the table reader takes: a real table's words are a
  //  few dozen bytes, its AS sets a few hundred.
  const size_t k_maxWordBytes = 64 * 1024;

  //-------------------------------------------------------------------------
  //  Input buffer of the text inflated from the gzip file @c file, checked
  //  by a GzipCheck while it is read: the file is decoded once.
  //-------------------------------------------------------------------------
  class CheckedGzipInput : public std::streambuf
  {
  public:
    explicit CheckedGzipInput(std::istream & file)
        : _file(file), _in(new char[k_copyBlock])
    {}

    enum class Word
    {
      Got,      // a word, in @c word
      TooLong,  // one of over k_maxWordBytes, left partly unread
      End       // no more words
    };

    //  The next word separated by white space, as the stream extraction
    //  operator reads it, but never more than k_maxWordBytes + 1 bytes of
    //  it kept.
    Word NextWord(std::string & word)
    {
      word.clear();
      for (;;) {
        if (sgetc() == traits_type::eof()) {
          return Word::End;
        }
        char * p = gptr();
        while (p < egptr() && IsBlank(*p)) {
          ++p;
        }
        setg(eback(), p, egptr());
        if (p < egptr()) {
          break;
        }
      }
      for (;;) {
        char * const b = gptr();
        const size_t room = k_maxWordBytes + 1 - word.size();
        char * const e =
          egptr() - b > static_cast<ptrdiff_t>(room) ? b + room : egptr();
        char * p = b;
        while (p < e && ! IsBlank(*p)) {
          ++p;
        }
        word.append(b, p);
        setg(eback(), p, egptr());
        if (word.size() > k_maxWordBytes) {
          return Word::TooLong;
        }
        if (p < egptr() || sgetc() == traits_type::eof()) {
          return Word::Got;
        }
      }
    }

    //  Feeds what is left of the file to the check without keeping its
    //  text, so that the check covers the whole file.
    void Drain()
    {
      setg(nullptr, nullptr, nullptr);
      do {
        while (_check.Inflate() > 0) {
        }
      } while (Fill());
    }

    const GzipCheck & Check() const { return _check; }

    //  The file could not be read to its end.
    bool ReadFailed() const { return _file.bad(); }

  protected:
    int_type underflow() override
    {
      for (;;) {
        size_t n = _check.Inflate();
        if (n > 0) {
          char * text = _check.Text();
          setg(text, text, text + n);
          return traits_type::to_int_type(text[0]);
        }
        if (! Fill()) {
          setg(nullptr, nullptr, nullptr);
          return traits_type::eof();
        }
      }
    }

  private:
    //  Gives the check the next block of the file; false at its end, on a
    //  read error or once the check has failed.
    bool Fill()
    {
      if (! _check.Ok() || ! _file.good()) {
        return false;
      }
      _file.read(_in.get(), k_copyBlock);
      std::streamsize n = _file.gcount();
      if (n <= 0) {
        return false;
      }
      _check.Give(_in.get(), static_cast<size_t>(n));
      return true;
    }

    std::istream &          _file;
    std::unique_ptr<char[]> _in;
    GzipCheck               _check;
  };

  //-------------------------------------------------------------------------
  //  Sink of a download: the body goes to the descriptor in whole blocks,
  //  not in the small pieces the exchange hands over, and a gzip body is
  //  checked on the way: the first block the check refuses stops the
  //  download and is not written.
  //-------------------------------------------------------------------------
  class DownloadWriter
  {
  public:
    DownloadWriter(int fd, bool gzip) : _fd(fd), _gzip(gzip)
    {
      _block.reserve(k_copyBlock);
    }

    //  False when the check refused the bytes or a block could not be
    //  written.
    bool Take(const char * data, size_t len)
    {
      if (_gzip && ! _check.Feed(data, len)) {
        return false;
      }
      while (len > 0) {
        size_t n = std::min(len, k_copyBlock - _block.size());
        _block.append(data, n);
        data += n;
        len -= n;
        if (_block.size() == k_copyBlock && ! Flush()) {
          return false;
        }
      }
      return true;
    }

    //  Writes what is left; false when it or an earlier block failed.
    bool Finish() { return _errno == 0 && Flush(); }

    //  errno of the write that failed, or 0.
    int WriteErrno() const { return _errno; }

    //  True when the body was to be gzip and the check refused a byte.
    bool Refused() const { return _gzip && ! _check.Ok(); }

    //  True unless the body was to be gzip and is not whole.
    bool Intact() const { return ! _gzip || _check.Intact(); }

  private:
    bool Flush()
    {
      if (! Vek::Internal::WriteAll(_fd, _block.data(), _block.size())) {
        _errno = errno ? errno : EIO;
        return false;
      }
      _block.clear();
      return true;
    }

    int         _fd;
    bool        _gzip;
    int         _errno = 0;
    std::string _block;
    GzipCheck   _check;
  };

  //  The line (from 1) on which word number @c index (from 0) of the gzip
  //  text in @c file stands.  Walks the text character by character, so
  //  it serves only to report a bad line; the table reader scans its
  //  words block by block.
  size_t LineOfWord(std::ifstream & file, size_t index)
  {
    typedef std::char_traits<char> traits;
    file.clear();
    file.seekg(0);
    bio::filtering_streambuf<bio::input> chain;
    chain.push(bio::gzip_decompressor(15, 4096));
    chain.push(file);
    size_t line = 1;
    size_t words = 0;
    bool   inWord = false;
    for (traits::int_type c = chain.sgetc(); c != traits::eof();
         c = chain.snextc()) {
      if (IsBlank(c)) {
        inWord = false;
        if (c == '\n') {
          ++line;
        }
      }
      else if (! inWord) {
        inWord = true;
        if (words++ == index) {
          break;
        }
      }
    }
    return line;
  }

  typedef std::function<void(const Vek::Ipv4Prefix &, const std::string &)>
    TripleSink;

  //-------------------------------------------------------------------------
  //  Reads whitespace-separated words three at a time from the gzip text
  //  in @c file and hands each triple's prefix and third word to
  //  @c take.  Fails for gzip data that is not complete and valid, for a
  //  word over k_maxWordBytes and for a mask length that does not begin
  //  with a digit or whose whole number is above 32; @c why then says
  //  which.  Fewer than three words at the end are ignored.
  //-------------------------------------------------------------------------
  bool ReadOpenTriples(std::ifstream & file, const TripleSink & take,
                       std::string & why)
  {
    typedef CheckedGzipInput::Word Word;
    std::string                    bad;
    size_t words = 0;  // words read; at a bad one, its index
    {
      CheckedGzipInput buf(file);
      std::string      triple[3];
      for (Word w; (w = buf.NextWord(triple[words % 3])) != Word::End;) {
        if (w == Word::TooLong) {
          bad = "word over " + std::to_string(k_maxWordBytes) + " bytes";
          break;
        }
        if (++words % 3 != 0) {
          continue;
        }
        const std::string & len = triple[1];
        const char *        b = len.data();
        const char *        e = b + len.size();
        unsigned long       n = 0;
        auto                r = std::from_chars(b, e, n);
        if (r.ptr == b) {
          bad = "length " + len + " is not a number";
        }
        else if (r.ec != std::errc() || n > 32) {
          bad = "length " + len + " out of range";
        }
        if (! bad.empty()) {
          words -= 2;
          break;
        }
        take(
          Vek::Ipv4Prefix(Vek::Ipv4Address(triple[0]), static_cast<uint8_t>(n)),
          triple[2]);
      }
      //  Broken gzip data are reported before a bad line.
      if (! bad.empty()) {
        buf.Drain();
      }
      if (buf.ReadFailed()) {
        why = "read error";
        return false;
      }
      if (! buf.Check().Intact()) {
        why = buf.Check().Why();
        return false;
      }
      if (bad.empty()) {
        return true;
      }
    }
    why = "bad line " + std::to_string(LineOfWord(file, words)) + ": " + bad;
    return false;
  }

  //  ReadOpenTriples on the file @c name; fails also when it cannot be
  //  opened or reading throws, with @c why saying so.
  bool ReadTriples(const std::string & name, const TripleSink & take,
                   std::string & why)
  {
    std::ifstream file(name, std::ios::in | std::ios::binary);
    if (! file) {
      why = strerror(errno);
      return false;
    }
    try {
      return ReadOpenTriples(file, take, why);
    }
    catch (const std::exception & e) {
      why = e.what();
      return false;
    }
  }

  //  Writes one line on standard error: @c what, ": ", @c why.
  void Report(const std::string & what, const std::string & why)
  {
    std::cerr << what << ": " << why << "\n";
  }

  //  Runs @c write on a new file that replaces @c finalName once it is
  //  complete and synced.  A failure says why on standard error.
  bool WriteOutput(const std::string &              finalName,
                   const std::function<bool(int)> & write)
  {
    FileReplace::Options opt;
    opt.createMode = 0666;
    FileReplace::Outcome rc = FileReplace::Replace(
      finalName,
      [&write](int fd) {
        try {
          return write(fd);
        }
        catch (const std::exception &) {
          return false;
        }
      },
      opt);
    if (! rc.Done()) {
      Report("Cannot write " + finalName,
             rc.error ? strerror(rc.error) : "write error");
      return false;
    }
    return true;
  }

  //  Runs @c step on every name in order; each success replaces the name
  //  with the one the step produced.  True when all succeeded.
  bool ReplaceEach(
    std::vector<std::string> &                                      names,
    const std::function<bool(const std::string &, std::string &)> & step)
  {
    bool rc = true;
    for (auto & name : names) {
      std::string produced;
      if (step(name, produced)) {
        name = produced;
      }
      else {
        rc = false;
      }
    }
    return rc;
  }

  //  Leading decimal digits of @c word as a 32-bit number; false when
  //  there are none or the value exceeds 32 bits.
  bool OriginNumber(const std::string & word, unsigned int & origin)
  {
    const char * b = word.data();
    const char * e = b + word.size();
    uint64_t     n = 0;
    auto         r = std::from_chars(b, e, n);
    if (r.ptr == b || r.ec != std::errc() || n > 0xFFFFFFFFu) {
      return false;
    }
    origin = static_cast<unsigned int>(n);
    return true;
  }

  //  The time column of the listing: local time, or the number of seconds
  //  when it cannot be converted.
  std::string CreatedText(uint64_t created)
  {
    if (created <= static_cast<uint64_t>(INT64_MAX)) {
      time_t    t = static_cast<time_t>(created);
      struct tm tmv;
      char      buf[32];
      if (localtime_r(&t, &tmv) &&
          strftime(buf, sizeof(buf), "%Y/%m/%d_%H:%M:%S", &tmv) > 0) {
        return buf;
      }
    }
    return std::to_string(created);
  }

}  // namespace

//---------------------------------------------------------------------------
//  Index
//---------------------------------------------------------------------------
bool FindIndexFields(std::string_view                  line,
                     std::array<std::string_view, 3> & fields)
{
  auto         digit = [](char c) { return c >= '0' && c <= '9'; };
  auto         blank = [](char c) { return c == ' ' || c == '\t'; };
  const size_t size = line.size();
  for (size_t i = 0; i < size; ++i) {
    //  A match can only start where a run of digits starts: started inside
    //  the run, it meets the same text after the run.
    if (! digit(line[i]) || (i > 0 && digit(line[i - 1]))) {
      continue;
    }
    size_t j = i;
    while (j < size && digit(line[j])) {
      ++j;
    }
    size_t k = j;
    while (k < size && blank(line[k])) {
      ++k;
    }
    if (k == j) {
      i = j - 1;
      continue;
    }
    size_t m = k;
    while (m < size && digit(line[m])) {
      ++m;
    }
    if (m == k) {
      i = k - 1;
      continue;
    }
    size_t n = m;
    while (n < size && blank(line[n])) {
      ++n;
    }
    if (n == m) {
      i = k - 1;
      continue;
    }
    size_t p = n;
    while (p < size && ! blank(line[p])) {
      ++p;
    }
    if (p == n) {
      i = k - 1;
      continue;
    }
    fields[0] = line.substr(i, j - i);
    fields[1] = line.substr(k, m - k);
    fields[2] = line.substr(n, p - n);
    return true;
  }
  return false;
}

bool ParseIndexLine(std::string_view line, CreationLogEntry & entry)
{
  std::array<std::string_view, 3> f;
  if (! FindIndexFields(line, f)) {
    return false;
  }
  int32_t  seq = 0;
  uint64_t created = 0;
  auto     r1 = std::from_chars(f[0].data(), f[0].data() + f[0].size(), seq);
  if (r1.ec != std::errc() || r1.ptr != f[0].data() + f[0].size()) {
    return false;
  }
  auto r2 = std::from_chars(f[1].data(), f[1].data() + f[1].size(), created);
  if (r2.ec != std::errc() || r2.ptr != f[1].data() + f[1].size()) {
    return false;
  }
  entry.sequence = seq;
  entry.created = created;
  entry.path.assign(f[2].data(), f[2].size());
  return true;
}

std::vector<CreationLogEntry> ParseIndex(const std::string & text)
{
  std::vector<CreationLogEntry> entries;
  std::string_view              rest(text);
  while (! rest.empty()) {
    size_t           lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    CreationLogEntry entry;
    if (ParseIndexLine(line, entry)) {
      entries.push_back(std::move(entry));
    }
    if (lf == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(lf + 1);
  }
  return entries;
}

std::vector<CreationLogEntry> GetAvailableFiles(const std::string & base)
{
  std::string body;
  bool        ok = HttpGet(
           base + "/pfx2as-creation.log",
           [&body](const char * data, size_t len) {
      body.append(data, len);
      return true;
    },
           k_maxIndexBytes);
  if (! ok) {
    return std::vector<CreationLogEntry>();
  }
  return ParseIndex(body);
}

std::string LatestFile(std::vector<CreationLogEntry> & entries)
{
  if (entries.empty()) {
    return std::string();
  }
  std::sort(entries.begin(), entries.end(),
            [](const CreationLogEntry & a, const CreationLogEntry & b) {
              return a.sequence > b.sequence;
            });
  return entries.front().path;
}

//---------------------------------------------------------------------------
//  Downloads
//---------------------------------------------------------------------------
bool IsSafeLocalName(const std::string & name)
{
  //  Every name made from it must fit too; the temporary names of the
  //  file replacement always do.
  if (name.empty() || name.size() > NAME_MAX || name[0] == '.') {
    return false;
  }
  const std::string coalesced = CoalescedName(name);
  if (coalesced.size() > NAME_MAX || BinaryName(coalesced).size() > NAME_MAX) {
    return false;
  }
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
              (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '+' ||
              c == '-';
    if (! ok) {
      return false;
    }
  }
  return true;
}

bool FetchFile(const std::string & base, const std::string & path,
               std::string & localName)
{
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) {
    std::cerr << "No file name, path " << path << "\n";
    return false;
  }
  localName = path.substr(slash + 1);
  if (! IsSafeLocalName(localName)) {
    std::cerr << "Unsafe file name, path " << path << "\n";
    return false;
  }
  const std::string        url = base + "/" + path;
  static const std::string gz(".gz");
  const bool               isGzip =
    localName.size() > gz.size() &&
    localName.compare(localName.size() - gz.size(), gz.size(), gz) == 0;
  //  Which part failed: the exchange reports its own failures.
  bool                 fetched = false;
  int                  writeErrno = 0;
  bool                 corrupt = false;
  FileReplace::Options opt;
  opt.createMode = 0666;
  FileReplace::Outcome rc = FileReplace::Replace(
    localName,
    [&](int fd) {
      //  A gzip file is checked as it streams to disk, stops at the first
      //  byte the check refuses, and takes its name only when it is whole.
      DownloadWriter out(fd, isGzip);
      fetched = HttpGet(url, [&out](const char * data, size_t len) {
        return out.Take(data, len);
      });
      fetched = out.Finish() && fetched;
      writeErrno = out.WriteErrno();
      corrupt = out.Refused() || (fetched && ! out.Intact());
      return fetched && ! corrupt;
    },
    opt);
  if (rc.Done()) {
    return true;
  }
  if (corrupt) {
    std::cerr << "Corrupt gzip data, URI " << url << "\n";
  }
  else if (writeErrno != 0) {
    Report("Cannot write " + localName, strerror(writeErrno));
  }
  else if (rc.result != FileReplace::Result::FillFailed) {
    Report("Cannot write " + localName,
           rc.error ? strerror(rc.error) : "write error");
  }
  return false;
}

bool FetchFiles(const std::string & base, std::vector<std::string> & paths)
{
  return ReplaceEach(
    paths, [&base](const std::string & path, std::string & localName) {
      return FetchFile(base, path, localName);
    });
}

//---------------------------------------------------------------------------
//  Coalesced text tables
//---------------------------------------------------------------------------
std::string CoalescedName(const std::string & in)
{
  static const std::string gz(".gz");
  if (in.size() >= gz.size() &&
      in.compare(in.size() - gz.size(), gz.size(), gz) == 0) {
    return in.substr(0, in.size() - gz.size()) + "_coalesced.gz";
  }
  return in + "_coalesced";
}

bool CoalesceFile(const std::string & in, std::string & out)
{
  out = CoalescedName(in);
  std::vector<std::pair<Vek::Ipv4Prefix, std::string>> sorted;
  {
    Vek::Ipv4Routes<std::string> table;
    std::string                  why;
    if (! ReadTriples(
          in,
          [&table](const Vek::Ipv4Prefix & pfx, const std::string & origin) {
            table[pfx] = origin;
          },
          why)) {
      Report("Cannot coalesce " + in, why);
      return false;
    }
    table.Coalesce();
    table.SortByKey(sorted, true);
  }
  return WriteOutput(out, [&sorted](int fd) {
    bio::filtering_streambuf<bio::output> chain;
    chain.push(bio::gzip_compressor(
      bio::gzip_params(bio::zlib::best_compression, bio::zlib::deflated, 15, 8,
                       bio::zlib::default_strategy, "", "", 0),
      4096));
    //  The file gets whole blocks, not the compressor's small pieces.
    chain.push(bio::file_descriptor_sink(fd, bio::never_close_handle),
               k_copyBlock);
    std::ostream os(&chain);
    for (const auto & entry : sorted) {
      os << entry.first.Network() << '\t'
         << static_cast<unsigned>(entry.first.MaskLength()) << '\t'
         << entry.second << '\n';
      if (! os) {
        return false;
      }
    }
    os.flush();
    if (! os) {
      return false;
    }
    //  Removing the compressor writes the gzip trailer.
    chain.pop();
    return true;
  });
}

bool CoalesceFiles(std::vector<std::string> & names)
{
  return ReplaceEach(names, CoalesceFile);
}

//---------------------------------------------------------------------------
//  Binary routing tables
//---------------------------------------------------------------------------
std::string BinaryName(const std::string & in)
{
  static const std::string pattern("_coalesced.gz");
  std::string              out;
  size_t                   pos = 0;
  for (;;) {
    size_t hit = in.find(pattern, pos);
    if (hit == std::string::npos) {
      break;
    }
    out.append(in, pos, hit - pos);
    out += ".bin";
    pos = hit + pattern.size();
  }
  out.append(in, pos, std::string::npos);
  return out;
}

bool ConvertToBinary(const std::string & in, const std::string & out)
{
  struct stat inSt, outSt;
  if (in == out ||
      (stat(in.c_str(), &inSt) == 0 && stat(out.c_str(), &outSt) == 0 &&
       inSt.st_dev == outSt.st_dev && inSt.st_ino == outSt.st_ino)) {
    Report("Cannot convert " + in, "output " + out + " is the input");
    return false;
  }
  Vek::Ipv4Routes<unsigned int> table;
  std::string                   why;
  if (! ReadTriples(
        in,
        [&table](const Vek::Ipv4Prefix & pfx, const std::string & word) {
          unsigned int origin;
          if (OriginNumber(word, origin)) {
            table[pfx] = origin;
          }
        },
        why)) {
    Report("Cannot convert " + in, why);
    return false;
  }
  return WriteOutput(out, [&table](int fd) {
    bio::stream_buffer<bio::file_descriptor_sink> buf(
      bio::file_descriptor_sink(fd, bio::never_close_handle), k_copyBlock);
    std::ostream os(&buf);
    table.Write(os);
    os.flush();
    return static_cast<bool>(os);
  });
}

bool ConvertFilesToBinary(const std::vector<std::string> & names)
{
  bool rc = true;
  for (const auto & name : names) {
    if (! ConvertToBinary(name, BinaryName(name))) {
      rc = false;
    }
  }
  return rc;
}

//---------------------------------------------------------------------------
//  Command line
//---------------------------------------------------------------------------
void Usage(const std::string & programPath)
{
  std::cerr << "usage: " << programPath << " [[-a | -f filename] [-b] | -l]\n";
}

std::string ListingLine(const CreationLogEntry & entry)
{
  std::ostringstream os;
  size_t             slash = entry.path.rfind('/');
  os << std::left << std::setw(6) << static_cast<int>(entry.sequence) << "  "
     << CreatedText(entry.created) << "  "
     << (slash == std::string::npos ? entry.path : entry.path.substr(slash + 1))
     << "\n";
  return os.str();
}

int RunOriginFetch(int argc, char * argv[], const std::string & base)
{
  bool        all = false;
  bool        binary = false;
  bool        list = false;
  std::string filter;
  int         c;
  //  "+": stop at the first argument that is not an option.
  while ((c = getopt(argc, argv, "+abf:l")) != -1) {
    switch (c) {
    case 'a': all = true; break;
    case 'b': binary = true; break;
    case 'f': filter = optarg; break;
    case 'l': list = true; break;
    default: Usage((argc > 0 && argv[0]) ? argv[0] : "originfetch"); return 1;
    }
  }

  std::vector<CreationLogEntry> entries = GetAvailableFiles(base);
  if (entries.empty()) {
    std::cerr << "Unable to find available files\n";
    return 1;
  }
  if (list) {
    errno = 0;
    for (const auto & entry : entries) {
      std::cout << ListingLine(entry);
      if (! std::cout) {
        break;
      }
    }
    //  A listing that could not be written is no success.
    std::cout.flush();
    if (! std::cout) {
      int e = errno;
      Report("Cannot write the listing", e ? strerror(e) : "write error");
      return 1;
    }
    return 0;
  }

  std::vector<std::string> selection;
  if (all || ! filter.empty()) {
    for (const auto & entry : entries) {
      if (entry.path.find(filter) != std::string::npos) {
        selection.push_back(entry.path);
      }
    }
  }
  else {
    selection.push_back(LatestFile(entries));
  }
  if (selection.empty()) {
    return 0;
  }
  if (! FetchFiles(base, selection)) {
    std::cerr << "Failed to fetch data files\n";
    return 1;
  }
  if (! CoalesceFiles(selection)) {
    return 1;
  }
  if (binary) {
    return ConvertFilesToBinary(selection) ? 0 : 1;
  }
  return 0;
}

//  The archive of prefix-to-AS data files.
static const char * const k_archiveBase =
  "https://publicdata.caida.org/datasets/routing/routeviews-prefix2as";

int main(int argc, char * argv[])
{
  return RunOriginFetch(argc, argv, k_archiveBase);
}
