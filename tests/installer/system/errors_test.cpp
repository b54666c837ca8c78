/*
 * Checks the installer's exception types. Messages are formatted printf-style from their
 * arguments, an InstallerError is caught as a GenericError, and a NonFatalError is caught by its
 * own type. A default-built error has an empty message, and long messages are cut to 4095
 * characters through both copy and assignment.
 */
#include "installer/system/errors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

void failDeepInside(const char* path) { throw InstallerError("Cannot read the action log %s", path); }

}  // namespace

TEST(EngineErrors, CaughtAsGenericErrorWithMessage) {
    std::string caught;
    try {
        failDeepInside("C:\\a %s b.log");  // a path is an argument, never the format
    } catch (const GenericError& e) {
        caught = e.getMessage();
    }
    EXPECT_EQ("Cannot read the action log C:\\a %s b.log", caught);

    bool nonFatal = false;
    try {
        throw NonFatalError("firewall %d", 2);
    } catch (const NonFatalError& e) {
        nonFatal = std::string(e.getMessage()) == "firewall 2";
    } catch (const GenericError&) {
    }
    EXPECT_TRUE(nonFatal);

    EXPECT_STREQ("", GenericError().getMessage());
    EXPECT_STREQ("", InstallerError().getMessage());
}

TEST(EngineErrors, LongMessagesAreCut) {
    std::string longText(5000, 'x');
    GenericError e("%s", longText.c_str());
    EXPECT_EQ(4095u, std::strlen(e.getMessage()));
    // The '!' falls past the cut, so the copy holds only the 4095 x characters.
    InstallerError copy(InstallerError("%s!", longText.c_str()));
    EXPECT_EQ(std::string(4095, 'x'), copy.getMessage());
    GenericError assigned;
    assigned = copy;
    EXPECT_EQ(4095u, std::strlen(assigned.getMessage()));
}
