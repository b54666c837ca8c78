// The built items of the shown page, held by value in the main window's
// lists: elements, buttons and task-list rows.
#pragma once

#include <wx/bitmap.h>

class wxWindow;

// One page element: its window (none for images, which show a bitmap when
// they first become visible) and where it sits, in pixels.
struct PageElement {
    wxBitmap bitmap;
    int id = 0;
    int type = 0;  // ElementType
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    wxWindow* window = nullptr;
    char name[200] = {};
    char condition[512] = {};
    int halign = 0;
    int valign = 0;
};

struct PageButton {
    int id = 0;
    wxWindow* window = nullptr;
    int flags = 0;  // ButtonFlags
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    int halign = 0;
    int valign = 0;
    char label[200] = {};  // '&' before the mnemonic letter
    char condition[512] = {};
    char enableCondition[512] = {};
    char action[512] = {};
    int dialogShift = 0;
};

// One row of the task list; state is a TaskState and the index of its image.
struct TaskRow {
    char name[200] = {};
    char label[512] = {};
    int state = 0;
};
