/*
 * Checks the path-text helpers, which edit backslash-separated paths in place in char buffers or
 * return CharString results. normalizePath trims blanks, turns '/' into '\' and collapses doubled
 * separators while keeping a leading pair. The expectations for normalizePathString and joinPaths
 * follow the same rules and also resolve dot segments. show renders a null CharString as "<null>",
 * so null and empty results stay distinct.
 */
#include "utils/pathtext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace OrvoUtils;

namespace {

std::string show(const CharString& s) { return s.isNull() ? std::string("<null>") : std::string(s.c_str()); }

}  // namespace

TEST(PathText, NormalizePathCountsEveryChange) {
    struct Case {
        const char* in;
        const char* out;
        int changes;
    };
    // The return value counts every edit. "  C:/a//b " has three blanks removed, three slashes
    // converted and one doubled separator dropped, giving 7. Blanks before a separator go while a
    // blank after one stays, and a run of three leading separators loses one.
    const Case cases[] = {
        {"  C:/a//b ", "C:\\a\\b", 7},
        {"C:/dir //file", "C:\\dir\\file", 5},
        {"\\\\server\\\\share", "\\\\server\\share", 1},
        {"\\\\\\x", "\\\\x", 1},
        {"dir \t\\ file", "dir\\ file", 2},
        {"C:\\ok", "C:\\ok", 0},
        {"", "", 0},
    };
    for (const Case& c : cases) {
        char buffer[64];
        std::strcpy(buffer, c.in);
        EXPECT_EQ(c.changes, normalizePath(buffer)) << c.in;
        EXPECT_STREQ(c.out, buffer) << c.in;
    }
    EXPECT_EQ(0, normalizePath(nullptr));
}

TEST(PathText, SeparatorEdits) {
    char buffer[64];
    std::strcpy(buffer, "//a\\\\b/c");
    // The second argument picks the target separator, with 0 meaning backslash. "//a\\b/c" counts
    // two converted backslashes and one dropped double for 3, and keeps the leading pair.
    EXPECT_EQ(3, unifySeparators(buffer, '/'));
    EXPECT_STREQ("//a/b/c", buffer);
    std::strcpy(buffer, "a/b");
    EXPECT_EQ(1, unifySeparators(buffer, 0));
    EXPECT_STREQ("a\\b", buffer);

    std::strcpy(buffer, "\\\\a//\\b\\");
    // Unlike normalizePath, this collapses the leading pair as well and turns the mixed run "//\"
    // into one backslash.
    removeDoubleSeparators(buffer);
    EXPECT_STREQ("\\a\\b\\", buffer);

    struct Strip {
        const char* in;
        const char* out;
    };
    // The return value is the new length, and a path made only of separators keeps one of them.
    for (const Strip& c : {Strip{"C:\\dir\\/", "C:\\dir"}, Strip{"\\", "\\"}, Strip{"///", "/"}, Strip{"x", "x"}}) {
        std::strcpy(buffer, c.in);
        EXPECT_EQ(static_cast<int>(std::strlen(c.out)), stripTrailingSeparators(buffer, sizeof buffer)) << c.in;
        EXPECT_STREQ(c.out, buffer) << c.in;
    }
    char full[3] = {'a', '\\', '\\'};
    // With no terminator inside the given size, the buffer is left as it is and the size itself
    // comes back.
    EXPECT_EQ(3, stripTrailingSeparators(full, 3)) << "no terminator: left alone";
    EXPECT_EQ('\\', full[2]);
}

TEST(PathText, AppendAndTrailingSeparator) {
    struct Case {
        const char* base;
        const char* name;
        const char* out;
    };
    // One separator is placed between the parts whichever side already has one. With an empty
    // base, a leading separator on the name is dropped. The 14-byte buffer holds 13 characters, so
    // "C:\a-long\name" is cut to "C:\a-long\nam".
    const Case cases[] = {
        {"C:\\dir", "file", "C:\\dir\\file"},
        {"C:\\dir\\", "file", "C:\\dir\\file"},
        {"C:\\dir", "\\file", "C:\\dir\\file"},
        {"", "\\file", "file"},
        {"C:\\dir", "", "C:\\dir"},
        {"C:\\a-long", "name", "C:\\a-long\\nam"},
    };
    for (const Case& c : cases) {
        char buffer[14];
        std::strcpy(buffer, c.base);
        appendPath(buffer, c.name, sizeof buffer);
        EXPECT_STREQ(c.out, buffer) << c.base << " + " << c.name;
    }
    char buffer[6] = "abcd";
    ensureTrailingSeparator(buffer, sizeof buffer);
    EXPECT_STREQ("abcd\\", buffer);
    ensureTrailingSeparator(buffer, sizeof buffer);
    EXPECT_STREQ("abcd\\", buffer);
    // "abcd" already fills all five bytes with its terminator, so no separator fits and the text
    // is left alone; an empty path gets none either.
    char tight[5] = "abcd";
    ensureTrailingSeparator(tight, sizeof tight);
    EXPECT_STREQ("abcd", tight) << "no room";
    char empty[4] = "";
    ensureTrailingSeparator(empty, sizeof empty);
    EXPECT_STREQ("", empty);
}

TEST(PathText, DotSegments) {
    struct Case {
        const char* in;
        const char* out;
    };
    // ".." removes the segment before it but does not climb past a drive, so "C:\..\y" stays under
    // C:. Leading ".." segments are kept, and "..x" is an ordinary name. A leading "." is kept
    // while later ones are dropped, and a trailing separator is removed.
    const Case cases[] = {
        {"a\\b\\..\\c", "a\\c"},
        {"C:\\x\\..", "C:"},
        {"C:\\x\\..\\y", "C:\\y"},
        {"C:\\..\\y", "C:\\y"},
        {"a\\..\\c", "a\\c"},
        {"..\\..\\a", "..\\..\\a"},
        {"a\\..x\\..\\b", "a\\..x\\b"},
        {"a\\.\\b\\.", "a\\b"},
        {".\\a\\.\\b", ".\\a\\b"},
        {"x\\..", "x\\.."},
        {"..\\..", "..\\.."},
        {"C:\\a\\b\\..", "C:\\a"},
        {"C:\\dir\\", "C:\\dir"},
        {"\\\\server\\share\\..\\x", "\\\\server\\x"},
        {"\\\\", "\\\\"},
        {"a\\b\\c\\..\\..\\d", "a\\d"},
    };
    for (const Case& c : cases) {
        char buffer[64];
        std::strcpy(buffer, c.in);
        resolveDotSegments(buffer);
        EXPECT_STREQ(c.out, buffer) << c.in;
    }
}

TEST(PathText, PartsAndJoins) {
    struct Case {
        const char* path;
        const char* normal;
        const char* name;
        const char* directory;
        const char* extension;
    };
    // The directory part is null when the path has no separator, and empty when the only one is at
    // the start. The extension comes from the file name alone: null without a dot, and empty when
    // the name ends in one.
    const Case cases[] = {
        {"C:/dir//sub/file.txt", "C:\\dir\\sub\\file.txt", "file.txt", "C:\\dir\\sub", "txt"},
        {"//server/share/x.tar.gz", "\\\\server\\share\\x.tar.gz", "x.tar.gz", "\\\\server\\share", "gz"},
        {"file", "file", "file", "<null>", "<null>"},
        {"\\file.", "\\file.", "file.", "", ""},
        {"a\\b\\..\\c.d\\e", "a\\c.d\\e", "e", "a\\c.d", "<null>"},
        {"", "", "", "<null>", "<null>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.normal, show(normalizePathString(c.path))) << c.path;
        EXPECT_EQ(c.name, show(getFileNamePart(c.path))) << c.path;
        EXPECT_EQ(c.directory, show(getDirectoryPart(c.path))) << c.path;
        EXPECT_EQ(c.extension, show(getExtension(c.path))) << c.path;
    }
    EXPECT_EQ("", show(normalizePathString(nullptr)));
    // The result is one past the last backslash: in "C:\dir\f" that backslash sits at 6, giving 7.
    // Forward slashes are not counted, so 0 means no separator.
    EXPECT_EQ(7, lastSeparatorIndex(CharString("C:\\dir\\f")));
    EXPECT_EQ(0, lastSeparatorIndex(CharString("C:/dir/f")));
    EXPECT_EQ(0, lastSeparatorIndex(CharString()));

    struct Join {
        const char* base;
        const char* path;
        const char* out;
    };
    // An absolute second path, with a drive or a leading double separator, replaces the base,
    // while a single leading backslash is appended to it. The results are normalized and have dot
    // segments resolved.
    const Join joins[] = {
        {"C:\\Program Files\\", "App\\bin", "C:\\Program Files\\App\\bin"},
        {"C:\\a\\b", "..\\c", "C:\\a\\c"},
        {"C:\\a", "D:\\x", "D:\\x"},
        {"C:\\a", "//server/s", "\\\\server\\s"},
        {"C:\\a", "\\rooted", "C:\\a\\rooted"},
        {"", "x/y", "x\\y"},
        {"C:/a/", "", "C:\\a"},
    };
    for (const Join& j : joins)
        EXPECT_EQ(j.out, show(joinPaths(j.base, j.path))) << j.base << " + " << j.path;
}

TEST(PathText, EqualityExtensionsAndIdentifiers) {
    // Both sides are normalized before comparing, so separator style and a trailing separator do
    // not matter, but case does. Null equals only null.
    EXPECT_TRUE(pathsEqual("C:/a//b/", "C:\\a\\b"));
    EXPECT_FALSE(pathsEqual("C:\\A", "C:\\a")) << "case matters";
    EXPECT_TRUE(pathsEqual(nullptr, nullptr));
    EXPECT_FALSE(pathsEqual(nullptr, ""));
    EXPECT_TRUE(pathsEqual("", ""));
    EXPECT_FALSE(pathsEqual("", "x"));

    struct Case {
        const char* path;
        const char* extension;
        const char* out;
    };
    // Only the last extension of the file name changes. An empty or null extension removes it
    // together with its dot. Names without an extension, names starting with a dot and names
    // ending in a dot stay unchanged.
    const Case cases[] = {
        {"dir\\file.txt", "log", "dir\\file.log"},
        {"dir\\file.txt", "", "dir\\file"},
        {"dir\\file.txt", nullptr, "dir\\file"},
        {"dir.d\\file", "log", "dir.d\\file"},
        {"dir\\.hidden", "log", "dir\\.hidden"},
        {".profile", "x", ".profile"},
        {"name.", "x", "name."},
        {"a.b.c", "z", "a.b.z"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.out, show(replaceExtension(c.path, c.extension))) << c.path;

    char id[8];
    // Characters other than letters and digits become '_', one per byte. The output is cut to the
    // buffer size less the terminator, and its length is returned.
    EXPECT_EQ(7, makeIdentifier("My App-1.0 \xc3\xa9", id, sizeof id));
    EXPECT_STREQ("My_App_", id);
    EXPECT_EQ(4, makeIdentifier("\xc3\xa9-z", id, sizeof id));
    EXPECT_STREQ("___z", id);

    char buffer[pathBufferSize];
    std::string longText(2000, 'p');
    // The count includes the terminator: 2000 characters are clipped to 1023 plus the terminator
    // for 1024, and "q" gives 2. An unterminated buffer reports pathBufferSize as its length.
    EXPECT_EQ(1024, copyToPathBuffer(buffer, longText.c_str()));
    EXPECT_EQ(1023, pathBufferLength(buffer));
    EXPECT_EQ(2, copyToPathBuffer(buffer, "q"));
    char unterminated[pathBufferSize];
    std::memset(unterminated, 'u', sizeof unterminated);
    EXPECT_EQ(pathBufferSize, pathBufferLength(unterminated));
}
