/*
 * Builds the More info dialog that shows one till's details as rows of a name and a value. The
 * constructor sets up the generated form, applies the shared look and button keys, sizes the two
 * columns and connects OK to closing. ShowDetails then refills the list, and fmMoreInfo points at
 * the single instance.
 */
#include "moreinfo/MoreInfo.h"

#include "common/ButtonKeys.h"
#include "common/FormLook.h"
#include "ui_MoreInfo.h"

namespace quorral {

QPointer<TfmMoreInfo> fmMoreInfo;

TfmMoreInfo::TfmMoreInfo(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TfmMoreInfo>())
{
    ui->setupUi(this);
    ApplyFormLook(*this, {ui->InfoList});
    ApplyButtonKeys(*this);
    ui->InfoList->setColumnWidth(0, 120);
    ui->InfoList->setColumnWidth(1, 180);
    connect(ui->OkButton, &QPushButton::clicked, this, &TfmMoreInfo::OkButtonClick);
    FormCreate();
}

TfmMoreInfo::~TfmMoreInfo() = default;

void TfmMoreInfo::FormCreate()
{
    AdjustFormForVista(*this);
}

void TfmMoreInfo::ShowDetails(const std::vector<std::pair<QString, QString>>& details)
{
    // Clearing first makes each call a full replacement, so an empty vector leaves an empty list.
    ui->InfoList->clear();
    for (const auto& [name, value] : details) {
        ui->InfoList->addTopLevelItem(new QTreeWidgetItem(QStringList{name, value}));
    }
}

// Closing only hides the window: the next reply of the same till shows it again.
void TfmMoreInfo::OkButtonClick()
{
    close();
}

} // namespace quorral
