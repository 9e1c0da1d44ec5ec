#include "main/Main.h"

#include "common/ButtonKeys.h"
#include "common/FormLook.h"
#include "common/WidgetGuards.h"
#include "files/FileNames.h"
#include "files/FolderOperations.h"
#include "files/LocalFolder.h"
#include "files/LocalPath.h"
#include "main/PanelDelegate.h"
#include "main/PanelModel.h"
#include "text/Utf8Path.h"
#include "ui_Main.h"

#include <QApplication>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QResizeEvent>
#include <QScreen>
#include <QSocketNotifier>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <limits>

// The glyphs live in this static library, so their resource must be registered by hand.
static void InitGlyphResources()
{
    Q_INIT_RESOURCE(main);
}

namespace quorral {

// Every box hands the focus back when it closes (see ReturnFocus); a box of another window is left
// to that window.
class TfmMain::CFocusReturningDialogs final : public CDialogs
{
public:
    CFocusReturningDialogs(TfmMain& window, CDialogs& boxes) : FWindow(window), FBoxes(boxes) {}

    void ShowMessage(const QString& text) override
    {
        Around([&] { FBoxes.ShowMessage(text); });
    }
    QMessageBox::StandardButton AskYesNo(const QString& title, const QString& text) override
    {
        QMessageBox::StandardButton answer = QMessageBox::NoButton;
        Around([&] { answer = FBoxes.AskYesNo(title, text); });
        return answer;
    }
    void ShowFailure(const QString& text) override
    {
        Around([&] { FBoxes.ShowFailure(text); });
    }
    void ShowException(const QString& text) override
    {
        Around([&] { FBoxes.ShowException(text); });
    }

private:
    void Around(const std::function<void()>& show)
    {
        const QPointer<QWidget> had = QApplication::focusWidget();
        const bool ours = had == nullptr || had->window() == &FWindow;
        show();
        if (ours) {
            FWindow.ReturnFocus(had);
        }
    }

    TfmMain& FWindow;
    CDialogs& FBoxes;
};

namespace {

// The window's designed client size; the anchoring of the right-hand panel is measured from it.
constexpr int DesignWidth = 918;
constexpr int DesignHeight = 407;

// The program's own text is UTF-8; till text goes through the till's code page instead.
QString FromUtf8(const std::string& text)
{
    return QString::fromStdString(text);
}
std::string ToUtf8(const QString& text)
{
    return text.toStdString();
}

} // namespace

TfmMain::TfmMain(CDialogs* dialogs, CMainOptions options, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TfmMain>()), FDialogs(dialogs), FOptions(options),
      FLocalModel(new CPanelModel(std::nullopt, this)), FRemoteModel(new CPanelModel(options.CodePage, this)),
      TCPClient(options.ReplyWait), FTill(TCPClient, options.CodePage,
                                          {options.ConnectTimeout, options.StallLimit, options.WorkLimit,
                                           DefaultMinimumBytesPerWindow, options.ConfirmWait}),
      FRunner(*this, options.ProgressDelay)
{
    if (FDialogs == nullptr) {
        FOwnDialogs = std::make_unique<CMessageBoxDialogs>(this);
        FDialogs = FOwnDialogs.get();
    }
    FFocusDialogs = std::make_unique<CFocusReturningDialogs>(*this, *FDialogs);
    FDialogs = FFocusDialogs.get();
    FRunner.SetProgressListener([this](CTillPhase phase, std::int64_t done, std::int64_t total) {
        ShowProgress(phase, done, total);
    });
    InitGlyphResources();
    ui->setupUi(this);
    ApplyFormLook(*this,
                  {ui->HostIP, ui->Port, ui->LocalPath, ui->RemotePath, ui->LocalDirList, ui->RemoteDirList});
    ApplyButtonKeys(*this);
    // The right panel may close the gap to the left one but never slide over it, and the lists keep
    // the least room a list needs.
    const int panelGap = ui->RemoteDirList->x() - (ui->LocalDirList->x() + ui->LocalDirList->width());
    setMinimumSize(DesignWidth - panelGap,
                   DesignHeight - ui->LocalDirList->height() + ui->LocalDirList->minimumSizeHint().height());
    // The port list only suggests values: none is chosen at start.
    ui->Port->setCurrentIndex(-1);
    ui->Port->setEditText(QStringLiteral("5559"));
    ui->LocalDirList->setModel(FLocalModel);
    ui->RemoteDirList->setModel(FRemoteModel);
    BuildPopupMenus();
    BindEvents();
    Guarded([this] { FormCreate(); });

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
}

TfmMain::~TfmMain()
{
    // The fields outlive this object's members while QWidget tears them down, and the focus changes
    // of that teardown must not reach this object either.
    disconnect(FFocusWatch);
    for (QWidget* watched :
         std::initializer_list<QWidget*>{ui->LocalPath, ui->RemotePath, ui->LocalDirList, ui->RemoteDirList,
                                         ui->LocalDirList->viewport(), ui->RemoteDirList->viewport()}) {
        watched->removeEventFilter(this);
    }
}

void TfmMain::FormCreate()
{
    AdjustFormForVista(*this);
    for (QTreeView* list : {ui->RemoteDirList, ui->LocalDirList}) {
        list->header()->setStretchLastSection(false);
        list->header()->setSectionsMovable(false);
        list->header()->setMinimumSectionSize(0);
        list->setColumnWidth(0, 200);
        list->setColumnWidth(1, 20);
    }
}

void TfmMain::BuildPopupMenus()
{
    Remote_RightClickMenu = new QMenu(this);
    Remote_RightClickMenu->setObjectName(QStringLiteral("Remote_RightClickMenu"));
    Remote_RightClickMenu->setAccessibleName(QStringLiteral("Host folder menu"));
    Local_RightClickMenu = new QMenu(this);
    Local_RightClickMenu->setObjectName(QStringLiteral("Local_RightClickMenu"));
    Local_RightClickMenu->setAccessibleName(QStringLiteral("Local folder menu"));
    const auto add = [](QMenu* menu, const char* name, const char* caption) {
        QAction* action = menu->addAction(QString::fromLatin1(caption));
        action->setObjectName(QString::fromLatin1(name));
        return action;
    };
    Transfer2 = add(Remote_RightClickMenu, "Transfer2", "Transfer");
    OpenFolder2 = add(Remote_RightClickMenu, "OpenFolder2", "Open Folder");
    Refresh1 = add(Remote_RightClickMenu, "Refresh1", "Refresh");
    NewFolder1 = add(Remote_RightClickMenu, "NewFolder1", "New Folder");
    Transfer1 = add(Local_RightClickMenu, "Transfer1", "Transfer");
    Openfolder1 = add(Local_RightClickMenu, "Openfolder1", "Open folder");
    MenuItem1 = add(Local_RightClickMenu, "MenuItem1", "Refresh");
    MenuItem2 = add(Local_RightClickMenu, "MenuItem2", "New Folder");
}

void TfmMain::BindEvents()
{
    const auto bind = [this](auto* sender, auto signal, auto handler) {
        connect(sender, signal, this, [this, handler] { Guarded([this, handler] { (this->*handler)(); }); });
    };
    bind(ui->ConnectButton, &QPushButton::clicked, &TfmMain::ConnectButtonClick);
    bind(ui->DisconnectButton, &QPushButton::clicked, &TfmMain::DisconnectButtonClick);
    bind(ui->DetectHosts, &QToolButton::clicked, &TfmMain::DetectHostsClick);
    bind(ui->RemoteDirList, &QTreeView::doubleClicked, &TfmMain::RemoteDirListDblClick);
    bind(ui->LocalDirList, &QTreeView::doubleClicked, &TfmMain::LocalDirListDblClick);
    bind(Transfer2, &QAction::triggered, &TfmMain::RemoteDirListDblClick);
    bind(OpenFolder2, &QAction::triggered, &TfmMain::RemoteDirListDblClick);
    bind(Transfer1, &QAction::triggered, &TfmMain::LocalDirListDblClick);
    bind(Openfolder1, &QAction::triggered, &TfmMain::LocalDirListDblClick);
    // Handlers that tell their senders apart.
    const auto bindWithSender = [this](auto* sender, auto signal, auto handler) {
        connect(sender, signal, this,
                [this, sender, handler] { Guarded([&] { (this->*handler)(sender); }); });
    };
    bindWithSender(ui->LocalUpButton, &QToolButton::clicked, &TfmMain::LocalUpButtonClick);
    bindWithSender(ui->RemoteUpButton, &QToolButton::clicked, &TfmMain::LocalUpButtonClick);
    bindWithSender(Refresh1, &QAction::triggered, &TfmMain::Refresh1Click);
    bindWithSender(MenuItem1, &QAction::triggered, &TfmMain::Refresh1Click);
    bindWithSender(NewFolder1, &QAction::triggered, &TfmMain::NewFolder1Click);
    bindWithSender(MenuItem2, &QAction::triggered, &TfmMain::NewFolder1Click);
    bindWithSender(Remote_RightClickMenu, &QMenu::aboutToShow, &TfmMain::Local_RightClickMenuPopup);
    bindWithSender(Local_RightClickMenu, &QMenu::aboutToShow, &TfmMain::Local_RightClickMenuPopup);
    for (QTreeView* list : {ui->LocalDirList, ui->RemoteDirList}) {
        CPanelModel* model = list == ui->LocalDirList ? FLocalModel : FRemoteModel;
        model->Editing = [this](const CFolderRow& row) { return LocalDirListEditing(row); };
        model->Renaming = [this, list](int row, const QString& newText) {
            bool renamed = false;
            Guarded([&] { renamed = LocalDirListEdited(list, row, newText); });
            return renamed;
        };
        list->setItemDelegate(new CPanelDelegate(*list));
        // F2 starts an edit only through the key handler, which first checks the connection.
        list->setEditTriggers(QAbstractItemView::SelectedClicked);
        list->installEventFilter(this);
        list->viewport()->installEventFilter(this);
    }
    FFocusWatch = connect(qApp, &QApplication::focusChanged, this,
                          [this](QWidget*, QWidget* now) { ShowFocusedPanel(now); });
    ShowFocusedPanel(QApplication::focusWidget());
    // Leaving a path field, or Enter in it, acts on the path: see eventFilter.
    ui->LocalPath->installEventFilter(this);
    ui->RemotePath->installEventFilter(this);
    connect(ui->LocalDirList, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu(ui->LocalDirList, Local_RightClickMenu, at); });
    connect(ui->RemoteDirList, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu(ui->RemoteDirList, Remote_RightClickMenu, at); });
}

void TfmMain::PopupMenu(QTreeView* list, QMenu* menu, const QPoint& position)
{
    menu->popup(list->viewport()->mapToGlobal(position));
}

void TfmMain::Guarded(const std::function<void()>& handler) noexcept
{
    // The window handles no other command while one runs.
    if (!FRunner.IsRunning()) {
        RunGuarded(*FDialogs, handler);
    }
}

void TfmMain::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The left list stretches down; the right-hand path, up button and list follow the right edge.
    // Where nothing holds the window to its minimum size (no window manager), it cuts the controls
    // off rather than letting them overlap.
    const int dx = std::max(width(), minimumWidth()) - DesignWidth;
    const int dy = std::max(height(), minimumHeight()) - DesignHeight;
    ui->LocalDirList->setGeometry(16, 112, 442, 281 + dy);
    ui->RemoteDirList->setGeometry(464 + dx, 112, 442, 281 + dy);
    ui->RemotePath->move(464 + dx, 88);
    ui->RemoteUpButton->move(883 + dx, 88);
}

bool TfmMain::ConnectToTill()
{
    DisconnectFromTill();
    const std::string host = ToUtf8(ui->HostIP->text());
    const int port = PortFromText(ToUtf8(ui->Port->currentText()));
    FSessionHost = host;
    FSessionPort = port;
    const CTillResult connected = Operate(
        FromUtf8(host), [&](const CTillControl& control) { return FTill.Connect(host, port, control); });
    const CTillStatus loaded = connected.Succeeded() ? TCPClientConnected() : connected.Status;
    if (loaded != CTillStatus::Ok) {
        TCPClient.Disconnect();
        // Whoever cancelled knows why nothing happened.
        FConnectCancelled = loaded == CTillStatus::Cancelled;
        if (!FConnectCancelled) {
            FDialogs->ShowMessage(QStringLiteral("Failed to connect."));
        }
        return false;
    }
    // The folder the local list was filled from, by its full name now.
    FListedLocalPath = CurrentFolderWithSeparator();
    ui->LocalPath->setText(FromUtf8(FListedLocalPath));
    ui->DisconnectButton->setEnabled(true);
    DisableKeepingFocus(*ui->ConnectButton, *ui->DisconnectButton);
    FConnected = true;
    WatchConnection();
    return true;
}

void TfmMain::DisconnectFromTill()
{
    StopWatchingConnection();
    TCPClient.Disconnect();
    ui->Progress->setValue(0);
    ui->ConnectButton->setEnabled(true);
    DisableKeepingFocus(*ui->DisconnectButton, *ui->ConnectButton);
    FConnected = false;
    ui->LocalPath->clear();
    ui->RemotePath->clear();
    FRemotePathBytes.clear();
    FListedLocalPath.clear();
    FLocalModel->Clear();
    FRemoteModel->Clear();
}

void TfmMain::ConnectButtonClick()
{
    if (!ConnectToTill() && !FConnectCancelled) {
        FDialogs->ShowMessage(QString::fromLatin1(ConnectFailedText));
    }
}

void TfmMain::DisconnectButtonClick()
{
    DisconnectFromTill();
}

void TfmMain::DetectHostsClick()
{
    // The tills' names are read in the panels' code page.
    CDetectHostsOptions discovery = FOptions.Discovery;
    discovery.CodePage = FTill.CodePage();
    TfmDetectHosts fmDetectHosts(*FDialogs, discovery, this);
    if (fmDetectHosts.exec() == QDialog::Accepted && !fmDetectHosts.SelectedHost().isEmpty()) {
        ui->HostIP->setText(fmDetectHosts.SelectedHost());
    }
}

CTillStatus TfmMain::TCPClientConnected()
{
    const CTillResult loaded = LoadRemoteList();
    if (IsConnectionGone(loaded.Status)) {
        return loaded.Status;
    }
    Present(loaded);
    RefreshLocalList();
    return CTillStatus::Ok;
}

void TfmMain::ShowFocusedPanel(const QWidget* focused)
{
    // The list without the focus draws its selection in the inactive colour, so the operator sees
    // which panel the keys go to.
    for (QTreeView* list : {ui->LocalDirList, ui->RemoteDirList}) {
        const bool active = focused != nullptr && (focused == list || list->isAncestorOf(focused));
        const QPalette::ColorGroup shown = active ? QPalette::Active : QPalette::Inactive;
        QPalette palette = list->palette();
        for (const QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText}) {
            palette.setColor(QPalette::Active, role, QApplication::palette(list).color(shown, role));
        }
        if (palette != list->palette()) {
            list->setPalette(palette);
        }
    }
}

bool TfmMain::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->LocalDirList->viewport() || watched == ui->RemoteDirList->viewport()) {
        // A click on empty space of a list clears its selection, so a popup opened there offers
        // nothing for a row the operator may no longer see.
        if (event->type() == QEvent::MouseButtonPress) {
            QTreeView* list = watched == ui->LocalDirList->viewport() ? ui->LocalDirList : ui->RemoteDirList;
            if (!list->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint()).isValid()) {
                list->selectionModel()->clearSelection();
            }
        }
        return QWidget::eventFilter(watched, event);
    }
    if (watched == ui->LocalDirList || watched == ui->RemoteDirList) {
        auto* list = static_cast<QTreeView*>(watched);
        // A key an in-place editor left unused comes on to the list; it is the editor's all the same.
        if (event->type() == QEvent::KeyPress && QApplication::focusWidget() == list) {
            bool handled = false;
            Guarded([&] { handled = LocalDirListKeyDown(list, *static_cast<QKeyEvent*>(event)); });
            if (handled) {
                return true;
            }
        } else if (event->type() == QEvent::FocusIn) {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) {
                SelectCursorRow(*list);
            }
        }
        if (event->type() == QEvent::KeyRelease) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (!key->isAutoRepeat()) {
                Guarded([&] { LocalDirListKeyUp(watched, key->key()); });
            }
        }
        return QWidget::eventFilter(watched, event);
    }
    if (watched != ui->LocalPath && watched != ui->RemotePath) {
        return QWidget::eventFilter(watched, event);
    }
    const auto pathExit = [this, watched] {
        Guarded([this, watched] {
            if (watched == ui->RemotePath) {
                RemotePathExit();
            } else {
                LocalPathExit();
            }
        });
    };
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            pathExit();
            return true; // the field never sees the Enter key
        }
    } else if (event->type() == QEvent::FocusOut) {
        // Only focus that moves to another control counts as leaving the field; a message box or a
        // menu taking the focus for a moment does not, or a box shown by the handler would run it again.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason && !FInPathExit) {
            FInPathExit = true;
            pathExit();
            FInPathExit = false;
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool TfmMain::Present(const CTillResult& result, std::initializer_list<CTillStatus> quiet)
{
    if (result.Succeeded() || std::find(quiet.begin(), quiet.end(), result.Status) != quiet.end()) {
        return true;
    }
    switch (result.Status) {
    case CTillStatus::Refused:
        FDialogs->ShowFailure(FromUtf8(result.Message));
        break;
    case CTillStatus::ConnectionLost:
    case CTillStatus::Dropped:
    case CTillStatus::Stalled:
        // The till ended the connection, or the link closed a stream that could no longer be kept
        // in step: the session is over, said once, and the next Connect starts clean.
        DisconnectFromTill();
        FDialogs->ShowMessage(result.Status == CTillStatus::ConnectionLost
                                  ? QString::fromLatin1(TillClosedConnectionText)
                                  : FromUtf8(result.Message));
        break;
    case CTillStatus::Cancelled:
        ResumeAfterCancel();
        break;
    case CTillStatus::Unexpected:
        // A reply that is neither the answer nor a failure: the window has never said anything.
        break;
    default:
        FDialogs->ShowMessage(FromUtf8(result.Message));
        break;
    }
    return false;
}

std::optional<std::string> TfmMain::CounterpartName(bool upload, const std::string& caption) const
{
    if (upload) {
        return FTill.CodePage().FromUtf8(caption);
    }
    const CTillResult local = CheckDownloadName(FTill.CodePage(), caption);
    return local.Succeeded() ? std::optional<std::string>(local.LocalName) : std::nullopt;
}

TfmMain::CPanel TfmMain::Panel(bool remote) const
{
    return remote ? CPanel{ui->RemoteDirList, FRemoteModel} : CPanel{ui->LocalDirList, FLocalModel};
}

bool TfmMain::IsRemote(const QObject* sender) const
{
    // The menu's entries are its children.
    return sender == ui->RemoteDirList || sender == ui->RemoteUpButton || sender == Remote_RightClickMenu ||
           (sender != nullptr && sender->parent() == Remote_RightClickMenu);
}

int TfmMain::SelectedRow(const QTreeView* list) const
{
    const QModelIndexList selected = list->selectionModel()->selectedRows();
    return selected.isEmpty() ? -1 : selected.first().row();
}

std::optional<CFolderRow> TfmMain::SelectedEntry(bool remote) const
{
    const CPanel panel = Panel(remote);
    const int row = SelectedRow(panel.List);
    if (row < 0) {
        return std::nullopt;
    }
    return panel.Model->Rows()[static_cast<std::size_t>(row)];
}

CTillResult TfmMain::LoadRemoteList()
{
    CListRefill refill(*ui->RemoteDirList);
    // A refusal is shown and ends the refill; a reply that never came leaves its part empty.
    CTillResult folder =
        Operate({}, [this](const CTillControl& control) { return FTill.CurrentFolder(control); });
    if (folder.Status == CTillStatus::Refused || IsConnectionGone(folder.Status)) {
        return folder;
    }
    if (folder.Folder != FRemotePathBytes) {
        refill.Forget();
    }
    FRemotePathBytes = folder.Folder;
    ui->RemotePath->setText(FromUtf8(FTill.CodePage().ToUtf8(FRemotePathBytes)));
    CTillResult listing = Operate({}, [this](const CTillControl& control) { return FTill.List(control); });
    if (listing.Status == CTillStatus::Refused || IsConnectionGone(listing.Status)) {
        return listing;
    }
    FRemoteModel->SetRows(std::move(listing.Entries));
    return {};
}

bool TfmMain::RefreshRemoteList()
{
    return Present(LoadRemoteList());
}

void TfmMain::EnsureLocalPathSlash()
{
    ui->LocalPath->setText(FromUtf8(EnsureTrailingSeparator(ToUtf8(ui->LocalPath->text()))));
}

void TfmMain::RefreshLocalList()
{
    CListRefill refill(*ui->LocalDirList);
    EnsureLocalPathSlash();
    const std::string path = ToUtf8(ui->LocalPath->text());
    if (path != FListedLocalPath) {
        refill.Forget();
    }
    FLocalModel->SetRows(ListLocalFolder(path));
    FListedLocalPath = path;
}

void TfmMain::RefreshPanel(bool remote)
{
    if (!IsConnected()) {
        return;
    }
    if (remote) {
        RefreshRemoteList();
    } else {
        EnsureLocalPathSlash();
        RefreshLocalList();
    }
}

void TfmMain::RemoteDirListDblClick()
{
    const std::optional<CFolderRow> selected = SelectedEntry(true);
    if (!IsConnected() || !selected) {
        return;
    }
    if (selected->IsFolder) {
        ChangeRemoteFolder(Operate(
            {}, [&](const CTillControl& control) { return FTill.ChangeFolder(selected->Caption, control); }));
        return;
    }
    DownloadSelectedFile(selected->Caption);
}

void TfmMain::ChangeRemoteFolder(const CTillResult& changed)
{
    // The till's answer to CHANGEDIR goes unseen: the refreshed list shows where the till is now.
    if (changed.Status == CTillStatus::Unsendable || IsConnectionGone(changed.Status)) {
        Present(changed);
        return;
    }
    RefreshRemoteList();
}

void TfmMain::LocalDirListDblClick()
{
    const std::optional<CFolderRow> selected = SelectedEntry(false);
    if (!IsConnected() || !selected) {
        return;
    }
    if (selected->IsFolder) {
        ui->LocalPath->setText(ui->LocalPath->text() + FromUtf8(selected->Caption));
        RefreshLocalList();
        return;
    }
    // Refused before the operator is asked anything, and before anything is sent.
    if (!Present(
            CheckNewName(FTill.CodePage(), CounterpartName(true, selected->Caption), selected->Caption)) ||
        !ConfirmOverwrite(true)) {
        return;
    }
    if (SendFileToTill(selected->Caption) && RefreshRemoteList()) {
        RevealTransferredItem(true);
    }
}

void TfmMain::RemotePathExit()
{
    if (!IsConnected()) {
        return;
    }
    // Unchanged, the field sends the till's own bytes back, even those no character stands for.
    const QString text = ui->RemotePath->text();
    const std::optional<std::string> path = FTill.CodePage().FromEditedUtf8(ToUtf8(text), FRemotePathBytes);
    if (!Present(CheckSendable(path, ToUtf8(text)))) {
        return;
    }
    ChangeRemoteFolder(
        Operate({}, [&](const CTillControl& control) { return FTill.ChangeFolder(*path, control); }));
}

void TfmMain::LocalPathExit()
{
    RefreshPanel(false);
}

void TfmMain::LocalUpButtonClick(QObject* sender)
{
    if (!IsRemote(sender)) {
        ui->LocalPath->setText(FromUtf8(LocalPathUp(ToUtf8(ui->LocalPath->text()))));
        RefreshLocalList();
        return;
    }
    if (IsConnected()) {
        ChangeRemoteFolder(
            Operate({}, [this](const CTillControl& control) { return FTill.ChangeFolderUp(control); }));
    }
}

void TfmMain::NewFolder1Click(QObject* sender)
{
    if (IsConnected()) {
        CreateNewFolder(IsRemote(sender));
    }
}

void TfmMain::Local_RightClickMenuPopup(QObject* sender)
{
    const QList<QAction*> entries = qobject_cast<QMenu*>(sender)->actions();
    entries[0]->setVisible(false);
    entries[1]->setVisible(false);
    if (const std::optional<CFolderRow> selected = SelectedEntry(IsRemote(sender))) {
        entries[selected->IsFolder ? 1 : 0]->setVisible(true);
    }
}

bool TfmMain::LocalDirListEditing(const CFolderRow& row) const
{
    return row.Caption != "." && row.Caption != "..";
}

bool TfmMain::LocalDirListEdited(QObject* sender, int row, const QString& newText)
{
    const CPanelModel* model = Panel(IsRemote(sender)).Model;
    const std::string caption = model->Rows()[static_cast<std::size_t>(row)].Caption;
    const std::optional<std::string> renamed = model->CaptionFromText(row, newText);
    if (!renamed) {
        Present(CheckSendable(renamed, ToUtf8(newText)));
        return false;
    }
    // A name left as it was renames nothing; a till would answer that it already exists.
    if (*renamed == caption) {
        return false;
    }
    if (!IsRemote(sender)) {
        // A new name is one entry of this folder, never a way into another one.
        std::error_code reason = std::make_error_code(std::errc::invalid_argument);
        const std::string folder = ToUtf8(ui->LocalPath->text());
        if (!IsPlainFileName(*renamed) || !RenameLocalEntry(folder + caption, folder + *renamed, &reason)) {
            ShowLocalFailure(QStringLiteral("Cannot rename \"%1\" to \"%2\"").arg(FromUtf8(caption), newText),
                             reason);
            return false;
        }
        return true;
    }
    // A reply that never came is taken for success, as for every command about an entry.
    return Present(
        Operate({}, [&](const CTillControl& control) { return FTill.Rename(caption, *renamed, control); }),
        {CTillStatus::NoAnswer});
}

void TfmMain::ShowLocalFailure(const QString& what, const std::error_code& reason)
{
    QString text = QString::fromLocal8Bit(reason.message()).trimmed();
    while (text.endsWith(QLatin1Char('.'))) {
        text.chop(1);
    }
    FDialogs->ShowFailure(what + QStringLiteral(": ") + text + QLatin1Char('.'));
}

bool TfmMain::LocalDirListKeyDown(QTreeView* list, const QKeyEvent& key)
{
    const bool remote = IsRemote(list);
    const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
    if (key.key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier) {
        // The row menu at the cursor row, for keyboards without a Menu key.
        const QModelIndex current = list->currentIndex();
        const QPoint at = current.isValid() ? list->visualRect(current).center() : QPoint(0, 0);
        PopupMenu(list, remote ? Remote_RightClickMenu : Local_RightClickMenu, at);
        return true;
    }
    if (modifiers != Qt::NoModifier) {
        return false;
    }
    switch (key.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // What a double click on the row does: open a folder, transfer a file.
        remote ? RemoteDirListDblClick() : LocalDirListDblClick();
        return true;
    case Qt::Key_Backspace:
        LocalUpButtonClick(remote ? ui->RemoteUpButton : ui->LocalUpButton);
        return true;
    default:
        return false;
    }
}

void TfmMain::SelectCursorRow(QTreeView& list)
{
    if (!list.selectionModel()->selectedRows().isEmpty() || list.model()->rowCount() == 0) {
        return;
    }
    const QModelIndex current = list.currentIndex();
    list.selectionModel()->setCurrentIndex(current.isValid() ? current : list.model()->index(0, 0),
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TfmMain::LocalDirListKeyUp(QObject* sender, int key)
{
    const bool remote = IsRemote(sender);
    QTreeView* list = Panel(remote).List;
    const int row = SelectedRow(list);
    if (!IsConnected() || row < 0) {
        return;
    }
    switch (key) {
    case Qt::Key_Delete:
        DeleteSelectedItem(!remote);
        break;
    case Qt::Key_F2:
        list->edit(list->model()->index(row, 0));
        break;
    case Qt::Key_F5:
        RefreshPanel(remote);
        break;
    default:
        break;
    }
}

void TfmMain::DeleteSelectedItem(bool local)
{
    const CPanel panel = Panel(!local);
    const int row = SelectedRow(panel.List);
    const CFolderRow selected = panel.Model->Rows()[static_cast<std::size_t>(row)];
    if (selected.Caption == "." || selected.Caption == ".." || selected.Caption.empty()) {
        return;
    }
    const QString title = QStringLiteral("Delete ") + (selected.IsFolder ? "folder" : "file");
    const QString text = QStringLiteral("Delete\n\n") + panel.Model->DisplayText(selected.Caption) +
                         QStringLiteral("\n\nAre you sure?");
    if (FDialogs->AskYesNo(title, text) != QMessageBox::Yes) {
        return;
    }
    const std::string path = ToUtf8(ui->LocalPath->text()) + selected.Caption;
    if (local) {
        std::error_code reason;
        std::string stayed;
        const bool deleted = selected.IsFolder ? DeleteLocalFolderTree(path, &reason, &stayed)
                                               : std::filesystem::remove(PathFromUtf8(path), reason);
        if (!deleted) {
            // An entry that is gone already was not deleted by this either.
            QString what = QStringLiteral("Cannot delete \"%1\"").arg(FromUtf8(selected.Caption));
            if (!stayed.empty()) {
                what += QStringLiteral(" (\"%1\" stayed)").arg(FromUtf8(stayed));
            }
            ShowLocalFailure(what,
                             reason ? reason : std::make_error_code(std::errc::no_such_file_or_directory));
            return;
        }
    } else {
        const CTillResult deleted = Operate({}, [&](const CTillControl& control) {
            return selected.IsFolder ? FTill.DeleteFolder(selected.Caption, control)
                                     : FTill.DeleteFile(selected.Caption, control);
        });
        if (!Present(deleted, {CTillStatus::NoAnswer}) && IsConnectionGone(deleted.Status)) {
            return;
        }
    }
    // The row goes whatever the till answered; the next refresh shows what is really there. The row
    // now in its place is selected, so that Delete, Delete works down the list.
    panel.Model->RemoveRow(row);
    const int next = std::min(row, panel.Model->rowCount() - 1);
    if (next >= 0) {
        panel.List->selectionModel()->setCurrentIndex(
            panel.Model->index(next, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    } else {
        panel.List->selectionModel()->clearSelection();
    }
}

void TfmMain::CreateNewFolder(bool remote)
{
    const CPanel panel = Panel(remote);
    const std::string name = NewFolderName(panel.Model->Rows());
    if (remote) {
        if (!Present(Operate({}, [&](const CTillControl& control) { return FTill.NewFolder(name, control); }),
                     {CTillStatus::NoAnswer}) ||
            !RefreshRemoteList()) {
            return;
        }
    } else {
        std::error_code reason;
        if (!std::filesystem::create_directory(PathFromUtf8(ToUtf8(ui->LocalPath->text()) + name), reason)) {
            // A folder of that name that the list does not show yet was not made by this.
            ShowLocalFailure(QStringLiteral("Cannot create \"%1\"").arg(FromUtf8(name)),
                             reason ? reason : std::make_error_code(std::errc::file_exists));
            return;
        }
        RefreshLocalList();
    }
    const int found = FindRowByCaption(panel.Model->Rows(), name);
    if (found >= 0) {
        const QModelIndex index = panel.Model->index(found, 0);
        panel.List->setCurrentIndex(index);
        panel.List->edit(index);
    }
}

CTillResult TfmMain::Operate(const QString& subject, const COperationRunner::COperation& operation,
                             bool preparing)
{
    StopWatchingConnection();
    CTillResult result = FRunner.Run(subject, operation, preparing);
    ui->Progress->setValue(0);
    WatchConnection();
    return result;
}

void TfmMain::ResumeAfterCancel()
{
    if (!FConnected) {
        DisconnectFromTill();
    } else if (!FTill.IsOpen()) {
        Reconnect();
    }
}

void TfmMain::Reconnect()
{
    // The operator stays where they were: the local folder, both panels' rows and the selection.
    const std::optional<CFolderRow> selected = SelectedEntry(true);
    const std::string folder = FRemotePathBytes;
    CTillResult step = Operate(FromUtf8(FSessionHost), [this](const CTillControl& control) {
        return FTill.Connect(FSessionHost, FSessionPort, control);
    });
    // A folder that is gone leaves the till where it starts; the listing shows where that is.
    if (!IsConnectionGone(step.Status) && !folder.empty()) {
        step = Operate({}, [&](const CTillControl& control) { return FTill.ChangeFolder(folder, control); });
    }
    if (!IsConnectionGone(step.Status)) {
        step = LoadRemoteList();
    }
    if (IsConnectionGone(step.Status)) {
        DisconnectFromTill();
        if (step.Status != CTillStatus::Cancelled) {
            FDialogs->ShowMessage(QStringLiteral("The till could not be reached again."));
        }
        return;
    }
    Present(step);
    const int found = selected ? FindRowByCaption(FRemoteModel->Rows(), selected->Caption) : -1;
    if (found >= 0) {
        ui->RemoteDirList->selectionModel()->setCurrentIndex(
            FRemoteModel->index(found, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
}

void TfmMain::WatchConnection()
{
    StopWatchingConnection();
    if (!FConnected || !FTill.IsOpen()) {
        return;
    }
    FConnectionWatch =
        new QSocketNotifier(static_cast<qintptr>(TCPClient.Client().Handle()), QSocketNotifier::Read, this);
    connect(FConnectionWatch, &QSocketNotifier::activated, this,
            [this] { Guarded([this] { ConnectionActivity(); }); });
}

void TfmMain::StopWatchingConnection()
{
    if (FConnectionWatch != nullptr) {
        // It may be the notifier whose signal is being handled.
        FConnectionWatch->setEnabled(false);
        FConnectionWatch->deleteLater();
        FConnectionWatch = nullptr;
    }
}

void TfmMain::ConnectionActivity()
{
    Present(FTill.CheckConnection());
}

void TfmMain::ReturnFocus(QWidget* had)
{
    // A box shown while a rename is confirmed had the focus taken from the rename's editor, which
    // closes straight after: the focus goes back to its list. Given to the editor, it would be lost
    // with it once the window manager activates the window again, and land on the first control.
    for (QWidget* list :
         {static_cast<QWidget*>(ui->LocalDirList), static_cast<QWidget*>(ui->RemoteDirList)}) {
        if (had != nullptr && list->isAncestorOf(had)) {
            had = list;
        }
    }
    if (!FConnected) {
        ui->ConnectButton->setFocus(Qt::OtherFocusReason);
    } else if (had != nullptr && had != this && had->isEnabled() && had->isVisible()) {
        had->setFocus(Qt::OtherFocusReason);
    }
}

void TfmMain::ShowProgress(CTillPhase phase, std::int64_t done, std::int64_t total)
{
    if (phase != CTillPhase::Sending && phase != CTillPhase::Receiving) {
        return;
    }
    // The gauge counts in int; scale very large transfers so that both ends fit.
    const int shift = total > std::numeric_limits<int>::max() ? 10 : 0;
    ui->Progress->setMaximum(static_cast<int>(total >> shift));
    ui->Progress->setValue(static_cast<int>(done >> shift));
}

void TfmMain::DownloadSelectedFile(const std::string& caption)
{
    const CTillResult name = CheckDownloadName(FTill.CodePage(), caption);
    if (!Present(name) || !ConfirmOverwrite(false)) {
        return;
    }
    EnsureLocalPathSlash();
    const std::filesystem::path destination = PathFromUtf8(ToUtf8(ui->LocalPath->text()) + name.LocalName);
    const CTillResult downloaded = Operate(
        Panel(true).Model->DisplayText(caption),
        [&](const CTillControl& control) { return FTill.Download(caption, destination, control); }, true);
    if (!Present(downloaded)) {
        return;
    }
    RefreshLocalList();
    RevealTransferredItem(false);
}

bool TfmMain::SendFileToTill(const std::string& name)
{
    EnsureLocalPathSlash();
    const std::filesystem::path source = PathFromUtf8(ToUtf8(ui->LocalPath->text()) + name);
    const std::optional<std::string> tillName = CounterpartName(true, name);
    std::error_code error;
    if (!std::filesystem::exists(source, error)) {
        return true;
    }
    if (!Present(CheckNewName(FTill.CodePage(), tillName, name))) {
        return true;
    }
    const CTillResult sent = Operate(FromUtf8(name), [&](const CTillControl& control) {
        CUploadSource upload = PrepareUploadSource(source, control);
        CTillResult result = FTill.Upload(upload, *tillName, control);
        ReleaseUploadSource(upload, control);
        return result;
    });
    return Present(sent) || !IsConnectionGone(sent.Status);
}

bool TfmMain::ConfirmOverwrite(bool upload)
{
    const CPanel source = Panel(!upload);
    const CPanel target = Panel(upload);
    const std::string& caption =
        source.Model->Rows()[static_cast<std::size_t>(SelectedRow(source.List))].Caption;
    const std::optional<std::string> counterpart = CounterpartName(upload, caption);
    if (!counterpart || FindRowByCaption(target.Model->Rows(), *counterpart) < 0) {
        return true;
    }
    const QString text = QStringLiteral("Overwrite\n\n") + source.Model->DisplayText(caption) +
                         QStringLiteral("\n\nAre you sure?");
    return FDialogs->AskYesNo(QStringLiteral("Overwrite file"), text) != QMessageBox::No;
}

void TfmMain::RevealTransferredItem(bool upload)
{
    const CPanel source = Panel(!upload);
    const CPanel target = Panel(upload);
    const std::optional<CFolderRow> selected = SelectedEntry(!upload);
    if (!selected) {
        return;
    }
    const std::optional<std::string> name = CounterpartName(upload, selected->Caption);
    const int found = name ? FindRowByCaption(target.Model->Rows(), *name) : -1;
    if (found < 0) {
        return;
    }
    source.List->selectionModel()->clearSelection();
    const QModelIndex index = target.Model->index(found, 0);
    // Selecting through the selection model leaves the keyboard focus where it is.
    target.List->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                              QItemSelectionModel::Rows);
    target.List->scrollTo(index, QAbstractItemView::PositionAtTop);
}

void TfmMain::Refresh1Click(QObject* sender)
{
    if (!IsConnected()) {
        return;
    }
    if (IsRemote(sender)) {
        RefreshRemoteList();
    } else {
        RefreshLocalList();
    }
}

} // namespace quorral
