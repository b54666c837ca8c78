// Captions that take the page's colours, a chosen colour when disabled
// included, and the choice controls that carry such a caption: the system's
// own look would grey a disabled text in its own way.
#pragma once

#include <wx/checkbox.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/weakref.h>

// A static text that shows disabledColour while disabled and its own
// colour again when enabled; the system never greys it.
class wxCustomStaticText : public wxStaticText {
public:
    wxCustomStaticText(wxWindow* parent, wxWindowID id, const wxString& text, const wxPoint& position,
                       const wxSize& size, long style, int disabledColour);

protected:
    void DoEnable(bool enable) override;

private:
    bool enabledState;
    wxColour disabledColour;
    wxColour savedColour;
};

// custom: a wxCustomStaticText with the disabled colour (0xBBGGRR), else
// the toolkit's static text.
wxStaticText* createLabelWindow(bool custom, wxWindow* parent, wxWindowID id, const wxString& text,
                                const wxPoint& position, const wxSize& size, long style, int disabledColour);

// The caption of a choice control. The toolkit cannot hold a window inside a
// radio button or check box, so the caption is the control's sibling and
// follows it: it moves, shows, enables and goes with the control.
class ChoiceLabel {
public:
    ChoiceLabel() : labelOffset(0, 0), eventTarget(nullptr) {}

    wxStaticText* getLabel() const { return label; }
    const wxPoint& getLabelOffset() const { return labelOffset; }

protected:
    // Measures the text, sizes and places the control and makes its caption.
    void create(wxControl* control, wxWindow* parent, const wxString& text, const wxPoint& position,
                const wxSize& size, bool checkBox, const wxColour& labelColour, int disabledColour);
    void placeLabel(wxControl* control);
    void destroyLabel();

    wxWeakRef<wxStaticText> label;
    wxPoint labelOffset;  // relative to the control's position
    wxEvtHandler* eventTarget;
};

// What the radio button and the check box share: the caption follows the
// control's size, position, visibility and state and goes with it.
template <class Control>
class LabelledChoice : public Control, public ChoiceLabel {
public:
    bool Enable(bool enable = true) override {
        if (label)
            label->Enable(enable);
        return Control::Enable(enable);
    }
    bool Show(bool show = true) override {
        if (label)
            label->Show(show);
        return Control::Show(show);
    }
    void setToolTip(const wxString& text) {
        if (label)
            label->SetToolTip(text);
        Control::SetToolTip(text);
    }

protected:
    LabelledChoice(wxWindow* parent, wxWindowID id, const wxPoint& position, long style, const char* name)
        : Control(parent, id, wxEmptyString, position, wxDefaultSize, style, wxDefaultValidator, name) {}
    ~LabelledChoice() override { destroyLabel(); }

    void DoSetSize(int x, int y, int width, int height, int sizeFlags) override {
        Control::DoSetSize(x, y, width, height, sizeFlags);
        placeLabel(this);
    }
};

class wxCustomRadioButton : public LabelledChoice<wxRadioButton> {
public:
    // A size side below 0 asks for the natural size.
    wxCustomRadioButton(wxEvtHandler* eventTarget, wxWindow* parent, wxWindowID id, const wxString& text,
                        const wxPoint& position, const wxSize& size, long style, const wxColour& labelColour,
                        int disabledColour);

private:
    void onLabelClick(wxMouseEvent& event);
};

class wxCustomCheckBox : public LabelledChoice<wxCheckBox> {
public:
    wxCustomCheckBox(wxEvtHandler* eventTarget, wxWindow* parent, wxWindowID id, const wxString& text,
                     const wxPoint& position, const wxSize& size, long style, const wxColour& labelColour,
                     int disabledColour);

private:
    void onLabelClick(wxMouseEvent& event);
};
