// A small program the tests start as a child: it sets and waits for named
// events, and plays an uninstaller that reports its arguments.
//
//   testhelper event-set NAME         exit 0 set, 2 no such event, 1 failure
//   testhelper event-wait NAME MS     exit 0 set in time, 3 not, 1 failure
//   testhelper -uninstall=... ...     writes its arguments, one a line, to
//                                     $ZELAN_TESTHELPER_OUT, then sets the
//                                     uninstaller's start and end events
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/events.h"
#include "platform/files.h"
#include "platform/processes.h"

namespace {

int setEvent(const char* name) {
    platform::NamedEvent event;
    int rc = event.open(name);
    if (rc == platform::errNotFound)
        return 2;
    return rc == 0 && event.set() == 0 ? 0 : 1;
}

int playUninstaller(int argc, char** argv) {
    const char* out = std::getenv("ZELAN_TESTHELPER_OUT");
    if (out) {
        FILE* f = std::fopen(out, "w");
        if (!f)
            return 1;
        for (int i = 1; i < argc; ++i)
            std::fprintf(f, "%s\n", argv[i]);
        std::fclose(f);
    }
    if (setEvent("OrvoUninstallerStart") == 1)
        return 1;
    return setEvent("OrvoUninstallerEnd") == 1 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "event-set") == 0)
        return setEvent(argv[2]);
    if (argc >= 4 && std::strcmp(argv[1], "event-wait") == 0) {
        platform::NamedEvent event;
        if (event.create(argv[2]) != 0)
            return 1;
        // Tells a test that the event exists now.
        std::printf("ready\n");
        std::fflush(stdout);
        int rc = event.wait(std::atoi(argv[3]));
        return rc == 0 ? 0 : rc == platform::errTimedOut ? 3 : 1;
    }
    if (argc >= 2 && std::strncmp(argv[1], "-uninstall=", 11) == 0)
        return playUninstaller(argc, argv);
    std::fprintf(stderr, "testhelper: unknown request\n");
    return 1;
}
