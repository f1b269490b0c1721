#include "app/window/application.h"

#include <QApplication>
#include <QFont>
#include <QLocale>
#include <QMessageLogContext>
#include <QSettings>
#include <QStyleFactory>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "app/window/messages.h"
#include "app/window_settings.h"

namespace window {

const char kNoDisplayText[] =
    "错误\n运行时出错!\n\n错误信息：载入启动窗口失败\n无法打开显示服务器：请在图形桌面中启动本程序\n"
    "Cannot open the display: start this program on a graphical desktop.\n";

const char kUsageText[] =
    "usage: imgbatch [FILE_OR_FOLDER]...\n"
    "       imgbatch --help | --version\n"
    "Opens the converter's window with each FILE, and the pictures directly in\n"
    "each FOLDER, in its list. imgbatch-cli converts without a window.\n"
    "\n"
    "用法：imgbatch [文件或目录]...\n"
    "      imgbatch --help | --version\n"
    "打开转换窗口，把每个文件以及每个目录中直接含有的图片加入列表。\n"
    "不开窗口转换请用 imgbatch-cli。\n";

const char kVersionText[] = "imgbatch " IMGBATCH_VERSION "\n";

CommandLine ReadCommandLine(const std::vector<std::string>& arguments) {
    CommandLine line;
    if (!arguments.empty()) line.arguments.push_back(arguments.front());
    bool optionsEnded = false;
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            line.arguments.push_back(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "--help") {
            line.action = CommandLine::Action::kHelp;
            return line;
        } else if (argument == "--version") {
            line.action = CommandLine::Action::kVersion;
            return line;
        } else {
            line.action = CommandLine::Action::kRefuse;
            line.error = "imgbatch: unknown option " + argument + " (imgbatch --help: usage)\n";
            return line;
        }
    }
    return line;
}

namespace {

struct HeldMessage {
    QtMsgType type;
    QByteArray category, file, function;
    int line;
    QString text;
};

std::vector<HeldMessage>& HeldMessages() {
    static std::vector<HeldMessage> held;
    return held;
}

QtMessageHandler previousHandler = nullptr;

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        // Qt's platform plugin could not start: no window, so no box either.
        std::fputs(kNoDisplayText, stderr);
        std::fflush(stderr);
        std::_Exit(-1);
    }
    HeldMessages().push_back({type, QByteArray(context.category), QByteArray(context.file),
                              QByteArray(context.function), context.line, text});
}

// Texts of Qt's file model that its Chinese translation does not carry.
class MissingTexts : public QTranslator {
public:
    using QTranslator::QTranslator;
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char* /*disambiguation*/,
                      int /*n*/) const override {
        if (!context || !source || std::strcmp(context, "QAbstractFileIconProvider") != 0) return {};
        static const std::pair<const char*, const char*> texts[] = {
            {"Folder", "文件夹"}, {"Drive", "驱动器"}, {"Shortcut", "快捷方式"}, {"Alias", "替身"}, {"Unknown", "未知"}};
        for (const auto& [english, chinese] : texts) {
            if (std::strcmp(source, english) == 0) return QString::fromUtf8(chinese);
        }
        return {};
    }
};

}  // namespace

StartupGuard::StartupGuard() {
    HeldMessages().clear();
    previousHandler = qInstallMessageHandler(HoldMessage);
}

StartupGuard::~StartupGuard() {
    qInstallMessageHandler(previousHandler);
    std::vector<HeldMessage> held = std::move(HeldMessages());
    HeldMessages().clear();
    for (const HeldMessage& message : held) {
        const QMessageLogContext context(message.file.constData(), message.line, message.function.constData(),
                                         message.category.constData());
        qt_message_output(message.type, context, message.text);
    }
}

ProgramStyle::ProgramStyle(QStyle* base)
    : QProxyStyle(base ? base : QStyleFactory::create(QApplication::style()->name())) {}

int ProgramStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                            QStyleHintReturn* returnData) const {
    switch (hint) {
        case SH_ComboBox_Popup:  // a list below the face, not a menu over it
        case SH_DialogButtonBox_ButtonsHaveIcons:
            return 0;
        default:
            return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
}

void UseLayoutFont() {
    // The desktop's face, but always at the size the layout is measured for:
    // a desktop font of another size would wrap the toolbar and cut the
    // captions. Set without a class name, this also drops the fonts Qt keeps
    // per widget class from the desktop's theme. Pixels, not points, so only
    // scaling (QT_SCALE_FACTOR, a 2x screen) makes it larger, with the rest.
    QFont face = QApplication::font();
    face.setPixelSize(kDefaultGuiFontPixels);
    QApplication::setFont(face);
}

void SetUpApplication(QApplication& application) {
    // Dates, sizes and file types in the dialogs follow the default locale.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    LoadQtTranslation(application);
    QCoreApplication::installTranslator(new MissingTexts(&application));
    QApplication::setStyle(new ProgramStyle);
    UseLayoutFont();
    // Qt's file dialog keeps its history, last folder and view state in the
    // user's QtProject.conf and lists earlier sessions' folders from it; the
    // program stores nothing between starts, so its settings go under a path
    // where nothing can be created (not even by the superuser) and stay empty.
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null"));
    }
}

}  // namespace window
