/*
 * Stands in for the bus in tests. FakeDc1394 holds no state of its own: everything is in the
 * shared FakeIidcCamera, which a test can read and change while the camera under test owns the bus
 * object. Except for CloseCamera, each bus call goes through Call, which logs the name and looks
 * up a planted result. Dequeue makes pictures only after CaptureSetup, SetTransmission(true) and a
 * mode that Size knows.
 */
#pragma once
// An IIDC camera in memory behind the libdc1394 seam: the mono 8 modes of
// formats 0 and 1 give frames of their size (pixel = row + 2 * column +
// frame number, low byte), each call can be made to fail, and every call is
// recorded by name.
#include "IDc1394.h"

#include <dc1394/dc1394.h>

#include <map>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

struct FakeIidcCamera
{
    int nCameras = 1;
    // The key must be the exact name given to Call, such as "Dequeue". An entry applies to every
    // later call of that name until it is removed.
    std::map<std::string, std::int32_t> failures; // call name -> result
    std::vector<std::string> calls;
    int nMode = 0, nRate = 0;
    bool bShutterOn = false;
    std::uint32_t nShutterMin = 1, nShutterMax = 4095, nShutter = 0;
    bool bCapturing = false, bTransmitting = false, bOpen = false;
    int nQueued = 0;       // frames waiting in the ring
    bool bRefill = true;   // a new frame arrives whenever the ring was found dry
    // Set when the last queued frame is taken, so the next Dequeue reports an empty ring once even
    // with bRefill. A caller that reads until the ring is empty would otherwise never finish.
    bool bDry = false;
    bool bStatic = false;       // every frame the same (frame number 0)
    bool bThrowOnDequeue = false; // the next Dequeue throws, as a broken driver binding might
    std::uint32_t nFrameNumber = 0;
    // Reused by every Dequeue, so a pImage handed out earlier shows the new picture or dangles
    // after a resize.
    std::vector<std::uint8_t> frame;

    static bool Size(int nMode, std::uint32_t& w, std::uint32_t& h)
    {
        // The comma expression assigns both sizes and yields true; for other modes w and h are
        // left alone.
        if (nMode == DC1394_VIDEO_MODE_640x480_MONO8)
            return w = 640, h = 480, true;
        if (nMode == DC1394_VIDEO_MODE_1024x768_MONO8)
            return w = 1024, h = 768, true;
        return false;
    }
    // The sum wraps at 256: row 10, column 130 of frame 1 is 10 + 260 + 1 = 271, stored as 15.
    static std::uint8_t Pixel(std::uint32_t r, std::uint32_t c, std::uint32_t n) { return std::uint8_t(r + 2 * c + n); }
};

class FakeDc1394 : public IDc1394
{
public:
    explicit FakeDc1394(std::shared_ptr<FakeIidcCamera> p) : m(std::move(p)) {}

    std::int32_t Enumerate(int& n) override
    {
        // The count is filled in even when a failure is planted, so callers have to look at the
        // result.
        n = m->nCameras;
        return Call("Enumerate");
    }
    std::int32_t OpenCamera(int) override
    {
        if (std::int32_t r = Call("OpenCamera"); r != 0)
            return r;
        if (m->nCameras < 1)
            return DC1394_CAMERA_NOT_INITIALIZED;
        m->bOpen = true;
        return 0;
    }
    void CloseCamera() override
    {
        m->calls.push_back("CloseCamera");
        m->bOpen = false;
    }
    std::int32_t SetVideoMode(int nMode) override { return Set("SetVideoMode", m->nMode, nMode); }
    std::int32_t SetFramerate(int nRate) override { return Set("SetFramerate", m->nRate, nRate); }
    std::int32_t SetFeaturePower(int nFeature, bool bOn) override
    {
        std::int32_t r = Call("SetFeaturePower");
        // Other features are logged and answered but change nothing.
        if (r == 0 && nFeature == DC1394_FEATURE_SHUTTER)
            m->bShutterOn = bOn;
        return r;
    }
    std::int32_t GetFeatureBoundaries(int, std::uint32_t& nMin, std::uint32_t& nMax) override
    {
        nMin = m->nShutterMin;
        nMax = m->nShutterMax;
        return Call("GetFeatureBoundaries");
    }
    std::int32_t SetFeatureValue(int, std::uint32_t nValue) override
    {
        std::int32_t r = Call("SetFeatureValue");
        if (r == 0)
            m->nShutter = nValue;
        return r;
    }
    std::int32_t CaptureSetup(std::uint32_t) override
    {
        std::int32_t r = Call("CaptureSetup");
        if (r == 0)
            m->bCapturing = true;
        return r;
    }
    std::int32_t SetTransmission(bool bOn) override
    {
        std::int32_t r = Call("SetTransmission");
        if (r == 0)
            m->bTransmitting = bOn;
        return r;
    }
    std::int32_t CaptureStop() override
    {
        std::int32_t r = Call("CaptureStop");
        if (r == 0)
            m->bCapturing = false;
        return r;
    }
    std::int32_t Dequeue(Dc1394Frame& f) override
    {
        f = {};
        if (std::int32_t r = Call("Dequeue"); r != 0)
            return r;
        if (m->bThrowOnDequeue)
        {
            // Cleared before throwing, so only one call throws and the next works again.
            m->bThrowOnDequeue = false;
            throw std::runtime_error("the fake camera's driver broke");
        }
        std::uint32_t w = 0, h = 0;
        // Looks the same as an empty ring: success without an image. In a mode without a known
        // size, CaptureImage therefore runs into its timeout.
        if (!m->bCapturing || !m->bTransmitting || !FakeIidcCamera::Size(m->nMode, w, h))
            return 0;
        // The ring runs dry after its last frame; the next look finds a new one.
        if (m->nQueued == 0)
        {
            // With bRefill on and nothing queued, successive calls give a frame, nothing, a frame,
            // nothing. With it off, they give nothing until a test sets nQueued.
            if (!m->bRefill || m->bDry)
            {
                m->bDry = false;
                return 0;
            }
            m->nQueued = 1;
        }
        if (--m->nQueued == 0)
            m->bDry = true;
        // Counted before the picture is drawn, so the first frame has number 1.
        if (!m->bStatic)
            ++m->nFrameNumber;
        m->frame.resize(std::size_t(w) * h);
        for (std::uint32_t r = 0; r < h; ++r)
            for (std::uint32_t c = 0; c < w; ++c)
                m->frame[std::size_t(r) * w + c] = FakeIidcCamera::Pixel(r, c, m->nFrameNumber);
        f.pImage = m->frame.data();
        f.nBytes = m->frame.size();
        f.nWidth = w;
        f.nHeight = h;
        return 0;
    }
    std::int32_t Enqueue() override { return Call("Enqueue"); }

private:
    std::int32_t Call(const char* szName)
    {
        m->calls.push_back(szName);
        auto it = m->failures.find(szName);
        return it == m->failures.end() ? 0 : it->second;
    }
    // nField refers to a member of the shared camera and is written only on success, so a refused
    // setting keeps its old value.
    std::int32_t Set(const char* szName, int& nField, int nValue)
    {
        std::int32_t r = Call(szName);
        if (r == 0)
            nField = nValue;
        return r;
    }
    std::shared_ptr<FakeIidcCamera> m;
};
