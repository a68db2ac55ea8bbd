#include "CMainWindow.h"

#include "StationMessages.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

// The view: the current frame scaled into the window.
class CStationView : public QWidget
{
public:
    explicit CStationView(CMainFrame& frame, QWidget* parent) : QWidget(parent), m_frame(frame)
    {
        setMinimumSize(320, 240);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::darkGray);
        const CEntityPict& pict = m_frame.m_bDigitizedView ? m_frame.m_picDigitized : m_frame.m_picFrame;
        if (pict.IsEmpty())
            return;
        QImage image(pict.m_pPixels, pict.m_nWidth, pict.m_nHeight, pict.m_nWidth, QImage::Format_Grayscale8);
        painter.drawImage(rect(), image.scaled(size(), Qt::KeepAspectRatio), image.rect());
    }

private:
    CMainFrame& m_frame;
};

namespace
{
QDialog* MakeDialogShell(QWidget* parent, const QString& title)
{
    // TODO: the tuning dialogs get their controls with their own issue.
    auto* dialog = new QDialog(parent);
    dialog->setWindowTitle(title);
    dialog->setModal(false);
    return dialog;
}
} // namespace

CMainWindow::CMainWindow(CMainFrame& frame) : m_frame(frame)
{
    // Toolbar 128 and the waiting strip (dialog bar 138) share the top band.
    m_pToolBar = addToolBar("Toolbar");
    m_pToolBar->setMovable(false);
    AddCommand(m_pToolBar, ID_LIVE_CAMERA, "Live Camera Feed");
    AddCommand(m_pToolBar, ID_SNAPSHOT, "Take a Snap Shot");
    AddCommand(m_pToolBar, ID_LIGHT_ONOFF, "Turn Light On/Off");
    m_pToolBar->addSeparator();
    AddCommand(m_pToolBar, 32817, "Save Current Frame");
    m_pToolBar->addSeparator();
    AddCommand(m_pToolBar, 32782, "Find Fiducial");
    AddCommand(m_pToolBar, 32823, "Pick object in the view");
    m_pToolBar->addSeparator();
    AddCommand(m_pToolBar, ID_BEST_FIT, "Best Fit");
    AddCommand(m_pToolBar, 32772, "Zoom In");
    AddCommand(m_pToolBar, 32773, "Zoom Out");
    AddCommand(m_pToolBar, 32806, "Zoom Window");
    AddCommand(m_pToolBar, 32781, "Pan");

    m_pWaitingStrip = addToolBar("Waiting");
    m_pWaitingStrip->setMovable(false);
    m_pWaitingStrip->addWidget(new QLabel("Waiting for the user to select and save fiducial from the view"));
    auto* cancel = new QPushButton("Cancel");
    connect(cancel, &QPushButton::clicked, this, [this] { Post(1028); });
    m_pWaitingStrip->addWidget(cancel);
    m_pWaitingStrip->hide();

    // The fiducial panel (dialog bar 128) on the left.
    m_pFiducialPanel = new QToolBar("Fiducial", this);
    m_pFiducialPanel->setMovable(false);
    addToolBar(Qt::LeftToolBarArea, m_pFiducialPanel);
    auto* panel = new QWidget;
    auto* layout = new QVBoxLayout(panel);
    layout->addWidget(new QLabel("Fiducial"));
    m_pCombo = new QComboBox;
    m_pCombo->setEditable(true);
    m_pCombo->setInsertPolicy(QComboBox::InsertAlphabetically);
    layout->addWidget(m_pCombo);
    auto* buttons = new QHBoxLayout;
    for (auto [id, text] : {std::pair{32800, "Save"}, {1013, "Edit"}, {32802, "Delete"}})
    {
        auto* button = new QPushButton(text);
        connect(button, &QPushButton::clicked, this, [this, id = id] { Post(id); });
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);
    auto* preview = new QLabel;
    preview->setMinimumSize(160, 120);
    preview->setFrameShape(QFrame::Box);
    layout->addWidget(preview);
    auto* info = new QPlainTextEdit;
    info->setReadOnly(true);
    layout->addWidget(info);
    m_pFiducialPanel->addWidget(panel);

    // Menu 128.
    QMenu* file = menuBar()->addMenu("&File");
    AddCommand(file, ID_LIVE_CAMERA, "Live Camera Feed");
    AddCommand(file, ID_LIVE_CAMERA_PREVIEW, "Live Camera Feed [640x480]");
    AddCommand(file, ID_SNAPSHOT, "&Take a Snap Shot");
    file->addSeparator();
    AddCommand(file, 32812, "Reconnect to Camera");
    file->addSeparator();
    AddCommand(file, 32813, "XMI Settings...");
    AddCommand(file, 32827, "Exposure Control");
    AddCommand(file, 32828, "Histogram Control");
    AddCommand(file, 32832, "Threshold Control");
    AddCommand(file, 32830, "Auto Focus Camera");
    file->addSeparator();
    AddCommand(file, 32798, "Open &Image File...");
    AddCommand(file, 32817, "&Save Frame...");
    file->addSeparator();
    connect(file->addAction("E&xit"), &QAction::triggered, this, &QWidget::close);
    QMenu* view = menuBar()->addMenu("View");
    AddCommand(view, 32797, "Normal Size");
    AddCommand(view, ID_BEST_FIT, "Best Fit");
    AddCommand(view, 32806, "Zoom Window");
    AddCommand(view, 32772, "Zoom In");
    AddCommand(view, 32773, "Zoom Out");
    AddCommand(view, 32781, "Pan");
    view->addSeparator();
    AddCommand(view, 32782, "Find Fiducial");
    AddCommand(view, 32823, "Select Object");
    AddCommand(view, 32779, "Create Fiducial");
    view->addSeparator();
    AddCommand(view, 32824, "Digitize");
    view->addSeparator();
    AddCommand(view, 32815, "Log File");
    AddCommand(menuBar()->addMenu("&Tools"), 32829, "Report Problem ...");
    AddCommand(menuBar()->addMenu("&Help"), ID_APP_ABOUT, "&About...");

    // Status bar: message, "Color", "Cursor Position", and the station's pane.
    m_panes[PANE_MESSAGE] = new QLabel;
    statusBar()->addWidget(m_panes[PANE_MESSAGE], 1);
    m_panes[PANE_COLOR] = new QLabel("Color");
    statusBar()->addPermanentWidget(m_panes[PANE_COLOR]);
    m_panes[PANE_CURSOR] = new QLabel("Cursor Position");
    statusBar()->addPermanentWidget(m_panes[PANE_CURSOR]);
    m_pStatusIcon = new QLabel;
    m_pStatusIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(16, 16));
    m_pStatusIcon->hide();
    statusBar()->addPermanentWidget(m_pStatusIcon);
    m_panes[PANE_STATUS] = new QLabel;
    m_panes[PANE_STATUS]->setMinimumWidth(
        m_panes[PANE_STATUS]->fontMetrics().horizontalAdvance("Last Error" + QString(210, ' ')));
    statusBar()->addPermanentWidget(m_panes[PANE_STATUS]);

    m_pDlgExposure = MakeDialogShell(this, "Exposure Control");
    m_pDlgHistogram = MakeDialogShell(this, "Histogram Control");
    m_pDlgThreshold = MakeDialogShell(this, "Threshold Control");

    m_pView = new CStationView(frame, this);
    setCentralWidget(m_pView);

    // The station decides the enabling and check marks of its commands; like
    // the framework's idle update, they are refreshed while the window runs
    // and whenever a menu opens.
    for (QMenu* menu : menuBar()->findChildren<QMenu*>())
        connect(menu, &QMenu::aboutToShow, this, &CMainWindow::UpdateCommandStates);
    auto* update = new QTimer(this);
    connect(update, &QTimer::timeout, this, &CMainWindow::UpdateCommandStates);
    update->start(250);
}

void CMainWindow::UpdateCommandStates()
{
    for (auto& [id, action] : m_commandActions)
    {
        const CommandState state = m_frame.GetCameraCommandState(id);
        if (state.keepDefault)
        {
            action->setEnabled(true);
            action->setChecked(false);
            continue;
        }
        action->setEnabled(state.enabled);
        action->setChecked(state.checked);
    }
}

bool CMainWindow::AskFilePath(const FileDialogRequest& request, std::string& path)
{
    // "Text (*.x)|*.x|...||": the descriptions carry their patterns already.
    QStringList filters;
    const QStringList parts = QString::fromStdString(request.filter).split('|');
    for (int k = 0; k + 1 < parts.size(); k += 2)
        if (!parts[k].isEmpty())
            filters << parts[k];
    QFileDialog dialog(this, QString(), QString::fromStdString(request.folder));
    dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(request.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!filters.isEmpty())
        dialog.setNameFilters(filters);
    QString suffix = QString::fromStdString(request.defaultExt);
    suffix.remove(QStringLiteral("*."));
    dialog.setDefaultSuffix(suffix);
    if (!request.file.empty() && request.file != "*.*")
        dialog.selectFile(QString::fromStdString(request.file));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    path = dialog.selectedFiles().front().toStdString();
    return true;
}

CMainWindow::~CMainWindow() = default;

QAction* CMainWindow::AddCommand(QWidget* owner, int id, const QString& text)
{
    auto* action = new QAction(text, owner);
    owner->addAction(action);
    connect(action, &QAction::triggered, this, [this, id] { Post(id); });
    if (owner == m_pToolBar)
        m_toolbarActions[id] = action;
    if (id == ID_LIVE_CAMERA || id == ID_LIVE_CAMERA_PREVIEW)
        action->setCheckable(true);
    if (m_frame.GetCameraCommandState(id).keepDefault == false || id == ID_LIVE_CAMERA ||
        id == ID_LIVE_CAMERA_PREVIEW)
        m_commandActions.emplace(id, action);
    return action;
}

void CMainWindow::Post(int id)
{
    // Through the queue, so that a command never runs inside a waiting one.
    m_frame.PostMessage(WM_COMMAND, id);
}

void CMainWindow::SetPaneText(int pane, const std::string& text, bool errorIcon)
{
    if (pane < 0 || pane > 3)
        return;
    m_panes[pane]->setText(QString::fromStdString(text).trimmed());
    if (pane == PANE_STATUS)
        m_pStatusIcon->setVisible(errorIcon && !text.empty());
}

void CMainWindow::SetPaneTextOnly(int pane, const std::string& text)
{
    if (pane < 0 || pane > 3)
        return;
    m_panes[pane]->setText(QString::fromStdString(text).trimmed());
}

void CMainWindow::SetTitle(const std::string& title) { setWindowTitle(QString::fromStdString(title)); }

void CMainWindow::RefreshView() { m_pView->update(); }

void CMainWindow::MessageBox(const std::string& text)
{
    QMessageBox::warning(this, windowTitle(), QString::fromStdString(text));
}

Answer CMainWindow::Ask(const std::string& question, bool yesNoCancel)
{
    const auto buttons = yesNoCancel ? QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel
                                     : QMessageBox::Yes | QMessageBox::No;
    switch (QMessageBox::question(this, windowTitle(), QString::fromStdString(question), buttons))
    {
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    default:
        return Answer::Cancel;
    }
}

void CMainWindow::ShowBand(int rebar, int band, bool show)
{
    if (rebar == REBAR_TOP && band == BAND_WAITING_STRIP)
        m_pWaitingStrip->setVisible(show);
    else if (rebar == REBAR_TOP && band == 0)
        m_pToolBar->setVisible(show);
    else if (rebar == REBAR_LEFT && band == BAND_FIDUCIAL_PANEL)
        m_pFiducialPanel->setVisible(show);
}

void CMainWindow::ClearCombo() { m_pCombo->clear(); }

void CMainWindow::AddComboItem(const std::string& text)
{
    // The combo sorts its items.
    const QString item = QString::fromStdString(text);
    int at = 0;
    while (at < m_pCombo->count() && QString::compare(m_pCombo->itemText(at), item, Qt::CaseInsensitive) <= 0)
        ++at;
    m_pCombo->insertItem(at, item);
}

void CMainWindow::SetComboText(const std::string& text) { m_pCombo->setEditText(QString::fromStdString(text)); }

void CMainWindow::EnableCombo(bool enable) { m_pCombo->setEnabled(enable); }

void CMainWindow::ShowToolbarButton(int id, bool show)
{
    if (auto it = m_toolbarActions.find(id); it != m_toolbarActions.end())
        it->second->setVisible(show);
}

void CMainWindow::SetViewTool(int /*tool*/)
{
    // TODO: the view's tools come with the view issue.
}

void CMainWindow::ViewCommand(int /*id*/)
{
    // TODO: zoom, pan and best fit come with the view issue.
    m_pView->update();
}

void CMainWindow::ShowMainWindow(WindowShow how)
{
    switch (how)
    {
    case WindowShow::Hide:
        hide();
        break;
    case WindowShow::Normal:
        show();
        break;
    case WindowShow::Maximized:
        showMaximized();
        break;
    case WindowShow::Restored:
        showNormal();
        break;
    }
}

void CMainWindow::Activate()
{
    raise();
    activateWindow();
    setFocus();
}

void CMainWindow::ShowAbout(const std::string& text)
{
    QDialog dialog(this);
    dialog.setWindowTitle("About Telvane4");
    auto* layout = new QVBoxLayout(&dialog);
    auto* edit = new QPlainTextEdit(QString::fromStdString(text));
    edit->setReadOnly(true);
    layout->addWidget(edit);
    auto* ok = new QDialogButtonBox(QDialogButtonBox::Ok);
    connect(ok, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    layout->addWidget(ok);
    dialog.exec();
}

void CMainWindow::setVisible(bool visible)
{
    // While hidden mode is active nothing may show the window.
    if (visible && g_bHiddenModeActive)
        return;
    QMainWindow::setVisible(visible);
}

void CMainWindow::closeEvent(QCloseEvent* event)
{
    if (!m_frame.OnClose())
    {
        event->ignore();
        return;
    }
    event->accept();
    QApplication::quit();
}

void CMainWindow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        m_frame.OnActivate();
    QMainWindow::changeEvent(event);
}
