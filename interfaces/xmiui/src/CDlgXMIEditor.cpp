/*
 * Shows a CXmlTreeView over the editor's model and keeps the title's star and the Save button in
 * step with the modified flag. An edit reaches UpdateTitle through the view's changed callback.
 * Saving, from the button or from the question on closing, goes through OnSave.
 */
#include "CDlgXMIEditor.h"

#include "CXMIEditor.h"
#include "CXmlTreeView.h"

#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

CDlgXMIEditor::CDlgXMIEditor(CXMIEditor& editor, QWidget* parent) : QDialog(parent), m_Editor(editor)
{
    auto* layout = new QVBoxLayout(this);
    m_pView = new CXmlTreeView(m_Editor.Model(), this);
    layout->addWidget(m_pView);
    auto* buttons = new QDialogButtonBox(this);
    m_pSave = buttons->addButton(QDialogButtonBox::Save);
    buttons->addButton(QDialogButtonBox::Close);
    layout->addWidget(buttons);
    connect(m_pSave, &QPushButton::clicked, this, [this] { OnSave(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    m_pView->SetChangedCallback([this] { UpdateTitle(); });
    UpdateTitle();
    resize(760, 480);
}

void CDlgXMIEditor::UpdateTitle()
{
    setWindowTitle(QString("Machine Settings - ") + QString::fromStdString(m_Editor.Path()) +
                   (m_Editor.IsModified() ? " *" : ""));
    m_pSave->setEnabled(m_Editor.IsModified());
}

// A successful Save() sets the model's root anew, so the tree, whose items hold node pointers,
// must be rebuilt. After a failure the modified flag stays as it was.
bool CDlgXMIEditor::OnSave()
{
    bool ok = m_Editor.Save();
    if (!ok)
        QMessageBox::warning(this, "Machine Settings", QString::fromStdString(m_Editor.Error()));
    else
        m_pView->Rebuild();
    UpdateTitle();
    return ok;
}

// QDialog::reject() ends here, so Close and Esc get the question too. Cancel or a failed save
// returns before the base call, which keeps the window open.
void CDlgXMIEditor::done(int result)
{
    if (m_Editor.IsModified())
    {
        auto answer = QMessageBox::question(this, "Machine Settings", "Save the changes to the machine settings?",
                                            QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
        if (answer == QMessageBox::Cancel || (answer == QMessageBox::Save && !OnSave()))
            return;
    }
    QDialog::done(result);
}
