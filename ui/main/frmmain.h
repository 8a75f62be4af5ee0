// The main window: the top strip with the make and stop buttons, the source side (drive, folder and file
// lists, the target list) and the output side (drive and folder lists, the output folder box, the run log).
//
// Start-up and shutdown, the run itself and the menu commands other than the font command are added by
// their own code; this class gives them the controls and procedures they call.
#pragma once

#include "layout.h"

#include <QMainWindow>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>

class QAction;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;

namespace qm::core {
struct BasQuillmark;
class RunLog;
} // namespace qm::core

namespace qm::ui {

class DriveList;
class FileList;
class FolderList;
class TargetKeys;

// The texts the window shows.
inline const QString kSourceCaption = QStringLiteral("圧縮ファイル名");
inline const QString kOutputCaption = QStringLiteral("自己解凍ﾌｧｲﾙ格納ﾌｫﾙﾀﾞ名");
inline const QString kLimitMessage = QStringLiteral("連続で実行できるファイル数は最大１０００までです。");
inline const QString kFontMessage = QStringLiteral("メインフォームのフォントは次回より変更します。");
// Files whose names hold a backslash are not queued: a Windows path, which the libraries are given, would
// take it for a folder and name another file. Followed by the names, one a line.
inline const QString kBackslashMessage = QStringLiteral(
    "次のファイルは名前にバックスラッシュ（\\）があり、Windows のパスではフォルダの区切りになるため、"
    "別のファイルを読んでしまいます。追加しませんでした。バックスラッシュのない名前に変えてください。");
// A pattern no archive's name matches: the file list stays empty when no archive kind is active.
inline const QString kNoArchivePattern = QStringLiteral("abcdzyxw.___");
constexpr int kMaxTargets = 1000;

class FrmMain : public QMainWindow {
    Q_OBJECT
public:
    // The window over the shared state and the run log it shows; both outlive it.
    FrmMain(core::BasQuillmark& bas, core::RunLog& runLog, QWidget* parent = nullptr);
    ~FrmMain() override;

    // --- Procedures the rest of the program calls ---------------------------------------------------------
    // Applies the stored font to the window and its text controls, lays it out and shows it.
    void Font_Set();
    // Lays the controls out for the current client area.
    void Form_Resize();
    // Sets the file list's pattern from the settings and re-lists it.
    void Pattern_Make();
    // Deselects the file list, empties the target list and the run log, sets the make buttons.
    void Clear_Cbx();
    // The three make buttons are enabled exactly when the target list is not empty.
    void Make_Enable();
    // Appends a path to the target list unless an entry equal to it under Upper_Make is there already.
    void Target_Add(const QString& path);
    // Keeps the target entries for which keep(row) holds, in their order; the others leave the list, in one
    // pass whatever their number.
    void Target_Keep(const std::function<bool(int row)>& keep);
    // How many times the data of the target entries was read (for tests and benchmarks).
    qint64 targetReads() const { return targetReads_; }
    // Shows the free space of the output folder's file system after the output caption, repainted at once.
    void Free_Show();
    // The source folder list, the output folder list and the file list re-read the disk, in that order.
    void Path_Check();
    // Appends a line to the run log (the log list follows it at once).
    void AddExec(const QString& line);

    // --- Event handlers -----------------------------------------------------------------------------------
    void btnOneAdd_Click();
    void btnAllAdd_Click();
    void btnOneDel_Click();
    void btnAllDel_Click();
    void dlbDriveIn_Change();
    void dlbDriveIn_KeyPress(int keyAscii);
    void dlbDirIn_Change();
    void dlbDirIn_KeyPress(int keyAscii);
    void dlbDriveOut_Change();
    void dlbDriveOut_KeyPress(int keyAscii);
    void dlbDirOut_Change();
    void dlbDirOut_KeyPress(int keyAscii);
    void btnDirCopy_Click();
    void btnDirInCopy_Click();
    void btnDirOutCopy_Click();
    void mnuFont_Click();

    // --- Controls and state -------------------------------------------------------------------------------
    DriveList* sourceDriveList() const { return dlbDriveIn_; }
    FolderList* sourceFolderList() const { return dlbDirIn_; }
    FileList* fileList() const { return flbFileIn_; }
    QListWidget* targetList() const { return ltbKaitouIn_; }
    DriveList* outputDriveList() const { return dlbDriveOut_; }
    FolderList* outputFolderList() const { return dlbDirOut_; }
    QLineEdit* outputPathBox() const { return txbDirOutPath_; }
    QListWidget* runLogList() const { return lstExec_; }
    QLabel* outputLabel() const { return lblDriveOut_; }
    QPushButton* makeButton(int index) const { return btnTorvik_.at(static_cast<size_t>(index)); }
    QPushButton* stopButton() const { return btnCancel_; }
    QFrame* sourcePanel() const { return pnlLeft_; }
    QFrame* outputPanel() const { return pnlRight_; }
    QFrame* stripPanel() const { return pnlDown_; }
    // The output folder as Exist_Check spells it, always ending with a backslash.
    QString OutDir() const { return outDir_; }
    void setOutDir(const QString& outDir) { outDir_ = outDir; }
    // The current layout in twips.
    const MainLayout& layoutTwips() const { return layout_; }
    // The focusable controls in tab order.
    QList<QWidget*> tabOrder() const;

    // The menu bar's items, by name (mnuExit, mnuFont, mnuLog, mnuLogCopy, mnuLogSave, mnuDefault,
    // mnuOption, mnuMkdir, mnuHelp, mnuAbout). Only mnuFont is connected here.
    QAction* menuItem(const QString& name) const;

    // --- The dialogs ---------------------------------------------------------------------------------------
    // Unloads the four dialogs (default folders, options, about, new folder, in that order) through the
    // unloader their owner installs; each loaded one writes its placement as it goes.
    void unloadDialogs();
    void setDialogUnloader(std::function<void()> unloader) { unloadDialogs_ = std::move(unloader); }

    // Queues files dropped from a file manager (host paths): each archive, and the archives of each folder
    // that the file list's pattern takes, as the add buttons queue them (the limit, duplicates, names
    // holding a backslash). Nothing is queued while the source side is locked (a run).
    void queueDropped(const QStringList& hostPaths);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildControls();
    void buildMenus();
    void applyLayout();
    void fitHeightsToFont();
    void queueFiles(bool selectedOnly);
    void bindRunLog();

    core::BasQuillmark& bas_;
    core::RunLog& runLog_;
    MainLayout layout_;
    QString outDir_ = QStringLiteral("\\");
    bool syncingLog_ = false;
    // Run-log changes not yet in the log list (waiting for its next paint during a run).
    QStringList pendingLog_;
    int pendingLogRemovals_ = 0;
    void syncLogList();

    QWidget* client_ = nullptr;
    QFrame* pnlDown_ = nullptr;
    QFrame* pnlLeft_ = nullptr;
    QFrame* pnlRight_ = nullptr;
    std::array<QPushButton*, 3> btnTorvik_{};
    QPushButton* btnCancel_ = nullptr;
    QLabel* lblDriveIn_ = nullptr;
    QPushButton* btnDirOutCopy_ = nullptr;
    DriveList* dlbDriveIn_ = nullptr;
    FolderList* dlbDirIn_ = nullptr;
    FileList* flbFileIn_ = nullptr;
    QPushButton* btnOneAdd_ = nullptr;
    QPushButton* btnAllAdd_ = nullptr;
    QPushButton* btnOneDel_ = nullptr;
    QPushButton* btnAllDel_ = nullptr;
    QPushButton* btnDirCopy_ = nullptr;
    QListWidget* ltbKaitouIn_ = nullptr;
    TargetKeys* targetKeys_ = nullptr; // owned by the list
    qint64 targetReads_ = 0;
    QPushButton* btnDirInCopy_ = nullptr;
    QLabel* lblDriveOut_ = nullptr;
    DriveList* dlbDriveOut_ = nullptr;
    FolderList* dlbDirOut_ = nullptr;
    QLineEdit* txbDirOutPath_ = nullptr;
    QListWidget* lstExec_ = nullptr;

    std::function<void()> unloadDialogs_;
};

} // namespace qm::ui
