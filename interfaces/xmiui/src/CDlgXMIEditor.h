/*
 * Declares a dialog that edits through a borrowed CXMIEditor, saves on request and asks before
 * dropping unsaved edits.
 */
#pragma once
#include <QDialog>

class CXMIEditor;
class CXmlTreeView;
class QPushButton;

// The machine-settings editor's window.
class CDlgXMIEditor : public QDialog
{
public:
    CDlgXMIEditor(CXMIEditor& editor, QWidget* parent = nullptr);
    CXmlTreeView* View() const { return m_pView; }
    bool OnSave();

protected:
    void done(int result) override;

private:
    void UpdateTitle();
    // Not owned: must outlive the dialog.
    CXMIEditor& m_Editor;
    CXmlTreeView* m_pView;
    QPushButton* m_pSave;
};
