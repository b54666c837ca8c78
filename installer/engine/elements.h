// What a page of the installation description shows: page elements (texts,
// images, lines, progress bars, lists), input fields bound to installer
// variables, and buttons. The records are filled from the description by
// Installer::readElements, readFields and readButtons (elements.cpp) and
// read in place by the user interfaces.
#pragma once

#include <cstdint>

#include "foundation/charstring.h"

// Colours are 0xBBGGRR; -1 means not given (the colour theme may fill it).
struct ColourPair {
    int32_t background = -1;
    int32_t foreground = -1;
};

// Shared by elements, fields and buttons; 0 means not given.
enum Alignment : int32_t {
    AlignNone = 0,
    AlignLeft = 20,
    AlignTop = 21,
    AlignCenter = 22,
    AlignRight = 23,
    AlignBottom = 24,
};

enum ElementType : int32_t {
    ElementText = 10,
    ElementImage = 11,
    ElementHLine = 12,
    ElementRichEditText = 13,
    ElementProgress = 14,
    ElementList = 15,
    ElementTaskLB = 16,
    ElementBorder = 17,
    ElementSlideShow = 18,
    ElementHtmlEditText = 19,
    ElementPlainEditText = 20,
};

enum FieldType : int32_t {
    FieldNone = 0,
    FieldDirectory = 30,
    FieldCheckBox = 31,
    FieldRadioButtons = 32,
    FieldInstallParameter = 34,
    FieldEditBox = 36,
    FieldPassword = 37,
};

enum ButtonFlags : int32_t {
    ButtonShift = 0x01,        // moves the dialog walk by dialogShift
    ButtonAction = 0x02,       // runs its action text
    ButtonLinkStyle = 0x04,    // drawn as a link
    ButtonDisableable = 0x08,  // the user interface may disable it
    ButtonDefault = 0x10,      // the default button of the page
};

// The code of an element tag (any case), 0 for a tag that is no page element.
int32_t elementTypeFromTag(const char* tag);
// The code of a field's Type word (any case), 0 for a missing or other word.
int32_t fieldTypeFromWord(const char* word);
// HAlign and VAlign words of elements and fields (left, right, center;
// top, bottom, center) and of buttons (no center); 0 for anything else.
int32_t horizontalAlignment(const char* word, bool button);
int32_t verticalAlignment(const char* word, bool button);
// A piece of a button's Action (the text between two ';') that cancels the
// run: one that begins with "Cancel", in any case.
bool actionPieceCancels(const char* piece);
// A button's Action, some piece of which cancels the run.
bool actionCancels(const char* action);

struct ElementRecord {
    char name[200];
    int32_t kind;
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    char condition[512];
    char details[512];
    char* text;  // owned; null when the element has no text
    int32_t hAlign;
    int32_t vAlign;
    int32_t background;
    int32_t foreground;

    ElementRecord();
    ElementRecord(const ElementRecord& other);
    ElementRecord& operator=(const ElementRecord& other);
    ~ElementRecord();

    void setName(const char* value);
    void setCondition(const char* value);
    void setDetails(const char* value);
    // A private copy; a null value leaves no text.
    void setText(const char* value);
    // The text, or "" when there is none.
    const char* getText() const { return text ? text : ""; }
};

struct FieldRecord {
    char label[200];
    char variable[200];  // the installer variable the field edits
    int32_t type;
    int32_t x;
    int32_t y;
    char content[512];
    char condition[512];
    int32_t width;
    int32_t height;
    char description[512];
    char enable[512];
    char validationVariable[512];
    OrvoUtils::CharString tooltip;
    OrvoUtils::CharString style;
    int32_t hAlign;
    int32_t vAlign;
    ColourPair labelColours;
    ColourPair inputColours;
    ColourPair buttonColours;
    ColourPair invalidColours;

    FieldRecord();
};

struct ButtonRecord {
    char label[200];
    char condition[512];
    char enableCondition[512];
    char action[512];
    int32_t dialogShift;
    int32_t flags;  // ButtonFlags
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    int32_t hAlign;
    int32_t vAlign;
    int32_t background;
    int32_t foreground;
    int32_t activeBackground;
    int32_t activeForeground;

    ButtonRecord();
};

// Copies value (null: empty) into a fixed record text of size bytes, cut to
// size - 1 characters.
template <int size>
void setRecordText(char (&field)[size], const char* value) {
    strCopyBounded(field, value ? value : "", size);
}
