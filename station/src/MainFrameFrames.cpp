// The main frame's frames: capturing and preparing the frame, position
// conversions between the frame and the camera sensor, image files, the batch
// locate run and the debug frames.
#include "CMainFrame.h"
#include "PictureClip.h"

#include "CCameraFrame.h"
#include "CErrorReporter.h"
#include "ErrorReporter.h"
#include "KVRFiles.h"
#ifdef KVR_STATION_HAS_RASTER
#include "KVRRasterTranslator.h"
#endif
#include "KVRText.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace
{
// A decimal field of a debug frame's name, read as strtol reads it, held to 32 bits.
int NameField(const std::string& text)
{
    const long value = std::strtol(text.c_str(), nullptr, 10);
    return int(std::clamp<long>(value, INT32_MIN, INT32_MAX));
}

std::vector<std::string> SplitAt(const std::string& text, char separator)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t at = text.find(separator, start);
        pieces.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return pieces;
        start = at + 1;
    }
}
} // namespace

// --- capture ---------------------------------------------------------------------

bool CMainFrame::CaptureFrame()
{
    if (!m_pCamera)
        return false;
    m_bShowResult = false;
    const auto start = std::chrono::steady_clock::now();
    m_pUI->SetPaneTextOnly(PANE_STATUS, "Capturing frame...");
    std::string error;
    if (!m_session.Capture(m_picFrame, m_prefs.m_nMaxScanLines, error, [this] { ReconnectCamera(); }))
    {
        SetStatusText(error, true);
        return false;
    }
    NewFrame();
    if (m_bLogComm && !error.empty())
        LogInfo(error);
    if (m_prefs.m_bClipPixelVals)
        ClipPixelValues(m_prefs.m_nMinPixelVal, m_prefs.m_nMaxPixelVal);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // A capture that worked takes an earlier error's icon away with its text.
    m_pUI->SetPaneText(PANE_STATUS, FormatString("Frame captured (%d ms)", int(ms.count())), false);
    if (m_bDigitizedView)
        DigitizeFrame();
    return true;
}

void CMainFrame::ClipPixelValues(int min, int max) { ClipPicture(m_picFrame, min, max); }

// --- positions ---------------------------------------------------------------------

CameraOrientation CMainFrame::CameraOrientationNow() const
{
    CameraOrientation o;
    o.width = m_picFrame.m_nWidth;
    o.height = m_picFrame.m_nHeight;
    if (m_pCamera)
    {
        o.hasCamera = true;
        o.flip = m_pCamera->m_nFlip;
        o.rotation = m_pCamera->m_nRotation;
    }
    return o;
}

void CMainFrame::ToCameraOrientation(int& i, int& j) const
{
    ::ToCameraOrientation(CameraOrientationNow(), i, j);
}

void CMainFrame::FromCameraOrientation(int& i, int& j) const
{
    if (!m_pCamera)
        return;
    const int W = m_picFrame.m_nWidth, H = m_picFrame.m_nHeight;
    const bool swapped = (m_pCamera->m_nRotation / 90) % 2 != 0;
    const int W2 = swapped ? H : W, H2 = swapped ? W : H;
    const int oi = i, oj = j;
    switch (m_pCamera->m_nRotation)
    {
    case 270:
        i = W2 - oj;
        j = oi;
        break;
    case 180:
        i = H2 - oi;
        j = W2 - oj;
        break;
    case 90:
        i = oj;
        j = H2 - oi;
        break;
    default:
        break;
    }
    if (m_pCamera->m_nFlip == 1)
        i = H - i;
    else if (m_pCamera->m_nFlip == 2)
        j = W - j;
}

// --- image files ---------------------------------------------------------------------

bool CMainFrame::OpenImageFile(const std::string& path)
{
#ifdef KVR_STATION_HAS_RASTER
    RasterOptions options{};
    if (m_pCamera)
    {
        options.Rotation = m_pCamera->m_nRotation;
        options.Flags =
            (m_pCamera->m_nFlip == 1 || m_pCamera->m_nFlip == 2) ? std::uint32_t(m_pCamera->m_nFlip) : 0;
    }
    // Into a picture of its own, so that a file that does not decode leaves
    // the current frame as it was.
    CEntityPict picture;
    const bool translated =
        TranslateRasterFile2Pict(path.c_str(), &picture, &options, false) == RasterOk && !picture.IsEmpty();
#else
    // A station built without the raster translator reads no image files.
    CEntityPict picture;
    const bool translated = false;
#endif
    if (!translated)
    {
        m_strImageFile.clear();
        SetStatusText("Failed to get pixels of the image", true);
        return false;
    }
    m_picFrame = std::move(picture);
    NewFrame();
    m_strImageFile = path;
    // The translator delivers ink values.
    m_picFrame.InvertPixelValues();
    m_bShowResult = false;
    m_bDigitizedView = false;

    // A debug frame's name records the result found in it:
    // tl_dbg_Frame_NN_Kind_Loc_I_J_Size_H_W_.jpg
    const std::string name = std::filesystem::path(path).filename().string();
    if (name.rfind("tl_dbg_Frame_", 0) == 0)
    {
        const std::vector<std::string> pieces = SplitAt(name, '_');
        if (pieces.size() == 12)
        {
            const int I = NameField(pieces[6]), J = NameField(pieces[7]);
            const int height = NameField(pieces[9]), width = NameField(pieces[10]);
            m_nFoundI = I;
            m_nFoundJ = J;
            m_rcFound.m_nFirstI = I - height / 2;
            m_rcFound.m_nLastI = I + height / 2;
            m_rcFound.m_nFirstJ = J - width / 2;
            m_rcFound.m_nLastJ = J + width / 2;
            m_bShowResult = true;
        }
    }
    // A new picture size: the view starts over.
    m_nViewFlags = 0;
    m_pUI->ResetView();
    return true;
}

void CMainFrame::OnOpenImageFile()
{
    SetStatusText("");
    StopLive(false);
    FileDialogRequest request;
    // Made here: a fresh station has saved no frame yet, and the dialog
    // would start somewhere else.
    request.folder = GetApplicationDataPath("DebugFrames", true);
    request.file = "*.*";
    request.defaultExt = "*.jpg";
    std::string path;
    if (m_pUI->AskFilePath(request, path))
        OpenImageFile(path);
}

bool CMainFrame::SaveFrame(const std::string& path)
{
    const std::string target = path.empty() ? m_strFramePath : path;
    if (target.empty())
        return false;
    // The default frame folder does not exist on a fresh station; a path
    // the operator chose names a folder that does.
    if (path.empty())
    {
        std::error_code ec;
        const std::filesystem::path folder = std::filesystem::path(target).parent_path();
        if (!folder.empty())
            std::filesystem::create_directories(folder, ec);
    }
    if (m_picFrame.SavePixels(target) != PictOk)
    {
        SetStatusText("Failed to save the frame.", true);
        return false;
    }
    m_strFramePath = target;
    return true;
}

void CMainFrame::OnSaveFrame()
{
    FileDialogRequest request;
    request.save = true;
    request.folder = std::filesystem::path(m_strFramePath).parent_path().string();
    // The folder offered exists, so that the name offered can be saved to.
    std::error_code ec;
    if (!request.folder.empty())
        std::filesystem::create_directories(request.folder, ec);
    request.file = m_strFramePath;
    request.defaultExt = "jpg";
    request.filter = "JPEG Files (*.jpg)|*.jpg|Bitmap Files (*.bmp)|*.bmp|All Files (*.*)|*.*||";
    std::string path;
    if (m_pUI->AskFilePath(request, path) && SaveFrame(path))
        SetStatusText(FormatString("Frame saved to %s.", path.c_str()));
}

// --- batch locate ---------------------------------------------------------------------

void CMainFrame::BatchLocate(const std::string& diameter, const std::string& imageFile)
{
    // The output lives beside the image named for the run.
    const std::string named = imageFile.empty() ? m_strImageFile : imageFile;
    if (named.empty())
    {
        LogInfo("Batch locate: no image file was named; nothing is written.");
        return;
    }
    const std::filesystem::path file = std::filesystem::path(named).parent_path() / "ObjectLocs.txt";
    // Emptied before anything else, so that a run that finds nothing, or
    // whose image does not open, never leaves the previous run's positions
    // to be read as its own.
    FILE* out = OpenStreamForWriting(file, "w+");
    if (!out)
    {
        SetStatusText("Could not create or open ObjectLocs.txt file", false);
        return;
    }
    std::fclose(out);
    // Without the image the run would measure whatever frame is there.
    if (m_strImageFile.empty() || m_strImageFile != named)
    {
        LogInfoF("Batch locate: the image %s was not opened; ObjectLocs.txt is left empty.", named.c_str());
        return;
    }
    if (m_picFrame.m_nWidth < 1 || m_picFrame.m_nHeight < 1)
        return;
    m_prefs.m_dDiameter = std::strtod(diameter.c_str(), nullptr);

    m_picFrame.InvertPixelValues();
    BeginRecordedFind(0);
    const auto start = std::chrono::steady_clock::now();
    DigitizeFrame();
    m_picEroded = m_picDigitized;
    std::vector<CPictRgn> list;
    CandidateFilter(list, int(m_prefs.m_dDiameter * m_prefs.m_dResolutionX),
                    int(m_prefs.m_dDiameter * m_prefs.m_dResolutionY), 0);
    std::string lines;
    for (const CPictRgn& r : list)
        lines += FormatString("%d,%d\r\r\n", (r.m_nFirstJ + r.m_nLastJ) / 2, (r.m_nFirstI + r.m_nLastI) / 2);
    m_recorder.End(list.empty() ? 2 : 0, LastSearchResult(),
                   std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    m_recorder.Commit(FindKind::Batch, "batch locate " + PrintableCommand(diameter), lines);

    out = OpenStreamForWriting(file, "a");
    if (!out)
    {
        SetStatusText("Could not create or open ObjectLocs.txt file", false);
        return;
    }
    // Readers of this file know it from a text-mode stream that turned each
    // "\n" of "%d,%d\r\n" into CR LF: every line ends CR CR LF.
    std::fputs(lines.c_str(), out);
    std::fclose(out);
}

// --- debug frames ---------------------------------------------------------------------

std::string CMainFrame::DebugFrameFolder() const
{
    return GetApplicationDataPath("DebugFrames/LastRun", false);
}

void CMainFrame::SaveDebugFrame(int kind)
{
    if (!m_bLogComm)
        return;
    const std::string folder = DebugFrameFolder();
    if (kind == -1)
    {
        if (IsValidFolder(folder))
        {
            LogInfo("DEBUG_FRAMEs deleted.");
            DeleteFolder(folder);
        }
        m_nDebugFrameNo = 1;
        return;
    }
    IsValidFolder(folder, true);
    std::string name;
    if (kind == 0)
        name = FormatString("tl_dbg_Frame_%02d_None_Loc_0_0_Size_0_0.jpg", m_nDebugFrameNo);
    else
        name = FormatString(kind == 2 ? "tl_dbg_Frame_%02d_Circ_Loc_%d_%d_Size_%d_%d_.jpg"
                                      : "tl_dbg_Frame_%02d_Blob_Loc_%d_%d_Size_%d_%d_.jpg",
                            m_nDebugFrameNo, m_nFoundI, m_nFoundJ, m_rcFound.Height(), m_rcFound.Width());
    const std::string path = (std::filesystem::path(folder) / name).string();
    m_picFrame.SavePixels(path);
    LogInfo("DEBUG_FRAME : " + path);
    if (++m_nDebugFrameNo > 50)
        m_nDebugFrameNo = 1;
}
