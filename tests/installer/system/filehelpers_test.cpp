#include "installer/system/filehelpers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/files.h"
#include "tests/support/temproot.h"

using OrvoUtils::CharString;
using testsupport::TempRoot;

namespace {

void write(const std::string& path, const std::string& content) {
    ASSERT_EQ(0, platform::writeFileAtomic(path.c_str(), content.data(), content.size()));
}

std::string read(const std::string& path) {
    std::string content;
    EXPECT_EQ(0, platform::readWholeFile(path.c_str(), &content));
    return content;
}

bool exists(const std::string& path) { return platform::fileInfo(path.c_str(), true).exists; }

void folder(const std::string& path) { ASSERT_EQ(0, platform::makeFolder(path.c_str())); }

}  // namespace

TEST(MakeDirectories, CreatesFoldersBeforeTheLastSeparator) {
    TempRoot t;
    int count = -1;
    EXPECT_EQ(0, makeDirectories("C:\\Program Files\\App\\bin\\tool.exe", &count));
    EXPECT_EQ(3, count);
    EXPECT_TRUE(exists(t.root() + "/drive_c/Program Files/App/bin"));
    EXPECT_FALSE(exists(t.root() + "/drive_c/Program Files/App/bin/tool.exe"));
    EXPECT_EQ(0, makeDirectories("C:/Program Files/App/lib/", &count));
    EXPECT_EQ(1, count) << "existing folders are not counted";

    std::string native = t.file("n1/n2/");
    EXPECT_EQ(0, makeDirectories(native.c_str(), &count));
    EXPECT_EQ(2, count) << "a path of this system counts its first folder too";

    EXPECT_EQ(-1, makeDirectories("\\\\zelan-no-such-server\\share\\x\\", &count));
    EXPECT_FALSE(exists("/zelan-no-such-server"));
    write(t.root() + "/drive_c/blocker", "x");
    EXPECT_EQ(-1, makePath("C:\\blocker\\sub\\"));
    EXPECT_EQ(-1, makeDirectories(nullptr, &count));
}

TEST(TextFiles, WholeFilesAndLines) {
    TempRoot t;
    std::string path = t.file("text.txt");
    EXPECT_EQ(0, writeTextFile(path.c_str(), "line one\r\nline two"));
    EXPECT_EQ("line one\r\nline two", read(path)) << "no terminating NUL in the file";

    PArray<CharString> lines;
    EXPECT_EQ(2, readTextLines(path.c_str(), lines));
    EXPECT_STREQ("line one", lines[0].c_str());
    EXPECT_STREQ("line two", lines[1].c_str()) << "the last line needs no line end";

    std::string longLine(20000, 'L');
    write(path, "a\n" + longLine + "\n\nz");
    PArray<CharString> more;
    more.Add(CharString("kept"));
    EXPECT_EQ(5, readTextLines(path.c_str(), more)) << "appended to the list";
    EXPECT_EQ(longLine, more[2].c_str()) << "a line longer than one piece stays whole";
    EXPECT_STREQ("", more[3].c_str());
    EXPECT_EQ(-1, readTextLines(t.file("none").c_str(), more));

    PArray<CharString> out;
    out.Add(CharString("first"));
    out.Add(CharString());
    EXPECT_EQ(2, writeTextLines(path.c_str(), out, false));
    EXPECT_EQ(2, writeTextLines(path.c_str(), out, true));
    EXPECT_EQ("first\n(null)\nfirst\n(null)\n", read(path));
    EXPECT_EQ(-1, writeTextLines(path.c_str(), PArray<CharString>(), false));
    EXPECT_EQ(-1, writeTextLines(t.file("no/such/file").c_str(), out, false));
    EXPECT_EQ(-1, writeTextFile("/dev/full", "x"));

    OrvoUtils::ByteBuffer buffer;
    int64_t size = -1;
    write(path, std::string("\0\1\2", 3));
    ASSERT_EQ(0, readWholeFile(path.c_str(), &size, buffer));
    EXPECT_EQ(3, size);
    ASSERT_EQ(3, buffer.count);
    EXPECT_EQ(2, buffer.data[2]);
    EXPECT_EQ(-1, readWholeFile(t.file("none").c_str(), &size, buffer));
    EXPECT_EQ(3, buffer.count) << "a failure leaves the caller's buffer";
    EXPECT_EQ(-1, readWholeFile(t.path().c_str(), &size, buffer)) << "a folder is no file";
}

TEST(FolderChain, RemovesEmptyAncestorsOnly) {
    TempRoot t;
    std::string base = t.file("base");
    folder(base);
    write(base + "/other", "keeps base");
    folder(base + "/a");
    folder(base + "/a/b");
    EXPECT_EQ(2, removeEmptyFolderChain((base + "/a/b/").c_str()));
    EXPECT_FALSE(exists(base + "/a"));
    EXPECT_TRUE(exists(base + "/other"));

    folder(base + "/full");
    write(base + "/full/file", "x");
    EXPECT_EQ(0, removeEmptyFolderChain((base + "/full").c_str()));
    EXPECT_TRUE(exists(base + "/full/file"));
    EXPECT_EQ(0, removeEmptyFolderChain(t.file("missing").c_str()));
    EXPECT_EQ(0, removeEmptyFolderChain(nullptr));

    // Links are never climbed through or removed.
    std::string target = t.file("target");
    folder(target);
    ASSERT_EQ(0, symlink(target.c_str(), (base + "/link").c_str()));
    EXPECT_EQ(0, removeEmptyFolderChain((base + "/link").c_str()));
    EXPECT_TRUE(exists(target));
    folder(target + "/empty");
    std::string through = base + "/link/empty";
    EXPECT_EQ(1, removeEmptyFolderChain(through.c_str())) << "stops at the link";
    EXPECT_TRUE(exists(base + "/link"));
    EXPECT_TRUE(exists(target));

    // The drive folder itself is never a level.
    ASSERT_EQ(0, makePath("C:\\only\\"));
    EXPECT_EQ(1, removeEmptyFolderChain("C:\\only"));
    EXPECT_TRUE(exists(t.root() + "/drive_c"));
}

TEST(DeleteTree, NeverLeavesTheTree) {
    TempRoot t;
    std::string outside = t.file("outside");
    folder(outside);
    write(outside + "/precious", "p");
    std::string tree = t.file("tree");
    folder(tree);
    folder(tree + "/sub");
    write(tree + "/sub/f", "f");
    ASSERT_EQ(0, symlink(outside.c_str(), (tree + "/sub/escape").c_str()));
    EXPECT_TRUE(deleteTree(tree.c_str()));
    EXPECT_FALSE(exists(tree));
    EXPECT_TRUE(exists(outside + "/precious"));
    EXPECT_FALSE(deleteTree(tree.c_str()));
    EXPECT_FALSE(deleteTree(nullptr));
    write(t.file("single"), "s");
    EXPECT_TRUE(deleteTree(t.file("single").c_str()));
}

TEST(MatchingFiles, RemovesInEveryRealSubFolder) {
    TempRoot t;
    std::string outside = t.file("outside");
    folder(outside);
    write(outside + "/keep.tmp", "k");
    std::string top = t.file("top");
    folder(top);
    folder(top + "/sub");
    folder(top + "/sub/deep");
    write(top + "/a.tmp", "");
    write(top + "/b.TMP", "");
    write(top + "/c.txt", "");
    write(top + "/sub/deep/d.tmp", "");
    ASSERT_EQ(0, symlink(outside.c_str(), (top + "/sub/linked").c_str()));

    EXPECT_EQ(3, removeMatchingFiles(top.c_str(), "*.tmp", true));
    EXPECT_FALSE(exists(top + "/a.tmp"));
    EXPECT_FALSE(exists(top + "/b.TMP"));
    EXPECT_TRUE(exists(top + "/c.txt"));
    EXPECT_FALSE(exists(top + "/sub/deep")) << "emptied folders go with the flag";
    EXPECT_TRUE(exists(top + "/sub/linked"));
    EXPECT_TRUE(exists(outside + "/keep.tmp")) << "the link was not followed";

    EXPECT_EQ(-1, removeMatchingFiles(t.file("none").c_str(), "*", false));
    EXPECT_EQ(-1, removeMatchingFiles(top.c_str(), "..\\outside\\*", false));
    EXPECT_EQ(-1, removeMatchingFiles((top + "/sub/linked").c_str(), "*", false));
    EXPECT_EQ(-1, removeMatchingFiles(nullptr, "*", false));
    EXPECT_TRUE(exists(outside + "/keep.tmp"));
}

TEST(SmallHelpers, ExtensionsTempPathAndTexts) {
    struct Case {
        const char* in;
        const char* out;
        int cut;
    };
    const Case cases[] = {
        {"file.txt", "file", 1},   {"archive.tar.gz", "archive.tar", 1}, {".profile", ".profile", 0},
        {"a..b", "a..b", 0},       {"dir.d\\name", "dir.d\\name", 0},   {"dir\\.hidden", "dir\\.hidden", 0},
        {"noext", "noext", 0},     {"", "", 0},
    };
    for (const Case& c : cases) {
        char buffer[64];
        std::strcpy(buffer, c.in);
        EXPECT_EQ(c.cut, stripExtension(buffer)) << c.in;
        EXPECT_STREQ(c.out, buffer) << c.in;
    }

    char temp[512];
    EXPECT_EQ(0, getTempPathUtf8(temp, sizeof temp));
    EXPECT_EQ(platform::tempFolder(), temp);
    char tiny[2];
    EXPECT_EQ(1, getTempPathUtf8(tiny, sizeof tiny));

    const char* parts[] = {"alpha", "gamma", "alpha"};
    const char* text = "alpha beta gamma alpha!";
    EXPECT_EQ(text + 17, findTextsInOrder(text, parts, 3));
    const char* wrongOrder[] = {"gamma", "beta"};
    EXPECT_EQ(nullptr, findTextsInOrder(text, wrongOrder, 2));
    EXPECT_EQ(nullptr, findTextsInOrder(text, parts, 0));
    EXPECT_EQ(nullptr, findTextsInOrder(nullptr, parts, 1));

    char lower[] = "MiXeD \xc3\x89";
    lowerCaseInPlace(lower);
    EXPECT_STREQ("mixed \xc3\x89", lower);

    setProgramPath(std::string(2000, 'p').c_str());
    EXPECT_EQ(1559u, std::strlen(getProgramPath()));
    setProgramPath("/opt/app/installer");
    EXPECT_STREQ("/opt/app/installer", getProgramPath());

    char buffer[textBufferSize];
    EXPECT_EQ(1559, copyToTextBuffer(buffer, std::string(1600, 'c').c_str()));
    EXPECT_EQ(1559, textBufferLength(buffer));
    copyToTextBuffer(buffer, "ab");
    appendToTextBuffer(buffer, "cd");
    EXPECT_STREQ("abcd", buffer);
    EXPECT_STREQ("xyz", concatTexts("x", nullptr, "yz").c_str());
}

TEST(SmallHelpers, HexCodec) {
    struct Digit {
        char c;
        int value;
    };
    for (const Digit& d : {Digit{'0', 0}, Digit{'9', 9}, Digit{'a', 10}, Digit{'F', 15}, Digit{'f', 15}})
        EXPECT_EQ(d.value, hexDigitValue(d.c)) << d.c;

    unsigned char bytes[4] = {};
    EXPECT_EQ(0, hexDecode(bytes, 4, "0aFf7C"));
    EXPECT_EQ(0x0a, bytes[0]);
    EXPECT_EQ(0xff, bytes[1]);
    EXPECT_EQ(0x7c, bytes[2]);
    char text[16];
    EXPECT_EQ(0, hexEncode(text, sizeof text, bytes, 3));
    EXPECT_STREQ("0aff7c", text) << "upper-case digits come back lower-case";
    EXPECT_EQ(-1, hexDecode(bytes, 4, "abc"));
    EXPECT_EQ(-1, hexDecode(bytes, 4, "zz"));
    EXPECT_EQ(-1, hexDecode(nullptr, 4, "00"));
    EXPECT_EQ(0, hexDecode(bytes, 1, "1122")) << "stops after byteCount bytes";
    EXPECT_EQ(0x11, bytes[0]);

    EXPECT_EQ(-1, hexEncode(text, 6, bytes, 3)) << "needs twice the bytes plus one";
    EXPECT_EQ(0, hexEncode(text, 7, bytes, 3));
    EXPECT_EQ(-1, hexEncode(text, sizeof text, nullptr, 1));
    EXPECT_EQ(-1, hexEncode(text, sizeof text, bytes, -1));
    EXPECT_EQ(-1, hexEncode(text, 0, bytes, 0));
    EXPECT_EQ(0, hexEncode(text, 1, bytes, 0));
    EXPECT_STREQ("", text);
}

TEST(SmallHelpers, FileWrappers) {
    TempRoot t;
    std::string a = t.file("a");
    std::string b = t.file("b");
    FILE* f = openFileUtf8(a.c_str(), "w");
    ASSERT_NE(nullptr, f);
    fputs("x", f);
    fclose(f);
    EXPECT_EQ(0, renameFileUtf8(a.c_str(), b.c_str()));
    EXPECT_EQ(-1, renameFileUtf8(a.c_str(), b.c_str()));
    EXPECT_EQ(0, unlinkFileUtf8(b.c_str()));
    EXPECT_EQ(-1, removeFileUtf8(b.c_str()));
    folder(t.file("dir"));
    EXPECT_EQ(-1, removeFileUtf8(t.file("dir").c_str()));
    EXPECT_EQ(0, removeFolderUtf8(t.file("dir").c_str()));
    EXPECT_EQ(nullptr, openFileUtf8(t.file("none").c_str(), "r"));

    FILE* pipe = openPipeUtf8("printf piped", "r");
    ASSERT_NE(nullptr, pipe);
    char line[16] = {};
    ASSERT_NE(nullptr, fgets(line, sizeof line, pipe));
    EXPECT_STREQ("piped", line);
    EXPECT_EQ(0, closePipe(pipe));
}
