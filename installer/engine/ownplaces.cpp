// The folders of a run's own files (its action log and backup), held from
// when their places were taken, and the reads and writes of those files
// through them; and the folders that the main installation makes for its
// files, held from when they are made.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "installer/engine/installer.h"
#include "installer/system/filehelpers.h"
#include "installer/system/trustedfiles.h"
#include "platform/files.h"
#include "platform/systemroot.h"
#include "utils/fileutils.h"

namespace {

// The file's folder as its text names it, and the file's name.
void splitPath(const std::string& path, std::string* folder, std::string* name) {
    size_t cut = lastSeparator(path);
    *folder = cut == std::string::npos ? std::string() : path.substr(0, cut);
    *name = cut == std::string::npos ? path : path.substr(cut + 1);
}

// A folder's text as places compare it, letter case kept: one "\" for
// each run of separators, its dot parts resolved, none at its end.
std::string folderText(const std::string& folder) {
    std::string text = folder;
    if (hasDotParts(text))
        resolveDotParts(&text);
    std::string out;
    for (char c : text) {
        const bool separator = c == '\\' || c == '/';
        if (!separator || out.empty() || out.back() != '\\')
            out += separator ? '\\' : c;
    }
    while (out.size() > 1 && out.back() == '\\')
        out.pop_back();
    return out;
}

// The first link of another user on the way to folder (a drive path), or
// "".
std::string othersLinkOnWay(const std::string& folder) {
    for (size_t at = folder.find('\\'); at != std::string::npos; at = folder.find('\\', at + 1)) {
        const std::string part = folder.substr(0, folder.find('\\', at + 1));
        const platform::FileInfo info = platform::fileInfo(part.c_str(), true);
        if (info.isLink && !platform::isOwnLink(info))
            return part;
    }
    return "";
}

}  // namespace

std::string Installer::othersLinkRefusal(const std::string& folder, std::string link) {
    const std::string text = folderText(folder);
    if (link.empty())
        link = othersLinkOnWay(text);
    if (link.empty())
        return "";
    char product[512] = "";
    getFullname(product, sizeof product);
    return "ERROR: The folder " + text + " is reached through a link of another user, " + link +
           ", which the installation does not follow: nothing is written there, and " + product + " is not installed.";
}

int Installer::holdOwnPlace(const std::string& path, std::string* why, const std::string& resolved) {
    std::string folder;
    std::string name;
    splitPath(path, &folder, &name);
    if (folder.empty() || name.empty())
        return 0;
    const std::string key = placeKey(folder);
    for (const HeldFolder& place : ownPlaces)
        if (place.key == key)
            return 0;
    const std::string where = resolved.empty() ? platform::resolvedDrivePath(folder.c_str()) : resolved;
    if (where.empty())
        return 0;
    // Through such a link the uninstall could not read what goes there.
    const std::string link = isUninstallMode() ? std::string() : othersLinkOnWay(folder);
    if (!link.empty()) {
        *why = "The folder " + folderText(folder) + " of " + folderText(path) +
               " is reached through a link of another user, " + link + ", which the installation does not follow";
        return -1;
    }
    auto held = std::make_shared<platform::HeldPlace>();
    if (int rc = held->take(where.c_str())) {
        *why = "The folder " + folder + " of " + path + " cannot be held for this run: " + platform::errorMessage(rc);
        return -1;
    }
    ownPlaces.push_back({key, folderText(folder), std::move(held)});
    return 0;
}

void Installer::sharePlacesWith(Installer& other) {
    other.ownPlaces = ownPlaces;
    other.filePlaces = filePlaces;
}

void Installer::takePlacesOf(const Installer& other) {
    for (const HeldFolder& place : other.ownPlaces)
        if (std::none_of(ownPlaces.begin(), ownPlaces.end(),
                         [&](const HeldFolder& mine) { return mine.key == place.key; }))
            ownPlaces.push_back(place);
}

const Installer::HeldFolder* Installer::placeHolding(const std::string& text) const {
    // By the text as it is written: two spellings that differ in case are
    // two folders here.
    const HeldFolder* nearest = nullptr;
    for (const std::vector<HeldFolder>* places : {&ownPlaces, &filePlaces})
        for (const HeldFolder& place : *places)
            if (text.compare(0, place.text.size(), place.text) == 0 &&
                (text.size() == place.text.size() || text[place.text.size()] == '\\') &&
                (!nearest || place.text.size() > nearest->text.size()))
                nearest = &place;
    return nearest;
}

std::optional<int> Installer::openHeldFolder(const std::string& folder, bool make, platform::Folder* opened,
                                             int* made, std::string* placed) {
    *made = 0;
    const std::string text = folderText(folder);
    const HeldFolder* nearest = placeHolding(text);
    if (!nearest)
        return std::nullopt;
    if (placed)
        *placed = nearest->text;
    platform::Folder folderNow;
    int rc = make ? nearest->place->make(&folderNow, made) : nearest->place->open(&folderNow);
    // A link at the name of a folder removed since is something else at its
    // place too.
    if (rc == platform::errLinkInPath || (rc == 0 && !folderNow.standsAt(nearest->text.c_str())))
        return platform::errFolderReplaced;
    if (rc != 0)
        return rc;
    for (size_t at = nearest->text.size(); at < text.size();) {
        const size_t end = std::min(text.find('\\', at + 1), text.size());
        const std::string part = text.substr(at + 1, end - at - 1);
        platform::Folder next;
        bool one = false;
        if ((rc = folderNow.openFolder(part.c_str(), make, &next, &one)) != 0)
            return rc;
        *made += one ? 1 : 0;
        folderNow = std::move(next);
        at = end;
    }
    *opened = std::move(folderNow);
    return 0;
}

int Installer::holdFilesFolder(const std::string& folder) {
    const std::string text = folderText(folder);
    // Each place holds its folders open: a description that spreads its
    // files over very many new folders has those beyond the first ones
    // reached by their paths, as before.
    const size_t mostPlaces = 32;
    if (text.empty() || placeHolding(text) || filePlaces.size() >= mostPlaces)
        return 0;
    // Held from the first of its folders that is missing, or as a whole
    // where it stands (an update's, whose earlier version made it), as it
    // resolves now through the links of the administrator or this user: the
    // place takes another user's link on the way as a folder that is
    // missing, and refuses it when opened. Followed here, that user, who
    // may write the folder above, could lead the files into any folder.
    std::string above = text;
    for (size_t at = text.find('\\'); at != std::string::npos; at = text.find('\\', at + 1)) {
        const std::string part = text.substr(0, text.find('\\', at + 1));
        if (!platform::fileInfo(part.c_str()).exists) {
            above = part;
            break;
        }
    }
    const std::string where = platform::resolvedDrivePathByOwnLinks(above.c_str());
    if (where.empty())
        return 0;
    auto held = std::make_shared<platform::HeldPlace>();
    if (int rc = held->take(where.c_str()))
        return rc;
    filePlaces.push_back({placeKey(above), above, std::move(held), othersLinkOnWay(above)});
    return 0;
}

int Installer::makeFolderAt(const std::string& folder) {
    platform::Folder made;
    int count = 0;
    std::optional<int> held;
    if (folder.size() < size_t(OrvoUtils::maxCreatablePath))
        held = openHeldFolder(folder, true, &made, &count);
    return held ? *held : makeDirectories(folder.c_str(), nullptr);
}

int Installer::replacedFolderOf(const std::string& path) {
    std::string folder;
    std::string name;
    splitPath(path, &folder, &name);
    platform::Folder opened;
    int made = 0;
    return folder.empty() || openHeldFolder(folder, false, &opened, &made) != platform::errFolderReplaced
               ? 0
               : platform::errFolderReplaced;
}

std::string Installer::replacedPlace() {
    for (const std::vector<HeldFolder>* places : {&ownPlaces, &filePlaces})
        for (const HeldFolder& place : *places) {
            platform::Folder folder;
            int made = 0;
            if (openHeldFolder(place.text, false, &folder, &made) == platform::errFolderReplaced)
                return place.text;
        }
    return "";
}

std::optional<int> Installer::openOwnFolder(const std::string& path, platform::Folder* folder,
                                            std::string* name) const {
    std::string text;
    splitPath(path, &text, name);
    if (text.empty() || name->empty())
        return std::nullopt;
    const std::string key = placeKey(text);
    for (const HeldFolder& place : ownPlaces)
        if (place.key == key)
            return place.place->open(folder);
    return std::nullopt;
}

std::optional<int> Installer::makeOwnFolder(const std::string& path, int* made) {
    *made = 0;
    std::string text;
    std::string name;
    splitPath(path, &text, &name);
    if (text.empty() || name.empty())
        return std::nullopt;
    const std::string key = placeKey(text);
    platform::Folder folder;
    for (const HeldFolder& place : ownPlaces)
        if (place.key == key)
            return place.place->make(&folder, made);
    return std::nullopt;
}

int Installer::writeOwnFile(const std::string& path, const std::string& content, int mode) {
    platform::Folder folder;
    std::string name;
    std::optional<int> held = openOwnFolder(path, &folder, &name);
    if (!held)
        return platform::writeFileAtomic(path.c_str(), content.data(), content.size(), mode);
    return *held != 0 ? *held : folder.writeFile(name.c_str(), content.data(), content.size(), mode);
}

int Installer::copyToOwnFile(const char* from, const std::string& path) {
    platform::Folder folder;
    std::string name;
    std::optional<int> held = openOwnFolder(path, &folder, &name);
    if (!held)
        return platform::copyFileContent(from, path.c_str(), false);
    return *held != 0 ? *held : folder.copyIn(from, name.c_str());
}

int Installer::copyFromOwnFile(const std::string& path, const char* to) {
    platform::Folder folder;
    std::string name;
    std::optional<int> held = openOwnFolder(path, &folder, &name);
    if (!held)
        return platform::copyFileContent(path.c_str(), to, false);
    return *held != 0 ? *held : folder.copyOut(name.c_str(), to);
}

int Installer::removeOwnFile(const std::string& path) {
    platform::Folder folder;
    std::string name;
    std::optional<int> held = openOwnFolder(path, &folder, &name);
    if (!held)
        return platform::removeFile(path.c_str());
    return *held != 0 ? *held : folder.removeFile(name.c_str());
}

platform::FileInfo Installer::ownFileInfo(const std::string& path) {
    platform::Folder folder;
    std::string name;
    std::optional<int> held = openOwnFolder(path, &folder, &name);
    if (!held)
        return platform::fileInfo(path.c_str(), true);
    return *held != 0 ? platform::FileInfo() : folder.info(name.c_str());
}

std::optional<int> Installer::openOwnFile(const std::string& path, platform::File* file, platform::FileInfo* info) {
    platform::Folder folder;
    std::string name;
    std::optional<int> held = openOwnFolder(path, &folder, &name);
    if (!held || *held != 0)
        return held;
    return folder.openForReading(name.c_str(), file, info);
}

std::optional<int> Installer::openOwnFileForAppending(const std::string& path, platform::File* file) {
    platform::Folder folder;
    std::string name;
    std::optional<int> held = openOwnFolder(path, &folder, &name);
    if (!held || *held != 0)
        return held;
    return folder.openForAppending(name.c_str(), file);
}

int Installer::readOwnFile(const std::string& path, std::string* content, std::string* why, size_t limit) {
    content->clear();
    platform::Folder folder;
    std::string name;
    std::optional<int> held = openOwnFolder(path, &folder, &name);
    if (!held)
        return readTrustedFile(path.c_str(), content, why, limit);
    platform::File file;
    platform::FileInfo info;
    int rc = *held != 0 ? *held : folder.openForReading(name.c_str(), &file, &info);
    if (rc != 0) {
        *why = path + " cannot be read: " + platform::errorMessage(rc);
        return -1;
    }
    if (const char* reason = untrustedFileReason(info)) {
        *why = path + " is refused: " + reason;
        return -1;
    }
    char buffer[65536];
    for (;;) {
        int64_t got = 0;
        size_t wanted = std::min(sizeof buffer, limit - content->size());
        if (wanted == 0)
            return 0;
        if (file.read(buffer, int64_t(wanted), &got) != 0) {
            *why = path + " cannot be read";
            return -1;
        }
        content->append(buffer, size_t(got));
        if (got < int64_t(wanted))
            return 0;
    }
}
