// The installer's one top-level window in graphical mode. It holds the
// shown page (built elements, buttons and field objects of the dialog and
// its sub-dialog), turns window events into engine calls and destroys
// itself when the engine reports the walk finished or cancelled.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <wx/accel.h>
#include <wx/eventfilter.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include "foundation/containers.h"
#include "installer/ui/gui/imagefitter.h"
#include "installer/ui/gui/pageitems.h"
#include "utils/bytebuffer.h"

class DialogField;
class InstallExchangeInfo;
class WxGUI;
class wxImageList;
class wxPanel;
struct ButtonRecord;
struct ColourPair;
struct ElementRecord;
struct FieldRecord;

// Commands of the main window.
enum MainFrameCommand : int {
    CommandDefault = 400,       // Return on themed pages, the default button
    CommandToggleAlt = 401,     // the Alt key on themed pages
    CommandTimer = 403,
    CommandFocusDefault = 405,  // posted when the window opens and when a page is shown
};

// First control ids of a page.
enum PageControlIds : int {
    DialogButtonIds = 100,
    SubDialogButtonIds = 150,
    FieldControlIds = 200,
    DialogElementIds = 300,
    SubDialogElementIds = 350,
};

// The page's <body> and </body> tags (all lower or all upper case) wrapped
// in a font element of the colour, the body given the link colour unless it
// is -1; other spellings stay as they are.
std::string colourHtmlBody(const std::string& page, int colour, int linkColour = -1);

struct FieldRoute {
    int id;
    DialogField* field;
};

class MainFrame : public wxFrame {
public:
    MainFrame(WxGUI* ui, const wxString& title, const wxSize& size);
    ~MainFrame() override;

    WxGUI* getUI() const { return ui; }
    InstallExchangeInfo* getEngine() const { return engine; }
    wxPanel* getPanel() const { return panel; }
    int getTextHeight() const { return textHeight; }
    bool hasTaskStateImages() const { return taskStateImages != nullptr; }

    // Routing of field controls' commands.
    void registerFieldControl(int id, DialogField* field);
    // The window of the named element: dialog, sub-dialog, then kept elements.
    wxWindow* findElementControl(const char* name);
    // The window of the first entry of one list with that name, also none.
    wxWindow* findElementInList(const char* name, PArray<PageElement>& list);
    // Shows or hides the other element windows that overlap the window.
    void showOverlappingElements(wxWindow* window, bool show);
    // Focus to the remembered control, the default button or the first
    // button; only while the window is active, unless forced.
    void focusDefaultControl(bool force);
    // Focus for a page just entered: its first text box, else as
    // focusDefaultControl; while the default button cannot be pressed, the
    // first field that takes input before any other button. A field that
    // has it already keeps it. Only while the window is active, unless
    // forced.
    void focusPageStart(bool force);
    // The focused window lies inside this one.
    bool hasKeyboard();
    // While the window is active but no control of it has the keyboard (its
    // buttons could not be pressed as the page showed: the copy page while
    // it works), focusPageStart.
    void focusPageIfLost();
    // Presses the page's shown default button once the running event is
    // handled (it may rebuild the page and the control that asked); without
    // one the keyboard goes on to the next control.
    void pressDefaultButton();
    // The button that Return presses: the first shown button marked
    // default; on a page with none marked, its first button when that is
    // shown and goes on. None else (a Condition hides the default button,
    // or the first button is Cancel or Back).
    PageButton* shownDefaultButton();
    // The page button of the window; none for another window.
    PageButton* buttonOf(wxWindow* window);
    // Return's way on through the page, without a default button to press:
    // the keyboard goes to the next field, or button, in the page's Tab
    // order (round to its start), passing a button that goes back or
    // cancels and what only shows (a licence's text, a list).
    void walkOn();
    // The static bitmap window of an image element, placed in its box.
    void createElementBitmap(PageElement& entry);
    // PNG, JPEG or raw pixels; an empty image for anything unusable.
    wxImage loadImage(const void* data, int64_t size);
    // The same, for a picture to be fitted into the box: one that is to be
    // shrunk is shrunk as it is decoded (fitImage then leaves it as it is).
    wxImage loadImage(const void* data, int64_t size, int boxWidth, int boxHeight);
    wxSize measureText(const char* text);
    PageButton* findButton(int id);

    // Page state.
    void setRememberedControl(wxWindow* window) { rememberedControl = window; }
    wxWindow* getRememberedControl() const { return rememberedControl.get(); }
    void setTextFocus(bool focus) { textFocus = focus; }
    bool hasTextFocus() const { return textFocus; }
    int getDefaultCommandId() const { return defaultCommandId; }
    bool getAltState() const { return altState; }
    void resetPageState();
    // The style of a page with these Special flags, set when it differs.
    void applyDialogStyle(int specialFlags);
    // Panel background and foreground; -1 leaves a colour as it is.
    void applyPanelColours(const ColourPair& colours);

    // Fields of one list.
    void storeFieldList(PArray<DialogField*>& list);
    void layoutFieldList(PArray<DialogField*>& list);
    void reloadFieldList(PArray<DialogField*>& list);
    // Writes each ValidationVariable; true when a field is invalid.
    bool validateFieldList(PArray<DialogField*>& list);
    // 4 when a field is invalid, else 0 for a result of 4, else the result.
    int validatePage();
    void updateButtonStates();

    // Page elements.
    PageElement& buildElement(PageElement& entry, const ElementRecord& record, int& idCounter);
    void layoutElement(const ElementRecord& record, PageElement& entry);
    void getLayoutSize(int& width, int& height);
    wxWindow* createTextElement(const ElementRecord& record, int id, const wxPoint& position, const wxSize& size);
    wxWindow* createRichEditTextElement(const ElementRecord& record, int id, const wxPoint& position,
                                        const wxSize& size);
    wxWindow* createHtmlEditTextElement(const ElementRecord& record, int id, const wxPoint& position,
                                        const wxSize& size);
    // The colour of the links of a themed HTML element, 0xBBGGRR.
    int themedLinkColour(const ElementRecord& record);
    wxWindow* createPlainEditTextElement(const ElementRecord& record, int id, const wxPoint& position,
                                         const wxSize& size);
    int fillTaskList();
    // The five state images fitted into the box on the background; none
    // without state images.
    wxImageList* createTaskStateImages(const wxColour& background, int width, int height);
    wxImage fitImage(const wxImage& image, int width, int height);
    // The box of an Image or SlideShow element's picture: its own size, or
    // for a side without a size the room from its place to the page's edge,
    // above the page's buttons below it (the picture keeps its proportions
    // then).
    void imageBox(const PageElement& entry, int& width, int& height, bool& keepProportions);
    // The dialog and sub-dialog (-1 for none) whose elements are being built.
    void setBuildingPage(int dialog, int sub) {
        buildingDialog = dialog;
        buildingSub = sub;
    }

    // Buttons and fields.
    PageButton& createButton(PageButton& entry, const ButtonRecord& record, int& idCounter);
    void updateAccelerators();
    // The entries of the table updateAccelerators set last.
    const std::vector<wxAcceleratorEntry>& getAccelerators() const { return accelerators; }
    // record is the caller's copy; w and h become pixels in it.
    DialogField* createField(FieldRecord& record, int x, int& y, int& idCounter, int index, bool visible);

    // Event handlers.
    void OnTimer(wxTimerEvent& event);
    void OnIdle(wxIdleEvent& event);
    void OnButton(wxCommandEvent& event);
    void OnToggleFlag(wxCommandEvent& event);
    void OnFocusDefaultButton(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnActivate(wxActivateEvent& event);
    void OnChildFocus(wxChildFocusEvent& event);
    void OnKey(wxNavigationKeyEvent& event);
    void OnFieldCommand(wxCommandEvent& event);
    void passFocusOn(wxFocusEvent& event);
    void ignoreEvent(wxMouseEvent& event);
    // A page button about to be clicked: the click gives it the keyboard.
    void onButtonMouseDown(wxMouseEvent& event);

    // True once the posted focus command has run, in this process.
    static bool defaultButtonFocusedOnce();
    // The element text box (licence, HTML, plain text, list) around which
    // a themed page draws its focus frame; none when no such box has the
    // keyboard.
    wxWindow* getFramedElement() const { return framedElement.get(); }

    // The page, built and read by the front end.
    PArray<TaskRow> taskRows;
    PArray<DialogField*> dialogFields;
    PArray<DialogField*> subDialogFields;
    PArray<FieldRoute> fieldRouting;
    PArray<PageElement> dialogElements;
    PArray<PageElement> subDialogElements;
    PArray<PageElement> keptElements;
    PArray<PageButton> dialogButtons;
    PArray<PageButton> subDialogButtons;

private:
    void loadTaskStateImages();
    wxImage decodeImage(const void* data, int64_t size, wxImageBuffer& buffer);
    // The bytes of a payload file, or of its installed copy when uninstalling.
    bool readAliasData(const char* alias, OrvoUtils::ByteBuffer& data, int64_t& size);
    void idleLogic();
    // The walk has ended (finished, or cancelled and settled): the window
    // may close.
    bool walkOver();
    bool focusDefaultButtonIn(PArray<PageButton>& list, bool defaultsOnly);
    void connectButtonCommand(int id);
    // The themed page's text box element that holds the focused window.
    wxWindow* focusFrameTarget(wxWindow* focused);
    void onPanelPaint(wxPaintEvent& event);
    void onAltReleased();
    void fitElementImage(PageElement& entry, const ElementRecord& record, const char* alias);
    // The control that has the keyboard as the button is pressed; for a
    // button clicked, the one that had it before the click.
    wxWindow* keyboardBeforePress(wxWindow* button);
    // The control gets the keyboard back, a text box with its caret at the
    // end of its text.
    void giveKeyboardBack(wxWindow* control);

    int defaultCommandId;
    int textHeight;
    bool navigateForward;
    bool altState;
    bool textFocus;
    // Weak: a page rebuilt by the button's own action destroys the button.
    wxWeakRef<wxWindow> rememberedControl;
    // The page control that last had the keyboard; it gets it back when the
    // window is activated again.
    wxWeakRef<wxWindow> lastFocused;
    wxWeakRef<wxWindow> framedElement;
    // The page button last clicked, and the control that had the keyboard
    // before the click gave it to that button.
    wxWeakRef<wxWindow> clickedButton;
    wxWeakRef<wxWindow> keyboardBeforeClick;
    bool closeAsked = false;  // the close button's question is open
    // Sees the Alt key let go wherever the keyboard is.
    class AltRelease : public wxEventFilter {
    public:
        explicit AltRelease(MainFrame* window) : frame(window) {}
        int FilterEvent(wxEvent& event) override;

    private:
        MainFrame* frame;
    };
    AltRelease altRelease{this};
    WxGUI* ui;
    InstallExchangeInfo* engine;
    wxIcon* icon;
    wxPanel* panel;
    wxImage* taskStateImages;  // five, or none
    wxTimer* timer;
    ImageFitter fitter;  // keeps the shrink weights
    std::vector<wxAcceleratorEntry> accelerators;
    int buildingDialog = -1;
    int buildingSub = -1;
};
