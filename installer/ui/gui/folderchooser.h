// The folder chooser of a Directory field: the simulated machine's drives
// and their folders, named and given back as the installation's Windows
// paths ("C:\Program Files\Product"), never as paths of this system.
#pragma once

#include <string>

#include <wx/dialog.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

class FolderChooserDialog : public wxDialog {
public:
    // start: the field's Windows path; the deepest folder of it that exists
    // is selected (the drive, when none does), and the path box below the
    // tree holds the whole of it, folders still to be made included.
    FolderChooserDialog(wxWindow* parent, const wxString& start);

    // The path in the path box: the field's path as it came when the user
    // only confirmed, the selected folder once another one was selected,
    // or what the user typed; trimmed.
    wxString chosenPath() const;
    wxTreeCtrl* getTree() const { return tree; }
    wxTextCtrl* getPathBox() const { return pathBox; }

private:
    void onExpanding(wxTreeEvent& event);
    void onActivated(wxTreeEvent& event);
    void onSelected(wxTreeEvent& event);
    void onPathEntered(wxCommandEvent& event);
    // Replaces the item's placeholder by its subfolders, each with a
    // placeholder when it has subfolders of its own.
    void fill(const wxTreeItemId& item);
    wxTreeItemId addFolder(const wxTreeItemId& parent, const wxString& label, const std::string& path);
    void selectStart(const wxString& start);

    wxTreeCtrl* tree;
    wxTextCtrl* pathBox;
};

// Shows the chooser; true with the chosen Windows path when OK was pressed.
bool chooseSimulatedFolder(wxWindow* parent, const wxString& start, wxString& chosen);
