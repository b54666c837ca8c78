#include "installer/ui/console/inputprovider.h"

// The questions themselves come with the console front end; until then
// every question reports the aborted answer.

User::User(bool uninstallMode) : uninstall(uninstallMode), finished(0), aborted(0) {}

int User::init() { return 1; }

int User::askText(const char*, char*, int, const char*, const char*, bool) { return 0; }

int User::askTwoChoices(const char*, int, const char*, const char*, int, int) { return -1; }

int User::askNumberedChoice(const char*, int, const PArray<OrvoUtils::CharString>&, const unsigned char*) {
    return -1;
}

void User::showMessage(const char*) {}

int User::finish(bool) { return 1; }

Automated::Automated(const char* file, bool uninstallMode) : uninstall(uninstallMode) {
    defaultsFile[0] = '\0';
    if (file)
        strCopyBounded(defaultsFile, file, sizeof defaultsFile);
}

int Automated::init() { return 1; }

int Automated::askText(const char*, char*, int, const char*, const char*, bool) { return 0; }

int Automated::askTwoChoices(const char*, int, const char*, const char*, int, int) { return -1; }

int Automated::askNumberedChoice(const char*, int, const PArray<OrvoUtils::CharString>&, const unsigned char*) {
    return -1;
}

void Automated::showMessage(const char*) {}

int Automated::finish(bool) { return 1; }
