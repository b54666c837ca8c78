#include "installer/ui/gui/wxcustombutton.h"

#include <algorithm>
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

// The colour the page shows behind the link: that of the nearest window
// that has one of its own. Without a theme none has, and the system paints
// the window's own background through the page's panel, which is not the
// colour the panel reports.
wxColour pageBackground(wxWindow* window) {
    for (wxWindow* w = window; w; w = w->GetParent())
        if (w->UseBackgroundColour() || w->IsTopLevel())
            return w->GetBackgroundColour();
    return wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
}

}  // namespace

void wxLinkStyledButton::draw(wxDC& dc) {
    const wxColour background = pageBackground(parent ? parent : GetParent());
    dc.SetBackground(wxBrush(background));
    dc.Clear();

    wxFont font = parent ? parent->GetFont() : wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    font.SetUnderlined(true);
    dc.SetFont(font);
    // A link is drawn on the page: its colours must be readable there (a
    // dark link or a black focus colour on a dark page is not). Without a
    // colour of its own (no theme) it takes the system's link colour.
    const wxColour pageText = parent ? parent->GetForegroundColour() : GetForegroundColour();
    const wxColour link =
        UseForegroundColour() ? GetForegroundColour() : wxSystemSettings::GetColour(wxSYS_COLOUR_HOTLIGHT);
    const wxColour text = !enabled ? disabledText()
                          : focused ? readableOn(activeTextColour, background, readableOn(link, background, pageText))
                                    : readableOn(link, background, pageText);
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
