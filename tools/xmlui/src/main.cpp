// KVRXMLUI: the material-library editor the connection settings editor
// starts ("Edit" beside "Material Library"). Until the library's own format
// has an editor of its own, it edits any XML file as a tree of elements and
// their values.
#include "CXmlEditorDocument.h"
#include "CXmlTreeView.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>

#include <cstdio>
#include <cstring>

namespace {

class CXmlEditorWindow : public QMainWindow
{
public:
    explicit CXmlEditorWindow(CXmlEditorDocument& document) : m_Document(document)
    {
        m_pView = new CXmlTreeView(m_Document.Model(), this);
        setCentralWidget(m_pView);
        QMenu* file = menuBar()->addMenu("&File");
        m_pSave = file->addAction("&Save", QKeySequence::Save, this, [this] { Save(); });
        file->addSeparator();
        file->addAction("&Quit", QKeySequence::Quit, this, [this] { close(); });
        m_pView->SetChangedCallback([this] { UpdateTitle(); });
        if (m_Document.IsReadOnly())
            statusBar()->showMessage("The file is read-only: changes cannot be saved.");
        UpdateTitle();
        resize(820, 520);
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        if (m_Document.Model().IsModified())
        {
            auto answer = QMessageBox::question(this, "KVRXMLUI", "Save the changes to the material library?",
                                                QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
            if (answer == QMessageBox::Cancel || (answer == QMessageBox::Save && !Save()))
            {
                event->ignore();
                return;
            }
        }
        event->accept();
    }

private:
    bool Save()
    {
        if (!m_Document.Save())
        {
            QMessageBox::warning(this, "KVRXMLUI", QString::fromStdString(m_Document.Error()));
            return false;
        }
        statusBar()->showMessage("Saved.", 3000);
        UpdateTitle();
        return true;
    }
    void UpdateTitle()
    {
        setWindowTitle("KVRXMLUI - " + QString::fromStdString(m_Document.Path()) +
                       (m_Document.Model().IsModified() ? " *" : ""));
        m_pSave->setEnabled(m_Document.Model().IsModified());
    }

    CXmlEditorDocument& m_Document;
    CXmlTreeView* m_pView;
    QAction* m_pSave;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)
    {
        std::fprintf(argc == 2 ? stdout : stderr, "usage: KVRXMLUI <material library file>\n"
                                                  "Edits the elements and values of the file; Save writes it.\n");
        return argc == 2 ? 0 : 2;
    }
    QApplication app(argc, argv);
    CXmlEditorDocument document;
    if (!document.Load(argv[1]))
    {
        std::fprintf(stderr, "KVRXMLUI: %s\n", document.Error().c_str());
        if (QGuiApplication::platformName() != "offscreen")
            QMessageBox::warning(nullptr, "KVRXMLUI", QString::fromStdString(document.Error()));
        return 1;
    }
    CXmlEditorWindow window(document);
    window.show();
    return app.exec();
}
