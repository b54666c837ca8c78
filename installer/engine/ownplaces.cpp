// The folders of a run's own files (its action log and backup), held from
// when their places were taken, and the reads and writes of those files
// through them.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "installer/engine/installer.h"
#include "installer/system/filehelpers.h"
#include "installer/system/trustedfiles.h"
#include "platform/files.h"
#include "platform/systemroot.h"

namespace {

// The file's folder as its text names it, and the file's name.
void splitPath(const std::string& path, std::string* folder, std::string* name) {
    size_t cut = lastSeparator(path);
    *folder = cut == std::string::npos ? std::string() : path.substr(0, cut);
    *name = cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

int Installer::holdOwnPlace(const std::string& path, std::string* why, const std::string& resolved) {
    std::string folder;
    std::string name;
    splitPath(path, &folder, &name);
    if (folder.empty() || name.empty())
        return 0;
    const std::string key = placeKey(folder);
    for (const auto& place : ownPlaces)
        if (place.first == key)
            return 0;
    const std::string where = resolved.empty() ? platform::resolvedDrivePath(folder.c_str()) : resolved;
    if (where.empty())
        return 0;
    auto held = std::make_shared<platform::HeldPlace>();
    if (int rc = held->take(where.c_str())) {
        *why = "The folder " + folder + " of " + path + " cannot be held for this run: " + platform::errorMessage(rc);
        return -1;
    }
    ownPlaces.emplace_back(key, std::move(held));
    return 0;
}

void Installer::sharePlacesWith(Installer& other) { other.ownPlaces = ownPlaces; }

void Installer::takePlacesOf(const Installer& other) {
    for (const auto& place : other.ownPlaces)
        if (std::none_of(ownPlaces.begin(), ownPlaces.end(),
                         [&](const std::pair<std::string, std::shared_ptr<platform::HeldPlace>>& mine) {
                             return mine.first == place.first;
                         }))
            ownPlaces.push_back(place);
}

std::optional<int> Installer::openOwnFolder(const std::string& path, platform::Folder* folder,
                                            std::string* name) const {
    std::string text;
    splitPath(path, &text, name);
    if (text.empty() || name->empty())
        return std::nullopt;
    const std::string key = placeKey(text);
    for (const auto& place : ownPlaces)
        if (place.first == key)
            return place.second->open(folder);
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
    for (const auto& place : ownPlaces)
        if (place.first == key)
            return place.second->make(&folder, made);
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
