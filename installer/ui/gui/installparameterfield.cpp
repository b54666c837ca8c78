/*
 * Shows a read-only row: a name label and a value label whose text comes from the field's
 * variable, formatted by a kind chosen in the constructor from the record's Content keyword.
 * createControls builds the name label, reads the variable and hands it to setValueText, then
 * builds the value label. setValueText fills fullText and the tooltips for the kind, then
 * fitValueText derives displayText, which fits the value column. loadValue and updateLayout repeat
 * the read and the positioning on each refresh. destroyControls destroys both labels and nulls
 * their pointers, so later calls skip them.
 */
#include "installer/ui/gui/installparameterfield.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include <wx/dcclient.h>
#include <wx/panel.h>
#include <wx/stattext.h>

#include "installer/engine/exchangeinfo.h"
#include "installer/ui/gui/mainframe.h"
#include "installer/ui/gui/wxconvert.h"
#include "utils/pathtext.h"
#include "utils/stringutils.h"

namespace {

// Leaves room for the terminator in the 512-byte buffers that readVariable fills.
const size_t maxValueCharacters = 511;

// A null text becomes empty; anything longer than 511 bytes is cut to that length.
std::string bounded(const char* text) {
    std::string out = text ? text : "";
    if (out.size() > maxValueCharacters)
        out.resize(maxValueCharacters);
    return out;
}

// Rounds up: 5 gives 3, 1 gives 1, 0 gives 0.
int ceilHalf(int n) { return (n + 1) / 2; }

// From a fitting lo, the largest count up to min(2 lo, last) whose text fits.
int refineFitting(int lo, int last, const std::function<bool(int)>& tooWide) {
    int hi = std::min(2 * lo, last);
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        if (tooWide(mid))
            hi = mid;
        else
            lo = mid;
    }
    return lo;
}

void splitItems(const char* text, PArray<OrvoUtils::CharString>& items) {
    OrvoUtils::splitString(text, ';', items, 0);
}

}  // namespace

// kind stays 0 when Content matches no keyword, ignoring case; setValueText then shows the error
// text.
InstallParameterField::InstallParameterField(int index, const FieldRecord& fieldRecord, int fieldSpacing)
    : DialogField(index, fieldRecord, fieldSpacing),
      nameLabel(nullptr),
      valueLabel(nullptr),
      shortened(false),
      kind(0) {
    static const struct {
        const char* keyword;
        int kind;
    } kinds[] = {{"Directory", 30}, {"CheckBox", 31}, {"RadioButtons", 32}, {"Info", 35}, {"EditBox", 36}};
    for (const auto& entry : kinds)
        if (OrvoUtils::equalsIgnoreCase(record.content, entry.keyword))
            kind = entry.kind;
}

void InstallParameterField::createControls(int x, int& y, int& idCounter, bool visible) {
    // Without an engine no labels exist, and every method that checks nameLabel does nothing.
    if (!engine())
        return;
    wxPanel* panel = frame->getPanel();
    const int w = record.width;
    const int s = spacing;
    // For width 300 and spacing 10, the label gets 115 and the value label starts at x + 125 with
    // width 175, the same width fitValueText allows.
    const int labelWidth = (2 * w) / 5 - s / 2;
    nameLabel = new wxStaticText(panel, idCounter++, wxStringFromUtf8(record.label), wxPoint(x, y),
                                 wxSize(std::max(0, labelWidth), -1), 0, "staticText");
    nameLabel->Show(visible);
    setVisibleFlag(visible);
    char value[512];
    if (readVariable(value, sizeof value) == -1)
        value[0] = '\0';
    // Runs while valueLabel is still null, so only displayText and the name label's tooltip are
    // set here. The label text is set just below.
    setValueText(value);
    valueLabel = new wxStaticText(panel, idCounter++, wxEmptyString, wxPoint(x + labelWidth + s, y),
                                  wxSize(std::max(0, w - labelWidth - s), -1), wxST_NO_AUTORESIZE, "staticText");
    valueLabel->SetLabelText(wxStringFromUtf8(displayText.c_str()));
    valueLabel->Show(visible);
    // A per-option tooltip takes the place of the full-text tooltip on the value label.
    if (optionTooltip.c_str() && optionTooltip.c_str()[0])
        showExpandedText(optionTooltip.c_str(), valueLabel);
    else if (shortened)
        valueLabel->SetToolTip(wxStringFromUtf8(fullText.c_str()));
    // Colours apply only under a theme that gives a label foreground. The invalid colour overrides
    // it when validation fails.
    if (themeActive() && record.labelColours.foreground != -1) {
        applyLabelColour(record.labelColours.foreground);
        if (!validate() && record.invalidColours.foreground != -1)
            applyLabelColour(record.invalidColours.foreground);
    }
    // The row height includes the spacing. y advances only for a visible row.
    height = nameLabel->GetSize().y + s;
    if (visible)
        y += height;
}

void InstallParameterField::applyLabelColour(int colour) {
    if (colour == -1)
        return;
    for (wxStaticText* label : {nameLabel, valueLabel})
        if (label)
            label->SetOwnForegroundColour(wxColourFromInt(colour));
}

void InstallParameterField::setValueText(const char* text) {
    if (!text)
        return;
    switch (kind) {
    case 30: {
        const std::string value = bounded(text);
        // normalizePath edits in place, so the bounded value is copied into a writable, terminated
        // buffer.
        std::vector<char> buffer(value.c_str(), value.c_str() + value.size() + 1);
        OrvoUtils::normalizePath(buffer.data());
        fullText = buffer.data();
        setTitleTooltip(true);
        break;
    }
    case 31:
        // Any text whose leading integer is nonzero reads as Yes.
        fullText = leadingInt(text) != 0 ? "Yes" : "No";
        setTitleTooltip(true);
        break;
    case 32: {
        const int v = leadingInt(text);
        PArray<OrvoUtils::CharString> captions(10);
        splitItems(record.description, captions);
        // The value indexes the ';'-separated Description captions. For "Small;Full" and value "1"
        // the text is "Full"; an index outside them shows the raw text.
        fullText = v >= 0 && v < captions.Count() ? bounded(captions[v].c_str()) : bounded(text);
        optionTooltip = OrvoUtils::CharString();
        if (record.tooltip.c_str() && record.tooltip.c_str()[0] && nameLabel) {
            PArray<OrvoUtils::CharString> tips(10);
            splitItems(record.tooltip.c_str(), tips);
            // A single tooltip item, or more items than captions, makes the first item the title's
            // tooltip. For two captions and "T;a;b", value 1 gives at 2, which is "b".
            const bool titleTip = tips.Count() == 1 || tips.Count() > captions.Count();
            if (titleTip)
                showExpandedText(tips[0].c_str(), nameLabel);
            if (tips.Count() >= captions.Count()) {
                // A value that is no option index has no option tooltip.
                const int at = titleTip ? v + 1 : v;
                if (at >= 0 && at < tips.Count())
                    optionTooltip = tips[at];
                if (valueLabel && optionTooltip.c_str())
                    showExpandedText(optionTooltip.c_str(), valueLabel);
            }
        }
        break;
    }
    case 35:
        // Info shows the Description whatever the variable holds, and its title takes only the
        // Tooltip.
        fullText = bounded(record.description);
        setTitleTooltip(false);
        break;
    case 36:
        fullText = bounded(text);
        setTitleTooltip(true);
        break;
    default: fullText = "Error reading parameter!"; break;
    }
    // Refitted after every change of text, so the tooltip and the shortened flag follow the latest
    // value.
    shortened = fitValueText();
    if (valueLabel) {
        valueLabel->SetLabelText(wxStringFromUtf8(displayText.c_str()));
        if (shortened)
            valueLabel->SetToolTip(wxStringFromUtf8(fullText.c_str()));
    }
}

// With a Description allowed and present, a non-empty Tooltip wins over it. When neither applies,
// the label's earlier tooltip is left as it was.
void InstallParameterField::setTitleTooltip(bool allowDescription) {
    if (!nameLabel)
        return;
    const char* tooltip = record.tooltip.c_str() ? record.tooltip.c_str() : "";
    const char* text = nullptr;
    if (allowDescription && record.description[0])
        text = tooltip[0] ? tooltip : record.description;
    else if (tooltip[0])
        text = tooltip;
    if (text)
        showExpandedText(text, nameLabel);
}

void InstallParameterField::showExpandedText(const char* text, wxWindow* window) {
    InstallExchangeInfo* exchange = engine();
    if (!text || !window || !exchange)
        return;
    // The first call, with no buffer, returns the needed length. Below 1, nothing is shown.
    const int length = exchange->expandExpression(text, nullptr, 0, 0);
    if (length < 1)
        return;
    std::vector<char> buffer(static_cast<size_t>(length) + 1, '\0');
    exchange->expandExpression(text, buffer.data(), length, 0);
    // Terminated by hand, whatever the second call wrote. Secrets are hidden before the text
    // reaches the tooltip.
    buffer.back() = '\0';
    OrvoUtils::unifySeparators(buffer.data(), 0);
    window->SetToolTip(wxStringFromUtf8(exchange->hideSecrets(buffer.data()).c_str()));
}

bool InstallParameterField::fitValueText() {
    // displayText starts as the whole text, so a false return always leaves it unshortened.
    displayText = fullText;
    if (!frame)
        return false;
    wxPanel* panel = frame->getPanel();
    wxClientDC dc(panel);
    dc.SetFont(panel->GetFont());
    const int available = (3 * record.width) / 5 - spacing / 2;
    auto width = [&](const std::string& text) { return dc.GetTextExtent(wxStringFromUtf8(text.c_str())).x; };
    if (width(fullText) <= available)
        return false;
    if (kind == 30) {
        std::vector<int> separators;
        for (size_t i = 0; i < fullText.size(); ++i)
            if (fullText[i] == '\\' || fullText[i] == '/')
                separators.push_back(static_cast<int>(i));
        const int n = static_cast<int>(separators.size());
        // A path with fewer than three separators is cut at its end. Each pass drops one more
        // character before the dots, stopping at "..." alone.
        if (n < 3) {
            // Cut at the end, the three dots moving left until it fits.
            if (fullText.size() < 3) {
                displayText = "...";
                return true;
            }
            std::string text = fullText.substr(0, fullText.size() - 3) + "...";
            while (width(text) > available && text.size() > 3)
                text = text.substr(0, text.size() - 4) + "...";
            displayText = text;
            return true;
        }
        // candidate(m) keeps m + 2 separators. For n = 5 and m = 2 it keeps up to separator 1 and
        // from separator 3 on, and drops what lies between.
        auto candidate = [&](int m) {
            const int head = ceilHalf(m);
            const int tail = (n - 1) - (m - head);
            return fullText.substr(0, static_cast<size_t>(separators[head]) + 1) + "..." +
                   fullText.substr(static_cast<size_t>(separators[tail]));
        };
        auto tooWide = [&](int m) { return width(candidate(m)) > available; };
        int m = ceilHalf(n - 1);
        // Halves while too wide but stops at 1, so the result can still be wider than the column.
        while (tooWide(m) && m > 1)
            m = ceilHalf(m);
        displayText = candidate(refineFitting(m, n - 1, tooWide));
        return true;
    }
    if (kind == 32 || kind == 36) {
        // Cuts hold 0, each space and the end. For "one two three", cuts are {0,3,7,13}, j starts
        // at 2 ("one two..."), and the refinement keeps 2.
        std::vector<size_t> cuts{0};
        for (size_t i = 0; i < fullText.size(); ++i)
            if (fullText[i] == ' ')
                cuts.push_back(i);
        cuts.push_back(fullText.size());
        const int c = static_cast<int>(cuts.size());
        auto candidate = [&](int j) { return fullText.substr(0, cuts[static_cast<size_t>(j)]) + "..."; };
        auto tooWide = [&](int j) { return width(candidate(j)) > available; };
        int j = c - 1;
        do {
            j = ceilHalf(j);
        } while (tooWide(j) && j > 1);
        displayText = candidate(refineFitting(j, c - 1, tooWide));
        return true;
    }
    // Yes/No and Info values are never shortened, however wide.
    return false;
}

void InstallParameterField::loadValue() {
    // A hidden row keeps the text it last had.
    if (!isVisible())
        return;
    char value[512];
    const int found = readVariable(value, sizeof value);
    setValueText(found == -1 ? "" : value);
}

bool InstallParameterField::validate() {
    // Only a visible, enabled Directory row with an empty path fails validation.
    if (isVisible() && isEnabled() && kind == 30)
        return !fullText.empty();
    return true;
}

void InstallParameterField::updateLayout(int& y) {
    if (!nameLabel)
        return;
    // A row whose condition fails is hidden and adds nothing to y.
    if (!conditionHolds()) {
        nameLabel->Hide();
        valueLabel->Hide();
        setVisibleFlag(false);
        return;
    }
    setVisibleFlag(true);
    const int row = fieldPosition(y);
    nameLabel->Move(nameLabel->GetPosition().x, row);
    valueLabel->Move(valueLabel->GetPosition().x, row);
    nameLabel->Show();
    valueLabel->Show();
    // Recoloured on each layout, so a change in validity shows without rebuilding the row.
    if (themeActive() && record.invalidColours.foreground != -1)
        applyLabelColour(validate() ? record.labelColours.foreground : record.invalidColours.foreground);
    y += height;
}

void InstallParameterField::setEnabled(bool enable) {
    // The enabled flag is kept even when no labels exist.
    stateFlags = static_cast<uint8_t>(enable ? stateFlags | FieldEnabled : stateFlags & ~FieldEnabled);
    for (wxStaticText* label : {nameLabel, valueLabel})
        if (label)
            label->Enable(enable);
}

void InstallParameterField::raiseControls() {
    for (wxStaticText* label : {nameLabel, valueLabel})
        if (label)
            label->Raise();
}

void InstallParameterField::destroyControls() {
    for (wxStaticText* label : {nameLabel, valueLabel})
        if (label)
            label->Destroy();
    nameLabel = nullptr;
    valueLabel = nullptr;
}
