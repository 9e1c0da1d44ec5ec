#include "main/Main.h"

#include "common/ButtonKeys.h"
#include "common/FormLook.h"
#include "files/FileNames.h"
#include "files/FolderOperations.h"
#include "files/LocalFolder.h"
#include "files/LocalPath.h"
#include "link/SocketError.h"
#include "link/TillCommands.h"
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
#include <QProgressBar>
#include <QResizeEvent>
#include <QScreen>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <limits>

// The glyphs live in this static library, so their resource must be registered by hand.
static void InitGlyphResources()
{
    Q_INIT_RESOURCE(main);
}

namespace quorral {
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

// Qt passes the focus of a control it disables on to the next control in the tab chain: a path
// field there selects its text for the next key and runs its exit handler at the next click. So
// where the window disables a control, the focus goes to `heir` instead.
void DisableKeepingFocus(QWidget& control, QWidget& heir)
{
    if (control.window()->focusWidget() == &control) {
        heir.setFocus(Qt::OtherFocusReason);
    }
    control.setEnabled(false);
}

// A list is disabled while it is refilled. Its focus waits on the window meanwhile, where no key
// does anything, and returns to the list when the refill ends. An error that escapes the refill
// leaves the list disabled until a later refill completes.
class CListRefill
{
public:
    explicit CListRefill(QTreeView& list)
        : FList(list), FHadFocus(list.window()->focusWidget() == &list),
          FExceptions(std::uncaught_exceptions())
    {
        DisableKeepingFocus(list, *list.window());
    }
    ~CListRefill()
    {
        if (std::uncaught_exceptions() > FExceptions) {
            return;
        }
        FList.setEnabled(true);
        QWidget* window = FList.window();
        if (FHadFocus && window->focusWidget() == window) {
            FList.setFocus(Qt::OtherFocusReason);
        }
    }
    CListRefill(const CListRefill&) = delete;
    CListRefill& operator=(const CListRefill&) = delete;

private:
    QTreeView& FList;
    bool FHadFocus;
    int FExceptions;
};

// The window takes no input while it waits for the till; the busy pointer is what tells the operator.
class CBusyCursor
{
public:
    CBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~CBusyCursor() { QApplication::restoreOverrideCursor(); }
    CBusyCursor(const CBusyCursor&) = delete;
    CBusyCursor& operator=(const CBusyCursor&) = delete;
};

} // namespace

TfmMain::TfmMain(CDialogs* dialogs, CMainOptions options, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TfmMain>()), FDialogs(dialogs), FOptions(options),
      FLocalModel(new CPanelModel(std::nullopt, this)), FRemoteModel(new CPanelModel(options.CodePage, this)),
      TCPClient(options.ReplyWait)
{
    if (FDialogs == nullptr) {
        FOwnDialogs = std::make_unique<CMessageBoxDialogs>(this);
        FDialogs = FOwnDialogs.get();
    }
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
    Local_RightClickMenu = new QMenu(this);
    Local_RightClickMenu->setObjectName(QStringLiteral("Local_RightClickMenu"));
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
        connect(model, &CPanelModel::CaptionEdited, this, [this, list](int row, const QString& newText) {
            Guarded([&] { LocalDirListEdited(list, row, newText); });
        });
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
    RunGuarded(*FDialogs, [this, &handler] {
        try {
            handler();
        } catch (const CConnectionDropped& dropped) {
            // The link closed a stream that could no longer be kept in step; the window follows,
            // so that nothing more is sent into it and the next Connect starts clean.
            ui->Progress->setValue(0);
            FDialogs->ShowMessage(FromUtf8(dropped.what()));
            DisconnectFromTill();
        }
    });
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
    try {
        DisconnectFromTill();
        const std::string host = ToUtf8(ui->HostIP->text());
        const int port = PortFromText(ToUtf8(ui->Port->currentText()));
        {
            const CBusyCursor busy;
            TCPClient.Connect(host, port, FOptions.ConnectTimeout);
        }
        TCPClientConnected();
    } catch (...) {
        FDialogs->ShowMessage(QStringLiteral("Failed to connect."));
        return false;
    }
    ui->LocalPath->setText(FromUtf8(CurrentFolderWithSeparator()));
    ui->DisconnectButton->setEnabled(true);
    DisableKeepingFocus(*ui->ConnectButton, *ui->DisconnectButton);
    FConnected = true;
    return true;
}

void TfmMain::DisconnectFromTill()
{
    TCPClient.Disconnect();
    ui->ConnectButton->setEnabled(true);
    DisableKeepingFocus(*ui->DisconnectButton, *ui->ConnectButton);
    FConnected = false;
    ui->LocalPath->clear();
    ui->RemotePath->clear();
    FRemotePathBytes.clear();
    FLocalModel->Clear();
    FRemoteModel->Clear();
}

void TfmMain::SendCommand(const std::string& command)
{
    TCPClient.SendCommand(command);
}

std::string TfmMain::ReadReply()
{
    const CBusyCursor busy;
    return TCPClient.ReadReply();
}

void TfmMain::ConnectButtonClick()
{
    if (!ConnectToTill()) {
        FDialogs->ShowMessage(QStringLiteral("Failed to connect to till"));
    }
}

void TfmMain::DisconnectButtonClick()
{
    DisconnectFromTill();
}

void TfmMain::DetectHostsClick()
{
    TfmDetectHosts fmDetectHosts(*FDialogs, FOptions.Discovery, this);
    if (fmDetectHosts.exec() == QDialog::Accepted && !fmDetectHosts.SelectedHost().isEmpty()) {
        ui->HostIP->setText(fmDetectHosts.SelectedHost());
    }
}

void TfmMain::TCPClientConnected()
{
    RefreshRemoteList();
    RefreshLocalList();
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

bool TfmMain::ReportFailedReply(const std::string& reply)
{
    if (!IsFailedReply(reply)) {
        return false;
    }
    FDialogs->ShowFailure(FromTill(FailedReplyText(reply)));
    return true;
}

bool TfmMain::RefuseUnsafeName(const std::string& tillName)
{
    if (IsSafeCommandValue(tillName)) {
        return false;
    }
    FDialogs->ShowMessage(QStringLiteral("This name cannot be sent to the till:\n\n") + FromTill(tillName));
    return true;
}

bool TfmMain::RefuseUnspellable(const std::optional<std::string>& tillName, const QString& text)
{
    if (tillName) {
        return false;
    }
    FDialogs->ShowMessage(FromUtf8(std::string(NoSpellingText)) + QStringLiteral("\n\n") + text);
    return true;
}

QString TfmMain::FromTill(const std::string& bytes) const
{
    return FromUtf8(FOptions.CodePage.ToUtf8(bytes));
}

std::optional<std::string> TfmMain::CounterpartName(bool upload, const std::string& caption) const
{
    return upload ? FOptions.CodePage.FromUtf8(caption) : FOptions.CodePage.ToUtf8Exact(caption);
}

int TfmMain::SelectedRow(const QTreeView* list) const
{
    const QModelIndexList selected = list->selectionModel()->selectedRows();
    return selected.isEmpty() ? -1 : selected.first().row();
}

void TfmMain::RefreshRemoteList()
{
    const CListRefill refill(*ui->RemoteDirList);
    SendCommand(GetCurDirCommand());
    std::string reply = ReadReply();
    if (ReportFailedReply(reply)) {
        return;
    }
    FRemotePathBytes = ReadCurrentFolder(reply);
    ui->RemotePath->setText(FromTill(FRemotePathBytes));
    SendCommand(GetDirListCommand());
    reply = ReadReply();
    if (ReportFailedReply(reply)) {
        return;
    }
    FRemoteModel->SetRows(ReadListing(reply));
}

void TfmMain::EnsureLocalPathSlash()
{
    ui->LocalPath->setText(FromUtf8(EnsureTrailingSeparator(ToUtf8(ui->LocalPath->text()))));
}

void TfmMain::RefreshLocalList()
{
    const CListRefill refill(*ui->LocalDirList);
    EnsureLocalPathSlash();
    FLocalModel->SetRows(ListLocalFolder(ToUtf8(ui->LocalPath->text())));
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
    const int row = SelectedRow(ui->RemoteDirList);
    if (row < 0) {
        return;
    }
    const CFolderRow selected = FRemoteModel->Rows()[static_cast<std::size_t>(row)];
    if (selected.IsFolder) {
        if (RefuseUnsafeName(selected.Caption)) {
            return;
        }
        SendCommand(ChangeDirCommand(selected.Caption));
        ReadReply();
        RefreshRemoteList();
        return;
    }
    DownloadSelectedFile(selected.Caption);
}

void TfmMain::LocalDirListDblClick()
{
    const int row = SelectedRow(ui->LocalDirList);
    if (!IsConnected() || row < 0) {
        return;
    }
    const CFolderRow selected = FLocalModel->Rows()[static_cast<std::size_t>(row)];
    if (selected.IsFolder) {
        ui->LocalPath->setText(ui->LocalPath->text() + FromUtf8(selected.Caption));
        RefreshLocalList();
        return;
    }
    // Refused before the operator is asked anything, and before anything is sent.
    if (RefuseUnspellable(CounterpartName(true, selected.Caption), FromUtf8(selected.Caption)) ||
        !ConfirmOverwrite(true)) {
        return;
    }
    SendFileToTill(selected.Caption);
    RefreshRemoteList();
    RevealTransferredItem(true);
}

void TfmMain::RemotePathExit()
{
    // Unchanged, the field sends the till's own bytes back, even those no character stands for.
    const QString text = ui->RemotePath->text();
    const std::optional<std::string> path = FOptions.CodePage.FromEditedUtf8(ToUtf8(text), FRemotePathBytes);
    if (RefuseUnspellable(path, text) || RefuseUnsafeName(*path)) {
        return;
    }
    SendCommand(ChangeDirCommand(*path));
    ReadReply();
    RefreshRemoteList();
}

void TfmMain::LocalPathExit()
{
    RefreshPanel(false);
}

void TfmMain::LocalUpButtonClick(QObject* sender)
{
    if (sender == ui->LocalUpButton) {
        ui->LocalPath->setText(FromUtf8(LocalPathUp(ToUtf8(ui->LocalPath->text()))));
        RefreshLocalList();
        return;
    }
    SendCommand(ChangeDirUpCommand());
    ReadReply();
    RefreshRemoteList();
}

void TfmMain::NewFolder1Click(QObject* sender)
{
    if (IsConnected()) {
        CreateNewFolder(Remote_RightClickMenu->actions().contains(qobject_cast<QAction*>(sender)));
    }
}

void TfmMain::Local_RightClickMenuPopup(QObject* sender)
{
    QMenu* menu = qobject_cast<QMenu*>(sender);
    const QTreeView* list = menu == Local_RightClickMenu ? ui->LocalDirList : ui->RemoteDirList;
    const CPanelModel* model = menu == Local_RightClickMenu ? FLocalModel : FRemoteModel;
    const QList<QAction*> entries = menu->actions();
    entries[0]->setVisible(false);
    entries[1]->setVisible(false);
    const int row = SelectedRow(list);
    if (row < 0) {
        return;
    }
    entries[model->Rows()[static_cast<std::size_t>(row)].IsFolder ? 1 : 0]->setVisible(true);
}

bool TfmMain::LocalDirListEditing(const CFolderRow& row) const
{
    return row.Caption != "." && row.Caption != "..";
}

void TfmMain::LocalDirListEdited(QObject* sender, int row, const QString& newText)
{
    const CPanelModel* model = sender == ui->LocalDirList ? FLocalModel : FRemoteModel;
    const std::string caption = model->Rows()[static_cast<std::size_t>(row)].Caption;
    const std::optional<std::string> renamed = model->CaptionFromText(row, newText);
    if (RefuseUnspellable(renamed, newText)) {
        return;
    }
    if (sender == ui->LocalDirList) {
        // A new name is one entry of this folder, never a way into another one.
        if (!IsPlainFileName(*renamed)) {
            return;
        }
        const std::string folder = ToUtf8(ui->LocalPath->text());
        RenameLocalEntry(folder + caption, folder + *renamed);
        return;
    }
    RemoteMoveFile(caption, *renamed);
}

void TfmMain::LocalDirListKeyUp(QObject* sender, int key)
{
    QTreeView* list = sender == ui->LocalDirList ? ui->LocalDirList : ui->RemoteDirList;
    const int row = SelectedRow(list);
    if (!IsConnected() || row < 0) {
        return;
    }
    switch (key) {
    case Qt::Key_Delete:
        DeleteSelectedItem(list == ui->LocalDirList);
        break;
    case Qt::Key_F2:
        list->edit(list->model()->index(row, 0));
        break;
    case Qt::Key_F5:
        RefreshPanel(list != ui->LocalDirList);
        break;
    default:
        break;
    }
}

void TfmMain::DeleteSelectedItem(bool local)
{
    const QTreeView* list = local ? ui->LocalDirList : ui->RemoteDirList;
    CPanelModel* model = local ? FLocalModel : FRemoteModel;
    const int row = SelectedRow(list);
    const CFolderRow selected = model->Rows()[static_cast<std::size_t>(row)];
    if (selected.Caption == "." || selected.Caption == ".." || selected.Caption.empty()) {
        return;
    }
    const QString title = QStringLiteral("Delete ") + (selected.IsFolder ? "folder" : "file");
    const QString text = QStringLiteral("Delete\n\n") + model->DisplayText(selected.Caption) +
                         QStringLiteral("\n\nAre you sure?");
    if (FDialogs->AskYesNo(title, text) != QMessageBox::Yes) {
        return;
    }
    const std::string path = ToUtf8(ui->LocalPath->text()) + selected.Caption;
    if (local && selected.IsFolder) {
        DeleteLocalFolderTree(path);
    } else if (local) {
        std::error_code ignored;
        std::filesystem::remove(PathFromUtf8(path), ignored);
    } else if (selected.IsFolder) {
        RemoteDeleteFolder(selected.Caption);
    } else {
        RemoteDeleteFile(selected.Caption);
    }
    // The row goes whatever the outcome; the next refresh shows what is really there. Qt would select
    // the next row, which a second Delete would then ask about unseen.
    model->RemoveRow(row);
    list->selectionModel()->clearSelection();
}

void TfmMain::RemoteEntryCommand(const std::string& command)
{
    SendCommand(command);
    ReportFailedReply(ReadReply());
}

void TfmMain::RemoteDeleteFile(const std::string& name)
{
    if (!RefuseUnsafeName(name)) {
        RemoteEntryCommand(DeleteFileCommand(name));
    }
}

void TfmMain::RemoteDeleteFolder(const std::string& name)
{
    if (!RefuseUnsafeName(name)) {
        RemoteEntryCommand(DeleteFolderCommand(name));
    }
}

void TfmMain::RemoteMoveFile(const std::string& from, const std::string& to)
{
    if (!RefuseUnsafeName(from) && !RefuseUnsafeName(to)) {
        RemoteEntryCommand(MoveFileCommand(from, to));
    }
}

void TfmMain::CreateNewFolder(bool remote)
{
    QTreeView* list = remote ? ui->RemoteDirList : ui->LocalDirList;
    const CPanelModel* model = remote ? FRemoteModel : FLocalModel;
    const std::string name = NewFolderName(model->Rows());
    if (remote) {
        SendCommand(NewFolderCommand(name));
        if (ReportFailedReply(ReadReply())) {
            return;
        }
        RefreshRemoteList();
    } else {
        std::error_code ignored;
        std::filesystem::create_directory(PathFromUtf8(ToUtf8(ui->LocalPath->text()) + name), ignored);
        RefreshLocalList();
    }
    const int found = FindRowByCaption(model->Rows(), name);
    if (found >= 0) {
        const QModelIndex index = model->index(found, 0);
        list->setCurrentIndex(index);
        list->edit(index);
    }
}

void TfmMain::CDialogsSink::ShowMessage(const std::string& text)
{
    FDialogs->ShowMessage(FromUtf8(text));
}

void TfmMain::ShowProgress(std::int64_t done, std::int64_t total)
{
    // The gauge counts in int; scale very large transfers so that both ends fit.
    const int shift = total > std::numeric_limits<int>::max() ? 10 : 0;
    ui->Progress->setMaximum(static_cast<int>(total >> shift));
    ui->Progress->setValue(static_cast<int>(done >> shift));
}

void TfmMain::ShowTemporaryFolderFull()
{
    FDialogs->ShowMessage(QStringLiteral("The temporary folder is full or cannot be written:\n\n") +
                          FromUtf8(Utf8FromPath(TransferTemporaryFolder())));
}

void TfmMain::DownloadSelectedFile(const std::string& caption)
{
    // The till names the file; it must never be able to reach outside the local folder, nor lose a
    // byte of its name on the way.
    const std::optional<std::string> localName = CounterpartName(false, caption);
    if (!localName || !IsPlainFileName(*localName)) {
        FDialogs->ShowMessage(QStringLiteral("This name cannot be used for a local file:\n\n") +
                              FromTill(caption));
        return;
    }
    if (RefuseUnsafeName(caption) || !ConfirmOverwrite(false)) {
        return;
    }
    const std::string reply = [&] {
        const CBusyCursor busy;
        return RequestFile(TCPClient, caption, FOptions.WorkLimit);
    }();
    if (reply.empty()) {
        FDialogs->ShowMessage(QString::fromLatin1(NoAnswerText));
        return;
    }
    if (ReportFailedReply(reply)) {
        return;
    }
    const std::optional<std::int32_t> size = ReadFileReplySize(reply);
    if (!size) {
        return;
    }
    EnsureLocalPathSlash();
    const std::filesystem::path destination = PathFromUtf8(ToUtf8(ui->LocalPath->text()) + *localName);
    {
        const CBusyCursor busy;
        DownloadFile(
            TCPClient, *size, destination, &FCodecMessages,
            [this](std::int64_t done, std::int64_t total) { ShowProgress(done, total); },
            FOptions.StallLimit);
    }
    RefreshLocalList();
    ui->Progress->setValue(0);
    RevealTransferredItem(false);
}

void TfmMain::SendFileToTill(const std::string& name)
{
    EnsureLocalPathSlash();
    const std::filesystem::path source = PathFromUtf8(ToUtf8(ui->LocalPath->text()) + name);
    const std::optional<std::string> tillName = CounterpartName(true, name);
    std::error_code error;
    if (!std::filesystem::exists(source, error) || RefuseUnspellable(tillName, FromUtf8(name)) ||
        RefuseUnsafeName(*tillName)) {
        return;
    }
    const CUploadResult result = [&] {
        const CBusyCursor busy;
        return UploadFile(
            TCPClient, source, *tillName,
            [this](std::int64_t done, std::int64_t total) { ShowProgress(done, total); }, FOptions.StallLimit,
            FOptions.WorkLimit);
    }();
    ui->Progress->setValue(0);
    switch (result.Status) {
    case CUploadStatus::NotRegularFile:
        FDialogs->ShowMessage(QStringLiteral("This is not a regular file:\n\n") + FromUtf8(name));
        return;
    case CUploadStatus::NotCompressed:
        FDialogs->ShowMessage(QStringLiteral("Failed to read file:\n\n") + FromUtf8(Utf8FromPath(source)));
        return;
    case CUploadStatus::TemporaryUnwritable:
        ShowTemporaryFolderFull();
        return;
    case CUploadStatus::TemporaryUnreadable:
        FDialogs->ShowMessage(QStringLiteral("Error opening temporary send file"));
        return;
    case CUploadStatus::TooLarge:
        FDialogs->ShowMessage(QStringLiteral("The file is too large to send to the till."));
        return;
    case CUploadStatus::NameTooLong:
        FDialogs->ShowMessage(QStringLiteral("The file name is too long to send to the till."));
        return;
    case CUploadStatus::Sent:
        if (result.Reply.empty()) {
            FDialogs->ShowMessage(QString::fromLatin1(NoAnswerText));
        } else if (!IsOkReply(result.Reply)) {
            ReportFailedReply(result.Reply);
        }
        return;
    }
}

bool TfmMain::ConfirmOverwrite(bool upload)
{
    const QTreeView* source = upload ? ui->LocalDirList : ui->RemoteDirList;
    const CPanelModel* sourceModel = upload ? FLocalModel : FRemoteModel;
    const CPanelModel* targetModel = upload ? FRemoteModel : FLocalModel;
    const std::string& caption = sourceModel->Rows()[static_cast<std::size_t>(SelectedRow(source))].Caption;
    const std::optional<std::string> target = CounterpartName(upload, caption);
    if (!target || FindRowByCaption(targetModel->Rows(), *target) < 0) {
        return true;
    }
    const QString text = QStringLiteral("Overwrite\n\n") + sourceModel->DisplayText(caption) +
                         QStringLiteral("\n\nAre you sure?");
    return FDialogs->AskYesNo(QStringLiteral("Overwrite file"), text) != QMessageBox::No;
}

void TfmMain::RevealTransferredItem(bool upload)
{
    QTreeView* source = upload ? ui->LocalDirList : ui->RemoteDirList;
    QTreeView* target = upload ? ui->RemoteDirList : ui->LocalDirList;
    const CPanelModel* sourceModel = upload ? FLocalModel : FRemoteModel;
    const CPanelModel* targetModel = upload ? FRemoteModel : FLocalModel;
    const int selected = SelectedRow(source);
    if (selected < 0) {
        return;
    }
    const std::optional<std::string> name =
        CounterpartName(upload, sourceModel->Rows()[static_cast<std::size_t>(selected)].Caption);
    const int found = name ? FindRowByCaption(targetModel->Rows(), *name) : -1;
    if (found < 0) {
        return;
    }
    source->selectionModel()->clearSelection();
    const QModelIndex index = targetModel->index(found, 0);
    // Selecting through the selection model leaves the keyboard focus where it is.
    target->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                         QItemSelectionModel::Rows);
    target->scrollTo(index, QAbstractItemView::PositionAtTop);
}

void TfmMain::Refresh1Click(QObject* sender)
{
    if (!IsConnected()) {
        return;
    }
    if (Remote_RightClickMenu->actions().contains(qobject_cast<QAction*>(sender))) {
        RefreshRemoteList();
    } else {
        RefreshLocalList();
    }
}

} // namespace quorral
