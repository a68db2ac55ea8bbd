// The translator's entry points and its module state.
#include "KVRRasterTranslator.h"

#include "CEntityPict.h"
#include "CErrorReporter.h"
#include "CRasterFile.h"
#include "CRasterProcessMap.h"
#include "ErrorReporter.h"
#include "JpegFrame.h"
#include "KVRImage.h"
#include "KVRStringTable.h"
#include "RasterState.h"

#include <algorithm>
#include <cstring>
#include <new>

// Callers pick these texts by number, and the placeholders must fit the arguments they pass: 15
// takes two integers (row reached, total), 4 and 6 take a path. Changing a placeholder means
// changing its calls too.
KVR_STRING_TABLE({2, "Failed to initialize Raster parser."}, {3, "Unknown Exception Occured"},
                 {4, "Errors occured while translating the file %s."},
                 {5, "Could not allocate memory to store %d x %d pixels."},
                 {6, "Errors occured while saving the file %s."}, {7, "Failed to rotate image"},
                 {8, "Failed to flip the image."}, {9, "The raster image has invalid width."},
                 {10, "The raster image has invalid height."},
                 {11, "The raster image has invalid horizontal resolution."},
                 {12, "The raster image has invalid vertical resolution."},
                 {13, "Inavlid palette in the raster file. Using the default palette."}, {14, "Image"},
                 {15, "Translation aborted by user. Current ScanLine=%d. Total=%d."},
                 {16, "Could not open the input file."}, {17, "Invalid raster file extension."},
                 {18, "The above Messages or Errors occured while translating the raster file %s."});

namespace
{
// One per loaded library, shared by every caller.
struct RasterModuleState
{
    bool imagingStarted = false; // stands for the imaging start-up token
    // Null while no callback is set; QueryRasterProgress then answers 0.
    RasterProgressFn progress = nullptr;
    // Owned here and kept between calls of TranslateRasterMem2Pict, which spares an allocation per
    // frame. Those calls must not overlap, since each writes its image into this one block.
    HKVRGLOBAL transferBlock = nullptr;
    // The size the block was allocated with, which may be larger than the image now in it.
    std::size_t transferSize = 0;
};
RasterModuleState theState;

// Loading the library starts it, unloading stops it.
class CKVR_RasterTranslatorApp
{
public:
    CKVR_RasterTranslatorApp() { InitRasterTranslator(); }
    ~CKVR_RasterTranslatorApp() { UnInitRasterTranslator(); }
};
// Must stay below theState, because its constructor and destructor both work on it, and objects in
// one source file are constructed in order and destroyed in reverse.
CKVR_RasterTranslatorApp theApp;

// Steps 2 to 4 of every picture entry point.
template <typename Load>
std::int32_t TranslateToPict(Load load, CEntityPict* picture, const RasterOptions* options, bool flipVertical)
{
    // The entry points have C linkage, so whatever load or the translation throws is turned into
    // result 5 here.
    try
    {
        CRasterFile raster;
        // Both steps answer 0 for success. Prepare runs only on a loaded raster, and a failure of
        // either gives the same message and result.
        if (load(raster) != 0 || raster.Prepare(flipVertical, options) != 0)
        {
            LogDetail(LoadMessageString(2));
            return 5;
        }
        return raster.TranslateToPicture(picture);
    }
    catch (...)
    {
        LogDetail(LoadMessageString(3));
        return 5;
    }
}
// A JPEG frame in memory straight into the picture; false leaves it to the
// general road.
bool TranslateJpegInBlock(HKVRGLOBAL block, std::size_t size, CEntityPict* picture, const RasterOptions* options,
                          bool flipVertical, std::int32_t& result)
{
    const void* data = KVRGlobalLock(block);
    // The smaller size wins, so the decoder reads neither past the block nor past this image: a
    // frame of 1000 bytes in a block of 4000 is read as 1000.
    const bool done = data && TranslateJpegToPict(data, std::min(size, KVRGlobalSize(block)), picture, options,
                                                  flipVertical, result);
    // Reached after a failed decode as well, since TranslateJpegToPict turns exceptions into
    // false. The general road thus starts with the block unlocked.
    KVRGlobalUnlock(block);
    return done;
}

// Steps 2 to 4 of both contour entry points.
template <typename Load>
std::int32_t TranslateToContour(Load load, CContourList* contours, CExecutionStates** states,
                                const RasterOptions* options, CMachineDatabase* machine)
{
    try
    {
        CRasterFile raster;
        // BuildContour takes no arguments: it works on the lists, states and options handed over
        // here, so it may only follow a preparation that succeeded.
        if (load(raster) != 0 || raster.PrepareForContour(contours, states, options, machine) != 0)
        {
            LogDetail(LoadMessageString(2));
            return 5;
        }
        return raster.BuildContour();
    }
    catch (...)
    {
        LogDetail(LoadMessageString(3));
        return 5;
    }
}
} // namespace

// Gives the decoding code access to the callback without showing it theState. The JPEG road asks
// at rows 0, 100, 200 and so on, and stops when the answer is 14.
std::int32_t QueryRasterProgress(std::int32_t stage, std::int32_t row, std::int32_t total)
{
    return theState.progress ? theState.progress(stage, row, total) : 0;
}

extern "C" {

void InitRasterTranslator(void)
{
    theState.imagingStarted = true;
}

// Runs at unload through theApp, but can also be called earlier. Clearing the pointer and size
// lets a later TranslateRasterMem2Pict allocate anew. The progress callback stays set.
void UnInitRasterTranslator(void)
{
    theState.imagingStarted = false;
    KVRGlobalFree(theState.transferBlock);
    theState.transferBlock = nullptr;
    theState.transferSize = 0;
}

// The answer is 0 even when setting the file throws, so callers cannot learn of a failure from it.
std::int32_t SetRasterTranslatorLogFile(const char* path)
{
    try
    {
        theErrorReporter.SetLogFile(path ? path : "");
    }
    catch (...)
    {
    }
    return 0;
}

// A null fn removes the callback, and translations then run without being asked to stop.
std::int32_t SetRasterTranslatorCallBackFn(RasterProgressFn fn)
{
    theState.progress = fn;
    return 0;
}

// Result 6 means a missing argument and 5 a failed load, preparation or exception; other values
// come from the translation itself. Files go straight to the general road, without the JPEG
// attempt that the memory forms make.
std::int32_t TranslateRasterFile2Pict(const char* path, CEntityPict* picture, const RasterOptions* options,
                                      bool flipVertical)
{
    if (!path || !picture)
        return 6;
    // Stands if an exception gets out before the translation has given its result, for instance
    // while a message is being logged.
    std::int32_t result = 5;
    try
    {
        result = TranslateToPict([&](CRasterFile& raster) { return raster.LoadFromFile(path); }, picture, options,
                                 flipVertical);
        // Names the file after the more detailed messages logged further in. If this logging
        // throws, the result already stored is still returned.
        if (result != 0)
            LogInfo(LoadMessageString(4, path));
    }
    catch (...)
    {
    }
    return result;
}

std::int32_t TranslateRasterGMem2Pict(HKVRGLOBAL block, CEntityPict* picture, const RasterOptions* options,
                                      bool flipVertical)
{
    if (!block || !picture)
        return 6;
    // A true return means the JPEG road has finished, which includes a stop by the callback with
    // 14. On false, result means nothing and the general road loads the same block from the start.
    if (std::int32_t result = 0; TranslateJpegInBlock(block, KVRGlobalSize(block), picture, options, flipVertical, result))
        return result;
    return TranslateToPict([&](CRasterFile& raster) { return raster.LoadFromGlobalMemory(block); }, picture, options,
                           flipVertical);
}

std::int32_t TranslateRasterMem2Pict(const void* data, std::int32_t size, CEntityPict* picture,
                                     const RasterOptions* options, bool flipVertical)
{
    // size is signed and must be tested before the casts below: -1 as std::size_t would be an
    // enormous length.
    if (!data || size <= 0 || !picture)
        return 6;
    try
    {
        // The block only grows. After a frame of 4000 bytes, one of 1000 reuses it and
        // transferSize stays 4000; one of 5000 has it freed and allocated again.
        if (theState.transferBlock && theState.transferSize < std::size_t(size))
        {
            KVRGlobalFree(theState.transferBlock);
            // Cleared before the new allocation, so that a failure there cannot leave a handle to
            // freed memory for the next call.
            theState.transferBlock = nullptr;
            theState.transferSize = 0;
        }
        if (!theState.transferBlock)
        {
            theState.transferBlock = KVRGlobalAlloc(std::size_t(size));
            theState.transferSize = theState.transferBlock ? std::size_t(size) : 0;
        }
        if (!theState.transferBlock)
        {
            LogPlain("Insufficient global memory to convert the raster data in the memory buffer.");
            return 5;
        }
        void* bytes = KVRGlobalLock(theState.transferBlock);
        std::memcpy(bytes, data, std::size_t(size));
        // The copy is finished, and each road into the picture gets at the block by its own means;
        // TranslateJpegInBlock locks it again.
        KVRGlobalUnlock(theState.transferBlock);
    }
    catch (...)
    {
        LogDetail(LoadMessageString(3));
        return 5;
    }
    // The block keeps its largest size; only the first size bytes are this
    // image, so that a short frame is never completed by an older one's bytes.
    if (std::int32_t result = 0;
        TranslateJpegInBlock(theState.transferBlock, std::size_t(size), picture, options, flipVertical, result))
        return result;
    return TranslateToPict(
        [&](CRasterFile& raster) { return raster.LoadFromGlobalMemory(theState.transferBlock, std::size_t(size)); },
        picture, options, flipVertical);
}

std::int32_t TranslateRasterBITMAPINFO2Pict(BITMAPINFO* info, const void* bits, CEntityPict* picture,
                                            const RasterOptions* options, bool flipVertical)
{
    if (!info || !bits || !picture)
        return 6;
    return TranslateToPict([&](CRasterFile& raster) { return raster.LoadFromBitmapInfo(info, bits); }, picture,
                           options, flipVertical);
}

// Reads an image file into a 32-bit bitmap. On success *bits is a buffer from new[] that the
// caller must release with delete[]. With a null bits only the header is delivered, though the
// pixels are still decoded and copied.
std::int32_t TranslateRaster2BITMAPINFO(const char* path, BITMAPINFOHEADER* header, std::uint8_t** bits)
{
    if (!path || !header)
        return 6;
    bool ok = false;
    try
    {
        std::unique_ptr<CKVRImage> image = CKVRImage::FromFile(path);
        if (!image)
            LogPlain("Failed to create the GDI+ Bitmap object using the file name.");
        else
        {
            // A bad status is only logged here; whether the work goes on is decided by the palette
            // and size tests below.
            if (image->GetLastStatus() != Ok && !image->GetLastReason().empty())
                LogPlain(std::string(path) + ": " + image->GetLastReason());
            const int width = image->GetWidth(), height = image->GetHeight();
            // Only the first test that fails is logged, and each of them ends the call with 5, the
            // missing palette included.
            if (IsIndexedPixelFormat(image->GetPixelFormat()) && image->GetPaletteCount() < 1)
                LogDetail(LoadMessageString(13));
            else if (width <= 0)
                LogDetail(LoadMessageString(9));
            else if (height <= 0)
                LogDetail(LoadMessageString(10));
            else
            {
                // A positive biHeight means that rows are stored bottom up, so the image is turned
                // over before its rows are copied out.
                image->RotateFlip(RotateNoneFlipY);
                KVRBitmapData data;
                if (image->LockBits(KVRRect{0, 0, width, height}, PixelFormat32bppRGB, data) != Ok)
                    LogPlain("Failed to get the bitmap data.");
                else
                {
                    std::memset(header, 0, sizeof *header);
                    header->biSize = 40;
                    header->biWidth = width;
                    header->biHeight = height;
                    header->biPlanes = 1;
                    header->biBitCount = 32;
                    header->biCompression = BI_RGB;
                    // Converts dots per inch to dots per metre, dropping the fraction: 96 dpi
                    // gives 3779.53 and is stored as 3779.
                    header->biXPelsPerMeter = std::int32_t(image->GetHorizontalResolution() * 39.3700787);
                    header->biYPelsPerMeter = std::int32_t(image->GetVerticalResolution() * 39.3700787);
                    // Widened before multiplying, as 30000 x 30000 x 4 no longer fits in 32 signed
                    // bits. Rows of 4-byte pixels need no padding, and the single copy below
                    // relies on them following one another from Scan0 without gaps.
                    const std::size_t bytes = std::size_t(width) * std::size_t(height) * 4;
                    // A null instead of an exception keeps the flow inside this block, so that
                    // UnlockBits below still runs.
                    auto* block = new (std::nothrow) std::uint8_t[bytes];
                    if (!block)
                        LogDetail(LoadMessageString(3));
                    else
                    {
                        std::memcpy(block, data.Scan0, bytes);
                        // Ownership passes to the caller here; without a place to put the pointer
                        // the copy is dropped at once.
                        if (bits)
                            *bits = block;
                        else
                            delete[] block;
                        ok = true;
                    }
                    image->UnlockBits(data);
                }
            }
        }
    }
    catch (...)
    {
        LogDetail(LoadMessageString(3));
        ok = false;
    }
    if (ok)
        return 0;
    // Logging has its own try block so that a failure in it cannot reach the C caller; the result
    // is 5 either way.
    try
    {
        LogInfo(LoadMessageString(4, path));
    }
    catch (...)
    {
    }
    return 5;
}

// type runs from 1 to 5 and picks the format in the order of mimeTypes, so 3 saves a JPEG. Any
// other type writes nothing and ends with 5 and the closing messages.
std::int32_t SaveBITMAPINFO2Raster(const BITMAPINFO* info, const void* bits, const char* path, std::int32_t type)
{
    if (!info || !bits || !path)
        return 6;
    bool ok = false;
    try
    {
        std::unique_ptr<CKVRImage> image = CKVRImage::FromBitmapInfo(info, bits);
        static const char* const mimeTypes[] = {"image/bmp", "image/gif", "image/jpeg", "image/tiff", "image/png"};
        if (!image || image->GetLastStatus() != Ok)
        {
            // The image can be missing altogether or be there with a bad status; only the second
            // has a reason to log.
            if (image)
                LogPlain("The bitmap: " + image->GetLastReason());
            LogPlain("Failed to create Bitmap object");
        }
        else if (type >= 1 && type <= 5)
        {
            const std::string mime = mimeTypes[type - 1];
            // The encoder is looked up before saving, so that a format without one gets its own
            // message instead of a general write failure.
            const std::vector<KVRImageCodecInfo> encoders = CKVRImage::GetImageEncoders();
            if (encoders.empty())
                LogPlain("Failed to get encoder size");
            else
            {
                bool found = false;
                for (const KVRImageCodecInfo& encoder : encoders)
                    found = found || encoder.MimeType == mime;
                if (!found)
                    LogPlain("Failed to get the encoder");
                else if (image->Save(path, mime) != Ok)
                {
                    // The image's own reason comes first, if it has one, then the general message.
                    if (!image->GetLastReason().empty())
                        LogPlain(image->GetLastReason());
                    LogPlain("Failed to write the output file");
                }
                else
                    ok = true;
            }
        }
    }
    catch (...)
    {
        LogDetail(LoadMessageString(3));
        ok = false;
    }
    if (ok)
        return 0;
    try
    {
        LogPlain("Failed to save pixels");
        LogInfo(LoadMessageString(6, path));
    }
    catch (...)
    {
    }
    return 5;
}

// Sets up the process map for the lookups that follow. It keeps library, document and reports as
// pointers, so they must live until the next set-up or the last lookup. The answer is 0 even after
// an exception, which shows only in the log.
std::int32_t SetRasterTranslatorXMD(const char* processText, CMaterialLibrary* library, CKVRDocument* document,
                                    CKVRStringList* reports)
{
    try
    {
        theRasterProcessMap.SetUp(processText, library, document, reports);
    }
    catch (...)
    {
        LogDetail(LoadMessageString(3));
    }
    return 0;
}

std::int32_t TranslateRasterFile(const char* path, CContourList* contours, CExecutionStates** states,
                                 const RasterOptions* options, CMachineDatabase* machine)
{
    if (!path || !contours || !states)
        return 6;
    // As in TranslateRasterFile2Pict, 5 stands unless the translation delivers a result.
    std::int32_t result = 5;
    try
    {
        result = TranslateToContour([&](CRasterFile& raster) { return raster.LoadFromFile(path); }, contours, states,
                                    options, machine);
        if (result != 0)
            LogInfo(LoadMessageString(4, path));
    }
    catch (...)
    {
    }
    return result;
}

std::int32_t TranslateRasterBITMAPINFO(BITMAPINFO* info, const void* bits, CContourList* contours,
                                       CExecutionStates** states, const RasterOptions* options,
                                       CMachineDatabase* machine)
{
    // A null list is PrepareForContour's to refuse: the call then fails as
    // a failed preparation does, with its message. The in/out states must be
    // there to be written at all.
    if (!info || !bits || !states)
        return 6;
    return TranslateToContour([&](CRasterFile& raster) { return raster.LoadFromBitmapInfo(info, bits); }, contours,
                              states, options, machine);
}

// The block still belongs to the translator, so callers must not free it. It is null until
// TranslateRasterMem2Pict has allocated it, and a handle taken earlier goes stale when a larger
// image replaces the block or UnInitRasterTranslator frees it.
HKVRGLOBAL GetRasterTranslatorTransferBlock(void)
{
    return theState.transferBlock;
}

} // extern "C"
