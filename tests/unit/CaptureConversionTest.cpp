/*
 * Checks camera frame conversion to NV12, MJPEG decoding and the reading of a node name from
 * PipeWire metadata. The packed helper builds solid packed-RGB buffers with padded rows, and
 * solidJpeg builds solid JPEGs with libavcodec's encoder. Both feed convertToNV12 or
 * MjpegDecoder::decode, whose NV12Image output expectSolid compares sample by sample against one
 * Y, U and V value. Single-block YUV layouts go through planesInBlock first, so the plane split is
 * exercised along with the conversion.
 */
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include "video/CameraFrameConverter.h"
#include "ffmpeg/MjpegDecoder.h"
#include "pipewire/PipeWireCameraQuery.h"

namespace quill {
namespace {

struct Rgb {
    uint8_t r, g, b;
};

// A solid picture in a packed RGB order, rows padded to `stride`.
std::vector<uint8_t> packed(CameraPixelFormat format, int width, int height, int stride, Rgb c) {
    // Every byte starts as 0xEE and only pixel bytes are overwritten, so the padding between width
    // times bytes-per-pixel and the stride keeps that value; a converter that read padding as
    // pixels would shift the expected colour.
    std::vector<uint8_t> bytes(size_t(stride) * size_t(height), 0xEE);
    for (int y = 0; y < height; ++y) {
        uint8_t* p = bytes.data() + size_t(y) * size_t(stride);
        for (int x = 0; x < width; ++x) {
            switch (format) {
            // Each case writes three or four bytes per pixel, with 0xFF in the unused byte of the
            // four-byte orders.
            case CameraPixelFormat::rgb: *p++ = c.r, *p++ = c.g, *p++ = c.b; break;
            case CameraPixelFormat::bgr: *p++ = c.b, *p++ = c.g, *p++ = c.r; break;
            case CameraPixelFormat::rgbx: *p++ = c.r, *p++ = c.g, *p++ = c.b, *p++ = 0xFF; break;
            case CameraPixelFormat::bgrx: *p++ = c.b, *p++ = c.g, *p++ = c.r, *p++ = 0xFF; break;
            case CameraPixelFormat::xrgb: *p++ = 0xFF, *p++ = c.r, *p++ = c.g, *p++ = c.b; break;
            case CameraPixelFormat::xbgr: *p++ = 0xFF, *p++ = c.b, *p++ = c.g, *p++ = c.r; break;
            // The failure is recorded but the loop goes on, leaving that pixel's bytes at the fill
            // value.
            default: ADD_FAILURE() << "not a packed RGB format";
            }
        }
    }
    return bytes;
}

// ASSERT_NEAR inside a void helper ends only this helper on the first mismatch, so one bad frame
// reports one sample rather than thousands while the calling test keeps running.
void expectSolid(const NV12Image& image, int y, int u, int v, int tolerance) {
    for (int row = 0; row < image.height; ++row)
        for (int col = 0; col < image.width; ++col)
            ASSERT_NEAR(image.y()[row * image.strideY + col], y, tolerance) << row << "," << col;
    // The chroma plane holds U and V interleaved at half size in each direction, e.g. 64x48 gives
    // 32x24 pairs at columns 2*col and 2*col+1.
    for (int row = 0; row < image.height / 2; ++row)
        for (int col = 0; col < image.width / 2; ++col) {
            ASSERT_NEAR(image.uv()[row * image.strideUV + 2 * col], u, tolerance) << row << "," << col;
            ASSERT_NEAR(image.uv()[row * image.strideUV + 2 * col + 1], v, tolerance) << row << "," << col;
        }
}

TEST(CameraFrameConverter, EveryRgbOrderGivesTheSameVideoRangeColour) {
    // BT.601 video range: red is Y 82, Cb 90, Cr 240; white is 235/128/128.
    const struct {
        Rgb colour;
        int y, u, v;
    } colours[] = {{{255, 0, 0}, 82, 90, 240}, {{255, 255, 255}, 235, 128, 128}, {{0, 0, 255}, 41, 240, 110}};
    // All six packed orders are run for each colour, so any swapped channel shows up as a wrong U
    // or V.
    const CameraPixelFormat formats[] = {CameraPixelFormat::rgb,  CameraPixelFormat::bgr,  CameraPixelFormat::rgbx,
                                         CameraPixelFormat::bgrx, CameraPixelFormat::xrgb, CameraPixelFormat::xbgr};
    const int width = 64, height = 48;
    for (const auto& colour : colours) {
        for (auto format : formats) {
            SCOPED_TRACE("format " + std::to_string(int(format)) + " colour " + std::to_string(colour.y));
            int bpp = format == CameraPixelFormat::rgb || format == CameraPixelFormat::bgr ? 3 : 4;
            // For example, 64 pixels at 4 bytes give 256 bytes of pixels and a 272-byte stride.
            int stride = width * bpp + 16;  // padded rows
            auto bytes = packed(format, width, height, stride, colour.colour);
            // A single plane of data, stride and byte count describes the whole packed picture.
            auto image = convertToNV12(format, width, height, {{bytes.data(), stride, bytes.size()}});
            ASSERT_TRUE(image);
            EXPECT_EQ(image->width, width);
            EXPECT_EQ(image->height, height);
            // A tolerance of 2 allows for rounding in the RGB-to-YUV arithmetic.
            expectSolid(*image, colour.y, colour.u, colour.v, 2);
        }
    }
}

TEST(CameraFrameConverter, YuvLayoutsKeepTheirSamples) {
    // Y, U and V are all different, so a plane placed or ordered wrongly changes the result.
    const int width = 32, height = 16, Y = 100, U = 50, V = 200;
    const int cw = width / 2, ch = height / 2;
    // Single-block layouts as capture drivers deliver them.
    std::vector<uint8_t> nv12(size_t(width * height + width * ch));
    std::fill(nv12.begin(), nv12.begin() + width * height, Y);
    for (size_t i = size_t(width * height); i < nv12.size(); i += 2) nv12[i] = U, nv12[i + 1] = V;
    std::vector<uint8_t> nv21 = nv12;
    // NV21 is NV12 with each chroma pair stored V first.
    for (size_t i = size_t(width * height); i < nv21.size(); i += 2) std::swap(nv21[i], nv21[i + 1]);
    // I420 stores a full luma plane, then a 16x8 U plane, then a 16x8 V plane, 768 bytes in all.
    std::vector<uint8_t> i420(size_t(width * height + 2 * cw * ch));
    std::fill(i420.begin(), i420.begin() + width * height, Y);
    std::fill(i420.begin() + width * height, i420.begin() + width * height + cw * ch, U);
    std::fill(i420.begin() + width * height + cw * ch, i420.end(), V);
    // YV12 swaps the order of the two chroma planes.
    std::vector<uint8_t> yv12 = i420;
    std::fill(yv12.begin() + width * height, yv12.begin() + width * height + cw * ch, V);
    std::fill(yv12.begin() + width * height + cw * ch, yv12.end(), U);
    std::vector<uint8_t> yuy2, uyvy;
    // Each four-byte group holds two pixels, so 32x16 needs 256 groups; YUY2 starts with luma,
    // UYVY with chroma.
    for (int i = 0; i < width * height / 2; ++i) {
        yuy2.insert(yuy2.end(), {uint8_t(Y), uint8_t(U), uint8_t(Y), uint8_t(V)});
        uyvy.insert(uyvy.end(), {uint8_t(U), uint8_t(Y), uint8_t(V), uint8_t(Y)});
    }
    const std::vector<std::pair<CameraPixelFormat, std::vector<uint8_t>*>> cases = {
        {CameraPixelFormat::nv12, &nv12}, {CameraPixelFormat::nv21, &nv21}, {CameraPixelFormat::i420, &i420},
        {CameraPixelFormat::yv12, &yv12}, {CameraPixelFormat::yuy2, &yuy2}, {CameraPixelFormat::uyvy, &uyvy},
    };
    for (const auto& [format, bytes] : cases) {
        SCOPED_TRACE(int(format));
        auto planes = planesInBlock(format, width, height, bytes->data(), bytes->size(), 0);
        // The split must give as many planes as planeCount reports for the format before
        // conversion is tried.
        ASSERT_EQ(int(planes.size()), planeCount(format));
        auto image = convertToNV12(format, width, height, planes);
        ASSERT_TRUE(image);
        // No tolerance: these layouts only move samples, so values must come through unchanged.
        expectSolid(*image, Y, U, V, 0);
    }
}

TEST(CameraFrameConverter, RejectsShortBuffersAndTinyPictures) {
    const int width = 64, height = 48;
    // Exactly 64 rows of 256 bytes, so any shortfall in length or stride leaves the last row
    // incomplete.
    std::vector<uint8_t> bytes(size_t(width * 4 * height), 0);
    const PixelPlane whole{bytes.data(), width * 4, bytes.size()};
    EXPECT_TRUE(convertToNV12(CameraPixelFormat::bgrx, width, height, {whole}));
    // One byte short of the last row.
    EXPECT_FALSE(convertToNV12(CameraPixelFormat::bgrx, width, height, {{bytes.data(), width * 4, bytes.size() - 1}}));
    // A stride one byte less than a row of pixels is rejected even though the buffer is long
    // enough.
    EXPECT_FALSE(convertToNV12(CameraPixelFormat::bgrx, width, height, {{bytes.data(), width * 4 - 1, bytes.size()}}));
    EXPECT_FALSE(convertToNV12(CameraPixelFormat::bgrx, width, height, {{nullptr, width * 4, bytes.size()}}));
    // A 1x1 picture is rejected even though the buffer holds far more than it needs.
    EXPECT_FALSE(convertToNV12(CameraPixelFormat::bgrx, 1, 1, {whole}));
    // Two-plane formats need both planes.
    EXPECT_FALSE(convertToNV12(CameraPixelFormat::nv12, width, height, {whole}));
}

TEST(CameraFrameConverter, OddSizesLoseTheLastColumnAndRow) {
    // 33x17 rounds down to 32x16, so the output covers whole 2x2 chroma blocks.
    const int width = 33, height = 17;
    auto bytes = packed(CameraPixelFormat::bgrx, width, height, width * 4, {255, 255, 255});
    auto image = convertToNV12(CameraPixelFormat::bgrx, width, height, {{bytes.data(), width * 4, bytes.size()}});
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 32);
    EXPECT_EQ(image->height, 16);
    expectSolid(*image, 235, 128, 128, 2);
}

// A solid full-range JPEG made with libavcodec's own encoder.
std::vector<uint8_t> solidJpeg(AVPixelFormat format, int width, int height, uint8_t y, uint8_t u, uint8_t v) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    // Without an MJPEG encoder the result is empty, which the callers turn into a failed
    // assertion.
    if (!codec) return {};
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->width = width;
    context->height = height;
    context->pix_fmt = format;
    context->time_base = {1, 30};
    // Full range is set so that the decoder has to scale the samples down to video range.
    context->color_range = AVCOL_RANGE_JPEG;
    std::vector<uint8_t> jpeg;
    if (avcodec_open2(context, codec, nullptr) == 0) {
        AVFrame* frame = av_frame_alloc();
        frame->format = context->pix_fmt;
        frame->width = width;
        frame->height = height;
        av_frame_get_buffer(frame, 0);
        // av_frame_get_buffer may pad rows, so each row is filled separately along its own
        // linesize.
        for (int row = 0; row < height; ++row) std::fill_n(frame->data[0] + row * frame->linesize[0], width, y);
        int shiftW = 0, shiftH = 0;
        // The shifts are 1,1 for 4:2:0, 1,0 for 4:2:2 and 0,0 for 4:4:4, so the chroma planes are
        // filled at their subsampled size.
        av_pix_fmt_get_chroma_sub_sample(format, &shiftW, &shiftH);
        for (int row = 0; row < height >> shiftH; ++row) {
            std::fill_n(frame->data[1] + row * frame->linesize[1], width >> shiftW, u);
            std::fill_n(frame->data[2] + row * frame->linesize[2], width >> shiftW, v);
        }
        AVPacket* packet = av_packet_alloc();
        // If no packet comes back from this one send-and-receive, the returned vector stays empty.
        if (avcodec_send_frame(context, frame) == 0 && avcodec_receive_packet(context, packet) == 0)
            jpeg.assign(packet->data, packet->data + packet->size);
        av_packet_free(&packet);
        av_frame_free(&frame);
    }
    // The context is freed whether or not opening the encoder worked.
    avcodec_free_context(&context);
    return jpeg;
}

TEST(MjpegDecoder, DecodesEveryChromaLayoutToVideoRangeNV12) {
    // One decoder is reused across all three layouts, so each must decode correctly after the one
    // before.
    MjpegDecoder decoder;
    for (auto format : {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ444P}) {
        SCOPED_TRACE(av_get_pix_fmt_name(format));
        // Full-range white is video-range 235; full-range Cb 255 is video-range 240.
        auto jpeg = solidJpeg(format, 64, 32, 255, 255, 128);
        ASSERT_FALSE(jpeg.empty());
        auto image = decoder.decode(jpeg.data(), jpeg.size());
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, 64);
        EXPECT_EQ(image->height, 32);
        // The slightly wider tolerance of 3 allows for JPEG quantisation as well as range scaling.
        expectSolid(*image, 235, 240, 128, 3);
    }
}

TEST(MjpegDecoder, RejectsBrokenPictures) {
    MjpegDecoder decoder;
    auto jpeg = solidJpeg(AV_PIX_FMT_YUVJ420P, 64, 32, 255, 128, 128);
    ASSERT_FALSE(jpeg.empty());
    // Only the first 20 bytes of a valid JPEG are kept, cutting off the picture data.
    std::vector<uint8_t> broken(jpeg.begin(), jpeg.begin() + 20);
    EXPECT_FALSE(decoder.decode(broken.data(), broken.size()));
    EXPECT_FALSE(decoder.decode(nullptr, 0));
}

TEST(PipeWireCameraQuery, ReadsTheDefaultNodeName) {
    EXPECT_EQ(metadataNodeName(R"({"name":"testcam"})"), "testcam");
    // A longer name with dots, dashes and spaces around the JSON punctuation is returned whole.
    EXPECT_EQ(metadataNodeName(R"({ "name": "v4l2_input.pci-0000_00_14.0-usb-0_1_1.0" })"),
              "v4l2_input.pci-0000_00_14.0-usb-0_1_1.0");
    // An empty name counts as no name.
    EXPECT_EQ(metadataNodeName(R"({"name":""})"), std::nullopt);
    EXPECT_EQ(metadataNodeName(R"({"id":42})"), std::nullopt);
    // Text that is not a JSON object yields no name.
    EXPECT_EQ(metadataNodeName("testcam"), std::nullopt);
    EXPECT_EQ(metadataNodeName(nullptr), std::nullopt);
}

}  // namespace
}  // namespace quill
