// The Cleanup step: what this installation leaves to a later cleanup run
// goes into the machine's deferred cleanup log, merged with what earlier
// installations put there.
#include <cstring>
#include <string>
#include <vector>

#include "foundation/pconsole.h"
#include "installer/engine/descriptionreader.h"
#include "installer/engine/installer.h"
#include "installer/system/fixedstringlist.h"
#include "installer/system/installsteps.h"
#include "platform/files.h"
#include "platform/statelock.h"

using namespace installsteps;

namespace {

const int textSize = 1560;

}  // namespace

int Installer::runCleanupStep() {
    DescriptionReader reader(description, logConsole, "");
    OrvoUtils::CharString logPath = cleanupLogPath();
    const char* path = logPath.c_str() ? logPath.c_str() : "";
    std::string folder = path;
    size_t cut = folder.find_last_of("\\/");
    if (cut != std::string::npos)
        cleanupList.addDir(folder.substr(0, cut).c_str());

    // Each entry of the Add (remove: false) or Remove children of the
    // elements into or out of the list.
    auto apply = [&](int element, const char* childTag, bool add) {
        for (int child : reader.children(element)) {
            if (std::strcmp(reader.tag(child), childTag) != 0 ||
                !evaluateCondition(reader.attribute(child, "Condition")))
                continue;
            for (int entry : reader.children(child)) {
                const char* tag = reader.tag(entry);
                const char* text = reader.text(entry);
                if (!*tag || !text || !*text || !evaluateCondition(reader.attribute(entry, "Condition")))
                    continue;
                std::string value;
                if (!expandInto(*this, text, textSize, &value))
                    continue;
                // A line break would make two entries of one in the file.
                if (value.find_first_of("\r\n") != std::string::npos) {
                    logSkipped(logConsole, childTag, tag, "the text holds a line break");
                    continue;
                }
                if (tagIs(tag, "File")) {
                    value = normalizedPath(value);
                    add ? cleanupList.addFile(value.c_str()) : cleanupList.removeFile(value.c_str());
                } else if (tagIs(tag, "Dir")) {
                    value = normalizedPath(value);
                    add ? cleanupList.addDir(value.c_str()) : cleanupList.removeDir(value.c_str());
                } else if (tagIs(tag, "EnvironmentVar")) {
                    add ? cleanupList.addEnv(value.c_str()) : cleanupList.removeEnv(value.c_str());
                } else if (logConsole) {
                    logConsole->Printf(add ? "WARNING: Unknown Cleanup add tag: %s" : "WARNING: Unknown Cleanup remove tag: %s",
                                       tag);
                }
            }
        }
    };

    std::vector<int> elements;
    int installation = description.FindPath("ZelanGroupInstallation/Installation", -1);
    for (int element = installation < 0 ? -1 : description.FindNextChild(installation, "Cleanup", -1); element >= 0;
         element = description.FindNextChild(installation, "Cleanup", element)) {
        if (!evaluateCondition(reader.attribute(element, "Condition")))
            continue;
        elements.push_back(element);
        apply(element, "Add", true);
    }

    // What this installation leaves for a later clean-up would be lost
    // without a word: each failure goes to the error list and fails the run.
    auto failure = [this](const std::string& text) {
        if (logConsole)
            logConsole->PrintLine(text.c_str());
        if (errorList)
            errorList->add(text.c_str());
    };
    // Another installation may update the log at the same time.
    platform::StateLock lock("cleanuplog");
    bool keepFile = false;
    if (*path && platform::fileInfo(path).exists) {
        CleanupLog existing;
        std::string unread;
        if (int rc = existing.read(&unread)) {
            // Written over, the entries of earlier installations would be lost.
            keepFile = true;
            failure(std::string("ERROR: Could not read existing installation cleanup log (") + path + ")");
            // Another user's link is named where the user looks.
            if (rc == -2)
                failure("ERROR: The cleanup log " + unread);
            else if (logConsole)
                logConsole->Printf("ERROR: The cleanup log %s", unread.c_str());
        } else {
            cleanupList.merge(existing);
        }
    }
    for (int element : elements)
        apply(element, "Remove", false);
    std::string why;
    const int written = keepFile || lock.error() ? -1 : cleanupList.write(&why);
    if (written != 0) {
        failure(std::string("ERROR: Unable to write cleanup log (") + path + ")");
        if (written == -2)
            failure("ERROR: The cleanup log " + why);
        else if (!why.empty() && logConsole)
            logConsole->Printf("%s", why.c_str());
        return -1;
    }
    return 0;
}
