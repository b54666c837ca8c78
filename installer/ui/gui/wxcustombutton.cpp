#include "installer/ui/gui/wxcustombutton.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <wx/dcbuffer.h>
#include <wx/settings.h>
#include <wx/weakref.h>

#include "installer/ui/gui/wxconvert.h"

bool wxCustomButton::showMnemonics = false;

wxCustomButton::wxCustomButton(wxWindow* parentWindow, wxWindowID windowId, const wxString& text,
                               const wxPoint& at, const wxSize& extent, int disabledColour,
                               const int* activeColours, long style)
    : wxPanel(parentWindow, windowId, at, extent, style, "panel"),
      focused(false),
      hover(false),
      pressed(false),
      position(at),
      size(extent),
      hasMnemonic(false),
      enabled(true),
      disabledTextColour(wxColourFromInt(disabledColour)),
      parent(parentWindow),
      id(GetId()) {
    if (activeColours) {
        activeBackgroundColour = wxColourFromInt(activeColours[0]);
        activeTextColour = wxColourFromInt(activeColours[1]);
    }
    // Painting covers the whole client area through a buffer.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &wxCustomButton::onPaint, this);
    Bind(wxEVT_SET_FOCUS, &wxCustomButton::onFocus, this);
    Bind(wxEVT_KILL_FOCUS, &wxCustomButton::onKillFocus, this);
    Bind(wxEVT_ENTER_WINDOW, &wxCustomButton::onEnter, this);
    Bind(wxEVT_LEAVE_WINDOW, &wxCustomButton::onLeave, this);
    Bind(wxEVT_LEFT_DOWN, &wxCustomButton::onLeftDown, this);
    Bind(wxEVT_LEFT_UP, &wxCustomButton::onLeftUp, this);
    Bind(wxEVT_KEY_DOWN, &wxCustomButton::onKeyDown, this);
    Bind(wxEVT_KEY_UP, &wxCustomButton::onKeyUp, this);
    if (text.Find('&') == wxNOT_FOUND)
        label = text;
    else
        splitLabel(text);
    showMnemonics = false;
}

void wxCustomButton::splitLabel(const wxString& text) {
    int at = text.Find('&');
    if (at == wxNOT_FOUND) {
        hasMnemonic = false;
        label = text;
        labelBefore.clear();
        labelMnemonic.clear();
        labelAfter.clear();
        return;
    }
    hasMnemonic = true;
    labelBefore = text.Left(static_cast<size_t>(at));
    labelMnemonic = text.Mid(static_cast<size_t>(at) + 1, 1);
    labelAfter = text.Mid(static_cast<size_t>(at) + 2);
    label = labelBefore + labelMnemonic + labelAfter;
}

void wxCustomButton::SetLabel(const wxString& text) {
    splitLabel(text);
    redrawNow();
}

bool wxCustomButton::Enable(bool enable) {
    enabled = enable;
    wxPanel::Enable(enable);
    redrawNow();
    return enabled;
}

void wxCustomButton::redrawNow() {
    Refresh(true);
    Update();
}

wxColour wxCustomButton::disabledText() const {
    return either(disabledTextColour, wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));
}

void wxCustomButton::press() {
    if (!parent)
        return;
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(this);
    parent->GetEventHandler()->ProcessEvent(event);
}

void wxCustomButton::onPaint(wxPaintEvent&) {
    wxBufferedPaintDC dc(this);
    draw(dc);
}

void wxCustomButton::onFocus(wxFocusEvent& event) {
    focused = true;
    redrawNow();
    event.Skip();
}

void wxCustomButton::onKillFocus(wxFocusEvent& event) {
    focused = false;
    redrawNow();
    event.Skip();
}

void wxCustomButton::onEnter(wxMouseEvent& event) {
    hover = true;
    pressed = event.LeftIsDown();
    redrawNow();
}

void wxCustomButton::onLeave(wxMouseEvent&) {
    hover = false;
    pressed = false;
    redrawNow();
}

void wxCustomButton::onLeftDown(wxMouseEvent& event) {
    if (!pressed) {
        pressed = true;
        redrawNow();
    }
    event.Skip();  // lets the toolkit give the button the focus
}

// A release over the button presses it, also when it went down elsewhere.
void wxCustomButton::onLeftUp(wxMouseEvent&) {
    pressed = false;
    // The press may change the page, and the page change may destroy this
    // button before the press returns.
    wxWeakRef<wxCustomButton> alive(this);
    press();
    if (alive)
        redrawNow();
}

// After a press nothing of the button is touched: the press may have
// destroyed it.
void wxCustomButton::onKeyDown(wxKeyEvent& event) {
    const bool alt = event.AltDown();
    if (alt != showMnemonics) {
        showMnemonics = alt;
        if (parent)
            parent->Refresh(true);
    }
    switch (event.GetKeyCode()) {
    case WXK_SPACE: press(); break;
    case WXK_LEFT:
    case WXK_UP: Navigate(wxNavigationKeyEvent::IsBackward); break;
    case WXK_RIGHT:
    case WXK_DOWN: Navigate(wxNavigationKeyEvent::IsForward); break;
    default:
        // Return and the rest go up to the main window's accelerators.
        event.ResumePropagation(wxEVENT_PROPAGATE_MAX);
        event.Skip();
        break;
    }
}

void wxCustomButton::onKeyUp(wxKeyEvent&) {}

void wxDialogButton::draw(wxDC& dc) {
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    const wxColour frame = either(activeBackgroundColour, GetForegroundColour());
    if (enabled && (focused || pressed))
        dc.SetPen(wxPen(frame, pressed ? 5 : 3));
    else
        dc.SetPen(*wxTRANSPARENT_PEN);
    if (enabled && hover && !pressed)
        dc.SetBrush(wxBrush(either(activeBackgroundColour, GetBackgroundColour())));
    else
        dc.SetBrush(wxBrush(GetBackgroundColour()));
    dc.DrawRectangle(0, 0, size.x, size.y);

    wxFont font = parent ? parent->GetFont() : wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    dc.SetFont(font);
    dc.SetTextForeground(!enabled ? disabledText()
                         : hover  ? either(activeTextColour, GetForegroundColour())
                                  : GetForegroundColour());

    if (!(hasMnemonic && showMnemonics)) {
        wxSize text = dc.GetTextExtent(label);
        dc.DrawText(label, (size.x - text.x) / 2, (size.y - text.y) / 2);
        return;
    }
    const wxSize whole = dc.GetTextExtent(label);
    const wxSize before = dc.GetTextExtent(labelBefore);
    const wxSize letter = dc.GetTextExtent(labelMnemonic);
    const wxSize after = dc.GetTextExtent(labelAfter);
    // Widths measured in pieces may add up to less than the whole: the
    // difference goes into the gaps around the mnemonic.
    int spare = whole.x - before.x - letter.x - after.x;
    int share = spare / (labelBefore.empty() || labelAfter.empty() ? 1 : 2);
    int gapBefore = labelBefore.empty() ? 0 : share;
    int gapAfter = labelAfter.empty() ? 0 : share;
    int total = before.x + letter.x + after.x + gapBefore + gapAfter;
    int height = std::max(before.y, std::max(letter.y, after.y));
    int x = (size.x - total) / 2;
    int y = (size.y - height) / 2;
    dc.DrawText(labelBefore, x, y);
    x += before.x + gapBefore;
    wxFont underlined = font;
    underlined.SetUnderlined(true);
    dc.SetFont(underlined);
    dc.DrawText(labelMnemonic, x, y);
    x += letter.x + gapAfter;
    dc.SetFont(font);
    dc.DrawText(labelAfter, x, y);
}

namespace {

// The relative luminance of a colour, 0 to 1.
double luminance(const wxColour& colour) {
    auto linear = [](unsigned char channel) {
        const double c = channel / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.Red()) + 0.7152 * linear(colour.Green()) + 0.0722 * linear(colour.Blue());
}

// The colour, unless it can hardly be told from the background (a contrast
// ratio below 2); then the fallback, the page's own text colour, which is
// made to be read on it.
wxColour readableOn(const wxColour& colour, const wxColour& background, const wxColour& fallback) {
    if (!colour.IsOk())
        return fallback;
    const double a = luminance(colour) + 0.05;
    const double b = luminance(background) + 0.05;
    return (a > b ? a / b : b / a) < 2.0 ? fallback : colour;
}

}  // namespace

void wxLinkStyledButton::draw(wxDC& dc) {
    const wxColour background = parent ? parent->GetBackgroundColour() : GetBackgroundColour();
    dc.SetBackground(wxBrush(background));
    dc.Clear();

    wxFont font = parent ? parent->GetFont() : wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    font.SetUnderlined(true);
    dc.SetFont(font);
    // A link is drawn on the page: its colours must be readable there (a
    // dark link or a black focus colour on a dark page is not).
    const wxColour pageText = parent ? parent->GetForegroundColour() : GetForegroundColour();
    const wxColour text = !enabled ? disabledText()
                          : focused ? readableOn(activeTextColour, background, readableOn(GetForegroundColour(), background, pageText))
                                    : readableOn(GetForegroundColour(), background, pageText);
    dc.SetTextForeground(text);
    wxSize extent = dc.GetTextExtent(label);
    const int x = (size.x - extent.x) / 2;
    const int y = (size.y - extent.y) / 2;
    dc.DrawText(label, x, y);
    if (enabled && focused) {
        // The focus shows also when its colour is the link's own.
        dc.SetPen(wxPen(text, 1, wxPENSTYLE_DOT));
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        dc.DrawRectangle(std::max(0, x - 2), std::max(0, y - 1), std::min(size.x, extent.x + 4),
                         std::min(size.y, extent.y + 2));
    }
}
