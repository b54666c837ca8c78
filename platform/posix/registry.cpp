// The registry store: one folder per key under <root>/registry/<hive>/.
//
// A key's folder is named by its ASCII-folded name, percent-encoded where a
// byte is not safe in a file name (and a leading '.', so that no key folder
// can clash with the store's own dot files). Inside it, ".key" keeps the
// name's spelling and ".values" holds one export line per value. Folders and
// files beginning with '.' are never keys.
//
// Changes run under an exclusive flock on <root>/registry/.lock, held by
// every writing process; each file is replaced atomically (temp, fsync,
// rename), a new key appears by renaming a finished folder into place and a
// deleted key disappears by renaming it away first, so readers never see
// half a change and need no lock.
#include "platform/registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "platform/asciifold.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/systemenv.h"
#include "platform/systemroot.h"

namespace platform {
namespace reg {

const int errMoreData = EOVERFLOW;

namespace {

const char* const hiveFolders[] = {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_CLASSES_ROOT", "HKEY_USERS"};
const char* const hiveShortNames[] = {"HKLM", "HKCU", "HKCR", "HKU"};

const size_t maxKeyName = 255;
const size_t maxValueName = 16383;

std::string fold(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        c = foldAscii(c);
    return out;
}

bool equalsFolded(const std::string& a, const std::string& b) { return equalsFoldedAscii(a, b); }

bool validKeyName(const std::string& name) {
    if (name.empty() || name.size() > maxKeyName)
        return false;
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f || c == '\\')
            return false;
    }
    return true;
}

std::string encodeName(const std::string& name) {
    static const char hex[] = "0123456789ABCDEF";
    std::string folded = fold(name);
    std::string out;
    for (size_t i = 0; i < folded.size(); ++i) {
        unsigned char u = static_cast<unsigned char>(folded[i]);
        if (u == '%' || u == '/' || u < 0x20 || u == 0x7f || (i == 0 && u == '.')) {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            out += folded[i];
        }
    }
    return out;
}

std::string decodeName(const std::string& folder) {
    std::string out;
    for (size_t i = 0; i < folder.size(); ++i) {
        if (folder[i] == '%' && i + 2 < folder.size()) {
            char digits[3] = {folder[i + 1], folder[i + 2], '\0'};
            out += static_cast<char>(std::strtol(digits, nullptr, 16));
            i += 2;
        } else {
            out += folder[i];
        }
    }
    return out;
}

std::vector<std::string> splitPath(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start)
            parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::string joinPath(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) {
        if (!out.empty())
            out += '\\';
        out += p;
    }
    return out;
}

std::string registryFolder() { return systemRoot() + "/registry"; }

bool isFolder(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The names along the key's path in the store, the 32-bit view applied.
int storeNames(const Key& key, std::vector<std::string>* names) {
    *names = splitPath(key.path);
    for (const std::string& n : *names)
        if (!validKeyName(n))
            return errInvalid;
    if (key.view == View::Bits32 && key.hive == Hive::LocalMachine && !names->empty() &&
        equalsFolded((*names)[0], "software") && (names->size() < 2 || !equalsFolded((*names)[1], "wow6432node")))
        names->insert(names->begin() + 1, "WOW6432Node");
    return 0;
}

std::string hiveFolder(Hive hive) { return registryFolder() + "/" + hiveFolders[static_cast<int>(hive)]; }

std::string folderOf(Hive hive, const std::vector<std::string>& names, size_t count) {
    std::string folder = hiveFolder(hive);
    for (size_t i = 0; i < count && i < names.size(); ++i)
        folder += "/" + encodeName(names[i]);
    return folder;
}

int keyFolder(const Key& key, std::string* folder) {
    if (!key.valid)
        return errInvalid;
    std::vector<std::string> names;
    if (int rc = storeNames(key, &names))
        return rc;
    *folder = folderOf(key.hive, names, names.size());
    return 0;
}

// Removes a folder of the store with everything in it, never following a
// symbolic link.
void removeTree(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (dir) {
        while (struct dirent* e = readdir(dir)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
                continue;
            std::string path = folder + "/" + e->d_name;
            if (isFolder(path))
                removeTree(path);
            else
                unlink(path.c_str());
        }
        closedir(dir);
    }
    rmdir(folder.c_str());
}

// Holds the store's exclusive lock for its lifetime.
class StoreLock {
public:
    StoreLock() {
        std::string path = registryFolder() + "/.lock";
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            error = errno;
            return;
        }
        while (flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                error = errno;
                break;
            }
        }
    }
    ~StoreLock() {
        if (fd >= 0)
            ::close(fd);
    }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

    int error = 0;

private:
    int fd = -1;
};

struct ValueLine {
    bool parsed = false;
    Value value;
    std::string raw;  // a line that does not parse is kept as it was
};

int readValueLines(const std::string& folder, std::vector<ValueLine>* lines) {
    lines->clear();
    std::string text;
    int rc = readWholeFile((folder + "/.values").c_str(), &text);
    if (rc == errNotFound)
        return 0;
    if (rc)
        return rc;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        ValueLine line;
        line.raw = text.substr(start, end - start);
        start = end + 1;
        if (line.raw.empty())
            continue;
        line.parsed = parseValueLine(line.raw.c_str(), &line.value);
        lines->push_back(line);
    }
    return 0;
}

const ValueLine* findValue(const std::vector<ValueLine>& lines, const std::string& name) {
    for (const ValueLine& l : lines)
        if (l.parsed && equalsFolded(l.value.name, name))
            return &l;
    return nullptr;
}

bool byFoldedName(const ValueLine& a, const ValueLine& b) {
    if (a.parsed != b.parsed)
        return a.parsed;  // unreadable lines last
    return a.parsed && fold(a.value.name) < fold(b.value.name);
}

int writeValueLines(const std::string& folder, std::vector<ValueLine>* lines) {
    std::stable_sort(lines->begin(), lines->end(), byFoldedName);
    std::string text;
    for (const ValueLine& line : *lines)
        text += (line.parsed ? formatValueLine(line.value) : line.raw) + '\n';
    std::string path = folder + "/.values";
    if (text.empty()) {
        int rc = removeFile(path.c_str());
        return rc == errNotFound ? 0 : rc;
    }
    return writeFileAtomic(path.c_str(), text.data(), text.size());
}

// A new key folder appears whole: made under a temporary name with its
// spelling inside, then renamed into place.
int makeKeyFolder(const std::string& parent, const std::string& name) {
    std::string pattern = parent + "/.new-XXXXXX";
    if (!mkdtemp(&pattern[0]))
        return errno;
    std::string spelling = pattern + "/.key";
    int rc = writeFileAtomic(spelling.c_str(), name.data(), name.size());
    if (rc == 0 && rename(pattern.c_str(), (parent + "/" + encodeName(name)).c_str()) != 0)
        rc = errno;
    if (rc)
        removeTree(pattern);
    return rc;
}

// Creates the missing keys of names under the hive; the lock is held.
int makeKeys(Hive hive, const std::vector<std::string>& names, bool* created) {
    if (created)
        *created = false;
    for (size_t i = 0; i < names.size(); ++i) {
        std::string folder = folderOf(hive, names, i + 1);
        if (isFolder(folder))
            continue;
        if (int rc = makeKeyFolder(folderOf(hive, names, i), names[i]))
            return rc;
        if (created && i + 1 == names.size())
            *created = true;
    }
    return 0;
}

// Adds to a key of HKEY_LOCAL_MACHINE, creating it, those values it lacks;
// the lock is held.
int seedValues(const char* keyPath, const std::vector<Value>& values) {
    std::vector<std::string> names = splitPath(keyPath);
    if (int rc = makeKeys(Hive::LocalMachine, names, nullptr))
        return rc;
    std::string folder = folderOf(Hive::LocalMachine, names, names.size());
    std::vector<ValueLine> lines;
    if (int rc = readValueLines(folder, &lines))
        return rc;
    for (const Value& v : values) {
        if (findValue(lines, v.name))
            continue;
        ValueLine line;
        line.parsed = true;
        line.value = v;
        lines.push_back(line);
    }
    return writeValueLines(folder, &lines);
}

int seedEnvironment() {
    size_t count = 0;
    const EnvironmentSeed* seeds = defaultSystemEnvironment(&count);
    std::vector<Value> values(count);
    for (size_t i = 0; i < count; ++i) {
        values[i].name = seeds[i].name;
        values[i].type = seeds[i].type;
        values[i].data = seeds[i].value;
    }
    return seedValues(systemEnvironmentKey, values);
}

// A machine's registry always holds its name, upper-case as Windows keeps it.
int seedComputerName() {
    std::string host = hostName();
    host = host.substr(0, host.find('.'));
    for (char& c : host)
        c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    Value name;
    name.name = "ComputerName";
    name.type = TypeString;
    name.data = host.empty() ? std::string("LOCALHOST") : host;
    return seedValues("SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName", {name});
}

// Makes the store on first use: the hives, the seeded system environment and
// the computer name.
int prepareStore() {
    std::string folder = registryFolder();
    std::string marker = folder + "/.seeded";
    if (exists(marker))
        return 0;
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return errno;
    StoreLock lock;
    if (lock.error)
        return lock.error;
    if (exists(marker))
        return 0;
    for (int h = 0; h < 4; ++h) {
        std::string hive = hiveFolder(static_cast<Hive>(h));
        if (mkdir(hive.c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
    }
    if (int rc = seedEnvironment())
        return rc;
    if (int rc = seedComputerName())
        return rc;
    return writeFileAtomic(marker.c_str(), "", 0);
}

Key combine(const Key& base, const char* subPath, View view) {
    Key key;
    key.hive = base.hive;
    key.view = (base.view == View::Bits32 || view == View::Bits32) ? View::Bits32 : View::Native;
    std::vector<std::string> names = splitPath(base.path);
    for (const std::string& n : splitPath(subPath ? subPath : ""))
        names.push_back(n);
    key.path = joinPath(names);
    key.valid = base.valid;
    return key;
}

// The key at subPath under base and the names of its store folders.
int resolve(const Key& base, const char* subPath, View view, Key* key, std::vector<std::string>* names) {
    if (int rc = prepareStore())
        return rc;
    *key = combine(base, subPath, view);
    if (!key->valid)
        return errInvalid;
    return storeNames(*key, names);
}

// A key's folder: a real folder named as the store names keys; the store's
// own dot files and anything placed there by other hands are no keys.
bool isKeyEntry(const std::string& folder, const std::string& entry) {
    if (entry.empty() || entry[0] == '.' || !isFolder(folder + "/" + entry))
        return false;
    std::string name = decodeName(entry);
    return validKeyName(name) && encodeName(name) == entry;
}

bool hasSubKeys(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return false;
    bool found = false;
    while (struct dirent* e = readdir(dir)) {
        if (isKeyEntry(folder, e->d_name)) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

std::string spellingOf(const std::string& folder, const std::string& entry) {
    std::string name;
    if (readWholeFile((folder + "/" + entry + "/.key").c_str(), &name) != 0 || !validKeyName(name) ||
        encodeName(name) != entry)
        name = decodeName(entry);
    return name;
}

int readKeyValues(const Key& key, std::vector<ValueLine>* lines) {
    if (int rc = prepareStore())
        return rc;
    std::string folder;
    if (int rc = keyFolder(key, &folder))
        return rc;
    if (!isFolder(folder))
        return errNotFound;
    return readValueLines(folder, lines);
}

// Reads the key's values, lets change edit them and writes them back, all
// under the lock.
int changeValues(const Key& key, const std::function<int(std::vector<ValueLine>&)>& change) {
    if (int rc = prepareStore())
        return rc;
    std::string folder;
    if (int rc = keyFolder(key, &folder))
        return rc;
    StoreLock lock;
    if (lock.error)
        return lock.error;
    if (!isFolder(folder))
        return errNotFound;
    std::vector<ValueLine> lines;
    if (int rc = readValueLines(folder, &lines))
        return rc;
    if (int rc = change(lines))
        return rc;
    return writeValueLines(folder, &lines);
}

}  // namespace

const char* hiveName(Hive hive) { return hiveFolders[static_cast<int>(hive)]; }

bool hiveFromName(const char* name, Hive* hive) {
    if (!name)
        return false;
    for (int h = 0; h < 4; ++h) {
        if (equalsFolded(name, hiveFolders[h]) || equalsFolded(name, hiveShortNames[h])) {
            *hive = static_cast<Hive>(h);
            return true;
        }
    }
    return false;
}

bool splitKeyPath(const char* text, Hive* hive, std::string* path) {
    if (!text)
        return false;
    std::string t = text;
    size_t slash = t.find('\\');
    if (!hiveFromName(t.substr(0, slash).c_str(), hive))
        return false;
    *path = slash == std::string::npos ? std::string() : t.substr(slash + 1);
    return true;
}

Key rootKey(Hive hive) {
    Key key;
    key.hive = hive;
    key.valid = true;
    return key;
}

int openKey(const Key& base, const char* subPath, View view, Key* key) {
    if (int rc = prepareStore())
        return rc;
    Key k = combine(base, subPath, view);
    std::string folder;
    if (int rc = keyFolder(k, &folder))
        return rc;
    if (!isFolder(folder))
        return errNotFound;
    *key = k;
    return 0;
}

int createKey(const Key& base, const char* subPath, View view, Key* key, bool* created) {
    Key k;
    std::vector<std::string> names;
    if (int rc = resolve(base, subPath, view, &k, &names))
        return rc;
    std::string folder = folderOf(k.hive, names, names.size());
    if (folder.size() > 4000)
        return errInvalid;
    StoreLock lock;
    if (lock.error)
        return lock.error;
    if (int rc = makeKeys(k.hive, names, created))
        return rc;
    *key = k;
    return 0;
}

bool keyExists(const Key& key) {
    if (prepareStore() != 0)
        return false;
    std::string folder;
    return keyFolder(key, &folder) == 0 && isFolder(folder);
}

int deleteKey(const Key& base, const char* subPath, View view) {
    Key k;
    std::vector<std::string> names;
    if (int rc = resolve(base, subPath, view, &k, &names))
        return rc;
    if (names.empty())
        return errAccessDenied;
    std::string folder = folderOf(k.hive, names, names.size());
    StoreLock lock;
    if (lock.error)
        return lock.error;
    if (!isFolder(folder))
        return errNotFound;
    if (hasSubKeys(folder))
        return errNotEmpty;
    std::string parent = folderOf(k.hive, names, names.size() - 1);
    std::string grave = parent + "/.del-XXXXXX";
    if (!mkdtemp(&grave[0]))
        return errno;
    if (rename(folder.c_str(), (grave + "/key").c_str()) != 0) {
        int rc = errno;
        rmdir(grave.c_str());
        return rc;
    }
    removeTree(grave);
    return 0;
}

int storedPath(const Key& key, std::string* path) {
    if (int rc = prepareStore())
        return rc;
    if (!key.valid)
        return errInvalid;
    std::vector<std::string> names;
    if (int rc = storeNames(key, &names))
        return rc;
    std::string spelled;
    for (size_t i = 0; i < names.size(); ++i) {
        std::string parent = folderOf(key.hive, names, i);
        std::string entry = encodeName(names[i]);
        if (!isFolder(parent + "/" + entry))
            return errNotFound;
        if (!spelled.empty())
            spelled += '\\';
        spelled += spellingOf(parent, entry);
    }
    *path = spelled;
    return 0;
}

int listSubKeys(const Key& key, std::vector<std::string>* names) {
    names->clear();
    if (int rc = prepareStore())
        return rc;
    std::string folder;
    if (int rc = keyFolder(key, &folder))
        return rc;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return errno;
    std::vector<std::pair<std::string, std::string>> found;  // folded name, spelling
    while (struct dirent* e = readdir(dir)) {
        std::string entry = e->d_name;
        if (!isKeyEntry(folder, entry))
            continue;
        found.emplace_back(decodeName(entry), spellingOf(folder, entry));
    }
    closedir(dir);
    std::sort(found.begin(), found.end());
    for (const auto& f : found)
        names->push_back(f.second);
    return 0;
}

int listValues(const Key& key, std::vector<Value>* values) {
    values->clear();
    std::vector<ValueLine> lines;
    if (int rc = readKeyValues(key, &lines))
        return rc;
    std::stable_sort(lines.begin(), lines.end(), byFoldedName);
    for (const ValueLine& l : lines) {
        if (!l.parsed)
            continue;
        if (!values->empty() && equalsFolded(values->back().name, l.value.name))
            continue;  // a hand-edited duplicate: the first one counts
        values->push_back(l.value);
    }
    return 0;
}

int getValue(const Key& key, const char* name, Value* value) {
    std::vector<ValueLine> lines;
    if (int rc = readKeyValues(key, &lines))
        return rc;
    const ValueLine* found = findValue(lines, name ? name : "");
    if (!found)
        return errNotFound;
    *value = found->value;
    return 0;
}

int queryValue(const Key& key, const char* name, uint32_t* type, void* buffer, size_t capacity, size_t* size) {
    Value value;
    if (int rc = getValue(key, name, &value))
        return rc;
    if (type)
        *type = value.type;
    if (size)
        *size = value.data.size();
    if (value.data.size() > capacity || (!buffer && !value.data.empty()))
        return errMoreData;
    if (!value.data.empty())
        std::memcpy(buffer, value.data.data(), value.data.size());
    return 0;
}

int setValue(const Key& key, const char* name, uint32_t type, const void* data, size_t size) {
    std::string valueName = name ? name : "";
    if (valueName.size() > maxValueName || (size && !data))
        return errInvalid;
    return changeValues(key, [&](std::vector<ValueLine>& lines) {
        ValueLine line;
        line.parsed = true;
        line.value.name = valueName;
        line.value.type = type;
        line.value.data.assign(static_cast<const char*>(data), size);
        for (ValueLine& l : lines) {
            if (l.parsed && equalsFolded(l.value.name, valueName)) {
                line.value.name = l.value.name;  // the first spelling stays, as on Windows
                l = line;
                return 0;
            }
        }
        lines.push_back(line);
        return 0;
    });
}

int setString(const Key& key, const char* name, const char* text, uint32_t type) {
    std::string t = text ? text : "";
    return setValue(key, name, type, t.data(), t.size());
}

int setDword(const Key& key, const char* name, uint32_t number) {
    std::string data = dwordData(number);
    return setValue(key, name, TypeDword, data.data(), data.size());
}

int deleteValue(const Key& key, const char* name) {
    std::string valueName = name ? name : "";
    return changeValues(key, [&](std::vector<ValueLine>& lines) {
        size_t before = lines.size();
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [&](const ValueLine& l) { return l.parsed && equalsFolded(l.value.name, valueName); }),
                    lines.end());
        return lines.size() == before ? errNotFound : 0;
    });
}

}  // namespace reg
}  // namespace platform
