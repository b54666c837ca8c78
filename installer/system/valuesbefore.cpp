#include "installer/system/valuesbefore.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <map>
#include <utility>
#include <vector>

#include "installer/engine/installer.h"
#include "installer/system/actionlog.h"
#include "installer/system/filehelpers.h"
#include "installer/system/registrysearch.h"
#include "installer/system/trustedfiles.h"
#include "installer/system/windows/systemsettings.h"
#include "installer/ui/installerui.h"
#include "platform/asciifold.h"
#include "platform/filenotes.h"
#include "platform/registry.h"
#include "platform/systemenv.h"
#include "utils/md5.h"

namespace reg = platform::reg;

namespace {

// A part of an identity or a note's key, which may hold anything: '%' and
// control characters as '%' and two hex digits, so that no part runs into
// the next (they are apart by TABs) and no key holds a line end.
std::string escaped(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '%' || c < 0x20 || c == 0x7f) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out;
}

std::string foldedAscii(std::string text) {
    for (char& c : text)
        c = platform::foldAscii(c);
    return text;
}

// The state as a note's text: "absent", a blank and the missing count, or
// "value", a blank and the type, then a line end and the data as it is.
std::string stateText(const ValueState& state) {
    return state.exists ? "value " + std::to_string(state.type) + "\n" + state.data
                        : "absent " + std::to_string(state.missing);
}

bool parseState(const std::string& text, ValueState* state) {
    *state = ValueState();
    char* end = nullptr;
    if (text.compare(0, 7, "absent ") == 0) {
        const long missing = std::strtol(text.c_str() + 7, &end, 10);
        state->missing = int(missing);
        return end && !*end && missing >= 0 && missing < 1000;
    }
    const size_t line = text.find('\n');
    if (text.compare(0, 6, "value ") != 0 || line == std::string::npos)
        return false;
    const unsigned long type = std::strtoul(text.c_str() + 6, &end, 10);
    if (end != text.c_str() + line || type > UINT32_MAX)
        return false;
    state->exists = true;
    state->type = uint32_t(type);
    state->data = text.substr(line + 1);
    return true;
}

// A killed run's note: the digest of what it wrote, a line end, the state
// that stood there before.
std::string writtenOverKey(const std::string& product, const std::string& identity) {
    return "value written over by an installation of " + escaped(foldedAscii(product)) + "\t" + identity;
}

// A hand-over note: what stood before the state with the digest, for the
// uninstall of the product whose log keeps that state as its earlier one.
std::string handedOverKey(const std::string& identity, const std::string& digest, const std::string& heir) {
    return "earlier state of a value handed over to " + escaped(foldedAscii(heir)) + "\t" + identity + "\t" + digest;
}

bool sameState(const ValueState& a, const ValueState& b) {
    return a.exists == b.exists && (!a.exists || (a.type == b.type && a.data == b.data));
}

std::string productName(Installer& engine) {
    char product[512] = "";
    engine.getFullname(product, sizeof product);
    return product;
}

}  // namespace

std::string registryValueIdentity(const std::string& root, const std::string& keyPath, const std::string& name) {
    reg::Key rootKey;
    std::string path = keyPath;
    std::string hive = foldedAscii(root);
    if (rootKeyFromName(root.c_str(), &rootKey) == 0) {
        hive = reg::hiveName(rootKey.hive);
        if (rootKey.hive == reg::Hive::ClassesRoot) {
            hive = reg::hiveName(reg::Hive::LocalMachine);
            path = "Software\\Classes\\" + path;
        }
    }
    std::string levels;
    std::string level;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '\\' && path[i] != '/') {
            level += path[i];
            continue;
        }
        if (!level.empty())
            levels += "\\" + escaped(reg::comparableName(level));
        level.clear();
    }
    return "registry\t" + escaped(hive) + levels + "\t" + escaped(reg::comparableName(name));
}

std::string environmentValueIdentity(const std::string& name) {
    return registryValueIdentity(reg::hiveName(reg::Hive::LocalMachine), platform::systemEnvironmentKey, name);
}

std::string iniValueIdentity(const std::string& file, const std::string& section, const std::string& key) {
    return "ini\t" + escaped(placeKey(file)) + "\t" + escaped(foldedAscii(section)) + "\t" + escaped(key);
}

std::string valueDigest(uint32_t type, const std::string& data) {
    OrvoUtils::MD5 md5;
    const std::string typeBytes = reg::dwordData(type);
    md5.update(typeBytes.data(), typeBytes.size());
    md5.update(data.data(), data.size());
    uint8_t digest[16];
    md5.final(digest);
    char text[33];
    hexEncode(text, sizeof text, digest, 16);
    return text;
}

std::string textDigest(const std::string& text) { return valueDigest(reg::TypeString, text); }

std::string stateDigest(const ValueState& state) { return state.exists ? valueDigest(state.type, state.data) : ""; }

ValueState textState(const std::string& text) {
    ValueState state;
    state.exists = true;
    state.type = reg::TypeString;
    state.data = text;
    return state;
}

bool parseSettingEntry(const char* entry, size_t placeFields, SettingEntry* out) {
    *out = SettingEntry();
    if (!entry)
        return false;
    const char* rest = nullptr;
    out->keyword = entryKeyword(entry, &rest);
    for (size_t i = 0; i < placeFields; ++i)
        out->place.push_back(nextEntryField(&rest));
    if (out->keyword == "REPLACED")
        out->written = nextEntryField(&rest);
    out->text = rest;
    for (const std::string& field : out->place)
        if (field.empty())
            return false;
    return out->keyword != "REPLACED" || out->written.size() == 32;
}

bool Installer::killedRunsBefore(const std::string& identity, const ValueState& now, ValueState* before) {
    // A run of no product is no run that a rerun follows; a note of this
    // run's own is what it wrote itself.
    const std::string product = productName(*this);
    const std::string key = writtenOverKey(product, identity);
    std::string text;
    if (product.empty() || std::find(notedValues.begin(), notedValues.end(), key) != notedValues.end() ||
        !platform::readFileNote(key, &text))
        return false;
    const size_t line = text.find('\n');
    ValueState noted;
    if (line == std::string::npos || !parseState(text.substr(line + 1), &noted)) {
        platform::forgetFileNote(key);
        return false;
    }
    const std::string written = text.substr(0, line);
    if (now.exists ? stateDigest(now) == written : !noted.exists) {
        *before = noted;
        return true;
    }
    // Changed since the kill: by another product's run, whose log keeps
    // what the killed run wrote as what stood before it, or by the user.
    // A hand-over that cannot be noted keeps the note for a later run,
    // which makes it: this run does not write over the value
    // (noteValueBefore).
    std::string handOver;
    if (!written.empty() && !productTakingOver(identity, written, stateText(noted), &handOver).empty())
        if (int rc = platform::noteText(handOver, stateText(noted))) {
            handOversRefused[key] = rc;
            return false;
        }
    platform::forgetFileNote(key);
    return false;
}

bool Installer::firstBefore(const std::string& identity, ValueState* before) {
    const std::string key = writtenOverKey(productName(*this), identity);
    std::string text;
    ValueState noted;
    if (std::find(notedValues.begin(), notedValues.end(), key) == notedValues.end() ||
        !platform::readFileNote(key, &text) || text.find('\n') == std::string::npos ||
        !parseState(text.substr(text.find('\n') + 1), &noted))
        return false;
    *before = noted;
    return true;
}

int Installer::noteValueBefore(const std::string& identity, const ValueState& before, const std::string& written) {
    const std::string product = productName(*this);
    if (product.empty())
        return 0;
    const std::string key = writtenOverKey(product, identity);
    const auto refused = handOversRefused.find(key);
    if (refused != handOversRefused.end())
        return refused->second;
    // Written again in this run, it keeps what stood there before the
    // first write.
    ValueState first = before;
    const bool again = firstBefore(identity, &first);
    const int rc = platform::noteText(key, written + "\n" + stateText(first));
    if (rc == 0 && !again)
        notedValues.push_back(key);
    return rc;
}

void Installer::forgetNotedValues(size_t count) {
    for (size_t i = count; i < notedValues.size(); ++i)
        platform::forgetFileNote(notedValues[i]);
    if (count < notedValues.size())
        notedValues.resize(count);
}

int Installer::giveBackValue(const std::string& identity, const std::string& written, ValueState before,
                             const ValueAccess& access, KeptValueOutcome* outcome, std::string* heir,
                             std::string* why) {
    *outcome = KeptValueOutcome::Changed;
    // What this change wrote over may have been another product's, which
    // that product's uninstall gave over to it with what stood before.
    const std::string handedKey = handedOverKey(identity, stateDigest(before), productName(*this));
    std::string text;
    ValueState original;
    const bool handed = before.exists && platform::readFileNote(handedKey, &text) && parseState(text, &original);
    if (handed)
        before = original;
    ValueState now;
    if (int rc = access.read(&now, why))
        return rc;
    // Dropped once the state it holds is given back, or cannot be (the
    // value changed since in a way that no product's uninstall undoes), and
    // the log that read it is gone: finishUninstall.
    const auto settled = [&](KeptValueOutcome found) {
        *outcome = found;
        if (handed)
            handedNotesRead.push_back(handedKey);
        return 0;
    };
    // Made into what no undo of its kind reads: the user's, whatever any
    // log says.
    if (now.unreadable)
        return settled(KeptValueOutcome::Changed);
    if (sameState(now, before))
        return settled(KeptValueOutcome::AsBefore);
    // Gone since: the user's doing, as any other change is. A log that
    // does not say what was written gives back whatever it finds.
    if (!written.empty() && !now.exists)
        return settled(KeptValueOutcome::Changed);
    if (written.empty() || stateDigest(now) == written) {
        if (int rc = access.write(before, why))
            return rc;
        return settled(KeptValueOutcome::GivenBack);
    }
    std::string handOver;
    const std::string other = productTakingOver(identity, written, stateText(before), &handOver);
    if (other.empty())
        return settled(KeptValueOutcome::Changed);
    // Unnoted, the earlier state would be lost with this log: the log
    // stays for a run again, as for a write the system refuses.
    if (int rc = platform::noteText(handOver, stateText(before))) {
        *why = "what stood before it cannot be handed over to the uninstall of " + other +
               ", which wrote over it since: " + platform::errorMessage(rc);
        return rc;
    }
    *heir = other;
    return settled(KeptValueOutcome::HandedOver);
}

int Installer::giveBackText(const std::string& keyword, const std::string& identity, const std::string& written,
                            const std::string& text, const ValueAccess& access, const std::string& shown,
                            InstallerUI* ui, bool* left, std::string* why) {
    *left = false;
    if (written.size() != (keyword == "REPLACED" ? 32u : 0u)) {
        *why = "its record names no digest of what was written";
        return -1;
    }
    KeptValueOutcome outcome = KeptValueOutcome::Changed;
    std::string heir;
    if (int rc = giveBackValue(identity, written, textState(text), access, &outcome, &heir, why))
        return rc;
    *left = outcome == KeptValueOutcome::Changed || outcome == KeptValueOutcome::HandedOver;
    tellValueLeft(ui, outcome, shown, heir);
    return 0;
}

void Installer::tellValueLeft(InstallerUI* ui, KeptValueOutcome outcome, const std::string& shown,
                              const std::string& heir) {
    if (outcome == KeptValueOutcome::Changed)
        valuesLeftChanged.push_back(shown);
    else if (outcome == KeptValueOutcome::HandedOver && ui)
        ui->addLogText(visibleText("Leave " + shown + " to the uninstall of " + heir +
                                   ", which wrote over it since and gives back what stood before")
                           .c_str(),
                       false);
}

std::string Installer::productTakingOver(const std::string& identity, const std::string& written,
                                         const std::string& handing, std::string* noteKey) {
    const std::string keeping = productKeepingBefore(identity, written, handing);
    if (!keeping.empty()) {
        *noteKey = handedOverKey(identity, written, keeping);
        return keeping;
    }
    // The product that kept it was uninstalled since and handed it on: each
    // other product's earlier state of the value may have a hand-over note,
    // and the one that holds what this one wrote takes this one's earlier
    // state in its place, the chain of writers one shorter.
    const std::string prefix = identity + "\t";
    for (auto it = keptByOthers->lower_bound(prefix);
         it != keptByOthers->end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
        const std::string key = handedOverKey(identity, it->first.substr(prefix.size()), it->second);
        std::string text;
        ValueState handed;
        if (platform::readFileNote(key, &text) && parseState(text, &handed) && stateDigest(handed) == written) {
            *noteKey = key;
            return it->second;
        }
    }
    return "";
}

std::string Installer::productKeepingBefore(const std::string& identity, const std::string& digest,
                                            const std::string& handing) {
    if (!keptByOthers) {
        keptByOthers.emplace();
        for (const auto& other : otherProductsLogs(productName(*this).c_str())) {
            // Read as their uninstall reads it.
            FILE* log = openTrustedFile(other.second.c_str());
            if (!log)
                continue;
            std::string line;
            std::string data;  // of the REGDATA records just before
            bool whole = true;
            bool tooLong = false;
            for (int index = 0; readActionLogLine(log, &line, &tooLong); ++index) {
                ActionLogRecord record;
                if (index < 2 || tooLong || !parseActionLogRecord(line.c_str(), &record))
                    continue;
                const std::vector<std::string>& f = record.fields;
                std::string id, kept;
                SettingEntry entry;
                if (record.keyword == actionlog::RegData) {
                    std::vector<unsigned char> bytes(f.size() == 1 ? f[0].size() / 2 : 0);
                    whole = whole && f.size() == 1 && f[0].size() % 2 == 0 &&
                            hexDecode(bytes.data(), int(bytes.size()), f[0].c_str()) == 0;
                    data.append(bytes.begin(), bytes.end());
                    continue;
                }
                if (record.keyword == actionlog::RegPrev && (f.size() == 5 || f.size() == 6) && whole &&
                    std::strtoull(f[3].c_str(), nullptr, 10) == data.size()) {
                    id = registryValueIdentity(f[0], f[1], f.size() == 6 ? f[5] : "");
                    kept = valueDigest(uint32_t(std::strtoul(f[2].c_str(), nullptr, 10)), data);
                } else if ((record.keyword == actionlog::Env || record.keyword == actionlog::Ini) &&
                           parseSettingEntry(record.rest.c_str(), record.keyword == actionlog::Env ? 1 : 3,
                                             &entry) &&
                           (entry.keyword == "REPLACE" || entry.keyword == "REPLACED")) {
                    id = record.keyword == actionlog::Env
                             ? environmentValueIdentity(entry.place[0])
                             : iniValueIdentity(entry.place[0], entry.place[1], entry.place[2]);
                    kept = textDigest(entry.text);
                }
                if (!id.empty())
                    keptByOthers->emplace(id + "\t" + kept, other.first);
                data.clear();
                whole = true;
            }
            std::fclose(log);
        }
    }
    const auto keepers = keptByOthers->equal_range(identity + "\t" + digest);
    for (auto it = keepers.first; it != keepers.second; ++it) {
        std::string text;
        if (!platform::readFileNote(handedOverKey(identity, digest, it->second), &text) || text == handing)
            return it->second;
    }
    return "";
}
