/*
 * Shows a modal dialog in which the user picks a folder on the simulated machine's drives, given
 * and returned as a Windows path. The tree is built lazily. Each folder item carries its Windows
 * path, and a folder with subfolders gets one empty placeholder child so that it can be opened.
 * Expanding it lists the real folders through the platform layer, which maps the Windows path to
 * one on this system. The path box below the tree is what the dialog returns: it starts as the
 * trimmed start path, follows the user's selections and can be typed into.
 */
#include "installer/ui/gui/folderchooser.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "installer/ui/gui/wxconvert.h"
#include "platform/files.h"
#include "platform/systemroot.h"
#include "utils/stringutils.h"

namespace {

// The Windows path of a tree item; a placeholder item has none.
class FolderItem : public wxTreeItemData {
public:
    // Items made with a path are real folders; the placeholder children that addFolder appends
    // carry no item data at all, which is how the handlers tell them apart.
    explicit FolderItem(const std::string& windowsPath) : path(windowsPath) {}
    std::string path;
    // Set once the placeholder has been replaced by the real subfolders, so that opening the
    // folder again neither lists it again nor drops the subtree already built.
    bool filled = false;
};

// Copies length bytes, so the result does not stop at an embedded zero byte.
std::string utf8(const wxString& text) {
    const wxScopedCharBuffer bytes = text.utf8_str();
    return std::string(bytes.data(), bytes.length());
}

std::string joinPath(const std::string& folder, const std::string& name) {
    // A drive root already ends in a backslash: "C:\" and "Windows" give "C:\Windows", while
    // "C:\Windows" and "System" give "C:\Windows\System".
    return !folder.empty() && folder.back() == '\\' ? folder + name : folder + "\\" + name;
}

// The subfolders of a folder given by its Windows path, in the order of
// their names without regard to case. Links are left out: they may lead
// off the simulated drives.
std::vector<std::string> subfolders(const std::string& windowsPath) {
    std::vector<std::string> names, folders;
    const std::string native = platform::nativePath(windowsPath.c_str());
    // A path with no native counterpart, or a folder that cannot be listed, simply has no
    // subfolders; the dialog shows no error.
    if (native.empty() || platform::listFolder(native.c_str(), &names) != 0)
        return folders;
    for (const std::string& name : names) {
        if (name == "." || name == "..")
            continue;
        // Entries are examined through the native path, joined with a forward slash, not through
        // the Windows one.
        const platform::FileInfo info = platform::fileInfo((native + "/" + name).c_str());
        if (info.isFolder && !info.isLink)
            folders.push_back(name);
    }
    // Compares byte by byte after tolower, so "apps" sorts before "Program Files", which sorts
    // before "zeta".
    std::sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
        });
    });
    return folders;
}

// The parts of a Windows path: the drive letter (0 when there is none) and
// the folder names below it.
char splitPath(const std::string& path, std::vector<std::string>& parts) {
    parts.clear();
    // Only a path starting with a letter and a colon names a drive; anything else gives letter 0
    // and no parts, and selectStart then falls back to the first drive.
    if (path.size() < 2 || path[1] != ':' || !std::isalpha(static_cast<unsigned char>(path[0])))
        return 0;
    size_t at = 2;
    // Both separators are accepted and empty names skipped, so "c:\Program Files\\Product\" gives
    // 'C' with "Program Files" and "Product"; text right after the colon counts too, so "C:Temp"
    // gives "Temp".
    while (at < path.size()) {
        size_t end = path.find_first_of("\\/", at);
        if (end == std::string::npos)
            end = path.size();
        if (end > at)
            parts.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    // Upper-cased so that "c:" and "C:" name the same drive.
    return static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
}

}  // namespace

FolderChooserDialog::FolderChooserDialog(wxWindow* parent, const wxString& start)
    : wxDialog(parent, wxID_ANY, "Select a directory", wxDefaultPosition, wxSize(420, 460),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
    tree = new wxTreeCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                          wxTR_DEFAULT_STYLE | wxTR_HIDE_ROOT | wxTR_SINGLE);
    const wxTreeItemId root = tree->AddRoot(wxEmptyString);
    // Each drive's item is labelled like "C:" and holds "C:\" as its path, so joinPath builds its
    // children's paths without doubled separators.
    for (char letter : platform::driveLetters())
        addFolder(root, wxString::Format("%c:", letter), std::string(1, letter) + ":\\");
    tree->Bind(wxEVT_TREE_ITEM_EXPANDING, &FolderChooserDialog::onExpanding, this);
    tree->Bind(wxEVT_TREE_ITEM_ACTIVATED, &FolderChooserDialog::onActivated, this);
    // A folder that does not exist yet is named by typing it; the
    // installation makes it.
    pathBox = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER,
                             wxDefaultValidator, "text");
    pathBox->Bind(wxEVT_TEXT_ENTER, &FolderChooserDialog::onPathEntered, this);

    wxBoxSizer* pathRow = new wxBoxSizer(wxHORIZONTAL);
    pathRow->Add(new wxStaticText(this, wxID_ANY, "Folder:"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    pathRow->Add(pathBox, 1, wxALIGN_CENTER_VERTICAL);
    wxBoxSizer* column = new wxBoxSizer(wxVERTICAL);
    column->Add(tree, 1, wxEXPAND | wxALL, 8);
    column->Add(pathRow, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);
    column->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);
    SetSizer(column);
    // The item selectStart selects decides the path box's value only when the start is blank.
    selectStart(start);
    // The start's folders that do not exist yet stay in the path until
    // the user selects another folder.
    const wxTreeItemId selected = tree->GetSelection();
    const FolderItem* data = selected.IsOk() ? static_cast<FolderItem*>(tree->GetItemData(selected)) : nullptr;
    const wxString path = start.Strip(wxString::both);
    // A blank start shows the selected folder's path (the first drive's root when nothing
    // matched), so confirming at once still gives a usable path.
    pathBox->ChangeValue(!path.empty() || !data ? path : wxStringFromUtf8(data->path.c_str()));
    // Bound only now, so the selection made by selectStart does not go through onSelected; from
    // here on each selection the user makes replaces the path box's text.
    tree->Bind(wxEVT_TREE_SEL_CHANGED, &FolderChooserDialog::onSelected, this);
    tree->SetFocus();
}

wxTreeItemId FolderChooserDialog::addFolder(const wxTreeItemId& parent, const wxString& label,
                                            const std::string& path) {
    // The tree takes ownership of the FolderItem. Each added folder is listed once here just to
    // learn whether it needs an expand button.
    const wxTreeItemId item = tree->AppendItem(parent, label, -1, -1, new FolderItem(path));
    // Only a folder with subfolders can be opened.
    if (!subfolders(path).empty())
        tree->AppendItem(item, wxEmptyString);
    return item;
}

void FolderChooserDialog::fill(const wxTreeItemId& item) {
    FolderItem* data = item.IsOk() ? static_cast<FolderItem*>(tree->GetItemData(item)) : nullptr;
    // Placeholders have no data, and a filled folder keeps the children it already has.
    if (!data || data->filled)
        return;
    data->filled = true;
    // Removes the single placeholder before the listed folders are appended.
    tree->DeleteChildren(item);
    for (const std::string& name : subfolders(data->path))
        addFolder(item, wxStringFromUtf8(name.c_str()), joinPath(data->path, name));
}

void FolderChooserDialog::onExpanding(wxTreeEvent& event) {
    fill(event.GetItem());
    // Skipped so that the tree goes on to expand the now-filled item.
    event.Skip();
}

// Return (or a double click) on a folder confirms the path: the folder's
// own once the user selected it, the start's as it came otherwise.
void FolderChooserDialog::onActivated(wxTreeEvent& event) {
    // Placeholders carry no data, so activating one does nothing.
    if (event.GetItem().IsOk() && tree->GetItemData(event.GetItem()))
        EndModal(wxID_OK);
}

void FolderChooserDialog::onSelected(wxTreeEvent& event) {
    const FolderItem* data =
        event.GetItem().IsOk() ? static_cast<FolderItem*>(tree->GetItemData(event.GetItem())) : nullptr;
    if (data)
        pathBox->ChangeValue(wxStringFromUtf8(data->path.c_str()));
    event.Skip();
}

// Return in the path box confirms whatever was typed; chosenPath trims it.
void FolderChooserDialog::onPathEntered(wxCommandEvent&) { EndModal(wxID_OK); }

void FolderChooserDialog::selectStart(const wxString& start) {
    std::vector<std::string> parts;
    // letter is 0 when the start names no drive.
    const char letter = splitPath(utf8(start), parts);
    wxTreeItemIdValue cookie;
    wxTreeItemId found;
    for (wxTreeItemId drive = tree->GetFirstChild(tree->GetRootItem(), cookie); drive.IsOk();
         drive = tree->GetNextChild(tree->GetRootItem(), cookie)) {
        // The first drive is kept as a fallback; a drive whose label starts with the letter
        // replaces it and ends the search, so an unknown or missing letter selects the first
        // drive.
        if (!found.IsOk() || tree->GetItemText(drive)[0] == letter)
            found = drive;
        if (tree->GetItemText(drive)[0] == letter)
            break;
    }
    if (!found.IsOk())
        return;
    for (const std::string& part : parts) {
        // Each level is filled before its children are searched, since an unopened folder holds
        // only a placeholder.
        fill(found);
        wxTreeItemIdValue childCookie;
        wxTreeItemId match;
        // Names match without regard to case; when several match, the last one listed wins.
        for (wxTreeItemId child = tree->GetFirstChild(found, childCookie); child.IsOk();
             child = tree->GetNextChild(found, childCookie))
            if (OrvoUtils::equalsIgnoreCase(utf8(tree->GetItemText(child)).c_str(), part.c_str()))
                match = child;
        // The first missing folder ends the walk: for "C:\Program Files\New" with no "New",
        // "Program Files" is selected, and the path box still gets the whole start.
        if (!match.IsOk())
            break;
        tree->Expand(found);
        found = match;
    }
    // The selected folder is filled and opened too, so its subfolders show at once.
    fill(found);
    tree->Expand(found);
    tree->SelectItem(found);
    tree->EnsureVisible(found);
}

wxString FolderChooserDialog::chosenPath() const { return pathBox->GetValue().Strip(wxString::both); }

bool chooseSimulatedFolder(wxWindow* parent, const wxString& start, wxString& chosen) {
    FolderChooserDialog dialog(parent, start);
    if (dialog.ShowModal() != wxID_OK)
        return false;
    chosen = dialog.chosenPath();
    // On OK with an empty box, chosen is still overwritten with the empty text, and false is
    // returned as on Cancel.
    return !chosen.empty();
}
