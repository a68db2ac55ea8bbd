// A sample as a device might deliver it: caps of some format and size, a
// buffer of any length, and a video meta with any stride and offset. A
// sample the layer accepts must hold every pixel its grey frame reads.
#include "CaptureInternal.h"

#include <gst/video/video.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// The first eight bytes choose format, size, stride, offset and flags, and the rest fills the
// buffer. Caps and buffer are joined into a sample for SampleFactory::Make, and what it accepts is
// turned to grey and read back byte by byte. Inputs under eight bytes, or a failed InitCapture,
// end the run at once.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool bInit = kvr_capture::InitCapture();
    if (!bInit || size < 8)
        return 0;
    static const char* kFormats[] = {"GRAY8", "YUY2", "RGB", "I420", "GRAY16_LE", "NV12", "xRGB", "Y444"};
    const char* szFormat = kFormats[data[0] % 8];
    // Two bytes, low one first, give 1 to 400: 0x90 and 0x01 make 400, which wraps to 0 and gives
    // a width of 1.
    const int nWidth = 1 + (data[1] | (data[2] << 8)) % 400;
    const int nHeight = 1 + (data[3] | (data[4] << 8)) % 400;
    const bool bMeta = data[5] & 1;
    const int nStride = (data[6] | (data[7] << 8)) % 2000;
    const std::size_t nOffset = data[5] >> 1;
    data += 8;
    size -= 8;

    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, szFormat, "width", G_TYPE_INT, nWidth,
                                        "height", G_TYPE_INT, nHeight, "framerate", GST_TYPE_FRACTION, 30, 1, nullptr);
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
    if (size > 0)
        gst_buffer_fill(buffer, 0, data, size);
    if (bMeta)
    {
        GstVideoInfo info;
        if (gst_video_info_from_caps(&info, caps))
        {
            // The planes share one offset and one stride, so they overlap, and a stride of 0 or
            // one shorter than a row can occur.
            gsize offsets[GST_VIDEO_MAX_PLANES] = {nOffset, nOffset, nOffset, nOffset};
            gint strides[GST_VIDEO_MAX_PLANES] = {nStride, nStride, nStride, nStride};
            gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_INFO_FORMAT(&info),
                                           GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info),
                                           GST_VIDEO_INFO_N_PLANES(&info), offsets, strides);
        }
    }
    // The sample takes its own references to buffer and caps, so the two made here are dropped
    // right after.
    GstSample* sample = gst_sample_new(buffer, caps, nullptr, nullptr);
    gst_buffer_unref(buffer);
    gst_caps_unref(caps);

    std::int32_t nCode = 0;
    auto accepted = kvr_capture::SampleFactory::Make(sample, 1, &nCode, nullptr);
    if (accepted)
    {
        std::vector<std::uint8_t> grey(std::size_t(accepted->Width()) * std::size_t(accepted->Height()));
        accepted->ToGrey(grey.data(), accepted->Height(), (data[0] & 0x80) != 0);
        volatile std::uint8_t sum = 0;
        for (const std::uint8_t v : grey)
            sum = std::uint8_t(sum + v);
    }
    return 0;
}
