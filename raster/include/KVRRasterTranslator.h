#pragma once
// The raster translator, KVRRasterTranslator.so: raster images (files,
// encoded images in memory, device-independent bitmaps) into pictures whose
// pixels are ink values (255 - grey), and bitmap conversions.
//
// Paths are UTF-8. The library starts itself when loaded; no entry point lets
// an exception escape. The library holds no lock: callers in one process call
// it from one thread at a time.
#include "KVRGlobalMem.h"
#include "KVRWinTypes.h"

#include <cstdint>

class CEntityPict;
// Objects of the CAM host for the contour path (CContourList.h,
// CMachineDatabase.h, CMaterialLibrary.h, CKVRDocument.h).
class CContourList;
class CExecutionStates;
class CMachineDatabase;
class CMaterialLibrary;
class CKVRDocument;
class CKVRStringList;

// Options of a translation; a null pointer means all zero.
struct RasterOptions
{
    std::int32_t CropX;    // columns removed at the left and at the right; negative: none
    std::int32_t CropY;    // rows removed at the top and at the bottom; negative: none
    std::int32_t Rotation; // clockwise degrees, used in steps of 90
    std::uint32_t Flags;   // RasterFlip... bits
    bool Invert;           // every converted value becomes 255 - value
};

enum : std::uint32_t
{
    RasterFlipTopBottom = 0x1,
    RasterFlipLeftRight = 0x2,
    RasterImageExtraData = 0x4, // contour translation only
};

enum RasterResult : std::int32_t
{
    RasterOk = 0,
    RasterFailed = 5,        // the reasons were written to the log
    RasterBadArgument = 6,   // null pointer or size not positive; nothing logged
    RasterNoMemory = 9,      // no memory for the picture's pixels
    RasterAborted = 14,      // the progress callback said stop
};

// Progress: stage (always 10), current row, total rows. Returning 14 aborts.
typedef std::int32_t (*RasterProgressFn)(std::int32_t stage, std::int32_t row, std::int32_t total);

extern "C" {

KVRRASTER_API void InitRasterTranslator(void);
KVRRASTER_API void UnInitRasterTranslator(void);

// Records go to this temp log and the master log beside it. Returns 0.
KVRRASTER_API std::int32_t SetRasterTranslatorLogFile(const char* path);
// fn null clears it. Returns 0.
KVRRASTER_API std::int32_t SetRasterTranslatorCallBackFn(RasterProgressFn fn);

// The picture entry points fill the caller's picture: a buffer of exactly
// width x height pixels already in it is written in place (so a camera lends
// one buffer for every frame); otherwise it is replaced by a new[] block that
// the picture owns. flipVertical mirrors the result top to bottom and marks it.
// A null source or picture gives 6.
KVRRASTER_API std::int32_t TranslateRasterFile2Pict(const char* path, CEntityPict* picture,
                                                    const RasterOptions* options, bool flipVertical);
KVRRASTER_API std::int32_t TranslateRasterGMem2Pict(HKVRGLOBAL block, CEntityPict* picture,
                                                    const RasterOptions* options, bool flipVertical);
// Copies the bytes into the library's transfer block (kept, grown to the
// largest size seen) and translates that.
KVRRASTER_API std::int32_t TranslateRasterMem2Pict(const void* data, std::int32_t size, CEntityPict* picture,
                                                   const RasterOptions* options, bool flipVertical);
// info is restored as it was passed (the compression is touched for YUY2 frames).
KVRRASTER_API std::int32_t TranslateRasterBITMAPINFO2Pict(BITMAPINFO* info, const void* bits, CEntityPict* picture,
                                                          const RasterOptions* options, bool flipVertical);

// The image file as a bottom-up 32-bit bitmap: header filled, *bits a new[]
// block of width x height x 4 bytes that the caller releases with delete[].
KVRRASTER_API std::int32_t TranslateRaster2BITMAPINFO(const char* path, BITMAPINFOHEADER* header,
                                                      std::uint8_t** bits);
// type: 1 bmp, 2 gif, 3 jpeg, 4 tiff, 5 png.
KVRRASTER_API std::int32_t SaveBITMAPINFO2Raster(const BITMAPINFO* info, const void* bits, const char* path,
                                                 std::int32_t type);

// CAM contours from raster images. The material process of every contour
// built from now on: processText is "material:process" (null: none); the
// library, document and report list stay the caller's and must live while it
// translates (see CRasterProcessMap.h). Returns 0.
KVRRASTER_API std::int32_t SetRasterTranslatorXMD(const char* processText, CMaterialLibrary* library,
                                                  CKVRDocument* document, CKVRStringList* reports);
// Appends one contour holding the image as a picture to contours. *states:
// the caller's execution states; when null a collection is created, stored
// there, and owned by the caller from then on. machine (may be null):
// "RASTER_AXIS" "Y" mirrors the picture, "MACHINE_UNITS" 1 gives its
// resolution in dots per millimetre. 6: null path, bitmap, bits, list or
// states pointer.
KVRRASTER_API std::int32_t TranslateRasterFile(const char* path, CContourList* contours, CExecutionStates** states,
                                               const RasterOptions* options, CMachineDatabase* machine);
KVRRASTER_API std::int32_t TranslateRasterBITMAPINFO(BITMAPINFO* info, const void* bits, CContourList* contours,
                                                     CExecutionStates** states, const RasterOptions* options,
                                                     CMachineDatabase* machine);

// The transfer block of TranslateRasterMem2Pict (null before the first call);
// for diagnostics and tests.
KVRRASTER_API HKVRGLOBAL GetRasterTranslatorTransferBlock(void);

} // extern "C"
