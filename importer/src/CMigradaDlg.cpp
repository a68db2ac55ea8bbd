/*
 * Runs the whole import on the GUI thread behind a small progress window. The constructor queues
 * OnOK, which builds a CMigradaImport with this dialog as its IMigradaUi; the import then calls
 * back for progress, questions and warnings until it ends and the dialog accepts itself. Without a
 * display, questions count as No and warnings are dropped.
 */
#include "CMigradaDlg.h"

#include "ErrorReporter.h"

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QVBoxLayout>

namespace
{
// The system's texts use "\r\n"; a label breaks lines on "\n" alone.
QString Shown(const std::string& text)
{
    QString s = QString::fromStdString(text);
    s.replace("\r\n", "\n");
    return s;
}
} // namespace

CMigradaDlg::CMigradaDlg(char action, int taskholdLevel, bool notFirstRun, bool interactive)
    : m_cAction(action), m_nTaskholdLevel(taskholdLevel), m_bNotFirstRun(notFirstRun), m_bInteractive(interactive)
{
    setWindowTitle(" ");
    setWindowIcon(QIcon::fromTheme("system-software-update"));
    m_pText = new QLabel("Importing settings. Please wait...", this);
    m_pText->setMinimumWidth(420);
    m_pText->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pText);
    // A zero timer fires from the event loop, so the work starts after the constructor has
    // returned instead of inside it.
    QTimer::singleShot(0, this, [this] { OnOK(); });
}

void CMigradaDlg::SetProgressText(const std::string& text)
{
    m_pText->setText(Shown(text));
    // The import blocks the event loop while it runs; without this call the new text would not be
    // painted.
    QApplication::processEvents();
}

bool CMigradaDlg::AskYesNo(const std::string& question)
{
    if (!m_bInteractive)
    {
        LogPlain("No display to ask: \"" + question + "\" is taken as No");
        return false;
    }
    // Override cursors form a stack: the wait cursor is popped for the question and pushed again,
    // which keeps OnOK's final restore balanced.
    QApplication::restoreOverrideCursor();
    bool yes = QMessageBox::question(this, " ", Shown(question), QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    return yes;
}

void CMigradaDlg::ShowMessage(const std::string& text)
{
    if (!m_bInteractive)
        return;
    QApplication::restoreOverrideCursor();
    QMessageBox::warning(this, " ", Shown(text));
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

void CMigradaDlg::OnOK()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // An exception must not escape into Qt's event loop, and after a failure the cursor still has
    // to be restored and the dialog closed.
    try
    {
        CMigradaImport work(MigradaFolders::FromSettings(), this);
        work.Run(m_cAction, m_nTaskholdLevel, m_bNotFirstRun);
    }
    catch (const std::exception& e)
    {
        LogPlain(std::string("Unknown exception: ") + e.what());
    }
    catch (...)
    {
        LogPlain("Unknown exception");
    }
    QApplication::restoreOverrideCursor();
    accept();
}
