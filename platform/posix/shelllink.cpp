/*
 * Writes shortcut files as INI-style text through writeFileAtomic: a [ShellLink] section for a
 * program link, leaving out the optional keys that are empty, or an [InternetShortcut] section
 * with CRLF line ends for an address. Both reject a line break in any field, since it would end
 * that line early and let the rest read as another key.
 */
#include "platform/shelllink.h"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "platform/files.h"

namespace platform {
namespace {

bool hasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

// "scheme:" with a scheme of two or more letters, digits, '+', '-' or '.',
// so that a drive letter ("C:") is no scheme.
bool hasScheme(const char* address) {
    const char* p = address;
    if (!std::isalpha(static_cast<unsigned char>(*p)))
        return false;
    while (std::isalnum(static_cast<unsigned char>(*p)) || *p == '+' || *p == '-' || *p == '.')
        ++p;
    // At least two characters must come before the colon: "C:" stops at ':' after one letter and
    // is no scheme, while "ab:" passes.
    return *p == ':' && p - address > 1;
}

}  // namespace

int saveShellLink(const char* path, const ShellLink& link) {
    for (const std::string* text : {&link.target, &link.arguments, &link.workingFolder, &link.description, &link.iconPath})
        if (hasLineBreak(*text))
            return errInvalid;
    std::string content = "[ShellLink]\nTarget=" + link.target + "\n";
    if (!link.arguments.empty())
        content += "Arguments=" + link.arguments + "\n";
    if (!link.workingFolder.empty())
        content += "WorkingDirectory=" + link.workingFolder + "\n";
    content += "Description=" + link.description + "\n";
    if (!link.iconPath.empty())
        content += "IconLocation=" + link.iconPath + "\nIconIndex=" + std::to_string(link.iconIndex) + "\n";
    if (link.runAsUser)
        content += "RunAsUser=1\n";
    return writeFileAtomic(path, content.data(), content.size());
}

int saveInternetShortcut(const char* path, const char* address) {
    if (!address || !*address || std::strpbrk(address, "\r\n"))
        return errInvalid;
    std::string url = address;
    bool isPath = address[0] == '\\' || address[0] == '/' || (address[0] && address[1] == ':');
    if (!hasScheme(address) && !isPath)
        url = (strncasecmp(address, "ftp.", 4) == 0 ? "ftp://" : "http://") + url;
    std::string content = "[InternetShortcut]\r\nURL=" + url + "\r\n";
    return writeFileAtomic(path, content.data(), content.size());
}

}  // namespace platform
