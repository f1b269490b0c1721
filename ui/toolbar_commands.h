// The toolbar's wiring, one table for both windows: the item positions that
// carry a command, and the command each one runs.
#pragma once

#include "conversion/batch.h"
#include "conversion/file_list.h"
#include "ui/add_files.h"

namespace ui {

// Separators stand at the odd positions between the five buttons.
enum ToolbarPosition {
    kToolbarAddFiles = 0,
    kToolbarAddFolder = 2,
    kToolbarDeleteSelected = 4,
    kToolbarDeleteAll = 6,
    kToolbarStart = 8,
};

// Runs the command of the item at `position`; any other position does nothing.
void RunToolbarCommand(int position, conversion::FileList& list, FileDialogs& dialogs,
                       conversion::ConversionWindow& window);

}  // namespace ui
