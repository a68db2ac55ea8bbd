/*
 * Builds a page of folder paths, hot-watch options and digitizing options and ties its controls to
 * a CSheetModel. User edits go into the model as they happen, and Fill copies the model's values
 * back into the widgets, so the model holds the current state. The constructor sets no values:
 * CMainSheet calls Fill after ShowPage has read them from the connection file.
 */
#include "CDlgNQS.h"

#include "CBrowseForDir.h"
#include "CSheetModel.h"
#include "SheetWidgets.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

CDlgNQS::CDlgNQS(CSheetModel& model, QWidget* parent) : QWidget(parent), m_Model(model)
{
    auto* layout = new QVBoxLayout(this);
    // Builds one grid row and hands the new field back through the reference. The click handler
    // keeps label for the folder chooser, so the text must live as long as the page, as a string
    // literal does.
    auto folderRow = [this](QGridLayout* grid, int row, const char* label, QLineEdit*& field,
                            CSheetModel::Folder folder, bool owned) {
        grid->addWidget(new QLabel(label, this), row, 0);
        field = NewPathField(this);
        grid->addWidget(field, row, 1);
        QPushButton* browse = NewBrowseButton(this);
        grid->addWidget(browse, row, 2);
        // The handler runs long after this call has returned, so it captures a copy of the
        // pointer.
        QLineEdit* target = field;
        connect(browse, &QPushButton::clicked, this, [this, target, folder, owned, label] {
            std::string chosen = target->text().toStdString();
            if (CBrowseForDir::GetDir(&chosen, label, owned ? window() : nullptr))
            {
                m_Model.ChooseFolder(folder, chosen);
                // Shows what the model kept, which can differ from chosen: ChooseFolder ignores a
                // path that differs only in case.
                Fill();
            }
        });
    };
    auto check = [this](const char* text, CSheetModel::Check which) {
        auto* box = new QCheckBox(text, this);
        // clicked comes from the user's action and not from setChecked, so Fill does not mark the
        // sheet as modified.
        connect(box, &QCheckBox::clicked, this, [this, which](bool checked) { m_Model.SetCheck(which, checked); });
        return box;
    };

    auto* dnc = new QGroupBox("DNC", this);
    auto* dncGrid = new QGridLayout(dnc);
    folderRow(dncGrid, 0, "Root Folder", m_pDncRoot, CSheetModel::FolderDncRoot, true);
    layout->addWidget(dnc);

    auto* hot = new QGroupBox("Hotwatch", this);
    auto* hotGrid = new QGridLayout(hot);
    folderRow(hotGrid, 0, "Inbox", m_pInbox, CSheetModel::FolderInbox, true);
    folderRow(hotGrid, 1, "Outbox", m_pOutbox, CSheetModel::FolderOutbox, true);
    hotGrid->addWidget(new QLabel("Refresh Intervel", this), 2, 0);
    auto* rate = new QHBoxLayout;
    m_pRefreshRate = new QLineEdit(this);
    m_pRefreshRate->setMaximumWidth(80);
    rate->addWidget(m_pRefreshRate);
    rate->addWidget(new QLabel("Seconds", this));
    rate->addStretch();
    hotGrid->addLayout(rate, 2, 1);
    m_pAutoStart = check("Active by default", CSheetModel::CheckAutoStart);
    m_pEmptyOnExit = check("Empty outbox on exit", CSheetModel::CheckEmptyOnExit);
    m_pEmptyOnStart = check("Empty inbox on startup", CSheetModel::CheckEmptyOnStart);
    hotGrid->addWidget(m_pAutoStart, 3, 1);
    hotGrid->addWidget(m_pEmptyOnExit, 4, 1);
    hotGrid->addWidget(m_pEmptyOnStart, 5, 1);
    layout->addWidget(hot);

    auto* dig = new QGroupBox("Digitize", this);
    auto* digGrid = new QGridLayout(dig);
    folderRow(digGrid, 0, "Folder", m_pDigitize, CSheetModel::FolderDigitize, false);
    m_pConvertCnc = check("Convert CNC files to DXF", CSheetModel::CheckConvertCnc);
    m_pAutoLaunch = check("Auto start Namquill", CSheetModel::CheckAutoLaunch);
    digGrid->addWidget(m_pConvertCnc, 1, 1);
    digGrid->addWidget(m_pAutoLaunch, 2, 1);
    layout->addWidget(dig);
    layout->addStretch();

    // textEdited, unlike textChanged, is not emitted by setText, so Fill does not come back here
    // as an edit.
    connect(m_pRefreshRate, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_Model.SetRefreshRate(text.toStdString()); });
}

// Can run again after an edit: the refresh rate and the check boxes have already passed their
// state to the model and get the same values back.
void CDlgNQS::Fill()
{
    const CJobFolderFields& f = m_Model.JobFolders();
    m_pDncRoot->setText(Q(f.dncRoot));
    m_pInbox->setText(Q(f.inbox));
    m_pOutbox->setText(Q(f.outbox));
    m_pRefreshRate->setText(Q(f.refreshRate));
    m_pDigitize->setText(Q(f.digitize));
    m_pAutoStart->setChecked(f.autoStart);
    m_pEmptyOnExit->setChecked(f.emptyOnExit);
    m_pEmptyOnStart->setChecked(f.emptyOnStart);
    m_pConvertCnc->setChecked(f.convertCnc);
    m_pAutoLaunch->setChecked(f.autoLaunch);
}
