// station_picture FILE.png: the station's real main window, offscreen, as an
// operator sees it after teaching a fiducial and finding it on the next
// sheet: the frame, the found mark drawn over it, the fiducial panel with
// its preview and information, and the status panes under the mouse.
// scripts/station-picture.sh writes docs/station.png with it.
#include "CMainFrameTestPeer.h"
#include "CMainWindow.h"
#include "CTelvaneViewWidget.h"
#include "StationMessages.h"
#include "TestScene.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPixmap>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace
{
// A printed sheet under the camera: a slight light fall-off, a little
// noise, the cross mark at (column x, row y) and some print that is not it.
TestScene Sheet(double x, double y)
{
    TestScene s;
    s.nWidth = 1280;
    s.nHeight = 1024;
    s.nBackground = 196;
    s.dGradientX = 18;
    s.dGradientY = -12;
    s.dNoise = 2.5;
    s.shapes.push_back({TestShape::Cross, x, y, 110, 18, 32});
    s.shapes.push_back({TestShape::Circle, 250, 780, 70, 0, 60});
    s.shapes.push_back({TestShape::Rect, 1040, 200, 260, 26, 90});
    s.shapes.push_back({TestShape::Ring, 980, 800, 120, 80, 70});
    return s;
}

void Show(CEntityPict& picture, const TestScene& scene)
{
    const std::vector<std::uint8_t> pixels = RenderTestScene(scene);
    picture.Initialize(CEntityPict::FlagGrey, scene.nWidth, scene.nHeight, 1000, 1000, nullptr, nullptr);
    std::memcpy(picture.m_pPixels, pixels.data(), pixels.size());
}

// Where the mark is on the sheet that is searched.
constexpr int kMarkX = 720, kMarkY = 540;

void Settle()
{
    for (int k = 0; k < 5; ++k)
        QApplication::processEvents();
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fputs("Usage: station_picture FILE.png\n", stderr);
        return 2;
    }
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QApplication::setStyle("Fusion");

    CMainFrame frame;
    {
        CMainWindow window(frame);
        frame.SetUI(&window);
        g_bHiddenModeActive = false;
        frame.OnCreate();
        window.showNormal();
        window.resize(1280, 820);
        Settle();

        Prefs(frame).m_nFindMethod = 1;
        CMainFrameTestPeer::SetFiducialBandForMethod(frame);
        const std::filesystem::path folder =
            std::filesystem::path(std::getenv("KVR_DATA_ROOT") ? std::getenv("KVR_DATA_ROOT") : "/tmp") /
            "picture-fiducials";
        State(frame).m_strFiducialFolder = folder.string();

        // Teach: the mark on the first sheet, selected around it and saved.
        Show(State(frame).m_picFrame, Sheet(600, 400));
        window.ResetView();
        frame.CreateFiducialFromSelection(330, 530, 471, 671);
        CMainFrameTestPeer::SetComboText(frame, "7_Cross");
        if (!frame.SaveFiducial())
        {
            std::fputs("station_picture: the fiducial was not saved\n", stderr);
            return 1;
        }

        // The next sheet: the same mark elsewhere, found.
        Show(State(frame).m_picFrame, Sheet(kMarkX, kMarkY));
        frame.RefreshImage(0);
        if (!frame.FindBestMatch(0, false, false))
        {
            std::fputs("station_picture: the mark was not found\n", stderr);
            return 1;
        }
        frame.ShowFindResult();
        Settle();

        // The mouse resting on the mark fills the grey and position panes.
        CTelvaneViewWidget* view = window.View();
        const CTelvaneView& v = view->View();
        const QPointF at((kMarkX + 0.5 - v.m_nScrollX) * v.m_dZoom, (kMarkY + 0.5 - v.m_nScrollY) * v.m_dZoom);
        QMouseEvent move(QEvent::MouseMove, at, view->viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &move);
        Settle();

        const QPixmap picture = window.grab();
        if (!picture.save(QString::fromLocal8Bit(argv[1]), "PNG"))
        {
            std::fprintf(stderr, "station_picture: cannot write %s\n", argv[1]);
            return 1;
        }
        std::printf("%s: %d x %d\n", argv[1], picture.width(), picture.height());
        frame.SetUI(nullptr);
    }
    return 0;
}
