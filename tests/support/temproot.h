// A fresh temporary folder that is also the system root for one test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/files.h"

namespace testsupport {

class TempRoot {
public:
    TempRoot() {
        std::string pattern = platform::tempFolder() + "/zelan-test-XXXXXX";
        // mkdtemp replaces the six X's in the string itself, so pattern then holds the new
        // folder's name.
        char* made = mkdtemp(&pattern[0]);
        EXPECT_NE(nullptr, made);
        folder = pattern;
        const char* old = getenv("ZELAN_SYSTEM_ROOT");
        hadOld = old != nullptr;
        if (hadOld)
            oldRoot = old;
        // The root is a subfolder that is not created here.
        setenv("ZELAN_SYSTEM_ROOT", (folder + "/root").c_str(), 1);
    }
    ~TempRoot() {
        // The variable is put back before the folder is removed; a failed removal is reported as a
        // test failure rather than thrown.
        if (hadOld)
            setenv("ZELAN_SYSTEM_ROOT", oldRoot.c_str(), 1);
        else
            unsetenv("ZELAN_SYSTEM_ROOT");
        std::string command = "rm -rf '" + folder + "'";
        if (system(command.c_str()) != 0)
            ADD_FAILURE() << "could not remove " << folder;
    }
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::string& path() const { return folder; }
    std::string root() const { return folder + "/root"; }
    std::string file(const std::string& name) const { return folder + "/" + name; }

private:
    std::string folder;
    std::string oldRoot;
    bool hadOld = false;
};

}  // namespace testsupport
