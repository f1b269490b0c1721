// The hyperlink label: its text and address, and a label that opens the
// address on a press of the left mouse button.
#pragma once

#include <QLabel>
#include <functional>
#include <string>

namespace window {

// The link's two settings. The host is under the reserved ".test" domain: it
// stands where the maker's own web page goes. The text must fit the label's
// 144 pixels at the link's 21-pixel height, which "WWW." plus a longer name
// does not in the usual sans-serif faces.
struct LinkSettings {
    const char* text;
    const char* address;
};
inline constexpr LinkSettings kLink = {"VORLIN.TEST", "http://vorlin.test/"};

inline const QColor kLinkColour(255, 128, 0);
inline constexpr int kLinkCharacterHeight = 21;

// Opens `address` in the desktop's default handler; silent on failure.
void OpenAddress(const std::string& address);

class LinkLabel : public QLabel {
    Q_OBJECT
public:
    explicit LinkLabel(const LinkSettings& settings, QWidget* parent = nullptr);

    const std::string& address() const { return address_; }
    // Replaces the opener (tests watch the press without starting a browser).
    void SetOpener(std::function<void(const std::string&)> opener) { opener_ = std::move(opener); }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::string address_;
    std::function<void(const std::string&)> opener_ = OpenAddress;
};

}  // namespace window
