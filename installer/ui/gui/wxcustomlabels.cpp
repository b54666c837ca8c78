/*
 * Makes captions and the radio buttons and check boxes that carry them. A wxCustomStaticText
 * changes its own foreground to a chosen disabled colour instead of letting the system grey it.
 * ChoiceLabel::create sizes the choice control to hold both the box and the caption. It then makes
 * the caption as a sibling window placed at labelOffset from the control, and each later DoSetSize
 * of the control moves the caption to that offset again. A click on the caption becomes the
 * control's own command event, sent to the event target given at construction.
 */
#include "installer/ui/gui/wxcustomlabels.h"

#include <algorithm>

#include "installer/ui/gui/wxconvert.h"

namespace {

const int labelGap = 3;        // between the box or circle and the caption
const int checkBoxPadding = 4;  // height of a check box over its caption's text

// A window target gets the event through its event handler, which may be one pushed in front of
// the window; any other target processes it itself, and a null target drops it.
void sendToTarget(wxEvtHandler* target, wxCommandEvent& event) {
    if (!target)
        return;
    wxWindow* window = dynamic_cast<wxWindow*>(target);
    (window ? window->GetEventHandler() : target)->ProcessEvent(event);
}

}  // namespace

wxCustomStaticText::wxCustomStaticText(wxWindow* parent, wxWindowID id, const wxString& text,
                                       const wxPoint& position, const wxSize& size, long style,
                                       int disabledColourInt)
    : wxStaticText(parent, id, text, position, size, style, "staticText"),
      enabledState(true),
      disabledColour(wxColourFromInt(disabledColourInt)) {}

// Not passed on to the toolkit: the system would grey the text its own way.
void wxCustomStaticText::DoEnable(bool enable) {
    // The early return stops a second disable from saving disabledColour as the colour to restore
    // later.
    if (enable == enabledState)
        return;
    enabledState = enable;
    if (!enable) {
        savedColour = GetForegroundColour();
        SetForegroundColour(disabledColour);
    } else {
        SetForegroundColour(savedColour);
    }
    Refresh();
}

wxStaticText* createLabelWindow(bool custom, wxWindow* parent, wxWindowID id, const wxString& text,
                                const wxPoint& position, const wxSize& size, long style, int disabledColour) {
    if (custom)
        return new wxCustomStaticText(parent, id, text, position, size, style, disabledColour);
    return new wxStaticText(parent, id, text, position, size, style, "staticText");
}

void ChoiceLabel::create(wxControl* control, wxWindow* parent, const wxString& text, const wxPoint& position,
                         const wxSize& size, bool checkBox, const wxColour& labelColour, int disabledColour) {
    const wxSize textSize = parent->GetTextExtent(text);
    const wxSize best = control->GetBestSize();
    // Example for a check box with best size 13x13 and text 40x15, both size sides below 0: width
    // is 13+40+6 = 59, height is max(13, 19) = 19, and the offset is (16, max(-1, 2)) = (16, 2),
    // which centres the caption in the taller control.
    int width = size.x < 0 ? best.x + textSize.x + 2 * labelGap : size.x;
    int height = size.y < 0 ? (checkBox ? std::max(best.y, textSize.y + checkBoxPadding) : best.y) : size.y;
    labelOffset = wxPoint(best.x + labelGap,
                          checkBox ? std::max((best.y - textSize.y) / 2, (height - textSize.y) / 2) : 0);
    // SetSize reaches DoSetSize, whose placeLabel finds no caption yet and returns; the caption is
    // then made at the control's new position plus the offset.
    control->SetSize(position.x, position.y, width, height, wxSIZE_AUTO);
    // The caption takes the control's id, so the Bind calls in the constructors, which filter on
    // GetId(), match clicks on it.
    label = createLabelWindow(true, parent, control->GetId(), text, control->GetPosition() + labelOffset,
                              wxDefaultSize, 0, disabledColour);
    if (labelColour.IsOk())
        label->SetForegroundColour(labelColour);
}

void ChoiceLabel::placeLabel(wxControl* control) {
    // Null during the first SetSize in create, and also once the caption's window is gone, because
    // label is a weak reference.
    if (!label)
        return;
    const wxPoint at = control->GetPosition() + labelOffset;
    const wxSize extent = label->GetSize();
    // The caption keeps its size; wxSIZE_ALLOW_MINUS_ONE makes a coordinate of -1 a real position
    // instead of meaning "keep the current one".
    label->SetSize(at.x, at.y, extent.x, extent.y, wxSIZE_ALLOW_MINUS_ONE);
}

void ChoiceLabel::destroyLabel() {
    // The weak reference is null if the caption was already destroyed, for example with its
    // parent, so it is not destroyed twice.
    if (label)
        label->Destroy();
}

wxCustomRadioButton::wxCustomRadioButton(wxEvtHandler* target, wxWindow* parent, wxWindowID id,
                                         const wxString& text, const wxPoint& position, const wxSize& size,
                                         long style, const wxColour& labelColour, int disabledColour)
    : LabelledChoice<wxRadioButton>(parent, id, position, style, "radioButton") {
    eventTarget = target;
    create(this, parent, text, position, size, false, labelColour, disabledColour);
    label->Bind(wxEVT_LEFT_UP, &wxCustomRadioButton::onLabelClick, this, GetId());
}

void wxCustomRadioButton::onLabelClick(wxMouseEvent& event) {
    if (!IsEnabled())
        return;
    // Setting the value sends no event of its own, so the radio event is built here with the
    // control as its object and 1 for selected.
    SetValue(true);
    wxCommandEvent selected(wxEVT_RADIOBUTTON, event.GetId());
    selected.SetEventObject(this);
    selected.SetInt(1);
    sendToTarget(eventTarget, selected);
}

wxCustomCheckBox::wxCustomCheckBox(wxEvtHandler* target, wxWindow* parent, wxWindowID id, const wxString& text,
                                   const wxPoint& position, const wxSize& size, long style,
                                   const wxColour& labelColour, int disabledColour)
    : LabelledChoice<wxCheckBox>(parent, id, position, style, "check") {
    eventTarget = target;
    create(this, parent, text, position, size, true, labelColour, disabledColour);
    label->Bind(wxEVT_LEFT_UP, &wxCustomCheckBox::onLabelClick, this, GetId());
}

// A disabled box keeps its value, as it does when the box itself is clicked.
void wxCustomCheckBox::onLabelClick(wxMouseEvent& event) {
    if (!IsEnabled())
        return;
    // The value is toggled first so that the event's int carries the new state: 1 for checked, 0
    // for not.
    SetValue(!GetValue());
    wxCommandEvent toggled(wxEVT_CHECKBOX, event.GetId());
    toggled.SetEventObject(this);
    toggled.SetInt(GetValue() ? 1 : 0);
    sendToTarget(eventTarget, toggled);
}
