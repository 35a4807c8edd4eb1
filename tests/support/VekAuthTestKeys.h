#ifndef VEK_AUTH_TEST_KEYS_H
#define VEK_AUTH_TEST_KEYS_H

// Test helpers for the peer authentication: a scratch directory and key
// pairs made at run time (no key is ever stored with the sources).

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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
