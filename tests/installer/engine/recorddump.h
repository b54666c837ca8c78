// A readable dump of the dialog table, one record per line, for comparing
// what a description was read into against a golden file.
#pragma once

#include <cstdio>
#include <string>

#include "installer/engine/dialogs.h"

namespace testsupport {

// Returns "-" for -1. Any other value prints as at least six lowercase hex digits, zero-padded:
// 0x00ff00 gives "00ff00". A negative value other than -1 is cast to unsigned and gives eight
// digits, which the 16-byte buffer still holds.
inline std::string colourText(int32_t c) {
    if (c == -1)
        return "-";
    char b[16];
    std::snprintf(b, sizeof b, "%06x", static_cast<unsigned>(c));
    return b;
}

// A null pointer prints as bare null and an empty string as "", so the two stay apart in the
// golden file. CR, LF, quote and backslash are escaped, so each record stays on one line and text
// cannot fake a field boundary: a"b plus a newline prints as "a\"b\n".
inline std::string quoted(const char* text) {
    if (!text)
        return "null";
    std::string out = "\"";
    for (const char* p = text; *p; ++p) {
        if (*p == '\r')
            out += "\\r";
        else if (*p == '\n')
            out += "\\n";
        else if (*p == '"' || *p == '\\')
            out += std::string("\\") + *p;
        else
            out += *p;
    }
    return out + "\"";
}

// At least two hex digits: 5 gives 0x05 and 0x1ff gives 0x1ff.
inline std::string hexFlags(int32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%02x", static_cast<unsigned>(v));
    return b;
}

// The caller writes the line's prefix ("dialog N " or "sub N ") before calling, so the page's own
// line takes no indent. The fields, elements, buttons, triggers and tasks then follow, each line
// prefixed by indent, always in that order.
inline void dumpPage(const DialogRecord& d, const std::string& indent, std::string& out) {
    // Only whether pageCondition holds something is written, as "set" or "none", not what it
    // holds.
    out += "name=" + quoted(d.name) + " node=" + std::to_string(d.node) + " size=" + std::to_string(d.width) + "x" +
           std::to_string(d.height) + " colours=" + colourText(d.colours.background) + "/" +
           colourText(d.colours.foreground) + " flags=" + hexFlags(d.flags) + " condition=" + quoted(d.condition) +
           " auto=" + quoted(d.autoCondition.c_str()) + " pageCondition=" + (d.pageCondition.Get() ? "set" : "none") +
           " retain=[";
    // Retained names are joined by commas with no spaces, and an empty list prints as [].
    for (int i = 0; i < d.retain.Count(); ++i)
        out += (i ? "," : "") + std::string(d.retain[i].c_str());
    out += "]\n";
    for (int i = 0; i < d.fields.Count(); ++i) {
        const FieldRecord& f = d.fields[i];
        out += indent + "field label=" + quoted(f.label) + " variable=" + quoted(f.variable) +
               " type=" + std::to_string(f.type) + " at=" + std::to_string(f.x) + "," + std::to_string(f.y) +
               " size=" + std::to_string(f.width) + "x" + std::to_string(f.height) + " content=" + quoted(f.content) +
               " condition=" + quoted(f.condition) + " description=" + quoted(f.description) +
               " enable=" + quoted(f.enable) + " validation=" + quoted(f.validationVariable) +
               " tooltip=" + quoted(f.tooltip.c_str()) + " style=" + quoted(f.style.c_str()) +
               " align=" + std::to_string(f.hAlign) + "/" + std::to_string(f.vAlign) +
               " label=" + colourText(f.labelColours.background) + "/" + colourText(f.labelColours.foreground) +
               " input=" + colourText(f.inputColours.background) + "/" + colourText(f.inputColours.foreground) +
               " button=" + colourText(f.buttonColours.background) + "/" + colourText(f.buttonColours.foreground) +
               " invalid=" + colourText(f.invalidColours.background) + "/" +
               colourText(f.invalidColours.foreground) + "\n";
    }
    for (int i = 0; i < d.elements.Count(); ++i) {
        const ElementRecord& e = d.elements[i];
        out += indent + "element kind=" + std::to_string(e.kind) + " name=" + quoted(e.name) +
               " at=" + std::to_string(e.x) + "," + std::to_string(e.y) + " size=" + std::to_string(e.width) + "x" +
               std::to_string(e.height) + " condition=" + quoted(e.condition) + " details=" + quoted(e.details) +
               " text=" + quoted(e.text) + " align=" + std::to_string(e.hAlign) + "/" + std::to_string(e.vAlign) +
               " colours=" + colourText(e.background) + "/" + colourText(e.foreground) + "\n";
    }
    for (int i = 0; i < d.buttons.Count(); ++i) {
        const ButtonRecord& b = d.buttons[i];
        out += indent + "button label=" + quoted(b.label) + " condition=" + quoted(b.condition) +
               " enable=" + quoted(b.enableCondition) + " action=" + quoted(b.action) +
               " shift=" + std::to_string(b.dialogShift) + " flags=" + hexFlags(b.flags) +
               " at=" + std::to_string(b.x) + "," + std::to_string(b.y) + " size=" + std::to_string(b.width) + "x" +
               std::to_string(b.height) + " align=" + std::to_string(b.hAlign) + "/" + std::to_string(b.vAlign) +
               " colours=" + colourText(b.background) + "/" + colourText(b.foreground) +
               " active=" + colourText(b.activeBackground) + "/" + colourText(b.activeForeground) + "\n";
    }
    for (int i = 0; i < d.triggers.Count(); ++i) {
        const TriggerRecord& t = d.triggers[i];
        out += indent + "trigger events=" + hexFlags(t.events) + " type=" + std::to_string(t.type) +
               " variable=" + quoted(t.variable) + " value=" + quoted(t.value) + " condition=" + quoted(t.condition) +
               " text=" + quoted(t.text.c_str()) + " update=" + hexFlags(t.updateMask) + "\n";
    }
    for (int i = 0; i < d.tasks.Count(); ++i) {
        const TaskRecord& t = d.tasks[i];
        out += indent + "task name=" + quoted(t.name) + " state=" + std::to_string(t.state) +
               " labels=" + quoted(t.currentLabel) + "/" + quoted(t.finishLabel) + "/" + quoted(t.unreachedLabel) +
               " show=" + quoted(t.showCondition) + " enable=" + quoted(t.enableCondition) + "\n";
    }
    // Sub-dialogs recurse with the indent two spaces deeper, so the nesting depth can be read from
    // a line's leading spaces.
    for (int i = 0; i < d.subDialogs.Count(); ++i) {
        // The number is the sub-dialog's position in subDialogs. Its own record follows on the
        // same line.
        out += indent + "sub " + std::to_string(i) + " ";
        dumpPage(d.subDialogs[i], indent + "  ", out);
    }
}

// Each top-level dialog's line starts at column zero and its children are indented two spaces. An
// empty table gives an empty string.
inline std::string dumpDialogs(const PArray<DialogRecord>& table) {
    std::string out;
    for (int i = 0; i < table.Count(); ++i) {
        out += "dialog " + std::to_string(i) + " ";
        dumpPage(table[i], "  ", out);
    }
    return out;
}

}  // namespace testsupport
