// IDc1394 over libdc1394.
#include "IDc1394.h"

#include <dc1394/dc1394.h>

namespace
{
// Owns the library context, at most one open camera and at most one dequeued frame. The context is
// made on the first Enumerate or OpenCamera. Without a camera, the calls that need one answer
// DC1394_CAMERA_NOT_INITIALIZED, except Enqueue, which has nothing to give back and succeeds.
class CDc1394Bus : public IDc1394
{
public:
    ~CDc1394Bus() override
    {
        // The camera was created from the context, so it has to be freed first.
        CloseCamera();
        if (m_pContext != nullptr)
            dc1394_free(m_pContext);
    }

    std::int32_t Enumerate(int& nCameras) override
    {
        nCameras = 0;
        if (!Context())
            return DC1394_FAILURE;
        dc1394camera_list_t* pList = nullptr;
        const dc1394error_t r = dc1394_camera_enumerate(m_pContext, &pList);
        if (r != DC1394_SUCCESS)
            return r;
        nCameras = pList != nullptr ? int(pList->num) : 0;
        if (pList != nullptr)
            dc1394_camera_free_list(pList);
        return DC1394_SUCCESS;
    }

    std::int32_t OpenCamera(int nIndex) override
    {
        CloseCamera();
        if (!Context())
            return DC1394_FAILURE;
        dc1394camera_list_t* pList = nullptr;
        if (dc1394error_t r = dc1394_camera_enumerate(m_pContext, &pList); r != DC1394_SUCCESS)
            return r;
        // The list is counted from zero: with one camera on the bus, index 0 passes and 1 is
        // refused. The list is freed on this path too.
        if (pList == nullptr || nIndex < 0 || std::uint32_t(nIndex) >= pList->num)
        {
            if (pList != nullptr)
                dc1394_camera_free_list(pList);
            return DC1394_CAMERA_NOT_INITIALIZED;
        }
        // The camera is made from the GUID and unit number, so the list is no longer needed
        // afterwards, whether or not this succeeds.
        m_pCamera = dc1394_camera_new_unit(m_pContext, pList->ids[nIndex].guid, pList->ids[nIndex].unit);
        dc1394_camera_free_list(pList);
        return m_pCamera != nullptr ? DC1394_SUCCESS : DC1394_CAMERA_NOT_INITIALIZED;
    }

    void CloseCamera() override
    {
        if (m_pCamera == nullptr)
            return;
        // A frame still held belongs to this camera's ring and cannot be returned once the camera
        // is freed.
        if (m_pFrame != nullptr)
            Enqueue();
        dc1394_camera_free(m_pCamera);
        m_pCamera = nullptr;
    }

    std::int32_t SetVideoMode(int nMode) override
    {
        return m_pCamera ? dc1394_video_set_mode(m_pCamera, dc1394video_mode_t(nMode)) : DC1394_CAMERA_NOT_INITIALIZED;
    }
    std::int32_t SetFramerate(int nRate) override
    {
        return m_pCamera ? dc1394_video_set_framerate(m_pCamera, dc1394framerate_t(nRate))
                         : DC1394_CAMERA_NOT_INITIALIZED;
    }
    std::int32_t SetFeaturePower(int nFeature, bool bOn) override
    {
        return m_pCamera ? dc1394_feature_set_power(m_pCamera, dc1394feature_t(nFeature), bOn ? DC1394_ON : DC1394_OFF)
                         : DC1394_CAMERA_NOT_INITIALIZED;
    }
    std::int32_t GetFeatureBoundaries(int nFeature, std::uint32_t& nMin, std::uint32_t& nMax) override
    {
        return m_pCamera ? dc1394_feature_get_boundaries(m_pCamera, dc1394feature_t(nFeature), &nMin, &nMax)
                         : DC1394_CAMERA_NOT_INITIALIZED;
    }
    std::int32_t SetFeatureValue(int nFeature, std::uint32_t nValue) override
    {
        return m_pCamera ? dc1394_feature_set_value(m_pCamera, dc1394feature_t(nFeature), nValue)
                         : DC1394_CAMERA_NOT_INITIALIZED;
    }
    std::int32_t CaptureSetup(std::uint32_t nBuffers) override
    {
        return m_pCamera ? dc1394_capture_setup(m_pCamera, nBuffers, DC1394_CAPTURE_FLAGS_DEFAULT)
                         : DC1394_CAMERA_NOT_INITIALIZED;
    }
    std::int32_t SetTransmission(bool bOn) override
    {
        return m_pCamera ? dc1394_video_set_transmission(m_pCamera, bOn ? DC1394_ON : DC1394_OFF)
                         : DC1394_CAMERA_NOT_INITIALIZED;
    }
    std::int32_t CaptureStop() override
    {
        if (m_pCamera == nullptr)
            return DC1394_CAMERA_NOT_INITIALIZED;
        // The frame goes back while its ring still exists; stopping the capture releases the
        // buffers.
        if (m_pFrame != nullptr)
            Enqueue();
        return dc1394_capture_stop(m_pCamera);
    }
    std::int32_t Dequeue(Dc1394Frame& frame) override
    {
        // An empty frame together with success is the answer for "nothing waiting", so callers
        // test pImage as well as the result.
        frame = {};
        if (m_pCamera == nullptr)
            return DC1394_CAMERA_NOT_INITIALIZED;
        // A caller that did not return the last frame loses it here, which keeps the number of
        // held frames at one.
        if (m_pFrame != nullptr)
            Enqueue();
        // Polling returns at once, with a null frame when the ring is empty. Any waiting is left
        // to the caller, as CaptureImage does with its deadline.
        if (dc1394error_t r = dc1394_capture_dequeue(m_pCamera, DC1394_CAPTURE_POLICY_POLL, &m_pFrame);
            r != DC1394_SUCCESS)
            return r;
        if (m_pFrame != nullptr)
        {
            // This points into the ring's buffer without a copy. It is valid only until the next
            // Enqueue, Dequeue, CaptureStop or CloseCamera.
            frame.pImage = m_pFrame->image;
            frame.nBytes = std::size_t(m_pFrame->image_bytes);
            frame.nWidth = m_pFrame->size[0];
            frame.nHeight = m_pFrame->size[1];
        }
        return DC1394_SUCCESS;
    }
    std::int32_t Enqueue() override
    {
        if (m_pCamera == nullptr || m_pFrame == nullptr)
            return DC1394_SUCCESS;
        dc1394video_frame_t* pFrame = m_pFrame;
        // Forgotten before the library call, so that even a failing enqueue cannot lead to the
        // same frame being handed back twice.
        m_pFrame = nullptr;
        return dc1394_capture_enqueue(m_pCamera, pFrame);
    }

private:
    // Creates the context on demand; after a failure the pointer stays null, so the next call
    // tries again.
    bool Context()
    {
        if (m_pContext == nullptr)
            m_pContext = dc1394_new();
        return m_pContext != nullptr;
    }

    dc1394_t* m_pContext = nullptr;
    dc1394camera_t* m_pCamera = nullptr;
    dc1394video_frame_t* m_pFrame = nullptr;
};
} // namespace

std::unique_ptr<IDc1394> MakeDc1394()
{
    return std::make_unique<CDc1394Bus>();
}
