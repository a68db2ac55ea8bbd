/*
 * Builds the station's Qt main window and passes input and output between its widgets and
 * CMainFrame, which it refers to but does not own. A command from a menu, the toolbar or a panel
 * button is posted to the frame's queue by its id, while the station changes panes, lists, strips
 * and dialogs through the methods here. A timer asks the frame for the enabling and check marks of
 * its commands; the view widget answers for the zoom and pan commands. The tuning dialogs are made
 * once and reused, whereas the settings, colour and file dialogs live for one modal call. Closing
 * the window needs the frame's consent.
 */
#include "CMainWindow.h"

#include "CControlDialogs.h"
#include "CDlgSettings.h"
#include "CFidPreviewWidget.h"
#include "CTelvaneViewWidget.h"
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
#include <QIcon>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QStyle>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

namespace
{
// The string table's prompts: status-bar text, then the tool tip.
struct CommandPrompt
{
    int id;
    const char* prompt;
};
constexpr CommandPrompt kPrompts[] = {
    {32808, "Live Camera Feed\nLive Camera Feed"},
    {32775, "Live Camera Feed [640x480]\nLive Camera Feed [640x480]"},
    {32809, "Take a Snap Shot\nTake a Snap Shot"},
    {32812, "Reconnect to Camera\nReconnect to Camera"},
    {32813, "Edit the vision settings\nXMI Settings"},
    {32827, "Show Exposure Control\nExposure Control"},
    {32828, "Show Histogram Control\nHistogram Control"},
    {32832, "Override the normal threshold\nThreshold Control"},
    {32830, "Auto Focus Camera\nAuto Focus Camera"},
    {32798, "Open an image file\nOpen Image File"},
    {32817, "Save Current Frame\nSave Current Frame"},
    {32797, "Normal Size\nNormal Size"},
    {32801, "Best Fit\nBest Fit"},
    {32806, "Zoom Window\nZoom Window"},
    {32772, "Zoom In\nZoom In"},
    {32773, "Zoom Out\nZoom Out"},
    {32781, "Pan\nPan"},
    {32782, "Find Fiducial\nFind Fiducial"},
    {32823, "Pick object in the view\nPick object in the view"},
    {32779, "Select Fiducial From View\nSelect Fiducial From View"},
    {32824, "Digitize Frame\nDigitize Frame"},
    {32815, "View Log File\nView Log File"},
    {32829, "Report a problem\nReport Problem"},
    {ID_RECORD_FINDS, "Record each find's frame and answer for replaying it offline\nRecord Finds"},
    {32831, "Turn Light On/Off\nToggle Light On/Off"},
    {57664, "Display program information, version number and copyright\nAbout"},
};

// An id without a row in the table gets no status tip and keeps Qt's default tool tip, which is
// made from the action's text.
void SetPrompt(QAction* action, int id)
{
    for (const CommandPrompt& p : kPrompts)
        if (p.id == id)
        {
            const QStringList parts = QString(p.prompt).split('\n');
            // value() gives an empty string for a part that is not there, where indexing would be
            // out of range.
            action->setStatusTip(parts.value(0));
            action->setToolTip(parts.value(1));
            return;
        }
}

// The toolbar's buttons: a short text beside an icon of the desktop's theme
// (the standard style's where the theme has none); the view's own buttons
// show the icon alone, so the bar fits a 1024-pixel screen.
struct ToolbarLook
{
    int id;
    const char* text;
    const char* themeIcon;
    QStyle::StandardPixmap fallback;
    bool iconOnly;
};
// Rows are found by id, so their order is free; the buttons stand in the order of the AddCommand()
// calls in the constructor. A toolbar command without a row shows its plain text and no icon.
constexpr ToolbarLook kToolbarLooks[] = {
    {ID_LIVE_CAMERA, "Live", "camera-video", QStyle::SP_MediaPlay, false},
    {ID_LIVE_CAMERA_PREVIEW, "Live 640x480", "camera-video", QStyle::SP_MediaPlay, false},
    {ID_SNAPSHOT, "Snapshot", "camera-photo", QStyle::SP_DialogApplyButton, false},
    {ID_LIGHT_ONOFF, "Light", "dialog-information", QStyle::SP_DialogHelpButton, false},
    {ID_SAVE_FRAME, "Save Frame", "document-save", QStyle::SP_DialogSaveButton, false},
    {ID_FIND_FIDUCIAL, "Find", "edit-find", QStyle::SP_FileDialogContentsView, false},
    {ID_SELECT_OBJECT, "Pick", "insert-object", QStyle::SP_ArrowRight, false},
    {ID_BEST_FIT, "Best Fit", "zoom-fit-best", QStyle::SP_TitleBarMaxButton, false},
    {ID_ZOOM_IN, "Zoom In", "zoom-in", QStyle::SP_ArrowUp, true},
    {ID_ZOOM_OUT, "Zoom Out", "zoom-out", QStyle::SP_ArrowDown, true},
    {ID_ZOOM_WINDOW, "Zoom Window", "edit-select-all", QStyle::SP_FileDialogDetailedView, true},
    {ID_PAN, "Pan", "view-fullscreen", QStyle::SP_TitleBarNormalButton, true},
};

// Joined messages ("Camera not connected.Failed to ...") read with a space
// between their sentences; the log keeps the text as it came.
QString Readable(const std::string& text)
{
    // A lower-case letter or closing bracket, a full stop, then a capital followed by a lower-case
    // letter: "connected.Failed" becomes "connected. Failed", while "0.25" and "frame.BMP" stay as
    // they are. Static, so that the pattern is built only once.
    static const QRegularExpression joint(QStringLiteral("([a-z)])\\.([A-Z][a-z])"));
    return QString::fromStdString(text).trimmed().replace(joint, QStringLiteral("\\1. \\2"));
}

// The view's commands whose check marks the view itself knows.
bool IsViewCommand(int id)
{
    return id == ID_NORMAL_SIZE || id == ID_BEST_FIT || id == ID_ZOOM_WINDOW || id == ID_ZOOM_IN || id == ID_ZOOM_OUT ||
           id == ID_PAN;
}
} // namespace

// The view's gestures: status panes and the main window's operations.
class CMainWindow::CViewHost : public IViewHost
{
public:
    explicit CViewHost(CMainWindow& window) : m_window(window) {}
    // Goes past SetPaneText(), so that a text from the view leaves the error icon as the station
    // set it.
    void SetPaneText(int pane, const std::string& text) override { m_window.SetPaneTextOnly(pane, text); }
    void CreateFiducialFromSelection(int i0, int j0, int i1, int j1) override
    {
        m_window.m_frame.CreateFiducialFromSelection(i0, j0, i1, j1);
    }
    void PickObjectAt(int i, int j) override { m_window.m_frame.PickObjectAt(i, j); }

private:
    // The window owns this host through m_pViewHost, so the reference is valid for the host's
    // whole life.
    CMainWindow& m_window;
};

// The order of construction matters. m_pToolBar has to be set before the first AddCommand(), which
// compares the owner with it; the menus have to exist before the loop near the end connects their
// aboutToShow; and the frame must be able to hand out its TuningHost() by the time the dialogs are
// made.
CMainWindow::CMainWindow(CMainFrame& frame) : m_frame(frame), m_pViewHost(std::make_unique<CViewHost>(*this))
{
    // Toolbar 128; the waiting strip (dialog bar 138) gets a row of its own
    // below it, so that its Cancel stays reachable at the window's smallest size.
    m_pToolBar = addToolBar("Toolbar");
    m_pToolBar->setMovable(false);
    m_pToolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_pToolBar->setIconSize(QSize(22, 22));
    // Without a desktop the icon theme is not set; the one installed serves.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == "hicolor")
        QIcon::setThemeName("Adwaita");
    // A command that is in both the toolbar and a menu gets a separate action in each place, and
    // both post the same id.
    AddCommand(m_pToolBar, ID_LIVE_CAMERA, "Live Camera Feed");
    AddCommand(m_pToolBar, ID_LIVE_CAMERA_PREVIEW, "Live Camera Feed [640x480]");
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

    addToolBarBreak();
    m_pWaitingStrip = addToolBar("Waiting");
    m_pWaitingStrip->setMovable(false);
    m_pWaitingStrip->addWidget(new QLabel("Waiting for the user to select and save fiducial from the view"));
    auto* cancel = new QPushButton("Cancel");
    // Cancel only posts its command and does not hide the strip; ShowBand() does that when the
    // station asks for it.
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
    // Items come from the station, never from the operator's typing.
    m_pCombo->setInsertPolicy(QComboBox::NoInsert);
    m_pCombo->setMinimumContentsLength(12);
    layout->addWidget(m_pCombo);
    // The panel's text is the current template's title or what the operator
    // typed; choosing an item changes it only once the station has asked
    // about saving the template under its own title.
    connect(m_pCombo, &QComboBox::activated, this, [this](int index) {
        // Qt emits activated for the operator's choice only, so SelectComboItem() and
        // AddComboItem() do not come back as commands. The frame is given the index directly,
        // before the command that deals with it is queued.
        m_frame.OnComboChosen(index);
        Post(ID_FIDUCIAL_COMBO);
    });
    // textEdited reports typing only, unlike textChanged, so a text set through SetComboText() is
    // not sent back to the station.
    connect(m_pCombo->lineEdit(), &QLineEdit::textEdited, this,
            [this](const QString& text) { m_frame.OnComboTextEdited(text.toStdString()); });
    auto* buttons = new QHBoxLayout;
    // These are plain buttons and not actions, so UpdateCommandStates() does not enable or disable
    // them.
    for (auto [id, text] : {std::pair{32800, "Save"}, {1013, "Edit"}, {32802, "Delete"}})
    {
        auto* button = new QPushButton(text);
        // The capture copies the id out of the structured binding, which a lambda could not
        // capture by its plain name before C++20.
        connect(button, &QPushButton::clicked, this, [this, id = id] { Post(id); });
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);
    m_pPreview = new CFidPreviewWidget;
    m_pPreview->setFixedSize(160, 120);
    layout->addWidget(m_pPreview);
    m_pInfo = new QPlainTextEdit;
    m_pInfo->setReadOnly(true);
    m_pInfo->setMaximumHeight(110);
    layout->addWidget(m_pInfo);
    layout->addStretch(1);
    m_pFiducialPanel->addWidget(panel);

    // Menu 128.
    QMenu* file = menuBar()->addMenu("&File");
    AddCommand(file, ID_LIVE_CAMERA, "Live Camera Feed");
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
    QAction* exit = file->addAction("E&xit");
    exit->setStatusTip("Quit the application; prompts to save the fiducial");
    // Exit is not posted as a command: close() leads to closeEvent(), as the window's own close
    // button does, and the frame can still refuse there.
    connect(exit, &QAction::triggered, this, &QWidget::close);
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
    // The view's own setting: the last result and the expected size over the live feed.
    m_pLiveOverlay = view->addAction("Live Overlay");
    // This action has no command id and is not in m_commandActions, so the timer leaves its mark
    // alone.
    m_pLiveOverlay->setCheckable(true);
    // Checked before the connection below is made: the toggled signal would otherwise run the
    // handler, which uses m_pView, and that is created only further down.
    m_pLiveOverlay->setChecked(true);
    m_pLiveOverlay->setStatusTip("Show the last result and the expected size over the live picture");
    connect(m_pLiveOverlay, &QAction::toggled, this, [this](bool on) {
        m_pView->SetLiveOverlay(on);
        RefreshView();
    });
    view->addSeparator();
    AddCommand(view, 32815, "Log File");
    QMenu* tools = menuBar()->addMenu("&Tools");
    AddCommand(tools, ID_RECORD_FINDS, "Record Finds");
    AddCommand(tools, 32829, "Report Problem ...");
    AddCommand(menuBar()->addMenu("&Help"), ID_APP_ABOUT, "&About...");

    // Status bar: message, "Color", "Cursor Position", the zoom and the
    // station's pane. The message pane holds the longest prompt; the
    // station's pane shares the rest and shows a longer text in its tip.
    // Every pane is a permanent one and the prompts are shown in the first,
    // so a prompt never takes the other panes' room or they its.
    m_panes[PANE_MESSAGE] = new QLabel;
    m_panes[PANE_MESSAGE]->setMinimumWidth(
        m_panes[PANE_MESSAGE]->fontMetrics().horizontalAdvance("Quit the application; prompts to save the fiducial"));
    statusBar()->addPermanentWidget(m_panes[PANE_MESSAGE], 1);
    // The signal carries an empty text when a prompt ends, which clears the pane again.
    connect(statusBar(), &QStatusBar::messageChanged, m_panes[PANE_MESSAGE], &QLabel::setText);
    m_panes[PANE_COLOR] = new QLabel("Color");
    // Room for the widest value is reserved, so the panes beside it do not move as the numbers
    // change; the zoom pane does the same with "Best fit 100 %".
    m_panes[PANE_COLOR]->setMinimumWidth(m_panes[PANE_COLOR]->fontMetrics().horizontalAdvance("Color 255"));
    statusBar()->addPermanentWidget(m_panes[PANE_COLOR]);
    m_panes[PANE_CURSOR] = new QLabel("Cursor Position");
    m_panes[PANE_CURSOR]->setMinimumWidth(m_panes[PANE_CURSOR]->fontMetrics().horizontalAdvance("Cursor Position"));
    statusBar()->addPermanentWidget(m_panes[PANE_CURSOR]);
    m_pZoom = new QLabel;
    m_pZoom->setMinimumWidth(m_pZoom->fontMetrics().horizontalAdvance("Best fit 100 %"));
    statusBar()->addPermanentWidget(m_pZoom);
    m_pStatusIcon = new QLabel;
    m_pStatusIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(16, 16));
    // Stays hidden until SetPaneText() brings a status text marked as an error.
    m_pStatusIcon->hide();
    statusBar()->addPermanentWidget(m_pStatusIcon);
    m_panes[PANE_STATUS] = new QLabel;
    // The size policy set below ignores the label's own size hint, so this minimum is what keeps
    // the pane from shrinking away.
    m_panes[PANE_STATUS]->setMinimumWidth(
        m_panes[PANE_STATUS]->fontMetrics().horizontalAdvance("Last Error" + QString(60, ' ')));
    // Texts never widen their panes beyond the window; the station's takes
    // twice the message pane's share of what is left.
    for (QLabel* pane : {m_panes[PANE_MESSAGE], m_panes[PANE_STATUS]})
        pane->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    statusBar()->addPermanentWidget(m_panes[PANE_STATUS], 2);

    // The tuning dialogs, made once, shown and hidden by their commands.
    m_pDlgExposure = new CDlgExposure(frame.TuningHost(), this);
    // The window is the parent of all three dialogs and deletes them; hiding one keeps it for the
    // next time.
    m_pDlgHistogram = new CDlgHistogram(frame.TuningHost(), this);
    m_pDlgThreshold = new CDlgThreshold(frame.TuningHost(), this);

    m_pView = new CTelvaneViewWidget(m_pViewHost.get(), this);
    m_pView->setMinimumSize(320, 240);
    // The zoom label exists by now, since the status bar is built before the view.
    m_pView->m_onZoom = [this](const std::string& text) { m_pZoom->setText(QString::fromStdString(text)); };
    setCentralWidget(m_pView);
    // The smallest size at which the panel, the view, the waiting strip's
    // Cancel and the status panes all stay usable.
    setMinimumSize(900, 600);

    // The station decides the enabling and check marks of its commands; like
    // the framework's idle update, they are refreshed while the window runs
    // and whenever a menu opens.
    for (QMenu* menu : menuBar()->findChildren<QMenu*>())
        connect(menu, &QMenu::aboutToShow, this, &CMainWindow::UpdateCommandStates);
    auto* update = new QTimer(this);
    connect(update, &QTimer::timeout, this, &CMainWindow::UpdateCommandStates);
    // Every 250 ms, so a change in the station shows within about a quarter of a second without
    // the station having to announce it.
    update->start(250);
}

// setChecked() emits toggled but not triggered, and the commands are connected to triggered, so
// this refresh posts nothing. A click flips the mark of a checkable action at once, even if the
// station then declines the command; the next pass here puts the real state back.
void CMainWindow::UpdateCommandStates()
{
    for (auto& [id, action] : m_commandActions)
    {
        if (IsViewCommand(id))
        {
            // Zoom In and Zoom Out pass through here as well, but they are not checkable, so no
            // mark appears on them.
            action->setChecked(m_pView->ViewState().IsChecked(id));
            action->setEnabled(true);
            continue;
        }
        const CommandState state = m_frame.GetCommandState(id);
        // The station sets no state of its own for this command: it stays enabled, and a mark left
        // by a click is taken off.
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

// Returns true with the chosen file in path; on Cancel it returns false and path keeps its value.
bool CMainWindow::AskFilePath(const FileDialogRequest& request, std::string& path)
{
    // "Text (*.x)|*.x|...||": the descriptions carry their patterns already.
    QStringList filters;
    const QStringList parts = QString::fromStdString(request.filter).split('|');
    // Descriptions stand at the even places and patterns at the odd ones. "Text (*.x)|*.x||"
    // splits into four parts, the last two empty: the description at 0 is taken and the empty one
    // at 2 is skipped.
    for (int k = 0; k + 1 < parts.size(); k += 2)
        if (!parts[k].isEmpty())
            filters << parts[k];
    QFileDialog dialog(this, QString(), QString::fromStdString(request.folder));
    dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(request.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!filters.isEmpty())
        dialog.setNameFilters(filters);
    QString suffix = QString::fromStdString(request.defaultExt);
    // Qt wants the bare suffix, so "*.x" becomes "x"; an extension given without the pattern
    // passes unchanged.
    suffix.remove(QStringLiteral("*."));
    dialog.setDefaultSuffix(suffix);
    // "*.*" is a pattern and not a file name, so nothing is preselected for it.
    if (!request.file.empty() && request.file != "*.*")
        dialog.selectFile(QString::fromStdString(request.file));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    path = dialog.selectedFiles().front().toStdString();
    return true;
}

CMainWindow::~CMainWindow() = default;

// Creates the action in its owner, connects it to Post(), and gives it its prompts and, on the
// toolbar, its look. The action is also entered in m_commandActions, through which
// UpdateCommandStates() reaches it.
QAction* CMainWindow::AddCommand(QWidget* owner, int id, const QString& text)
{
    auto* action = new QAction(text, owner);
    owner->addAction(action);
    connect(action, &QAction::triggered, this, [this, id] { Post(id); });
    SetPrompt(action, id);
    if (owner == m_pToolBar)
    {
        // Only toolbar actions are entered here, so ShowToolbarButton() can hide a button while
        // the menu entry of the same command stays.
        m_toolbarActions[id] = action;
        for (const ToolbarLook& look : kToolbarLooks)
            if (look.id == id)
            {
                action->setIcon(QIcon::fromTheme(look.themeIcon, style()->standardIcon(look.fallback)));
                action->setIconText(look.text);
                // In a toolbar with text beside its icons, Qt leaves out the text of low-priority
                // actions; the other buttons keep theirs.
                if (look.iconOnly)
                    action->setPriority(QAction::LowPriority);
            }
    }
    // Commands that show a state carry a check mark.
    switch (id)
    {
    case ID_LIVE_CAMERA:
    case ID_LIVE_CAMERA_PREVIEW:
    case ID_CREATE_FIDUCIAL:
    case ID_SELECT_OBJECT:
    case ID_DIGITIZE:
    case ID_FIND_FIDUCIAL:
    case ID_EXPOSURE_CONTROL:
    case ID_HISTOGRAM_CONTROL:
    case ID_THRESHOLD_CONTROL:
    case ID_RECORD_FINDS:
    case ID_NORMAL_SIZE:
    case ID_BEST_FIT:
    case ID_ZOOM_WINDOW:
    case ID_PAN:
        // Without this the marks set in UpdateCommandStates() would not show. Zoom In and Zoom Out
        // act once for each click and stay out of the list.
        action->setCheckable(true);
        break;
    default:
        break;
    }
    m_commandActions.emplace(id, action);
    return action;
}

void CMainWindow::Post(int id)
{
    // Through the queue, so that a command never runs inside a waiting one.
    m_frame.PostMessage(WM_COMMAND, id);
}

// Pane numbers other than 0 to 3 are ignored. The icon belongs to the status pane alone, so texts
// for the other panes leave it as it is.
void CMainWindow::SetPaneText(int pane, const std::string& text, bool errorIcon)
{
    if (pane < 0 || pane > 3)
        return;
    SetPaneTextOnly(pane, text);
    // An empty text hides the icon even when errorIcon is set, so it never stands beside an empty
    // pane.
    if (pane == PANE_STATUS)
        m_pStatusIcon->setVisible(errorIcon && !text.empty());
}

// Checks the range itself, because the view's host calls it without going through SetPaneText().
void CMainWindow::SetPaneTextOnly(int pane, const std::string& text)
{
    if (pane < 0 || pane > 3)
        return;
    const QString shown = Readable(text);
    m_panes[pane]->setText(shown);
    if (pane == PANE_STATUS)
        m_panes[pane]->setToolTip(shown);
}

void CMainWindow::SetTitle(const std::string& title) { setWindowTitle(QString::fromStdString(title)); }

// Pictures and flags are asked of the frame at each refresh, so nothing from an earlier one is
// reused here.
void CMainWindow::RefreshView() { m_pView->RefreshImage(m_frame.ViewSourceNow(), m_frame.ViewFlags()); }

void CMainWindow::ResetView() { m_pView->ResetView(m_frame.ViewSourceNow()); }

void CMainWindow::SetFiducialInfo(const std::string& text)
{
    // The text's lines end CR LF, as the info box shows them.
    QString shown = QString::fromStdString(text);
    shown.replace("\r\n", "\n");
    m_pInfo->setPlainText(shown);
}

void CMainWindow::SetFiducialPreview(const CEntityPict& picture) { m_pPreview->SetPicture(picture); }

void CMainWindow::SelectComboItem(int index) { m_pCombo->setCurrentIndex(index); }

void CMainWindow::RemoveComboItem(int index) { m_pCombo->removeItem(index); }

QString CMainWindow::PaneText(int pane) const
{
    return pane >= 0 && pane <= 3 ? m_panes[pane]->text() : QString();
}

QString CMainWindow::ZoomText() const { return m_pZoom->text(); }

// isHidden() tells the icon's own state; isVisible() would also be false whenever the window
// itself is not shown.
bool CMainWindow::StatusErrorIconShown() const { return !m_pStatusIcon->isHidden(); }

// Null for an id that was never added, so callers have to check.
QAction* CMainWindow::Command(int id) const
{
    auto it = m_commandActions.find(id);
    return it == m_commandActions.end() ? nullptr : it->second;
}

// Null for an id that is not one of the three tuning dialogs; ShowControlDialog() and
// IsControlDialogVisible() rely on that to pass over other ids.
QDialog* CMainWindow::ControlDialog(int id) const
{
    switch (id)
    {
    case ID_EXPOSURE_CONTROL: return m_pDlgExposure;
    case ID_HISTOGRAM_CONTROL: return m_pDlgHistogram;
    case ID_THRESHOLD_CONTROL: return m_pDlgThreshold;
    default: return nullptr;
    }
}

// The dialog edits its rules' copy, so Cancel leaves values as they were. Its accept() does not
// close it while a field is invalid, so Apply() runs only on fields that passed the check.
bool CMainWindow::EditSettings(SettingsValues& values, const ConfigureFn& configure)
{
    CDlgSettings dialog(values, configure, this);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    dialog.Rules().Apply(values);
    return true;
}

void CMainWindow::ShowControlDialog(int id, bool show)
{
    QDialog* dialog = ControlDialog(id);
    if (!dialog)
        return;
    if (!show)
    {
        dialog->hide();
        return;
    }
    // The dialog is brought up to date before it is shown, and again if it is already open. The
    // last branch can only be the threshold dialog, because ControlDialog() has turned away other
    // ids.
    if (id == ID_EXPOSURE_CONTROL)
        m_pDlgExposure->ShowCurrentExposure();
    else if (id == ID_HISTOGRAM_CONTROL)
        m_pDlgHistogram->PrepareHistogram();
    else
        m_pDlgThreshold->PrepareThreshold();
    dialog->show();
    // An open dialog may lie behind another window, and show() alone would not bring it forward.
    dialog->raise();
}

bool CMainWindow::IsControlDialogVisible(int id) const
{
    const QDialog* dialog = ControlDialog(id);
    return dialog && dialog->isVisible();
}

// On Cancel edgeFuzz is kept and changed is false. On OK changed can be true without any edit: a
// stored value beyond the slider's range, such as 25 shown as 20, counts as a change.
bool CMainWindow::EditColorParams(std::string& edgeFuzz, const CEntityPict& templatePicture,
                                  const CEntityPict& digitizedTemplate, const CPictRgn& object, bool& changed)
{
    CDlgFidColorParams dialog(edgeFuzz, templatePicture, digitizedTemplate, object, this);
    const bool ok = dialog.exec() == QDialog::Accepted;
    changed = ok && dialog.Rules().Changed();
    if (ok)
        edgeFuzz = dialog.Rules().EdgeFuzzText();
    return ok;
}

void CMainWindow::MessageBox(const std::string& text)
{
    QMessageBox::warning(this, windowTitle(), QString::fromStdString(text));
}

// Pressing Escape or closing the box gives Cancel when that button is offered; with Yes and No
// alone Qt takes it as No.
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

// Combinations other than these three are ignored.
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

// The position is found by walking the list, which works only while the list is sorted, so items
// should be added here and nowhere else. An insertion shifts the items after it, so an index taken
// earlier may then mean another item.
void CMainWindow::AddComboItem(const std::string& text)
{
    // The combo sorts its items.
    const QString item = QString::fromStdString(text);
    int at = 0;
    // Case is ignored and equal texts are passed over: adding "DOT" to "Cross", "dot" puts it at
    // 2, after its equal. Duplicates are kept.
    while (at < m_pCombo->count() && QString::compare(m_pCombo->itemText(at), item, Qt::CaseInsensitive) <= 0)
        ++at;
    // An editable combo box selects its first item by itself; the box shows
    // only what the station loaded or the operator typed.
    const int current = m_pCombo->currentIndex();
    // Read before the insertion, which may replace the text in the box.
    const QString shown = m_pCombo->currentText();
    m_pCombo->insertItem(at, item);
    if (current < 0)
    {
        // Dropping the selection empties the edit line, so the saved text has to be put back after
        // it. With an item already selected none of this is needed, as Qt keeps that item current
        // and moves its index along.
        m_pCombo->setCurrentIndex(-1);
        m_pCombo->setEditText(shown);
    }
}

void CMainWindow::SetComboText(const std::string& text) { m_pCombo->setEditText(QString::fromStdString(text)); }

void CMainWindow::EnableCombo(bool enable) { m_pCombo->setEnabled(enable); }

void CMainWindow::ShowToolbarButton(int id, bool show)
{
    if (auto it = m_toolbarActions.find(id); it != m_toolbarActions.end())
        it->second->setVisible(show);
}

void CMainWindow::SetViewTool(int tool) { m_pView->SetTool(tool); }

void CMainWindow::ViewCommand(int id) { m_pView->Command(id); }

// Each way of showing ends in setVisible(), so the hidden mode check there holds for all of them.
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

// Brings the window forward and asks for the focus, but does not show it if it is hidden.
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
    // The layout hands its widgets to the dialog, which deletes them when it leaves scope after
    // exec().
    auto* layout = new QVBoxLayout(&dialog);
    auto* edit = new QPlainTextEdit(QString::fromStdString(text));
    edit->setReadOnly(true);
    layout->addWidget(edit);
    auto* ok = new QDialogButtonBox(QDialogButtonBox::Ok);
    connect(ok, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    layout->addWidget(ok);
    dialog.exec();
}

// show(), showNormal() and showMaximized() all come through this virtual method, so one check
// covers them. A refused request is dropped and not remembered: once hidden mode ends, the window
// has to be shown again. Hiding is let through at all times.
void CMainWindow::setVisible(bool visible)
{
    // While hidden mode is active nothing may show the window.
    if (visible && g_bHiddenModeActive)
        return;
    QMainWindow::setVisible(visible);
}

// The frame decides first: if OnClose() returns false, the event is ignored and the window stays
// open.
void CMainWindow::closeEvent(QCloseEvent* event)
{
    if (!m_frame.OnClose())
    {
        event->ignore();
        return;
    }
    event->accept();
    // Called explicitly, so that the program's end does not depend on Qt finding its last window
    // closed.
    QApplication::quit();
}

void CMainWindow::changeEvent(QEvent* event)
{
    // The event comes both when the window gains and when it loses activation; isActiveWindow()
    // lets only the gain reach the frame.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        m_frame.OnActivate();
    QMainWindow::changeEvent(event);
}
