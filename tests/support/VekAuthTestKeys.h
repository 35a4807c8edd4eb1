#ifndef VEK_AUTH_TEST_KEYS_H
#define VEK_AUTH_TEST_KEYS_H

// Test helpers for the peer authentication: a scratch directory, key pairs
// made at run time (no key is ever stored with the sources) and socket pairs.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "VekAuthKeyFiles.h"

namespace VekTest {

class ScratchDir
{
public:
    ScratchDir()
    {
        const char* base = std::getenv("TMPDIR");
        std::string templ = std::string(base && *base ? base : "/tmp") + "/vektestXXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data()))
            _path = buf.data();
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir()
    {
        if (!_path.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(_path, ec);
        }
    }
    const std::string& Path() const { return _path; }
    std::string File(const std::string& name) const { return _path + "/" + name; }

private:
    std::string _path;
};

// A connected AF_UNIX stream pair with a 60 s receive time-out on both
// ends, so that a fault fails a test instead of hanging it.
struct SocketPair
{
    int fd[2] = {-1, -1};
    SocketPair()
    {
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fd) == 0) {
            timeval tv{60, 0};
            ::setsockopt(fd[0], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
            ::setsockopt(fd[1], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        }
    }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;
    ~SocketPair()
    {
        Close(0);
        Close(1);
    }
    void Close(int i)
    {
        if (fd[i] >= 0)
            ::close(fd[i]);
        fd[i] = -1;
    }
};

inline void WriteTextFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// One identity: its private key file and its known-peers record.
struct TestIdentity
{
    std::string id;
    std::string privPath;
    std::string publicLine;  // "<id> <hex>"

    // The public key hex of the record.
    std::string PublicHex() const { return publicLine.substr(publicLine.find(' ') + 1); }
};

inline TestIdentity MakeIdentity(const ScratchDir& dir, const std::string& id)
{
    TestIdentity ident;
    ident.id = id;
    ident.privPath = dir.File(id + ".key");
    ident.publicLine = Vek::Auth::GenerateIdentity(id, ident.privPath);
    return ident;
}

// Writes a known-peers file listing the given records, one per line.
inline std::string WriteKnown(const ScratchDir& dir, const std::string& name,
                              const std::vector<std::string>& records)
{
    std::string text = "# known peers\n";
    for (const auto& r : records)
        text += r + "\n";
    std::string path = dir.File(name);
    WriteTextFile(path, text);
    return path;
}

} // namespace VekTest

#endif
