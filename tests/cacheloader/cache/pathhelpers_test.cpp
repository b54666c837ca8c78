// Path texts that go with file sequences.
#include "cacheloader/cache/pathhelpers.h"

#include <gtest/gtest.h>

#include <string>

#include "cacheloader/cache/framepath.h"
#include "platform/files.h"
#include "tests/support/scopedenv.h"
#include "tests/support/temproot.h"

namespace {

TEST(PathHelpers, ExtensionsAndParts) {
    // The extension is lowercased and taken from after the last dot, even across a slash. It is
    // empty when there is no dot or a null path.
    EXPECT_STREQ("vdb", DVNUtils::getExtension("scene.VDB").CStr());
    EXPECT_STREQ("b/c", DVNUtils::getExtension("a.b/c").CStr());
    EXPECT_STREQ("", DVNUtils::getExtension("noext").CStr());
    EXPECT_STREQ("", DVNUtils::getExtension(nullptr).CStr());
    EXPECT_EQ(3, DVNUtils::findLastChar("a.b.c", '.'));
    EXPECT_EQ(-1, DVNUtils::findLastChar("abc", '.'));

    DVNUtils::DvnString name;
    // Either separator splits off the name. With false, the trailing separator is kept; with true,
    // trailing separators are dropped, even a doubled one.
    EXPECT_STREQ("/d/e\\", DVNUtils::splitPath("/d/e\\f.quv", &name, false).CStr());
    EXPECT_STREQ("f.quv", name.CStr());
    EXPECT_STREQ("/d/e", DVNUtils::splitPath("/d/e//f.quv", nullptr, true).CStr());
    EXPECT_STREQ("", DVNUtils::splitPath("f.quv", &name, true).CStr());
    EXPECT_STREQ("f.quv", name.CStr());

    EXPECT_STREQ("shot.vdb", DVNUtils::replaceExtension("shot.quv", "vdb").CStr());
    // A path with no dot gives back only the new extension.
    EXPECT_STREQ("vdb", DVNUtils::replaceExtension("shot", "vdb").CStr());
}

TEST(PathHelpers, Normalising) {
    const struct {
        const char* path;
        bool trailing;
        const char* expected;
    } cases[] = {
        {"C:\\data\\\\x\\", false, "C:\\data/x"},
        {"C:/data", true, "C:\\data/"},
        {"\\\\server\\\\share\\x", false, "\\\\server/share/x"},
        {"//server/share/", true, "\\\\server/share/"},
        {"./", false, "./"},
        {"a//b///c/", false, "a/b/c"},
        {"a/b/", true, "a/b/"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.expected, DVNUtils::normalizePath(c.path, c.trailing).CStr()) << c.path;
    EXPECT_TRUE(DVNUtils::isUncPath("\\\\s\\x"));
    EXPECT_TRUE(DVNUtils::isNetworkPath("//s/x"));
    EXPECT_FALSE(DVNUtils::isUncPath("/s/x"));
    EXPECT_FALSE(DVNUtils::isNetworkPath(nullptr));
}

TEST(PathHelpers, EnvironmentTokens) {
    // Each variable is set for this test only; the null value leaves QUVTEST_UNSET unset.
    testsupport::ScopedEnv root("QUVTEST_ROOT", "/cache");
    testsupport::ScopedEnv nested("QUVTEST_NESTED", "$env(QUVTEST_ROOT)/sub");
    testsupport::ScopedEnv self("QUVTEST_SELF", "x$env(QUVTEST_SELF)");
    testsupport::ScopedEnv unset("QUVTEST_UNSET", nullptr);
    // Every occurrence is replaced and a value's own tokens are expanded in turn. An unset
    // variable gives empty text, and an unclosed token is left as written.
    EXPECT_STREQ("/cache/a/cache", DVNUtils::expandEnvironmentTokens("$env(QUVTEST_ROOT)/a$env(QUVTEST_ROOT)").CStr());
    EXPECT_STREQ("/cache/sub/f.vdb", DVNUtils::expandEnvironmentTokens("$env(QUVTEST_NESTED)/f.vdb").CStr());
    EXPECT_STREQ("/f.vdb", DVNUtils::expandEnvironmentTokens("$env(QUVTEST_UNSET)/f.vdb").CStr());
    EXPECT_STREQ("$env(open", DVNUtils::expandEnvironmentTokens("$env(open").CStr());
    // A value that brings its own token back would never end.
    EXPECT_STREQ("", DVNUtils::expandEnvironmentTokens("$env(QUVTEST_SELF)").CStr());
}

TEST(PathHelpers, PathTokens) {
    const char* tokens[] = {"<scene>", "<shot>", "<loop>"};
    const char* values[] = {"/s/<shot>", "sh1", "a<loop>"};
    // Only the first two tokens are used here. "<scene>" becomes "/s/<shot>" and then "/s/sh1",
    // and frame 7 fills %04d as 0007.
    EXPECT_STREQ("/s/sh1/f_0007.quv",
                 DVNUtils::replacePathTokens("<scene>/f_%04d.quv", tokens, values, 2, 7).CStr());
    EXPECT_STREQ("/s/sh1/f_%04d.quv",
                 DVNUtils::replacePathTokens("<scene>/f_%04d.quv", tokens, values, 2, DVNUtils::frameNone).CStr());
    // With three tokens, "<loop>" brings itself back, and the result is empty, as is an empty
    // path.
    EXPECT_STREQ("", DVNUtils::replacePathTokens("<loop>/f.quv", tokens, values, 3, 7).CStr());
    EXPECT_STREQ("", DVNUtils::replacePathTokens("", tokens, values, 3, 7).CStr());
}

TEST(PathHelpers, CreatingFolders) {
    testsupport::TempRoot folder;
    // Separators of both kinds are accepted, and the last part is taken as a file name, not
    // created as a folder.
    EXPECT_TRUE(DVNUtils::createDirectoriesForPath((folder.path() + "/a/b\\c/file.vdb").c_str()));
    EXPECT_TRUE(platform::fileInfo(folder.file("a/b/c").c_str()).isFolder);
    EXPECT_FALSE(platform::fileInfo(folder.file("a/b/c/file.vdb").c_str()).exists);
    // Existing folders are passed over.
    EXPECT_TRUE(DVNUtils::createDirectoriesForPath((folder.path() + "/a/b/").c_str()));

    std::string tooLong = folder.path() + "/long/";
    // The whole path comes to 260 characters. It is refused, and none of its folders, not even
    // "long", is created.
    tooLong += std::string(260 - tooLong.size(), 'x');
    EXPECT_FALSE(DVNUtils::createDirectoriesForPath(tooLong.c_str()));
    EXPECT_FALSE(platform::fileInfo(folder.file("long").c_str()).exists);
}

}  // namespace
