// KVRXMLUI: the material-library editor the connection settings editor
// starts ("Edit" beside "Material Library"). A material library
// (docs/material-library.md) is edited as materials, processes and
// parameters; any other XML file, or a library that breaks the library's
// rules, as a tree of elements and their values, so that it can be mended.
#include "CMaterialLibraryModel.h"
#include "CMaterialLibraryWindow.h"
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

// Window for a file shown as a plain element tree. Edits go from the view into the document's
// model, whose modified flag drives the title, the Save action and the question on closing.
class CXmlEditorWindow : public QMainWindow
{
public:
    CXmlEditorWindow(CXmlEditorDocument& document, const std::string& note) : m_Document(document)
    {
        m_pView = new CXmlTreeView(m_Document.Model(), this);
        setCentralWidget(m_pView);
        QMenu* file = menuBar()->addMenu("&File");
        m_pSave = file->addAction("&Save", QKeySequence::Save, this, [this] { Save(); });
        file->addSeparator();
        file->addAction("&Quit", QKeySequence::Quit, this, [this] { close(); });
        // An edit in the view changes the modified flag, so the title's star and the Save action
        // have to be refreshed.
        m_pView->SetChangedCallback([this] { UpdateTitle(); });
        if (m_Document.IsReadOnly())
            statusBar()->showMessage("The file is read-only: changes cannot be saved.");
        else if (!note.empty())
            statusBar()->showMessage(QString::fromStdString(note));
        // Must follow the creation of m_pSave, which UpdateTitle enables or disables.
        UpdateTitle();
        resize(820, 520);
    }

protected:
    // Quit calls close(), so it passes through the same question as the window's close button.
    void closeEvent(QCloseEvent* event) override
    {
        if (m_Document.Model().IsModified())
        {
            auto answer = QMessageBox::question(this, "KVRXMLUI", "Save the changes to the material library?",
                                                QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
            // Save runs only when that answer was chosen, and a failed one keeps the window open
            // so that the edits are not lost. For a read-only file, Discard is therefore the way
            // out.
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

    // Held by reference, so the document must outlive the window; main declares it first.
    CXmlEditorDocument& m_Document;
    CXmlTreeView* m_pView;
    QAction* m_pSave;
};

// Parses into a document of its own just to look at the root element's name. A file that does not
// parse gives false and goes on to the plain editor's loader, which reports the reason.
bool IsMaterialLibrary(const char* path)
{
    pugi::xml_document doc;
    return doc.load_file(path) && std::strcmp(doc.document_element().name(), "KVRMaterialLibrary") == 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Tested before QApplication exists, so the usage text needs no display. The count comes
    // first, which keeps argv[1] from being read when it is absent. Asking for help ends with 0, a
    // wrong count with 2.
    if (argc != 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)
    {
        std::fprintf(argc == 2 ? stdout : stderr, "usage: KVRXMLUI <material library file>\n"
                                                  "Edits the elements and values of the file; Save writes it.\n");
        return argc == 2 ? 0 : 2;
    }
    QApplication app(argc, argv);
    CMaterialLibraryModel library;
    std::string note;
    if (IsMaterialLibrary(argv[1]))
    {
        if (library.Load(argv[1]))
        {
            CMaterialLibraryWindow window(library);
            window.show();
            return app.exec();
        }
        // Reached when the root name fits but the library model refuses the content; the reason
        // then appears on stderr and in the status bar, unless the read-only message takes its
        // place there.
        note = "Shown as plain XML: " + library.Error();
        std::fprintf(stderr, "KVRXMLUI: %s\n", note.c_str());
    }
    CXmlEditorDocument document;
    if (!document.Load(argv[1]))
    {
        std::fprintf(stderr, "KVRXMLUI: %s\n", document.Error().c_str());
        // On the offscreen platform nobody can dismiss a modal box, and the program would wait
        // forever instead of returning 1.
        if (QGuiApplication::platformName() != "offscreen")
            QMessageBox::warning(nullptr, "KVRXMLUI", QString::fromStdString(document.Error()));
        return 1;
    }
    CXmlEditorWindow window(document, note);
    window.show();
    return app.exec();
}
