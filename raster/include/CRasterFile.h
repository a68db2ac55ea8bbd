#pragma once
// One raster image for the length of one translation: load, prepare
// (rotation, flips, checks, crop window, grey palette, pixel lock), then
// convert row by row into a picture of ink values.
#include "KVRPixelFormat.h"
#include "KVRRasterTranslator.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class CKVRImage;
struct KVRBitmapData;

class KVRRASTER_API CRasterFile
{
public:
    CRasterFile();
    virtual ~CRasterFile();
    CRasterFile(const CRasterFile&) = delete;
    CRasterFile& operator=(const CRasterFile&) = delete;

    // 6: not a file or an extension other than bmp, ico, gif, jpg, png, tif, wmf, emf; 2: other failure.
    std::int32_t LoadFromFile(const std::string& path);
    // The first size bytes of the block (all of it by default).
    // 6: null block; 2: failure; 5: unexpected failure.
    std::int32_t LoadFromGlobalMemory(HKVRGLOBAL block, std::size_t size = SIZE_MAX);
    // 6: null argument; 2: failure; 5: unexpected failure.
    std::int32_t LoadFromBitmapInfo(BITMAPINFO* info, const void* bits);
    // 4: bad size or resolution; 6: crop too large; 2: other failure.
    std::int32_t Prepare(bool flipVertical, const RasterOptions* options);
    // Row y of the crop window as width ink values; 5 for a pixel format without conversion.
    std::int32_t ConvertRow(std::int32_t y, std::uint8_t* out) const;
    // picture null: a new picture is made and stored there. 9: no pixel
    // memory; 14: aborted; 5: the pixel format has no conversion.
    std::int32_t TranslateToPicture(CEntityPict*& picture);

    // The contour path. PrepareForContour remembers the list and the
    // execution states (creating the collection when *states is null), reads
    // "RASTER_AXIS" (exactly "Y" mirrors top to bottom) and "MACHINE_UNITS"
    // (1: resolution per millimetre) from the machine database, then
    // prepares as Prepare does. 6: null list or states; 2: a failure inside
    // (logged); else Prepare's result.
    std::int32_t PrepareForContour(CContourList* contours, CExecutionStates** states, const RasterOptions* options,
                                   const CMachineDatabase* machine);
    // Translates into a new picture held by a new contour at the list's
    // tail, and names its process through theRasterProcessMap. A failed
    // translation adds nothing and gives its result.
    std::int32_t BuildContour();

    std::int32_t GetWidth() const { return m_nWidth; }
    std::int32_t GetHeight() const { return m_nHeight; }
    KVRPixelFormat GetPixelFormat() const { return m_nPixelFormat; }
    bool IsBiLevel() const { return m_bBiLevel; }
    std::int32_t GetPaletteCount() const { return m_nPaletteCount; }
    const std::uint8_t* GetGreyPalette() const { return m_pGreyPalette.get(); }

private:
    void Unlock();
    void BuildRowTable();

    std::unique_ptr<CKVRImage> m_pImage;
    std::unique_ptr<KVRBitmapData> m_pLock;
    bool m_bLocked = false;
    std::unique_ptr<std::uint8_t[]> m_pGreyPalette;
    std::int32_t m_nPaletteCount = 0;
    KVRPixelFormat m_nPixelFormat = PixelFormatUndefined;
    std::uint32_t m_nSourceCompression = 0;
    std::int32_t m_nWidth = 0;
    std::int32_t m_nHeight = 0;
    double m_dResolutionX = 0.0;
    double m_dResolutionY = 0.0;
    std::int32_t m_nFirstColumn = 0;
    std::int32_t m_nEndColumn = 0;
    std::int32_t m_nFirstRow = 0;
    std::int32_t m_nEndRow = 0;
    bool m_bBiLevel = false;
    bool m_bFlipVertical = false;
    std::int32_t m_nMachineUnits = -1;
    CContourList* m_pContours = nullptr;
    CExecutionStates** m_ppStates = nullptr;
    RasterOptions m_Options{};

    // Ink value of each palette index, Invert already applied.
    std::uint8_t m_InkTable[256] = {};
    bool m_bIdentityPalette = false;
};
