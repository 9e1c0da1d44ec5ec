#pragma once

#include "common/Dialogs.h"
#include "common/ProgressWindow.h"
#include "detecthosts/DetectHosts.h"
#include "files/FolderRow.h"
#include "link/CommandChannel.h"
#include "link/Transfer.h"
#include "session/TillOperations.h"
#include "text/CodePage.h"

#include <QWidget>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

class QAction;
class QKeyEvent;
class QMenu;
class QSocketNotifier;
class QTreeView;

namespace Ui {
class TfmMain;
}

namespace quorral {

class CPanelModel;

// Timings the tests shorten (the operator always gets the defaults), and the till's code page.
struct CMainOptions
{
    CCodePage CodePage;
    std::chrono::milliseconds ReplyWait = DefaultReplyWait;
    std::chrono::milliseconds ConnectTimeout = DefaultConnectTimeout;
    std::chrono::milliseconds StallLimit = DefaultStallLimit;
    std::chrono::milliseconds WorkLimit = DefaultWorkLimit;
    std::chrono::milliseconds ConfirmWait = DefaultConfirmWait;
    // How long an operation runs before the progress window opens.
    std::chrono::milliseconds ProgressDelay{500};
    CDetectHostsOptions Discovery;
};

// The main window: the till's address, the two folder panels and the transfer gauge.
class TfmMain : public QWidget
{
    Q_OBJECT
public:
    // `dialogs` may be null: the window then shows real message boxes.
    explicit TfmMain(CDialogs* dialogs = nullptr, CMainOptions options = {}, QWidget* parent = nullptr);
    ~TfmMain() override;

    // The connection flag: set by a successful connect, cleared only by the disconnect routine.
    bool IsConnected() const { return FConnected; }

    bool ConnectToTill();
    void DisconnectFromTill();
    // Shows what the operator must hear of an operation's result; true when it went through.
    // Outcomes in `quiet` count as success, the way the window takes a command's missing reply.
    bool Present(const CTillResult& result, std::initializer_list<CTillStatus> quiet = {});

    // False when the connection was lost on the way.
    bool RefreshRemoteList();
    void RefreshLocalList();
    void EnsureLocalPathSlash();
    void RefreshPanel(bool remote);

    void DeleteSelectedItem(bool local);
    void CreateNewFolder(bool remote);

    // Uploads a file of the local folder; false when the connection was lost on the way.
    bool SendFileToTill(const std::string& name);
    bool ConfirmOverwrite(bool upload);
    void RevealTransferredItem(bool upload);

    QMenu* Remote_RightClickMenu = nullptr;
    QMenu* Local_RightClickMenu = nullptr;
    QAction* Transfer2 = nullptr;
    QAction* OpenFolder2 = nullptr;
    QAction* Refresh1 = nullptr;
    QAction* NewFolder1 = nullptr;
    QAction* Transfer1 = nullptr;
    QAction* Openfolder1 = nullptr;
    QAction* MenuItem1 = nullptr;
    QAction* MenuItem2 = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void BuildPopupMenus();
    void BindEvents();

    // Every event handler runs inside this guard: nothing thrown may cross Qt's event loop, and an
    // escaped error is shown the way the operator expects.
    void Guarded(const std::function<void()>& handler) noexcept;

    void ConnectButtonClick();
    void DisconnectButtonClick();
    void DetectHostsClick();
    // Fills both panels once connected; the status of a connection lost meanwhile, else Ok.
    CTillStatus TCPClientConnected();
    void PopupMenu(QTreeView* list, QMenu* menu, const QPoint& position);
    void ShowFocusedPanel(const QWidget* focused);

    void RemoteDirListDblClick();
    void LocalDirListDblClick();
    void RemotePathExit();
    void LocalPathExit();
    void LocalUpButtonClick(QObject* sender);
    void Refresh1Click(QObject* sender);
    void NewFolder1Click(QObject* sender);
    void Local_RightClickMenuPopup(QObject* sender);
    bool LocalDirListEditing(const CFolderRow& row) const;
    // Renames a row's entry; true when it has the new name now.
    bool LocalDirListEdited(QObject* sender, int row, const QString& newText);
    void LocalDirListKeyUp(QObject* sender, int key);
    // Keys every file list has beside the window's own: Enter, Backspace, Shift+F10; true when the
    // key was taken.
    bool LocalDirListKeyDown(QTreeView* list, const QKeyEvent& key);
    // A list reached by keyboard with nothing selected selects its cursor row.
    void SelectCursorRow(QTreeView& list);
    // A local operation that failed: `what` and the system's reason, in the box of a till's failure.
    void ShowLocalFailure(const QString& what, const std::error_code& reason);
    // The till's folder and its entries, with a refusal shown; a lost connection is returned unshown.
    CTillResult LoadRemoteList();
    // Refreshes the till's panel after a CHANGEDIR, whose reply the window does not read.
    void ChangeRemoteFolder(const CTillResult& changed);

    void DownloadSelectedFile(const std::string& caption);
    // Moves the gauge for a transfer; it repaints itself when what it shows changes.
    void ShowProgress(CTillPhase phase, std::int64_t done, std::int64_t total);

    // Runs one till operation about `subject` (see COperationRunner); the connection is watched
    // only between operations, and the gauge rests at 0 after each.
    CTillResult Operate(const QString& subject, const COperationRunner::COperation& operation,
                        bool preparing = false);
    // After the operator cancelled: the session goes on where the stream stayed in step, and is
    // taken up again on a fresh connection where it did not.
    void ResumeAfterCancel();
    void Reconnect();
    // Between operations a till that ends the connection ends the session at once.
    void WatchConnection();
    void StopWatchingConnection();
    void ConnectionActivity();
    // Where the focus goes when a box closes; `had` held it before.
    void ReturnFocus(QWidget* had);
    class CFocusReturningDialogs;

    // A panel's list and the model behind it.
    struct CPanel
    {
        QTreeView* List;
        CPanelModel* Model;
    };
    CPanel Panel(bool remote) const;
    // Whether a list, a menu, one of its entries or an up button belongs to the till's panel.
    bool IsRemote(const QObject* sender) const;
    // The selected row of a panel, or -1; and its entry.
    int SelectedRow(const QTreeView* list) const;
    std::optional<CFolderRow> SelectedEntry(bool remote) const;
    // The name a row's entry has on the other side: the till's bytes for a local row (upload), the
    // local name for a till's row; nothing when the other side has no spelling for it.
    std::optional<std::string> CounterpartName(bool upload, const std::string& caption) const;

    std::unique_ptr<Ui::TfmMain> ui;
    std::unique_ptr<CDialogs> FOwnDialogs;
    std::unique_ptr<CDialogs> FFocusDialogs;
    CDialogs* FDialogs;
    CMainOptions FOptions;
    CPanelModel* FLocalModel;
    CPanelModel* FRemoteModel;
    bool FInPathExit = false;
    // The till's own bytes for the folder RemotePath shows, sent back while the field is unchanged.
    std::string FRemotePathBytes;
    // The local folder the local list shows.
    std::string FListedLocalPath;
    QMetaObject::Connection FFocusWatch;
    CCommandChannel TCPClient;
    CTillOperations FTill;
    COperationRunner FRunner;
    QSocketNotifier* FConnectionWatch = nullptr;
    // Where the session is, for taking it up again after a cancel.
    std::string FSessionHost;
    int FSessionPort = 0;
    bool FConnectCancelled = false;
    bool FConnected = false;
};

} // namespace quorral
