/*
 * Maps a toolbar position to one call on the file list; only deleting the selection and starting a
 * conversion also pass the window on.
 */
#include "ui/toolbar_commands.h"

namespace ui {

void RunToolbarCommand(int position, conversion::FileList& list, FileDialogs& dialogs,
                       conversion::ConversionWindow& window) {
    switch (position) {
        case kToolbarAddFiles: AddFiles(list, dialogs); break;
        case kToolbarAddFolder: AddFolder(list, dialogs); break;
        case kToolbarDeleteSelected: conversion::DeleteSelectedFile(list, window); break;
        case kToolbarDeleteAll: conversion::DeleteAllFiles(list); break;
        case kToolbarStart: conversion::StartConversion(list, window); break;
        // Separators land here, for example position 3.
        default: break;
    }
}

}  // namespace ui
