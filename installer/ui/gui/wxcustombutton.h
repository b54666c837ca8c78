// Buttons drawn by the program itself, so that they take the page's theme
// colours: a framed dialog button and an underlined link. The base handles
// focus, mouse, keyboard and the mnemonic letter and sends the toolkit's
// button command event to its parent.
#pragma once

#include <wx/dc.h>
#include <wx/panel.h>

class wxCustomButton : public wxPanel {
public:
    // activeColours: {hover or focus background, hover or focus text} as
    // 0xBBGGRR ints, or null for none.
    wxCustomButton(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& position,
                   const wxSize& size, int disabledTextColour, const int* activeColours, long style = 0);

    virtual void draw(wxDC& dc) = 0;

    // The text after the first '&' is the mnemonic; the label is shown without it.
    void SetLabel(const wxString& label) override;
    bool Enable(bool enable = true) override;

    bool isFocused() const { return focused; }
    bool isHover() const { return hover; }
    bool isPressed() const { return pressed; }
    const wxString& getLabelText() const { return label; }
    // True while Alt was down at the last key a custom button received.
    static bool mnemonicsShown() { return showMnemonics; }
    // Alt was let go: the callers repaint the page.
    static void hideMnemonics() { showMnemonics = false; }

protected:
    void redrawNow();
    void press();
    // The colour if it is valid, else the fallback.
    static wxColour either(const wxColour& colour, const wxColour& fallback) {
        return colour.IsOk() ? colour : fallback;
    }
    wxColour disabledText() const;

    bool focused;
    bool hover;
    bool pressed;
    wxPoint position;
    wxSize size;  // all painting uses the size given at construction
    bool hasMnemonic;
    wxString label;
    wxString labelBefore;
    wxString labelMnemonic;
    wxString labelAfter;
    bool enabled;
    wxColour disabledTextColour;
    wxColour activeBackgroundColour;
    wxColour activeTextColour;
    wxWindow* parent;
    int id;

    static bool showMnemonics;

private:
    void splitLabel(const wxString& text);
    void onPaint(wxPaintEvent& event);
    void onFocus(wxFocusEvent& event);
    void onKillFocus(wxFocusEvent& event);
    void onEnter(wxMouseEvent& event);
    void onLeave(wxMouseEvent& event);
    void onLeftDown(wxMouseEvent& event);
    void onLeftUp(wxMouseEvent& event);
    void onKeyDown(wxKeyEvent& event);
    void onKeyUp(wxKeyEvent& event);
};

class wxDialogButton : public wxCustomButton {
public:
    using wxCustomButton::wxCustomButton;
    void draw(wxDC& dc) override;
};

class wxLinkStyledButton : public wxCustomButton {
public:
    using wxCustomButton::wxCustomButton;
    void draw(wxDC& dc) override;
};
