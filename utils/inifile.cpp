#include "utils/inifile.h"

#include <cstring>
#include <string>
#include <utility>

#include "platform/files.h"
#include "utils/stringlist.h"
#include "utils/stringutils.h"

namespace OrvoUtils {
namespace {

const char byteOrderMark[] = "\xEF\xBB\xBF";

struct IniText {
    StringList lines;   // without their line feeds; a CR before one stays
    bool crlf = false;  // the file's first line ends with CR LF
    bool bom = false;   // the file begins with a UTF-8 byte-order mark
};

// What is read is written back, and an old value is kept in the action
// log: never a file that another user's link pointed to.
int readIniText(const char* file, std::string* content) {
    return platform::readWholeFile(file, content, platform::OpenOwnLinksOnly);
}

// A file holding NUL bytes is refused for editing, since its lines could
// not be written back whole.
bool editable(const std::string& content) { return content.find('\0') == std::string::npos; }

void splitIni(std::string content, IniText& ini) {
    // The mark is kept for writing back but is no part of the first line.
    ini.bom = content.compare(0, 3, byteOrderMark) == 0;
    if (ini.bom)
        content.erase(0, 3);
    size_t firstEnd = content.find('\n');
    ini.crlf = firstEnd != std::string::npos && firstEnd > 0 && content[firstEnd - 1] == '\r';
    // A last line without its line end gets the file's own when written back.
    if (ini.crlf && !content.empty() && content.back() != '\n' && content.back() != '\r')
        content += '\r';
    size_t from = 0;
    while (from < content.size()) {
        size_t end = content.find('\n', from);
        if (end == std::string::npos)
            end = content.size();
        ini.lines.add(content.substr(from, end - from).c_str());
        from = end + 1;
    }
}

// 0, or the error number of the read (errInvalid for a file that is not
// editable, when refuseNul).
int loadIni(const char* file, IniText& ini, bool refuseNul) {
    std::string content;
    if (int rc = readIniText(file, &content))
        return rc;
    if (refuseNul && !editable(content))
        return platform::errInvalid;
    splitIni(std::move(content), ini);
    return 0;
}

enum class LineKind { Other, Comment, Header, Key };

struct Line {
    LineKind kind = LineKind::Other;
    std::string name;   // section or key
    std::string value;  // of a key line, without a final CR
    bool endsWithCr = false;
};

Line classify(const char* text) {
    Line line;
    size_t n = std::strlen(text);
    line.endsWithCr = n > 0 && text[n - 1] == '\r';
    if (text[0] == ';') {
        line.kind = LineKind::Comment;
    } else if (text[0] == '[' && std::strchr(text, ']')) {
        line.kind = LineKind::Header;
        line.name.assign(text + 1, std::strchr(text, ']'));
    } else if (const char* equals = std::strchr(text, '=')) {
        line.kind = LineKind::Key;
        line.name.assign(text, equals);
        line.value.assign(equals + 1, text + n - (line.endsWithCr ? 1 : 0));
    }
    return line;
}

std::string keyLine(const char* key, const char* value, bool cr) {
    return std::string(key) + "=" + value + (cr ? "\r" : "");
}

int saveIni(const char* file, const IniText& ini) {
    std::string content = ini.bom ? byteOrderMark : "";
    for (int i = 0; i < ini.lines.getCount(); ++i) {
        content += ini.lines.get(i);
        content += '\n';
    }
    return platform::rewriteFile(file, content.data(), content.size());
}

// Texts that would change the file's structure or could never be matched
// again: a line break anywhere, "]" in a section name, "=" in a key, a key
// that would read as a comment or a header.
bool writableArguments(const char* section, const char* key, const char* value) {
    auto hasLineBreak = [](const char* text) { return text && std::strpbrk(text, "\r\n"); };
    if (hasLineBreak(section) || hasLineBreak(key) || hasLineBreak(value))
        return false;
    if (std::strchr(section, ']'))
        return false;
    return !key || (!std::strchr(key, '=') && key[0] != ';' && key[0] != '[');
}

}  // namespace

int writeIniString(const char* file, const char* section, const char* key, const char* value,
                   const char* insertBefore, int* error) {
    int ignored = 0;
    int& failure = error ? *error : ignored;
    failure = platform::errInvalid;
    if (!file || !section || !writableArguments(section, key, value))
        return 0;
    IniText ini;
    int rc = loadIni(file, ini, true);
    if (rc == platform::errNotFound)
        ini.lines.clear();
    else if ((failure = rc) != 0)
        return 0;
    StringList& lines = ini.lines;
    const bool removingSection = key == nullptr;

    std::string current;    // the section of the line being looked at
    std::string previous;   // the section before it
    int last = 0;           // the last line that belongs to the wanted section's keys
    int before = -1;        // the line of the insertBefore key
    bool done = false;
    for (int i = 0; i < lines.getCount() && !done; ++i) {
        Line line = classify(lines.get(i));
        if (line.kind == LineKind::Header) {
            previous = current;
            current = line.name;
            if (removingSection) {
                if (equalsIgnoreCase(current.c_str(), section)) {
                    lines.removeAt(i);
                    --i;
                }
                last = i;
            } else if (value && equalsIgnoreCase(previous.c_str(), section)) {
                // The wanted section ends here without the key.
                int at = before >= 0 ? before : last + 1;
                if (at > i)
                    at = i;
                lines.insert(at, keyLine(key, value, ini.crlf).c_str());
                done = true;
            } else {
                last = i;
            }
            continue;
        }
        if (line.kind != LineKind::Key || !equalsIgnoreCase(current.c_str(), section))
            continue;
        if (removingSection) {
            lines.removeAt(i);
            --i;
            continue;
        }
        if (insertBefore && line.name == insertBefore) {
            before = i;
            last = i;
        }
        if (line.name != key) {
            last = i;
            continue;
        }
        if (!value) {
            lines.removeAt(i);
            done = true;
        } else if (insertBefore) {
            // Moves: the old line goes, the new one is placed before insertBefore.
            lines.removeAt(i);
            if (before > i)
                --before;
            --i;
        } else {
            lines.set(i, keyLine(key, value, line.endsWithCr).c_str());
            done = true;
        }
    }
    if (!done && key && value) {
        if (!equalsIgnoreCase(current.c_str(), section))
            lines.add((std::string("[") + section + "]" + (ini.crlf ? "\r" : "")).c_str());
        std::string added = keyLine(key, value, ini.crlf);
        if (before >= 0 && before <= lines.getCount())
            lines.insert(before, added.c_str());
        else
            lines.add(added.c_str());
    }
    failure = saveIni(file, ini);
    return failure == 0 ? 1 : 0;
}

int readIniString(const char* file, const char* section, const char* key, const char* defaultValue, char* buffer,
                  int size) {
    if (!file || !buffer || size < 2)
        return 0;
    IniText ini;
    if (loadIni(file, ini, false) != 0)
        return 0;
    // A key lookup needs a section; without one the section names are listed.
    if (!section)
        key = nullptr;
    int position = 0;
    // Each item gets at most size - position - 2 characters and a terminator,
    // leaving room for the final one.
    auto addItem = [&](const std::string& item) {
        int room = size - position - 2;
        if (room < 0)
            return;
        int n = static_cast<int>(item.size()) < room ? static_cast<int>(item.size()) : room;
        std::memcpy(buffer + position, item.data(), static_cast<size_t>(n));
        buffer[position + n] = '\0';
        position += n + 1;
    };
    std::string current;
    bool found = false;
    for (int i = 0; i < ini.lines.getCount() && !found; ++i) {
        Line line = classify(ini.lines.get(i));
        if (line.kind == LineKind::Header) {
            current = line.name;
            if (!section)
                addItem(line.name);
        } else if (line.kind == LineKind::Key && section) {
            if (!key) {
                if (equalsIgnoreCase(current.c_str(), section))
                    addItem(line.name);
            } else if (line.name == key && current == section) {
                addItem(line.value);
                found = true;
            }
        }
    }
    if (key && !found && defaultValue)
        addItem(defaultValue);
    buffer[position] = '\0';
    return position;
}

int readIniSection(const char* file, const char* section, IniSection* out, int* error) {
    *out = IniSection();
    int ignored = 0;
    int& failure = error ? *error : ignored;
    failure = platform::errInvalid;
    if (!file || !section)
        return -1;
    std::string content;
    failure = readIniText(file, &content);
    if (failure == platform::errNotFound) {
        failure = 0;
        return 0;
    }
    if (failure != 0)
        return -1;
    if (!editable(content))
        return -2;
    IniText ini;
    splitIni(std::move(content), ini);
    std::string current;
    // The nameless section needs no header: its lines come before the first one.
    out->exists = *section == '\0';
    for (int i = 0; i < ini.lines.getCount(); ++i) {
        Line line = classify(ini.lines.get(i));
        if (line.kind == LineKind::Header) {
            current = line.name;
            if (equalsIgnoreCase(current.c_str(), section))
                out->exists = true;
            continue;
        }
        if (!equalsIgnoreCase(current.c_str(), section))
            continue;
        if (line.kind == LineKind::Key)
            out->keys.emplace_back(line.name, line.value);
        else
            ++out->otherLines;
    }
    return 1;
}

}  // namespace OrvoUtils
