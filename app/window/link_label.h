// The hyperlink label: its text and address, and a label that opens the
// address on a press of the left mouse button.
#pragma once

#include <QLabel>
#include <functional>
#include <string>

#include "app/window_settings.h"

namespace window {

inline const QColor kLinkColour(kLinkRed, kLinkGreen, kLinkBlue);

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
