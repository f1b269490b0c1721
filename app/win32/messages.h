// The program's message boxes on Win32.
#pragma once

#include <windows.h>

#include <string>

#include "conversion/file_list.h"

namespace win32 {

// The flags of the boxes: the information box has one OK button and no icon.
inline constexpr UINT kInformationBoxFlags = MB_OK;
inline constexpr UINT kStartupFailureBoxFlags = MB_OK | MB_ICONERROR;

// Caption "信息：", one OK button, no icon, modal over `owner`.
void ShowInformation(HWND owner, const std::string& text);
// The box shown when the window cannot be created.
void ShowStartupFailure();

class MessageBoxes : public conversion::MessageBoxService {
public:
    void SetOwner(HWND owner) { owner_ = owner; }
    void ShowMessage(const std::string& text) override { ShowInformation(owner_, text); }

private:
    HWND owner_ = nullptr;
};

}  // namespace win32
