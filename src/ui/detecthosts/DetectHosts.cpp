/*
 * Broadcasts a discovery probe on each network adapter and lists each till that answers, once per
 * address. The constructor wires every signal through Guarded, then FormCreate sends the first
 * probe and starts the timer. The timer sends three more probes and then enables OK. Replies
 * arrive on the same bound UDP socket. Once "More info" names a host, replies from that address
 * fill the info window, and all other replies are dropped.
 */
#include "detecthosts/DetectHosts.h"

#include "common/ButtonKeys.h"
#include "common/Dialogs.h"
#include "common/FormLook.h"
#include "link/SocketError.h"
#include "moreinfo/MoreInfo.h"
#include "ui_DetectHosts.h"

#include <QHeaderView>
#include <QMenu>
#include <QNetworkDatagram>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <iterator>

namespace quorral {

TfmDetectHosts::TfmDetectHosts(CDialogs& dialogs, CDetectHostsOptions options, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TfmDetectHosts>()), FDialogs(dialogs),
      FOptions(std::move(options)), UDP(new QUdpSocket(this)), PingTimer(new QTimer(this))
{
    ui->setupUi(this);
    ApplyFormLook(*this, {ui->HostList});
    ApplyButtonKeys(*this);
    PingTimer->setInterval(FOptions.PingInterval);
    RightClick = new QMenu(this);
    RightClick->setObjectName(QStringLiteral("RightClick"));
    Select1 = RightClick->addAction(QStringLiteral("Select this terminal"));
    Select1->setObjectName(QStringLiteral("Select1"));
    Moreinfoonthisterminal1 = RightClick->addAction(QStringLiteral("More info on this terminal"));
    Moreinfoonthisterminal1->setObjectName(QStringLiteral("Moreinfoonthisterminal1"));

    connect(ui->OkButton, &QPushButton::clicked, this, &QDialog::accept);
    // Every handler goes through RunGuarded with FDialogs, so a CSocketError or other exception
    // never reaches Qt's event loop.
    connect(UDP, &QUdpSocket::readyRead, this, [this] { Guarded([this] { UDPUDPRead(); }); });
    connect(PingTimer, &QTimer::timeout, this, [this] { Guarded([this] { PingTimerTimer(); }); });
    connect(ui->HostList, &QTreeWidget::itemDoubleClicked, this,
            [this] { Guarded([this] { HostListDblClick(); }); });
    connect(Select1, &QAction::triggered, this, [this] { Guarded([this] { HostListDblClick(); }); });
    connect(Moreinfoonthisterminal1, &QAction::triggered, this,
            [this] { Guarded([this] { Moreinfoonthisterminal1Click(); }); });
    connect(ui->HostList, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { RightClick->popup(ui->HostList->viewport()->mapToGlobal(at)); });
    // The first probe goes out from the constructor, before the dialog is shown; a failed bind
    // surfaces through RunGuarded.
    Guarded([this] { FormCreate(); });
}

TfmDetectHosts::~TfmDetectHosts() = default;

void TfmDetectHosts::Guarded(const std::function<void()>& handler) noexcept
{
    RunGuarded(FDialogs, handler);
}

void TfmDetectHosts::FormCreate()
{
    AdjustFormForVista(*this);
    FitColumns();
    SendDiscoveryProbe();
    PingTimer->start();
}

void TfmDetectHosts::FitColumns()
{
    // The designed widths are the least each column gets; a header or a row that needs more gets it.
    constexpr int DesignedWidths[] = {100, 100, 60, 40, 100};
    const QAbstractItemView& view = *ui->HostList; // where the rows' width hint is public
    // Because the current width is part of the max, columns only ever grow as rows arrive. If
    // column 2 is designed at 60 and its header needs 75, it becomes 75.
    for (int column = 0; column < static_cast<int>(std::size(DesignedWidths)); ++column) {
        ui->HostList->setColumnWidth(
            column,
            std::max({DesignedWidths[column], ui->HostList->columnWidth(column),
                      ui->HostList->header()->sectionSizeHint(column), view.sizeHintForColumn(column)}));
    }
}

void TfmDetectHosts::SendDiscoveryProbe()
{
    const std::vector<std::uint8_t> probe = DiscoveryProbe();
    // The socket is bound once, on all IPv4 interfaces at ListenPort; later probes from the timer
    // and More info reuse it.
    if (UDP->state() != QAbstractSocket::BoundState &&
        !UDP->bind(QHostAddress::AnyIPv4, FOptions.ListenPort)) {
        throw CSocketError(UDP->errorString().toLocal8Bit().toStdString());
    }
    const std::vector<CAdapterAddress> adapters = FOptions.Adapters();
    // Adapters are numbered from 1. An index with no broadcast address yields an empty string and
    // is skipped.
    for (int n = 1; n <= MaxProbedAdapters; ++n) {
        const std::string address = AdapterBroadcastAddress(adapters, n);
        if (address.empty()) {
            continue;
        }
        // The replies come back to this same socket, from which they are read.
        if (UDP->writeDatagram(reinterpret_cast<const char*>(probe.data()), static_cast<qint64>(probe.size()),
                               QHostAddress(QString::fromStdString(address)), FOptions.ProbePort) < 0) {
            throw CSocketError(UDP->errorString().toLocal8Bit().toStdString());
        }
        // This sleeps on the calling thread, so no reply is read until every adapter has been
        // probed and control is back in the event loop.
        QThread::msleep(static_cast<unsigned long>(FOptions.PauseAfterProbe.count()));
    }
}

void TfmDetectHosts::UDPUDPRead()
{
    while (UDP->hasPendingDatagrams()) {
        // The loop drains every queued datagram in one readyRead, each cut to MaxDiscoveryDatagram
        // bytes.
        const QNetworkDatagram datagram = UDP->receiveDatagram(MaxDiscoveryDatagram);
        const QByteArray data = datagram.data();
        QHostAddress sender = datagram.senderAddress();
        bool isIPv4 = false;
        const quint32 ipv4 = sender.toIPv4Address(&isIPv4);
        const QString address = isIPv4 ? QHostAddress(ipv4).toString() : sender.toString();
        const CDiscoveryReply reply =
            ReadDiscoveryReply(data.constData(), static_cast<std::size_t>(data.size()));
        // A till writes its names in its own code page, whatever this PC's encoding.
        const auto text = [this](const std::string& value) {
            return QString::fromStdString(FOptions.CodePage.ToUtf8(value));
        };
        // Four probes make a till answer up to four times; the exact match on column 0 keeps a
        // single row per address.
        if (FInfoHost.isEmpty()) {
            if (!ui->HostList->findItems(address, Qt::MatchFixedString, 0).isEmpty()) {
                continue;
            }
            ui->HostList->addTopLevelItem(
                new QTreeWidgetItem(QStringList{address, text(reply.HostName), text(reply.McName),
                                                text(reply.McId), text(reply.VersionString)}));
            FitColumns();
            continue;
        }
        // After More info, only the chosen address is of interest.
        if (address != FInfoHost) {
            continue;
        }
        // The info window is created once, as a separate top-level window owned by this dialog;
        // later replies refresh it.
        if (fmMoreInfo == nullptr) {
            fmMoreInfo = new TfmMoreInfo(this);
            fmMoreInfo->setWindowFlag(Qt::Window);
        }
        std::vector<std::pair<QString, QString>> details;
        for (const auto& [name, value] : reply.Details) {
            details.emplace_back(text(name), text(value));
        }
        fmMoreInfo->ShowDetails(details);
        fmMoreInfo->show();
    }
}

void TfmDetectHosts::PingTimerTimer()
{
    ++FPingCount;
    // Ticks 1 to 3 send probes, so together with FormCreate's, four go out; tick 4 stops the
    // timer.
    if (FPingCount < 4) {
        SendDiscoveryProbe();
        return;
    }
    PingTimer->stop();
    ui->OkButton->setText(QStringLiteral("&Ok"));
    ui->OkButton->setEnabled(true);
    ui->OkButton->setFocus();
}

QString TfmDetectHosts::SelectedHost() const
{
    const QList<QTreeWidgetItem*> selected = ui->HostList->selectedItems();
    return selected.isEmpty() ? QString() : selected.first()->text(0);
}

void TfmDetectHosts::HostListDblClick()
{
    // Accepting only with a selection means the caller's SelectedHost after exec is never empty
    // for this path.
    if (!SelectedHost().isEmpty()) {
        accept();
    }
}

void TfmDetectHosts::Moreinfoonthisterminal1Click()
{
    const QString host = SelectedHost();
    if (!host.isEmpty()) {
        // FInfoHost stays set for the life of the dialog, so tills answering from now on are no
        // longer added to the list.
        FInfoHost = host;
        SendDiscoveryProbe();
    }
}

void TfmDetectHosts::done(int result)
{
    // Accept, reject and closing all end in done, so cleanup runs however the dialog ends.
    FormClose();
    QDialog::done(result);
}

void TfmDetectHosts::FormClose()
{
    PingTimer->stop();
    // The info window is a child of this dialog; deleting it here closes it with the dialog even
    // though it is a separate window.
    delete fmMoreInfo.data();
}

} // namespace quorral
