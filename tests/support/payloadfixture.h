// Shared pieces of the payload tests: source folders of real files, the
// second (Python) writer and reader, and commands run the way a user would.
#pragma once

#include "tests/support/command.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/logcapture.h"
#include "tests/support/sanitizers.h"

namespace payloadtest {

using LogCapture = testsupport::LogCapture;

using Bytes = std::vector<uint8_t>;

inline std::string sourceDir() { return ZELAN_SOURCE_DIR; }
inline std::string binaryDir() { return ZELAN_BINARY_DIR; }
inline std::string pythonTool() { return "python3 '" + sourceDir() + "/tests/tools/payload.py'"; }
inline std::string packTool() { return "'" + binaryDir() + "/tools/zpack'"; }
inline std::string dumpTool() { return binaryDir() + "/tools/paydump"; }

using Output = testsupport::CommandOutput;

// Runs a shell command; standard error goes into the text as well.
inline Output run(const std::string& command) { return testsupport::runCommand(command, true); }

inline Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    Bytes bytes(in ? size_t(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

inline void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline void writeText(const std::string& path, const std::string& text) {
    writeFile(path, Bytes(text.begin(), text.end()));
}

// md5sum's digest of a file, as hexadecimal text.
inline std::string md5sum(const std::string& path) {
    Output o = run("md5sum '" + path + "'");
    return o.text.substr(0, 32);
}

// md5sum's digests of many files in one run, by path.
inline std::map<std::string, std::string> md5sums(const std::vector<std::string>& paths) {
    std::string command = "md5sum";
    for (const std::string& p : paths)
        command += " '" + p + "'";
    std::map<std::string, std::string> digests;
    std::istringstream lines(run(command).text);
    std::string line;
    while (std::getline(lines, line))
        if (line.size() > 34)
            digests[line.substr(34)] = line.substr(0, 32);
    return digests;
}

inline std::string hex(const uint8_t* bytes, int n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

// One file of a source folder: its alias (the relative path without
// separators) and its path.
struct SourceFile {
    std::string alias;
    std::string path;
};

// A folder of real files: the licence texts (some of them identical through
// links), a few programs, an empty file and a nested folder. A large file of
// bigSize bytes is added when bigSize is not 0.
inline std::vector<SourceFile> makeSourceFolder(const std::string& folder, int64_t bigSize = 0) {
    std::string cmd = "mkdir -p '" + folder + "/bin' '" + folder + "/deep/er' && cp -rL /usr/share/common-licenses '" +
                      folder + "/licenses' && : > '" + folder + "/empty' && printf 'nested\\n' > '" + folder +
                      "/deep/er/note.txt'";
    for (const char* program : {"/usr/bin/ls", "/usr/bin/gzip", "/usr/bin/cmake", "/usr/bin/ninja"}) {
        // The 9 MB program only makes the sanitizer build's round trips
        // slow: the files before it already span many blocks and stripes.
        if (testsupport::sanitized && std::strcmp(program, "/usr/bin/cmake") == 0)
            continue;
        struct stat st;
        if (stat(program, &st) == 0)
            cmd += std::string(" && cp -L ") + program + " '" + folder + "/bin/'";
    }
    EXPECT_EQ(0, run(cmd).status);
    if (bigSize > 0) {
        // Words in random order with a few random bytes: compresses about
        // four to one, and no two blocks are alike.
        static const char* words[] = {"payload ", "cabinet ", "chunk ", "header ", "alias\n", "stripe ", "zlib ", "\t"};
        std::ofstream out(folder + "/big.dat", std::ios::binary);
        std::string block;
        uint64_t x = 88172645463325252ull;
        for (int64_t done = 0; done < bigSize;) {
            block.clear();
            while (block.size() < 65536) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                block += words[x % 8];
                if (x % 16 == 0)
                    block += char(x >> 32);
            }
            int64_t n = std::min<int64_t>(int64_t(block.size()), bigSize - done);
            out.write(block.data(), std::streamsize(n));
            done += n;
        }
    }
    Output list = run("cd '" + folder + "' && find . -type f | sed 's|^\\./||' | LC_ALL=C sort");
    std::vector<SourceFile> files;
    std::istringstream lines(list.text);
    std::string rel;
    while (std::getline(lines, rel)) {
        std::string alias;
        for (char c : rel)
            if (c != '/')
                alias += c;
        files.push_back({alias, folder + "/" + rel});
    }
    return files;
}

}  // namespace payloadtest
