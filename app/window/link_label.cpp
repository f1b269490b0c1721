#include "app/window/link_label.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QProcess>
#include <QStringList>
#include <QUrl>

#include "platform/browser.h"

namespace window {

void OpenAddress(const std::string& address) {
    if (QDesktopServices::openUrl(QUrl(QString::fromStdString(address)))) return;
    // The URL opener could not do it: start the default browser itself, with
    // the address as its own argument and no shell in between.
    const std::vector<std::string> command = platform::DefaultBrowserCommand(address);
    if (command.empty()) return;
    QStringList arguments;
    for (size_t i = 1; i < command.size(); ++i) arguments << QString::fromStdString(command[i]);
    QProcess::startDetached(QString::fromStdString(command.front()), arguments);
}

LinkLabel::LinkLabel(const LinkSettings& settings, QWidget* parent)
    : QLabel(QString::fromUtf8(settings.text), parent), address_(settings.address) {
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignCenter);
    setWordWrap(false);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    // The default face at a character height of 21 pixels, regular weight,
    // no underline; the colour never changes, hovered or used.
    QFont face = font();
    face.setPixelSize(kLinkCharacterHeight);
    face.setWeight(QFont::Normal);
    face.setUnderline(false);
    setFont(face);
    QPalette colours = palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        colours.setColor(group, QPalette::WindowText, kLinkColour);
    }
    setPalette(colours);
}

void LinkLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && opener_) opener_(address_);
    event->accept();
}

}  // namespace window
