// The folder browser: a prompt over a tree of the file system's folders, OK
// and Cancel; no files, no edit box, no new-folder button.
#pragma once

#include <QDialog>
#include <QString>

class QFileSystemModel;
class QLabel;
class QPushButton;
class QTreeView;

namespace ui {

inline constexpr char kFolderBrowserTitle[] = "浏览文件夹";

class FolderDialog : public QDialog {
    Q_OBJECT
public:
    FolderDialog(const QString& prompt, QWidget* owner = nullptr);

    // The folder the tree starts on: for an installed program the user's
    // pictures folder, else the desktop folder, else home.
    static QString StartFolder();
    // Makes `path` the chosen folder, opening the tree down to it.
    void ChooseFolder(const QString& path);
    // The chosen folder's path; empty when none is chosen.
    QString ChosenFolder() const;

    QLabel* prompt() const { return prompt_; }
    QTreeView* tree() const { return tree_; }
    QFileSystemModel* folders() const { return folders_; }
    QPushButton* okButton() const { return okButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The chosen folder is scrolled back into view as the tree fills in,
    // until the user acts in it.
    bool keepChosenInView_ = true;
    QLabel* prompt_;
    QFileSystemModel* folders_;
    QTreeView* tree_;
    QPushButton* okButton_;
    QPushButton* cancelButton_;
};

}  // namespace ui
