// What the window shows on the screen: the groove under the toolbar, read
// back from the screen as it is shown, while the pointer rests on each
// toolbar item in turn, once it has left, and after the whole window has
// been drawn again.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "window_support.h"

using namespace win32_testing;

TEST(Win32Painting, GrooveStaysGreyOverWhiteWhateverTheToolbarShows) {
    TestWindow test;
    ASSERT_TRUE(test.created);
    const win32::MainWindow& w = *test.window;
    ASSERT_TRUE(BringToFront(w.hwnd()));
    RECT bar{};
    GetClientRect(w.toolBar(), &bar);
    // Under Wine the toolbar is 57 pixels tall, so it reaches across the groove.
    SCOPED_TRACE("toolbar " + std::to_string(bar.bottom) + " pixels tall");
    const RECT groove = ClientRectangleInParent(w.separatorLine());
    ASSERT_EQ(groove.bottom - groove.top, 2);

    struct State {
        std::string name;
        std::function<void()> reach;
    };
    std::vector<State> states = {{"as shown", [] {}}};
    const auto count = static_cast<int>(SendMessageW(w.toolBar(), TB_BUTTONCOUNT, 0, 0));
    for (int position = 0; position < count; ++position) {
        states.push_back({"pointer on item " + std::to_string(position),
                          [&w, position] { MovePointerTo(ToolbarItemMiddle(w.toolBar(), position)); }});
    }
    states.push_back({"pointer gone to the list", [&w] { MovePointerTo(ScreenMiddle(w.fileListView())); }});
    states.push_back({"window drawn again", [&w] {
                          RedrawWindow(w.hwnd(), nullptr, nullptr,
                                       RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
                          Pump();
                      }});
    for (const State& state : states) {
        SCOPED_TRACE(state.name);
        state.reach();
        const std::vector<COLORREF> upper = ScreenRow(w.hwnd(), groove.top, groove.left, groove.right);
        const std::vector<COLORREF> lower = ScreenRow(w.hwnd(), groove.top + 1, groove.left, groove.right);
        int wrong = 0;
        for (size_t x = 0; x < upper.size(); ++x) {
            if (upper[x] == RGB(128, 128, 128) && lower[x] == RGB(255, 255, 255)) continue;
            if (wrong++ == 0) {
                ADD_FAILURE() << "at x = " << x << std::hex << ": 0x" << upper[x] << " over 0x" << lower[x];
            }
        }
        EXPECT_EQ(wrong, 0) << "pixels of the " << upper.size() << " not grey over white";
    }
}
