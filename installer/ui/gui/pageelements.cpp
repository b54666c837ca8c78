// Page elements: the description's element records turned into the page's
// windows, placed with the UI scale, filled from payload files, coloured by
// the theme; the task list; the named outputs of the front end.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <wx/dcclient.h>
#include <wx/gauge.h>
#include <wx/dcgraph.h>
#include <wx/graphics.h>
#include <wx/html/htmlcell.h>
#include <wx/html/htmlwin.h>
#include <wx/html/winpars.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/settings.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "installer/engine/colourtheme.h"
#include "installer/engine/dialogs.h"
#include "installer/engine/exchangeinfo.h"
#include "installer/ui/gui/dialogfield.h"
#include "installer/ui/gui/imageloader.h"
#include "installer/ui/gui/mainframe.h"
#include "installer/ui/gui/wxconvert.h"
#include "installer/ui/gui/wxcustomprogressbar.h"
#include "installer/ui/gui/wxgui.h"
#include "installer/ui/gui/wxricheditranslator.h"
#include "installer/ui/gui/wxrtfcallback.h"
#include "installer/ui/textformats/htmltranslator.h"
#include "installer/ui/textformats/markupdocument.h"
#include "installer/ui/textformats/plaintexttranslator.h"
#include "installer/ui/textformats/rtftextconverter.h"
#include "utils/stringutils.h"

namespace {

// The last positive layout size, for windows that have none yet.
int rememberedWidth = 0;
int rememberedHeight = 0;
// Lets the very first call store the client size even when it is zero, so later calls know a value
// was taken.
bool layoutSizeRecorded = false;

// Index of the slide last picked by any slide show, so the next pick can differ from it; -1 before
// the first.
int rememberedSlide = -1;
// Seeds rand once per process, at the first slide show.
bool randomSeeded = false;

// Same rule as the button code's helper: empty passes, and no engine fails any non-empty
// condition.
bool holds(InstallExchangeInfo* engine, const char* condition) {
    return !condition || !condition[0] || (engine && engine->evaluateCondition(condition) != 0);
}

// Negative sizes become 0, since the toolkit takes -1 to mean a default size.
wxSize toolkitSize(int w, int h) { return wxSize(w < 0 ? 0 : w, h < 0 ? 0 : h); }

// Copies exactly length bytes, not stopping at a NUL, and drops each '\r': "a\r\nb" becomes
// "a\nb".
std::string withoutCarriageReturns(const char* text, size_t length) {
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i)
        if (text[i] != '\r')
            out += text[i];
    return out;
}

// The element's text read as markup when its Details name the format.
bool isMarkup(const ElementRecord& record) {
    // The zeroed buffer of 513 keeps at most 512 characters terminated. A longer Details is
    // therefore compared only by its first 512 characters.
    char details[513] = {};
    std::strncpy(details, record.details, 512);
    return details[0] && OrvoUtils::equalsIgnoreCase(details, "ZelanMarkdown");
}

// A markup text whose parse reports anything is not shown at all.
bool parseMarkup(MarkupDocument& document, const char* text) { return document.parse(text) == 0; }

// The payload file an element's text names, read only when its Condition
// holds while the page is built.
bool readElementFile(InstallExchangeInfo* engine, const ElementRecord& record, OrvoUtils::ByteBuffer& data,
                     int64_t& length) {
    if (!engine || !holds(engine, record.condition))
        return false;
    length = 0;
    data = engine->readPayloadFile(record.getText(), &length);
    return data.data && length > 0;
}

// A join character of ' ' for the markup documents of all three text kinds below.
MarkupOptions pageMarkupOptions() {
    MarkupOptions options;
    options.joinChar = ' ';
    return options;
}

// The named element's window: the first entry of that name in the dialog,
// sub-dialog and kept lists. A Text element shows its text in a static text
// inside its panel, which is what a status line needs.
wxWindow* namedOutput(MainFrame* frame, const char* name, bool staticText) {
    // Lists are searched in this order, and the first case-insensitive name match is returned even
    // when it is not of the kind the caller casts to.
    for (PArray<PageElement>* list : {&frame->dialogElements, &frame->subDialogElements, &frame->keptElements}) {
        for (int i = 0; i < list->Count(); ++i) {
            PageElement& entry = (*list)[i];
            if (!OrvoUtils::equalsIgnoreCase(entry.name, name))
                continue;
            // The first child is the static text that createTextElement puts in the holder.
            if (staticText && entry.type == ElementText && entry.window && !entry.window->GetChildren().empty())
                return entry.window->GetChildren().front();
            return entry.window;
        }
    }
    return nullptr;
}

// The panel of a Text element. A text only shows: the keyboard passes it
// by (a panel would take the focus itself, having no child that takes it,
// and show nothing of it).
class TextHolder : public wxPanel {
public:
    TextHolder(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size)
        : wxPanel(parent, id, position, size, wxTAB_TRAVERSAL | wxNO_BORDER, "panel") {}
    bool AcceptsFocus() const override { return false; }
    bool AcceptsFocusFromKeyboard() const override { return false; }
};

// A horizontal line in its foreground colour.
class ThemedLine : public wxWindow {
public:
    // With the paint background style, onPaint draws all of the window, with no system erase
    // first.
    ThemedLine(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size)
        : wxWindow(parent, id, position, size, wxBORDER_NONE, "staticLine") {
        SetBackgroundStyle(wxBG_STYLE_PAINT);
        Bind(wxEVT_PAINT, &ThemedLine::onPaint, this);
    }
    bool AcceptsFocus() const override { return false; }

private:
    // Fills the whole box with the parent's background and draws a band across its middle. The
    // band is at least one pixel and no taller than the box: if scaleToPixels(1) gives 2 and the
    // box is 10 high, the band covers rows 4 and 5.
    void onPaint(wxPaintEvent&) {
        wxPaintDC dc(this);
        const wxSize area = GetClientSize();
        dc.SetBackground(wxBrush(GetParent() ? GetParent()->GetBackgroundColour() : GetBackgroundColour()));
        dc.Clear();
        // One line across the middle of the box, as the toolkit's line.
        const int thickness = std::max(1, std::min(area.y, scaleToPixels(1)));
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(GetForegroundColour()));
        dc.DrawRectangle(0, (area.y - thickness) / 2, area.x, thickness);
    }
};

}  // namespace

// Wraps a page's text in the theme's colours. Each "<body>" or "<BODY>" becomes the wrapper, which
// opens a font tag in the given colour, and each "</body>" or "</BODY>" becomes "</font></body>".
// "<body>Hi</body>" thus gains a coloured font around "Hi". A tag spelled otherwise, such as
// "<Body>" or "<body bgcolor=...>", is copied unchanged. With linkColour -1 the body tag gets no
// link attribute.
std::string colourHtmlBody(const std::string& page, int colour, int linkColour) {
    // The wrapper is cut to 127 characters, as the page's own buffer holds it.
    char wrapper[128] = {};
    if (linkColour == -1)
        std::snprintf(wrapper, sizeof wrapper, "<body><font color=\"%s\">", formatHtmlColour(colour).c_str());
    else
        std::snprintf(wrapper, sizeof wrapper, "<body link=\"%s\"><font color=\"%s\">",
                      formatHtmlColour(linkColour).c_str(), formatHtmlColour(colour).c_str());
    static const char* const tags[4] = {"<BODY>", "<body>", "</BODY>", "</body>"};
    std::string out;
    out.reserve(page.size() + 64);
    for (size_t at = 0; at < page.size();) {
        int found = -1;
        for (int t = 0; t < 4; ++t) {
            // compare clamps its length at the end of page, so a tag cut off at the end just fails
            // to match.
            if (page.compare(at, std::strlen(tags[t]), tags[t]) == 0) {
                found = t;
                break;
            }
        }
        if (found < 0) {
            out += page[at++];
            continue;
        }
        out += found < 2 ? std::string(wrapper) : std::string("</font></body>");
        at += std::strlen(tags[found]);
    }
    return out;
}

// Gives the page size used for all placement. The client size is taken whenever either of its
// sides is positive. Otherwise the last remembered size is kept, and when that has a side of zero
// or less the engine's size for the current dialog is used. The remembered size is shared by every
// frame in the process.
void MainFrame::getLayoutSize(int& width, int& height) {
    const wxSize client = GetClientSize();
    if (!layoutSizeRecorded) {
        layoutSizeRecorded = true;
        rememberedWidth = client.x;
        rememberedHeight = client.y;
    }
    // Both sides are stored together, so a client 500 by 0 is remembered as 500 by 0.
    if (client.x > 0 || client.y > 0) {
        rememberedWidth = client.x;
        rememberedHeight = client.y;
    } else if (rememberedWidth <= 0 || rememberedHeight <= 0) {
        const int dialog = engine ? engine->getCurrentDialog() : -1;
        rememberedWidth = engine ? engine->getDialogWidth(dialog) : 0;
        rememberedHeight = engine ? engine->getDialogHeight(dialog) : 0;
    }
    width = rememberedWidth;
    height = rememberedHeight;
}

// Computes the element's pixel place with the same edge rules as the buttons. It moves the window
// only when one exists, so imageBox can call it on a scratch entry to learn where another element
// will go.
void MainFrame::layoutElement(const ElementRecord& record, PageElement& entry) {
    int width = 0;
    int height = 0;
    getLayoutSize(width, height);
    entry.x = record.hAlign == AlignRight ? width - scaleToPixels(record.x) : scaleToPixels(record.x);
    entry.y = record.vAlign == AlignBottom ? height - scaleToPixels(record.y) : scaleToPixels(record.y);
    entry.w = record.width >= 0 ? scaleToPixels(record.width) : width + scaleToPixels(record.width) - entry.x;
    entry.h = record.height >= 0 ? scaleToPixels(record.height) : height + scaleToPixels(record.height) - entry.y;
    entry.halign = record.hAlign;
    entry.valign = record.vAlign;
    if (entry.window) {
        const wxSize size = toolkitSize(entry.w, entry.h);
        entry.window->SetSize(entry.x, entry.y, size.x, size.y, wxSIZE_AUTO);
    }
}

// The scale is set at each call, so the fitter uses the current UI scale.
wxImage MainFrame::fitImage(const wxImage& image, int width, int height) {
    fitter.setScale(getUIScale());
    return fitter.fitImage(image, width, height);
}

// Gives the room a picture may use. An element with a positive width and height uses that, with
// proportions not kept. Otherwise the room runs to the page's right edge and down to the nearest
// button or element starting below it that is not beside it. With a page 400 high, the element at
// y 50, a button at 360 and a line element at 340, the height is 290.
void MainFrame::imageBox(const PageElement& entry, int& width, int& height, bool& keepProportions) {
    width = entry.w;
    height = entry.h;
    keepProportions = false;
    if (width >= 1 && height >= 1)
        return;
    int pageWidth = 0;
    int pageHeight = 0;
    getLayoutSize(pageWidth, pageHeight);
    // The buttons are built before the elements.
    int bottom = pageHeight;
    for (PArray<PageButton>* list : {&dialogButtons, &subDialogButtons})
        for (int i = 0; i < list->Count(); ++i)
            if ((*list)[i].y > entry.y && (*list)[i].y < bottom)
                bottom = (*list)[i].y;
    // Nor does it cover the page's elements below it, such as the line above
    // the buttons; they may be built after it, so their places come from
    // the description.
    const int parts = engine && buildingDialog >= 0 ? (buildingSub >= 0 ? 2 : 1) : 0;
    for (int part = 0; part < parts; ++part) {
        const int sub = part == 0 ? -1 : buildingSub;
        const int count = engine->getElementCount(buildingDialog, sub);
        for (int i = 0; i < count; ++i) {
            const ElementRecord* record = engine->getElement(buildingDialog, i, sub);
            if (!record)
                continue;
            PageElement below;
            // The scratch entry has no window, so this only computes a place. The element's own
            // record starts at entry.y and so fails the "below" test.
            layoutElement(*record, below);
            // Beside means the other element ends at or left of this one's left edge, or starts at
            // or right of its right edge when this one has a width.
            const bool sideBySide =
                below.x + below.w <= entry.x || (entry.w >= 1 && below.x >= entry.x + entry.w);
            if (below.y > entry.y && below.y < bottom && !sideBySide)
                bottom = below.y;
        }
    }
    keepProportions = true;
    if (width < 1)
        width = std::max(1, pageWidth - std::max(0, entry.x));
    if (height < 1)
        height = std::max(1, bottom - std::max(0, entry.y));
}

// Reads the payload file named alias and stores it in entry.bitmap, fitted to the element's room.
// Elements built this way get no window. Any failure to read, decode or fit returns with the
// bitmap left unset.
void MainFrame::fitElementImage(PageElement& entry, const ElementRecord& record, const char* alias) {
    if (!engine)
        return;
    int64_t size = 0;
    OrvoUtils::ByteBuffer data = engine->readPayloadFile(alias, &size);
    if (!data.data || size <= 0)
        return;
    int boxWidth = 0;
    int boxHeight = 0;
    bool keepProportions = false;
    imageBox(entry, boxWidth, boxHeight, keepProportions);
    if (keepProportions) {
        // A picture without a size of its own is shown at its size, and
        // only a picture larger than the room is made smaller, as a whole.
        int naturalWidth = 0;
        int naturalHeight = 0;
        if (!ImageLoader::ReadSize(data.data, static_cast<size_t>(size), naturalWidth, naturalHeight))
            naturalWidth = naturalHeight = 0;
        const double scale = getUIScale();
        const double wide = naturalWidth * scale;
        const double high = naturalHeight * scale;
        // A 400 by 300 picture at scale 1.5 is 600 by 450. In a box 300 by 450 the factor is
        // min(0.5, 1) = 0.5, so it is shown 300 by 225.
        if (naturalWidth > 0 && naturalHeight > 0 && (wide > boxWidth || high > boxHeight)) {
            const double factor = std::min(boxWidth / wide, boxHeight / high);
            boxWidth = std::max(1, static_cast<int>(wide * factor));
            boxHeight = std::max(1, static_cast<int>(high * factor));
        } else if (entry.w < 1 || entry.h < 1) {
            boxWidth = entry.w;
            boxHeight = entry.h;
        }
    }
    wxImage image = loadImage(data.data, size, boxWidth, boxHeight);
    // Releases the file's bytes before the image work that follows.
    data = OrvoUtils::ByteBuffer();
    if (!image.IsOk() || image.GetWidth() == 0 || image.GetHeight() == 0)
        return;
    image = fitImage(image, boxWidth, boxHeight);
    if (!image.IsOk())
        return;
    // Transparency is flattened onto the element's background, or white when it has none. Opaque
    // pictures go through liftDialogGrey instead.
    if (image.HasAlpha()) {
        const wxColour background = record.background == -1 ? *wxWHITE : wxColourFromInt(record.background);
        flattenAlpha(image, background);
    } else {
        liftDialogGrey(image);
    }
    entry.bitmap = wxBitmap(image);
}

// Creates one page element from its record and returns the filled entry. idCounter goes up once
// for every element, even one that gets no window, such as a picture or an unknown kind. Every new
// window is hidden before returning, and theme colours are applied to it afterwards, so showing is
// left to the page.
PageElement& MainFrame::buildElement(PageElement& entry, const ElementRecord& record, int& idCounter) {
    entry = PageElement();
    strCopyBounded(entry.name, record.name, sizeof entry.name);
    strCopyBounded(entry.condition, record.condition, sizeof entry.condition);
    entry.type = record.kind;
    entry.id = idCounter;
    layoutElement(record, entry);
    const wxPoint position(entry.x, entry.y);
    const wxSize size = toolkitSize(entry.w, entry.h);
    const bool themed = engine && engine->isColourThemeActive();
    wxWindow* window = nullptr;
    switch (record.kind) {
    case ElementText: window = createTextElement(record, entry.id, position, size); break;
    case ElementImage: fitElementImage(entry, record, record.getText()); break;
    case ElementHLine:
        // The toolkit's line has the system's colour, which a dark theme
        // hides: a themed page draws its own.
        if (themed)
            window = new ThemedLine(panel, entry.id, position, size);
        else
            window = new wxStaticLine(panel, entry.id, position, size, wxLI_HORIZONTAL, "staticLine");
        break;
    case ElementRichEditText: window = createRichEditTextElement(record, entry.id, position, size); break;
    case ElementProgress:
        if (themed)
            window = new wxCustomProgressBar(panel, entry.id, 100, position, size, 0, scaleToPixels(4));
        else
            window = new wxGauge(panel, entry.id, 100, position, size, wxGA_HORIZONTAL | wxGA_SMOOTH,
                                 wxDefaultValidator, "gauge");
        break;
    case ElementList: {
        wxTextCtrl* text = new wxTextCtrl(panel, entry.id, wxEmptyString, position, size,
                                          wxTE_READONLY | wxTE_MULTILINE | wxVSCROLL | wxBORDER_STATIC,
                                          wxDefaultValidator, "text");
        wxFont font = text->GetFont();
        // The list shows its text one point smaller than the control's default.
        font.SetPointSize(font.GetPointSize() - 1);
        text->SetFont(font);
        window = text;
        break;
    }
    case ElementTaskLB: {
        wxListCtrl* list = new wxListCtrl(panel, entry.id, position, size,
                                          wxLC_REPORT | wxLC_ALIGN_LEFT | wxLC_NO_HEADER | wxBORDER_NONE,
                                          wxDefaultValidator, "listCtrl");
        // The list only shows; it never takes the focus or the mouse.
        list->Bind(wxEVT_SET_FOCUS, &MainFrame::passFocusOn, this);
        // Every mouse event on the list goes to ignoreEvent, so clicks and scrolling do nothing.
        for (const wxEventTypeTag<wxMouseEvent>& type : {wxEVT_MOTION, wxEVT_ENTER_WINDOW, wxEVT_LEAVE_WINDOW, wxEVT_MOUSEWHEEL,
                                 wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, wxEVT_LEFT_DCLICK, wxEVT_RIGHT_DOWN, wxEVT_RIGHT_UP,
                                 wxEVT_RIGHT_DCLICK, wxEVT_MIDDLE_DOWN, wxEVT_MIDDLE_UP, wxEVT_MIDDLE_DCLICK})
            list->Bind(type, &MainFrame::ignoreEvent, this);
        if (record.background != -1)
            list->SetOwnBackgroundColour(wxColourFromInt(record.background));
        // Fills taskRows from the current dialog's tasks before the rows are inserted below.
        fillTaskList();
        int boxWidth = 0;
        int boxHeight = 0;
        PArray<OrvoUtils::StringPair> options(10);
        // Details is read as "key=value" pairs split on ';'. "size" sets both sides, and a later
        // key overrides an earlier one: "size=16;height=20" gives 16 by 20 units. Zero or an
        // absent key leaves the state images at their own size.
        OrvoUtils::splitKeyValuePairs(record.details, options, ";", '=', 0);
        for (int i = 0; i < options.Count(); ++i) {
            const char* key = options[i].first.c_str();
            const int value = leadingInt(options[i].second.c_str());
            if (!key)
                continue;
            if (std::strcmp(key, "size") == 0)
                boxWidth = boxHeight = value;
            else if (std::strcmp(key, "width") == 0)
                boxWidth = value;
            else if (std::strcmp(key, "height") == 0)
                boxHeight = value;
        }
        const wxColour background = themed && record.background != -1 ? wxColourFromInt(record.background)
                                                                        : panel->GetBackgroundColour();
        wxImageList* images = createTaskStateImages(background, boxWidth, boxHeight);
        if (images)
            list->AssignImageList(images, wxIMAGE_LIST_SMALL);
        list->InsertColumn(0, wxEmptyString, wxLIST_FORMAT_LEFT);
        // The single column is one pixel narrower than the element.
        list->SetColumnWidth(0, entry.w - 1);
        for (int i = 0; i < taskRows.Count(); ++i) {
            const TaskRow& row = taskRows[i];
            wxListItem item;
            item.SetId(i);
            item.SetWidth(entry.w - 1);
            // The task's state is used as an index into the state images built above.
            item.SetImage(images ? row.state : -1);
            item.SetText(wxStringFromUtf8(row.label));
            item.SetAlign(wxLIST_FORMAT_LEFT);
            if (themed)
                item.SetTextColour(wxColourFromInt(
                    engine->getThemeColour(row.state == TaskDisabled ? ThemeInactiveText : ThemeActiveText)));
            else
                item.SetTextColour(wxSystemSettings::GetColour(row.state == TaskDisabled ? wxSYS_COLOUR_GRAYTEXT
                                                                                       : wxSYS_COLOUR_WINDOWTEXT));
            list->InsertItem(item);
        }
        list->Show();
        list->Update();
        list->Refresh();
        window = list;
        break;
    }
    case ElementBorder:
        window = new wxStaticBox(panel, entry.id, wxEmptyString, position, size, 0, "groupBox");
        break;
    case ElementSlideShow: {
        // A slide show needs a name and a text. The text's leading number is the count of slides,
        // and a count of zero or less shows nothing.
        if (!record.name[0] || !record.text)
            break;
        char countText[128] = {};
        strCopyBounded(countText, record.text, sizeof countText);
        const int count = leadingInt(countText);
        if (count <= 0)
            break;
        if (!randomSeeded) {
            std::srand(static_cast<unsigned>(std::time(nullptr)));
            randomSeeded = true;
        }
        // With 3 slides and slide 1 shown last, picks are redrawn until they give 0 or 2. With a
        // single slide the pick is always 0.
        int pick = std::rand() % count;
        while (count > 1 && pick == rememberedSlide)
            pick = std::rand() % count;
        rememberedSlide = pick;
        char alias[200] = {};
        // The slide's payload name is the element's name followed by the decimal index, cut to 199
        // characters.
        std::string stem = std::string(record.name) + std::to_string(pick);
        strCopyBounded(alias, stem.c_str(), sizeof alias);
        fitElementImage(entry, record, alias);
        break;
    }
    case ElementHtmlEditText: window = createHtmlEditTextElement(record, entry.id, position, size); break;
    case ElementPlainEditText: window = createPlainEditTextElement(record, entry.id, position, size); break;
    default: break;
    }
    ++idCounter;
    entry.window = window;
    if (window) {
        window->Hide();
        if (themed) {
            // These kinds set their own text colours: the task rows per item, the edit texts
            // through their content. The task list's background was already set when it was
            // created.
            const bool ownText = record.kind == ElementTaskLB || record.kind == ElementRichEditText ||
                                 record.kind == ElementHtmlEditText || record.kind == ElementPlainEditText;
            if (record.foreground != -1 && !ownText)
                window->SetOwnForegroundColour(wxColourFromInt(record.foreground));
            if (record.background != -1 && record.kind != ElementTaskLB)
                window->SetOwnBackgroundColour(wxColourFromInt(record.background));
        }
    }
    return entry;
}

// A Text element is a holder panel with a static text of the same size at its top left. The
// Details words "center", "right", "bold" and "italics" are matched without case, and other words
// are ignored.
wxWindow* MainFrame::createTextElement(const ElementRecord& record, int id, const wxPoint& position,
                                       const wxSize& size) {
    const char* text = record.getText();
    const std::string shown = withoutCarriageReturns(text, std::strlen(text));
    wxPanel* holder = new TextHolder(panel, id, position, size);
    holder->Hide();
    long style = wxST_NO_AUTORESIZE;
    bool bold = false;
    bool italic = false;
    PArray<OrvoUtils::CharString> words(10);
    OrvoUtils::splitString(record.details, ';', words, 0);
    for (int i = 0; i < words.Count(); ++i) {
        const char* word = words[i].c_str();
        if (!word)
            continue;
        if (OrvoUtils::equalsIgnoreCase(word, "center"))
            style |= wxALIGN_CENTRE_HORIZONTAL;
        else if (OrvoUtils::equalsIgnoreCase(word, "right"))
            style |= wxALIGN_RIGHT;
        else if (OrvoUtils::equalsIgnoreCase(word, "bold"))
            bold = true;
        else if (OrvoUtils::equalsIgnoreCase(word, "italics"))
            italic = true;
    }
    wxStaticText* label =
        new wxStaticText(holder, wxID_ANY, wxStringFromUtf8(shown.c_str()), wxDefaultPosition, size, style,
                         "staticText");
    if (bold || italic) {
        wxFont font = label->GetFont();
        if (bold)
            font.MakeBold();
        if (italic)
            font.MakeItalic();
        label->SetFont(font);
    }
    // On themed pages the colour goes on the static text, since the holder draws no text.
    if (engine && engine->isColourThemeActive() && record.foreground != -1)
        label->SetOwnForegroundColour(wxColourFromInt(record.foreground));
    return holder;
}

namespace {

// The window's drawing context with its resolution asked once: the
// toolkit's asks the display for it at every conversion of a paragraph's
// spacing and indents, a round trip to the display server each, so that a
// licence of many short paragraphs took seconds to lay out.
class FixedResolutionDCImpl : public wxGCDCImpl {
public:
    // Keeps the resolution it was given and draws through the shared context of the window's
    // drawing context.
    FixedResolutionDCImpl(wxDC* owner, wxGraphicsContext* shared, const wxSize& ppi)
        : wxGCDCImpl(owner, shared), ppi(ppi) {}
    // The context belongs to the window's drawing context.
    ~FixedResolutionDCImpl() override { m_graphicContext = nullptr; }
    wxSize GetPPI() const override { return ppi; }

private:
    wxSize ppi;
};

class FixedResolutionDC : public wxDC {
public:
    // The wxDC base takes the new implementation, with this object as its owner.
    FixedResolutionDC(wxGraphicsContext* shared, const wxSize& ppi)
        : wxDC(new FixedResolutionDCImpl(this, shared, ppi)) {}
};

class LicenceTextCtrl : public wxRichTextCtrl {
public:
    using wxRichTextCtrl::wxRichTextCtrl;

protected:
    // Lays out the rich text through a drawing context whose resolution is fixed for this one
    // layout. Without a graphics context the toolkit's own layout runs unchanged. The font is
    // copied first, so text is measured as it would be on dc.
    void DoLayoutBuffer(wxRichTextBuffer& buffer, wxDC& dc, wxRichTextDrawingContext& context, const wxRect& rect,
                        const wxRect& parentRect, int flags) override {
        wxGraphicsContext* shared = dc.GetGraphicsContext();
        if (!shared) {
            wxRichTextCtrl::DoLayoutBuffer(buffer, dc, context, rect, parentRect, flags);
            return;
        }
        {
            FixedResolutionDC fixed(shared, dc.GetPPI());
            fixed.SetFont(dc.GetFont());
            wxRichTextCtrl::DoLayoutBuffer(buffer, fixed, context, rect, parentRect, flags);
        }
        // The shared context is the window's again.
        dc.SetFont(dc.GetFont());
        dc.SetPen(dc.GetPen());
        dc.SetBrush(dc.GetBrush());
    }
};

}  // namespace

// Builds a read-only rich text control from the element's payload file. Returns nullptr when the
// condition fails or the file is empty or unreadable. The file is read as RTF unless Details names
// the markup format. The control is shown here, but buildElement hides each new window after this
// returns.
wxWindow* MainFrame::createRichEditTextElement(const ElementRecord& record, int id, const wxPoint& position,
                                               const wxSize& size) {
    int64_t length = 0;
    OrvoUtils::ByteBuffer data;
    if (!readElementFile(engine, record, data, length))
        return nullptr;
    wxRichTextCtrl* control =
        new LicenceTextCtrl(panel, id, wxEmptyString, position, size,
                           wxRE_READONLY | wxRE_MULTILINE | wxVSCROLL | wxBORDER_STATIC, wxDefaultValidator, "text");
    control->Hide();
    const bool themed = engine->isColourThemeActive() != 0;
    const char* text = reinterpret_cast<const char*>(data.data);
    if (!isMarkup(record)) {
        wxRTFCallback callback(control);
        if (themed)
            callback.setTextColour(wxColourFromInt(engine->getThemeColour(ThemeActiveText)));
        callback.initFormat();
        RtfTextConverter converter;
        converter.setCallback(&callback);
        converter.parse(text, 1, 0);
    } else {
        MarkupDocument document(pageMarkupOptions());
        // When the markup fails to parse, the control stays empty.
        if (parseMarkup(document, text)) {
            RichEditOptions options;
            if (themed) {
                options.flags |= RichEditColour;
                // The element's own foreground, when it has one, wins over the theme's text
                // colour.
                options.colour =
                    record.foreground != -1 ? record.foreground : engine->getThemeColour(ThemeActiveText);
            }
            WxRichEditTranslator translator(control, options);
            document.translate(translator);
        }
    }
    control->Show();
    return control;
}

// The toolkit draws links pure blue, which a dark box hides, and takes
// their colour only from the page's body tag: the theme's link colour when
// it reads on the box, else its highlight colour, else its text colour.
int MainFrame::themedLinkColour(const ElementRecord& record) {
    // The box's colour comes from the element's background, else the theme's dialog background,
    // else the panel's colour.
    const int boxColour = record.background != -1 ? record.background : engine->getThemeColour(ThemeDialogBackground);
    const wxColour box = boxColour != -1 ? wxColourFromInt(boxColour) : panel->GetBackgroundColour();
    const int textColour = engine->getThemeColour(ThemeActiveText);
    const wxColour text = textColour != -1 ? wxColourFromInt(textColour) : panel->GetForegroundColour();
    const wxColour highlight = readableOn(wxColourFromInt(engine->getThemeColour(ThemeHighlightedText)), box, text);
    const wxColour link = readableOn(wxColourFromInt(engine->getThemeColour(ThemeLinkButtons)), box, highlight);
    // Packed with red in the low byte: red 255, green 128 and blue 0 give 0x0080FF.
    return link.Red() | link.Green() << 8 | link.Blue() << 16;
}

namespace {

// The toolkit starts every page in black with pure blue links and changes
// them only at a body tag spelled as the page's wrapper expects: a themed
// page whose tag is spelled otherwise, or that has none, starts in the
// theme's colours instead.
class ThemedHtmlParser : public wxHtmlWinParser {
public:
    ThemedHtmlParser(wxHtmlWindowInterface* window, const wxColour& text, const wxColour& link)
        : wxHtmlWinParser(window), text(text), link(link) {}

    // After the base setup, the page's colours and a colour cell come first in the container, so
    // text before any body tag, or on a page without one, is drawn in the theme's colour.
    void InitParser(const wxString& source) override {
        wxHtmlWinParser::InitParser(source);
        SetActualColor(text);
        SetLinkColor(link);
        GetContainer()->InsertCell(new wxHtmlColourCell(text));
    }

private:
    wxColour text;
    wxColour link;
};

class ThemedHtmlWindow : public wxHtmlWindow {
public:
    ThemedHtmlWindow(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size,
                     const wxColour& text, const wxColour& link)
        : wxHtmlWindow(parent, id, position, size, wxHW_SCROLLBAR_AUTO, "htmlWindow") {
        // Replaces the parser the base constructor made, and hands its file system to the new one.
        delete m_Parser;
        m_Parser = new ThemedHtmlParser(this, text, link);
        m_Parser->SetFS(m_FS);
    }
};

}  // namespace

// Builds an HTML window from the element's payload file, or returns nullptr as the rich text does.
// Only themed pages that are not markup get the themed window and the body wrapper, since the
// markup translator writes its own colour. A markup file that fails to parse gives an empty page.
wxWindow* MainFrame::createHtmlEditTextElement(const ElementRecord& record, int id, const wxPoint& position,
                                               const wxSize& size) {
    int64_t length = 0;
    OrvoUtils::ByteBuffer data;
    if (!readElementFile(engine, record, data, length))
        return nullptr;
    const bool themed = engine->isColourThemeActive() != 0;
    const bool markup = isMarkup(record);
    wxHtmlWindow* window;
    if (themed && !markup) {
        const int textColour = engine->getThemeColour(ThemeActiveText);
        window = new ThemedHtmlWindow(panel, id, position, size,
                                      textColour != -1 ? wxColourFromInt(textColour) : panel->GetForegroundColour(),
                                      wxColourFromInt(themedLinkColour(record)));
    } else {
        window = new wxHtmlWindow(panel, id, position, size, wxHW_SCROLLBAR_AUTO, "htmlWindow");
    }
    const char* text = reinterpret_cast<const char*>(data.data);
    std::string page;
    if (!markup) {
        // The page takes exactly the file's length, not stopping at a NUL.
        page.assign(text, static_cast<size_t>(length));
        if (themed)
            page = colourHtmlBody(page, engine->getThemeColour(ThemeActiveText), themedLinkColour(record));
    } else {
        MarkupDocument document(pageMarkupOptions());
        if (parseMarkup(document, text)) {
            InstallerHtmlOptions options;
            options.base.flags = HtmlHeader | HtmlFooter;
            options.flags = InstallerHtmlSize;
            // The markup page is written with its header and footer and a font size of 2.
            options.size = 2;
            if (themed) {
                options.flags |= InstallerHtmlColour;
                options.colour =
                    record.foreground != -1 ? record.foreground : engine->getThemeColour(ThemeActiveText);
            }
            InstallerHTMLTranslator translator(options);
            document.translate(translator);
            const char* result = translator.getResult();
            page = result ? result : "";
        }
    }
    window->SetPage(wxStringFromUtf8(page.data(), page.size()));
    return window;
}

// Builds a read-only plain text control from the element's payload file, or returns nullptr as the
// others do. Raw text loses its carriage returns. Markup is translated to plain text with two
// spaces of indent per level.
wxWindow* MainFrame::createPlainEditTextElement(const ElementRecord& record, int id, const wxPoint& position,
                                                const wxSize& size) {
    int64_t length = 0;
    OrvoUtils::ByteBuffer data;
    if (!readElementFile(engine, record, data, length))
        return nullptr;
    wxTextCtrl* control =
        new wxTextCtrl(panel, id, wxEmptyString, position, size,
                       wxTE_READONLY | wxTE_MULTILINE | wxVSCROLL | wxBORDER_STATIC, wxDefaultValidator, "text");
    control->Hide();
    const char* text = reinterpret_cast<const char*>(data.data);
    if (!isMarkup(record)) {
        const std::string plain = withoutCarriageReturns(text, static_cast<size_t>(length));
        control->AppendText(wxStringFromUtf8(plain.data(), plain.size()));
    } else {
        MarkupDocument document(pageMarkupOptions());
        if (parseMarkup(document, text)) {
            PlainTextOptions options;
            options.indentChar = ' ';
            options.indentWidth = 2;
            InstallerPlainTextTranslator translator(options);
            document.translate(translator);
            control->AppendText(wxStringFromUtf8(translator.getResult()));
        }
    }
    // Appending leaves the control at the end of the text: a reader starts
    // at the beginning.
    control->SetInsertionPoint(0);
    control->ShowPosition(0);
    // The theme's text colour is set after the text has been appended.
    if (engine->isColourThemeActive())
        control->SetForegroundColour(wxColourFromInt(engine->getThemeColour(ThemeActiveText)));
    return control;
}

// Appends a row for each task of the current dialog whose show condition holds, and returns the
// number of rows. Rows are appended to what taskRows already holds. A task whose enable condition
// fails is shown as disabled, whatever its state.
int MainFrame::fillTaskList() {
    if (!engine)
        return taskRows.Count();
    const int dialog = engine->getCurrentDialog();
    const int count = engine->getTaskCount(dialog);
    for (int i = 0; i < count; ++i) {
        const TaskRecord* task = engine->getTask(dialog, i);
        if (!task)
            continue;
        char showCondition[200] = {};
        // The show condition is cut to 199 characters before it is evaluated.
        strCopyBounded(showCondition, task->showCondition, sizeof showCondition);
        if (!holds(engine, showCondition))
            continue;
        TaskRow row;
        strCopyBounded(row.name, task->name, sizeof row.name);
        // The unreached label is used when it is not empty, else the current label.
        strCopyBounded(row.label, task->unreachedLabel[0] ? task->unreachedLabel : task->currentLabel,
                       sizeof row.label);
        row.state = holds(engine, task->enableCondition) ? task->state : TaskDisabled;
        taskRows.Add(row);
    }
    return taskRows.Count();
}

// Builds the five task state images at one size: the given width and height scaled, or else the
// first image's size. Returns nullptr when the first image is missing or the size is below 1. A
// missing image is replaced by a blank box.
wxImageList* MainFrame::createTaskStateImages(const wxColour& background, int width, int height) {
    if (!taskStateImages || !taskStateImages[0].IsOk())
        return nullptr;
    const int boxWidth = width >= 1 ? scaleToPixels(width) : taskStateImages[0].GetWidth();
    const int boxHeight = height >= 1 ? scaleToPixels(height) : taskStateImages[0].GetHeight();
    if (boxWidth < 1 || boxHeight < 1)
        return nullptr;
    wxImageList* list = new wxImageList(boxWidth, boxHeight, false, 5);
    for (int i = 0; i < 5; ++i) {
        wxImage image = taskStateImages[i].IsOk() ? fitImage(taskStateImages[i], boxWidth, boxHeight)
                                                  : wxImage(boxWidth, boxHeight);
        flattenAlpha(image, background);
        // Every image of the list has the box's size; a smaller icon sits
        // in its middle.
        if (image.GetWidth() != boxWidth || image.GetHeight() != boxHeight)
            image.Resize(wxSize(boxWidth, boxHeight),
                         wxPoint((boxWidth - image.GetWidth()) / 2, (boxHeight - image.GetHeight()) / 2),
                         background.Red(), background.Green(), background.Blue());
        list->Add(wxBitmap(image));
    }
    return list;
}

// Rebuilds the elements of a dialog or sub-dialog in list and returns 0. Old windows are destroyed
// at once. A dialog builds all its records. A sub-dialog first takes over the kept elements. Each
// of its records that shares a kept element's name, without case, updates that element's condition
// and place instead of building a new one.
int WxGUI::buildElements(int dialog, int sub, PArray<PageElement>& list) {
    MainFrame* frame = mainFrame;
    if (!engine || !frame)
        return 0;
    for (int i = 0; i < list.Count(); ++i) {
        if (list[i].window)
            list[i].window->Destroy();
        list[i] = PageElement();
    }
    list.Resize(0);
    // Lets imageBox know which page's records to check while pictures are fitted.
    frame->setBuildingPage(dialog, sub);
    if (sub < 0) {
        int id = DialogElementIds;
        const int count = engine->getElementCount(dialog, -1);
        for (int i = 0; i < count; ++i) {
            const ElementRecord* record = engine->getElement(dialog, i, -1);
            if (!record)
                continue;
            PageElement entry;
            list.Add(frame->buildElement(entry, *record, id));
        }
        return 0;
    }
    int id = SubDialogElementIds;
    const int moved = frame->keptElements.Count();
    for (int i = 0; i < moved; ++i) {
        list.Add(frame->keptElements[i]);
        // New ids continue after the highest kept id: kept ids 5 and 9 start new elements at 10,
        // unless SubDialogElementIds is higher.
        if (frame->keptElements[i].id + 1 > id)
            id = frame->keptElements[i].id + 1;
        frame->keptElements[i] = PageElement();
    }
    // The kept elements now belong to list, so their own list is emptied.
    frame->keptElements.Resize(0);
    const int count = engine->getElementCount(dialog, sub);
    for (int i = 0; i < count; ++i) {
        const ElementRecord* record = engine->getElement(dialog, i, sub);
        if (!record)
            continue;
        bool kept = false;
        for (int k = 0; k < moved; ++k) {
            if (!OrvoUtils::equalsIgnoreCase(list[k].name, record->name))
                continue;
            strCopyBounded(list[k].condition, record->condition, sizeof list[k].condition);
            frame->layoutElement(*record, list[k]);
            kept = true;
        }
        if (!kept) {
            PageElement entry;
            list.Add(frame->buildElement(entry, *record, id));
        }
    }
    return 0;
}

// Finds the windows the front end writes progress to by their fixed element names. A cast gives
// null when the named window is of another kind. On themed pages only the custom bars are set, and
// otherwise only the gauges; the other pointer of each pair is null.
void WxGUI::bindNamedControls() {
    MainFrame* frame = mainFrame;
    if (!engine || !frame)
        return;
    const bool themed = engine->isColourThemeActive() != 0;
    logView = dynamic_cast<wxTextCtrl*>(namedOutput(frame, "Destfilelist", false));
    statusLabel = dynamic_cast<wxStaticText*>(namedOutput(frame, "Destination", true));
    wxWindow* current = namedOutput(frame, "Current", false);
    wxWindow* overall = namedOutput(frame, "Overall", false);
    currentBar = themed ? dynamic_cast<wxCustomProgressBar*>(current) : nullptr;
    currentGauge = themed ? nullptr : dynamic_cast<wxGauge*>(current);
    overallBar = themed ? dynamic_cast<wxCustomProgressBar*>(overall) : nullptr;
    overallGauge = themed ? nullptr : dynamic_cast<wxGauge*>(overall);
}
