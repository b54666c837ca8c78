/*
 * Turns the children of one dialog node in the installation description into element, field and
 * button records and appends them to that dialog, using case-insensitive word tables and alignment
 * parsers kept here. Each reader walks the node's children with a DescriptionReader, skips tags
 * that are not its own, fills a local record attribute by attribute, resolves colours through the
 * installer's colour theme and then passes the record to the dialog's list with Add. ElementRecord
 * owns a heap copy of its text, so copying a record duplicates that text, while fixed-size texts
 * are cut to fit by setRecordText. actionCancels splits a button action on ';' and tests each
 * piece.
 */
#include "installer/engine/elements.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "foundation/pconsole.h"
#include "installer/engine/descriptionreader.h"
#include "installer/engine/installer.h"
#include "utils/stringutils.h"

using OrvoUtils::equalsIgnoreCase;

namespace {

// Pairs a word of the description with the code it stands for; lookup scans a table of these.
struct Word {
    const char* text;
    int32_t code;
};

// Every code here is non-zero, which lets lookup use 0 for "no such word".
const Word elementTypes[] = {
    {"Text", ElementText},       {"Image", ElementImage},
    {"HLine", ElementHLine},     {"RichEditText", ElementRichEditText},
    {"Progress", ElementProgress}, {"List", ElementList},
    {"TaskLB", ElementTaskLB},   {"Border", ElementBorder},
    {"SlideShow", ElementSlideShow}, {"HtmlEditText", ElementHtmlEditText},
    {"PlainEditText", ElementPlainEditText},
};

const Word fieldTypes[] = {
    {"Directory", FieldDirectory},   {"CheckBox", FieldCheckBox}, {"RadioButtons", FieldRadioButtons},
    {"InstallParameter", FieldInstallParameter}, {"EditBox", FieldEditBox}, {"Password", FieldPassword},
};

// Returns the code of the first entry matching text in any case, or 0 for null or no match; for
// example "hline" gives ElementHLine, 12.
template <size_t n>
int32_t lookup(const Word (&words)[n], const char* text) {
    if (!text)
        return 0;
    for (const Word& w : words)
        if (equalsIgnoreCase(w.text, text))
            return w.code;
    return 0;
}

// Each backslash-n pair becomes CR LF.
std::string withLineBreaks(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        // p[1] is read only when p[0] is a backslash, and then it is at worst the terminator, so a
        // trailing lone backslash is copied as it is; the text a, backslash, n, b becomes a, CR,
        // LF, b.
        if (p[0] == '\\' && p[1] == 'n') {
            out += "\r\n";
            // Steps over the n; the loop's increment then moves past it.
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

// Allocated with malloc because ElementRecord releases its text with free; a null text gives null,
// and a failed allocation throws as new would.
char* duplicate(const char* text) {
    if (!text)
        return nullptr;
    size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    if (!copy)
        throw std::bad_alloc();
    std::memcpy(copy, text, n);
    return copy;
}

// Looks the attribute's text up in the theme; what an absent attribute yields is decided by
// getColour.
int32_t colourAttribute(const ColourTheme& theme, const DescriptionReader& reader, int node, const char* name) {
    return theme.getColour(reader.attribute(node, name));
}

}  // namespace

int32_t elementTypeFromTag(const char* tag) { return lookup(elementTypes, tag); }

int32_t fieldTypeFromWord(const char* word) { return lookup(fieldTypes, word); }

// Buttons take no "center": for a button it gives AlignNone (0), for an element or field
// AlignCenter (22).
int32_t horizontalAlignment(const char* word, bool button) {
    if (!word)
        return AlignNone;
    if (equalsIgnoreCase(word, "left"))
        return AlignLeft;
    if (equalsIgnoreCase(word, "right"))
        return AlignRight;
    if (!button && equalsIgnoreCase(word, "center"))
        return AlignCenter;
    return AlignNone;
}

int32_t verticalAlignment(const char* word, bool button) {
    if (!word)
        return AlignNone;
    if (equalsIgnoreCase(word, "top"))
        return AlignTop;
    if (equalsIgnoreCase(word, "bottom"))
        return AlignBottom;
    if (!button && equalsIgnoreCase(word, "center"))
        return AlignCenter;
    return AlignNone;
}

// Compares the first six characters of piece with "cancel" after lowering them; sizeof word is 7
// with its NUL, so i runs from 0 to 5. A shorter piece reaches its terminator, which matches no
// letter, so reading stops there: "CancelNow" gives true, "Canc" false at i = 4.
bool actionPieceCancels(const char* piece) {
    const char word[] = "cancel";
    if (!piece)
        return false;
    for (size_t i = 0; i + 1 < sizeof word; ++i)
        if (std::tolower(static_cast<unsigned char>(piece[i])) != word[i])
            return false;
    return true;
}

bool actionCancels(const char* action) {
    PArray<OrvoUtils::CharString> pieces(8);
    // A null action splits as empty and so never cancels; "Help;cancel" cancels through its second
    // piece.
    OrvoUtils::splitString(action ? action : "", ';', pieces, 0);
    for (int i = 0; i < pieces.Count(); ++i)
        if (actionPieceCancels(pieces[i].c_str()))
            return true;
    return false;
}

// ---- records

ElementRecord::ElementRecord()
    : kind(0), x(0), y(0), width(0), height(0), text(nullptr), hAlign(0), vAlign(0), background(-1),
      foreground(-1) {
    // Fixed texts start empty and text null, and both colours start as -1, not given.
    name[0] = condition[0] = details[0] = '\0';
}

// Runs the default constructor first so that text is null before operator= passes through setText,
// which frees the old text.
ElementRecord::ElementRecord(const ElementRecord& other) : ElementRecord() { *this = other; }

ElementRecord& ElementRecord::operator=(const ElementRecord& other) {
    // Returning early keeps memcpy from copying each array onto itself, which the language leaves
    // undefined.
    if (this == &other)
        return *this;
    std::memcpy(name, other.name, sizeof name);
    kind = other.kind;
    x = other.x;
    y = other.y;
    width = other.width;
    height = other.height;
    std::memcpy(condition, other.condition, sizeof condition);
    std::memcpy(details, other.details, sizeof details);
    // Each record gets its own copy, so two records never free the same text in their destructors.
    setText(other.text);
    hAlign = other.hAlign;
    vAlign = other.vAlign;
    background = other.background;
    foreground = other.foreground;
    return *this;
}

ElementRecord::~ElementRecord() { std::free(text); }

void ElementRecord::setName(const char* value) { setRecordText(name, value); }
void ElementRecord::setCondition(const char* value) { setRecordText(condition, value); }
void ElementRecord::setDetails(const char* value) { setRecordText(details, value); }

// The copy is made before the old text is freed, so value may point into the current text; a null
// value frees the text and leaves null.
void ElementRecord::setText(const char* value) {
    char* copy = duplicate(value);
    std::free(text);
    text = copy;
}

// Positions start at 0 here; readFields presets them to -1 before reading.
FieldRecord::FieldRecord() : type(0), x(0), y(0), width(0), height(0), hAlign(0), vAlign(0) {
    label[0] = variable[0] = content[0] = condition[0] = description[0] = enable[0] = validationVariable[0] = '\0';
}

// Every colour starts at -1, not given, until readButtons resolves it.
ButtonRecord::ButtonRecord()
    : dialogShift(0), flags(0), x(0), y(0), width(0), height(0), hAlign(0), vAlign(0), background(-1),
      foreground(-1), activeBackground(-1), activeForeground(-1) {
    label[0] = condition[0] = enableCondition[0] = action[0] = '\0';
}

// ---- reading

int Installer::readElements(DialogRecord& dialog) {
    DescriptionReader reader(description, logConsole, dialog.name);
    for (int node : reader.children(dialog.node)) {
        int32_t kind = elementTypeFromTag(reader.tag(node));
        // Children whose tag is no element type, such as Field or Button, are passed over without
        // a message.
        if (!kind)
            continue;
        ElementRecord e;
        // Only x and y are required; w and h are optional and keep the 0 of the constructor when
        // absent.
        if (!reader.decimal(node, "x", &e.x) || !reader.decimal(node, "y", &e.y)) {
            if (logConsole)
                logConsole->Printf("WARNING: Page element <%s> without a valid x and y is left out (dialog: %s)",
                                   reader.tag(node), dialog.name);
            continue;
        }
        e.kind = kind;
        reader.copyAttribute(e.name, node, "Name");
        reader.decimal(node, "w", &e.width);
        reader.decimal(node, "h", &e.height);
        reader.copyAttribute(e.condition, node, "Condition");
        reader.copyAttribute(e.details, node, "Details");
        if (const char* text = reader.text(node))
            e.setText(withLineBreaks(text).c_str());
        e.hAlign = horizontalAlignment(reader.attribute(node, "HAlign"), false);
        e.vAlign = verticalAlignment(reader.attribute(node, "VAlign"), false);
        e.background = colourAttribute(colourTheme, reader, node, "BkgColour");
        e.foreground = colourAttribute(colourTheme, reader, node, "FgColour");
        dialog.elements.Add(e);
    }
    // Always 0: a dropped element is only logged.
    return 0;
}

int Installer::readFields(DialogRecord& dialog) {
    DescriptionReader reader(description, logConsole, dialog.name);
    for (int node : reader.children(dialog.node)) {
        if (!equalsIgnoreCase(reader.tag(node), "Field"))
            continue;
        FieldRecord f;
        reader.copyAttribute(f.label, node, "Label");
        // The variable name comes from the node's text, not from an attribute.
        reader.copy(f.variable, reader.text(node), node, "variable name");
        const char* type = reader.attribute(node, "Type");
        f.type = fieldTypeFromWord(type);
        // An unknown Type word is logged and kept as type 0, while a missing Type gives 0
        // silently; %.64s prints at most 64 characters of the word.
        if (type && !f.type && logConsole)
            logConsole->Printf("WARNING: Unknown field type \"%.64s\" is read as type 0 (variable: %s, dialog: %s)",
                               type, f.variable, dialog.name);
        // Unlike elements, a field without x or y is still kept, with -1 preset for each
        // coordinate.
        f.x = f.y = f.width = f.height = -1;
        reader.decimal(node, "x", &f.x);
        reader.decimal(node, "y", &f.y);
        reader.decimal(node, "w", &f.width);
        reader.decimal(node, "h", &f.height);
        reader.copyAttribute(f.content, node, "Content");
        reader.copyAttribute(f.condition, node, "Condition");
        reader.copyAttribute(f.description, node, "Description");
        reader.copyAttribute(f.enable, node, "Enable");
        reader.copyAttribute(f.validationVariable, node, "ValidationVariable");
        if (const char* tooltip = reader.attribute(node, "Tooltip"))
            f.tooltip = OrvoUtils::CharString(tooltip);
        if (const char* style = reader.attribute(node, "Style"))
            f.style = OrvoUtils::CharString(style);
        f.hAlign = horizontalAlignment(reader.attribute(node, "HAlign"), false);
        f.vAlign = verticalAlignment(reader.attribute(node, "VAlign"), false);
        // Labels take only a foreground; their background stays the -1 of ColourPair.
        f.labelColours.foreground = colourAttribute(colourTheme, reader, node, "LabelColour");
        f.inputColours.background = colourAttribute(colourTheme, reader, node, "InputBkgColour");
        f.inputColours.foreground = colourAttribute(colourTheme, reader, node, "InputFgColour");
        f.buttonColours.background = colourAttribute(colourTheme, reader, node, "ButtonBkgColour");
        f.buttonColours.foreground = colourAttribute(colourTheme, reader, node, "ButtonFgColour");
        f.invalidColours.background = colourAttribute(colourTheme, reader, node, "InvalidBkgColour");
        f.invalidColours.foreground = colourAttribute(colourTheme, reader, node, "InvalidFgColour");
        dialog.fields.Add(f);
    }
    // Always 0, whatever was read.
    return 0;
}

namespace {

// What a button's Name implies.
struct NamedButton {
    // flags are added to the button's flags; shift replaces dialogShift only when setsShift is
    // true; action replaces the Action text when not null.
    const char* name;
    int32_t flags;
    bool setsShift;
    int32_t shift;
    const char* action;  // null: unchanged
};

// For example Name="Back" adds ButtonShift and sets dialogShift to -1, and Name="Customize" also
// sets the action to [CUSTOMIZE]='1'.
const NamedButton namedButtons[] = {
    {"Next", ButtonShift | ButtonDefault, true, 1, nullptr},
    {"Back", ButtonShift, true, -1, nullptr},
    {"Cancel", ButtonAction, false, 0, "Cancel"},
    {"Help", ButtonAction, false, 0, "Help"},
    {"Customize", ButtonShift | ButtonAction, true, 1, "[CUSTOMIZE]='1'"},
    {"Express", ButtonShift | ButtonAction, true, -1, "[CUSTOMIZE]='0'"},
};

// An attribute whose decimal value is 1.
bool isOne(const DescriptionReader& reader, int node, const char* name) {
    // Only an attribute reading as exactly 1 counts; 2 or a missing attribute leaves the flag off.
    int32_t v = 0;
    return reader.decimal(node, name, &v) && v == 1;
}

}  // namespace

int Installer::readButtons(DialogRecord& dialog) {
    DescriptionReader reader(description, logConsole, dialog.name);
    for (int node : reader.children(dialog.node)) {
        if (!equalsIgnoreCase(reader.tag(node), "Button"))
            continue;
        const char* label = reader.text(node);
        ButtonRecord b;
        // An empty label counts as missing, and x and y are required as for elements.
        if (!label || !*label || !reader.decimal(node, "x", &b.x) || !reader.decimal(node, "y", &b.y)) {
            if (logConsole)
                logConsole->Printf("WARNING: Button without a label or a valid x and y is left out (dialog: %s)",
                                   dialog.name);
            continue;
        }
        reader.copy(b.label, label, node, "label");
        // Defaults of 80 by 30 hold unless the node gives w or h.
        b.width = 80;
        b.height = 30;
        reader.decimal(node, "w", &b.width);
        reader.decimal(node, "h", &b.height);
        b.hAlign = horizontalAlignment(reader.attribute(node, "HAlign"), true);
        b.vAlign = verticalAlignment(reader.attribute(node, "VAlign"), true);
        if (const char* action = reader.attribute(node, "Action")) {
            b.flags |= ButtonAction;
            reader.copy(b.action, action, node, "Action");
        }
        // A DialogShift of 0 is stored but sets no shift flag.
        if (reader.decimal(node, "DialogShift", &b.dialogShift) && b.dialogShift != 0)
            b.flags |= ButtonShift;
        if (isOne(reader, node, "Disableable"))
            b.flags |= ButtonDisableable;
        if (isOne(reader, node, "LinkStyle"))
            b.flags |= ButtonLinkStyle;
        if (isOne(reader, node, "Default"))
            b.flags |= ButtonDefault;
        // Applied after Action, DialogShift and the flag attributes, so a known Name overrides
        // them: Name="Next" with DialogShift="3" ends with a shift of 1. Flags are only ever
        // added, the first matching entry ends the search, and an unknown Name changes nothing.
        if (const char* name = reader.attribute(node, "Name")) {
            for (const NamedButton& n : namedButtons) {
                if (!equalsIgnoreCase(n.name, name))
                    continue;
                b.flags |= n.flags;
                if (n.setsShift)
                    b.dialogShift = n.shift;
                if (n.action)
                    setRecordText(b.action, n.action);
                break;
            }
        }
        reader.copyAttribute(b.condition, node, "Condition");
        reader.copyAttribute(b.enableCondition, node, "EnableCondition");
        b.background = colourAttribute(colourTheme, reader, node, "BkgColour");
        b.foreground = colourAttribute(colourTheme, reader, node, "FgColour");
        b.activeBackground = colourAttribute(colourTheme, reader, node, "ActiveBkgColour");
        b.activeForeground = colourAttribute(colourTheme, reader, node, "ActiveFgColour");
        dialog.buttons.Add(b);
    }
    // Unlike the other readers, returns the dialog's button count, which includes any buttons it
    // held before this call.
    return dialog.buttons.Count();
}
