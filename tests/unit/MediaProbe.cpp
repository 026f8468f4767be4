/*
 * Test helpers that read back media files through libavformat, libavcodec and libswscale. The
 * deleter structs let unique_ptr own each library object, and openInput opens a file and reads its
 * stream info. probeFile copies each stream's codec parameters and duration, then reads every
 * packet and records its time, size and key flag. The template decode finds the best stream of a
 * type, feeds its packets to a decoder and hands each frame to a callback until that returns
 * false, flushing the decoder at the end. The picture and audio functions are such callbacks and
 * differ only in which frames they keep and how they copy them.
 */
#include <algorithm>
#include "MediaProbe.h"

#include <memory>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace quill::test {
namespace {

// The library free functions take a pointer to the pointer and null it, so each deleter passes the
// address of its own by-value parameter.
struct InputFree {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputFree>;
struct CodecFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFree>;
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

InputPtr openInput(const std::string& path) {
    AVFormatContext* raw = nullptr;
    // The context is owned by InputPtr only after a successful open, so the deleter never runs on
    // a failed open.
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) throw std::runtime_error("cannot open " + path);
    InputPtr input(raw);
    // Reading stream info fills codec parameters such as size and pixel format, which probeFile
    // copies.
    if (avformat_find_stream_info(input.get(), nullptr) < 0) throw std::runtime_error("no stream info in " + path);
    return input;
}

// The name lookups below give null for values that have no name; those become empty strings.
std::string orEmpty(const char* text) { return text ? text : ""; }

// Decodes the stream of the given type, calling `take` with every frame until it returns false.
template <class Take>
void decode(const std::string& path, AVMediaType type, Take take) {
    InputPtr input = openInput(path);
    // The two -1 arguments ask for no particular stream and no related one; a negative result
    // means the file has no stream of this type.
    int index = av_find_best_stream(input.get(), type, -1, -1, nullptr, 0);
    if (index < 0) throw std::runtime_error("no such stream in " + path);
    const AVCodecParameters* parameters = input->streams[index]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    CodecPtr context(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(context.get(), parameters);
    if (avcodec_open2(context.get(), codec, nullptr) < 0) throw std::runtime_error("cannot decode " + path);
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    // Set from the callback's result; both loops test it, so a callback returning false ends
    // reading and decoding early.
    bool more = true;
    auto drain = [&] {
        // Takes every frame the decoder has ready; each is unreferenced after the callback so the
        // same AVFrame is reused.
        while (more && avcodec_receive_frame(context.get(), frame.get()) >= 0) {
            more = take(*frame, input->streams[index]->time_base);
            av_frame_unref(frame.get());
        }
    };
    while (more && av_read_frame(input.get(), packet.get()) >= 0) {
        // Packets of other streams are skipped, but every packet is unreferenced before the next
        // read reuses it.
        if (packet->stream_index == index) avcodec_send_packet(context.get(), packet.get());
        av_packet_unref(packet.get());
        // Draining after every packet keeps the decoder's output from backing up before the next
        // send.
        drain();
    }
    // An empty packet puts the decoder into draining mode, so frames it still holds back, such as
    // reordered pictures, come out in the last drain.
    avcodec_send_packet(context.get(), nullptr);
    drain();
}

}  // namespace

// Returns the first stream whose codec name matches, or null if none does.
const ProbedStream* ProbedFile::find(const std::string& codec) const {
    for (const auto& stream : streams)
        if (stream.codec == codec) return &stream;
    return nullptr;
}

ProbedFile probeFile(const std::string& path) {
    InputPtr input = openInput(path);
    ProbedFile file;
    file.format = input->iformat->name;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* stream = input->streams[i];
        const AVCodecParameters* parameters = stream->codecpar;
        ProbedStream probed;
        probed.codec = avcodec_get_name(parameters->codec_id);
        probed.profile = parameters->profile;
        probed.width = parameters->width;
        probed.height = parameters->height;
        probed.videoDelay = parameters->video_delay;
        // Pixel format only for video, since the same format field holds the sample format in
        // audio streams.
        if (parameters->codec_type == AVMEDIA_TYPE_VIDEO)
            probed.pixelFormat = orEmpty(av_get_pix_fmt_name(AVPixelFormat(parameters->format)));
        probed.colorRange = orEmpty(av_color_range_name(parameters->color_range));
        probed.colorPrimaries = orEmpty(av_color_primaries_name(parameters->color_primaries));
        probed.colorSpace = orEmpty(av_color_space_name(parameters->color_space));
        probed.sampleRate = parameters->sample_rate;
        probed.channels = parameters->ch_layout.nb_channels;
        // Duration is in time_base units; an unknown duration leaves 0.
        if (stream->duration != AV_NOPTS_VALUE) {
            // A stream that starts before zero (the AAC encoder's priming
            // samples, hidden by the edit list) is presented from zero on.
            int64_t hidden = stream->start_time != AV_NOPTS_VALUE && stream->start_time < 0 ? -stream->start_time : 0;
            // Example: time_base 1/44100, start_time -1024 and duration 45124 give (45124 - 1024)
            // / 44100 = 1.0 s.
            probed.duration = double(stream->duration - hidden) * av_q2d(stream->time_base);
        }
        file.streams.push_back(probed);
    }
    // The second pass indexes file.streams by packet stream_index, which works because one entry
    // was pushed per stream in stream order.
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        const AVStream* stream = input->streams[packet->stream_index];
        // Times are stored in file order, which is not always presentation order.
        file.streams[packet->stream_index].packetTimes.push_back(double(packet->pts) * av_q2d(stream->time_base));
        file.streams[packet->stream_index].packetSizes.push_back(packet->size);
        file.streams[packet->stream_index].packetKeys.push_back((packet->flags & AV_PKT_FLAG_KEY) != 0);
        av_packet_unref(packet.get());
    }
    return file;
}

// Rows are copied one by one because linesize can exceed width; e.g. width 100 with linesize 128
// keeps 100 of every 128 bytes. Returning false stops decoding after the first frame.
DecodedPicture decodeFirstPicture(const std::string& path) {
    DecodedPicture picture;
    decode(path, AVMEDIA_TYPE_VIDEO, [&](const AVFrame& frame, AVRational) {
        picture.width = frame.width;
        picture.height = frame.height;
        for (int y = 0; y < frame.height; ++y)
            picture.luma.insert(picture.luma.end(), frame.data[0] + y * frame.linesize[0],
                                frame.data[0] + y * frame.linesize[0] + frame.width);
        return false;
    });
    return picture;
}

DecodedRgbPicture decodeLastPictureAsRgb(const std::string& path) {
    struct ScalerFree {
        void operator()(SwsContext* context) const { sws_freeContext(context); }
    };
    DecodedRgbPicture picture;
    decode(path, AVMEDIA_TYPE_VIDEO, [&](const AVFrame& frame, AVRational) {
        // A new scaler is made per frame from that frame's size and format; only the last frame's
        // result survives because the callback keeps returning true.
        std::unique_ptr<SwsContext, ScalerFree> scaler(
            sws_getContext(frame.width, frame.height, AVPixelFormat(frame.format), frame.width, frame.height,
                           AV_PIX_FMT_RGB24, SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                           nullptr, nullptr));
        if (!scaler) throw std::runtime_error("cannot convert the pictures of " + path);
        // Untagged streams count as BT.601, as in FFmpeg's own scale filter.
        int matrix = frame.colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : int(frame.colorspace);
        // Source range is full only when the frame is tagged JPEG range; output is full-range RGB
        // with brightness 0 and contrast and saturation 1 << 16, which is 1.0 in 16.16 fixed
        // point.
        sws_setColorspaceDetails(scaler.get(), sws_getCoefficients(matrix), frame.color_range == AVCOL_RANGE_JPEG,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        picture.width = frame.width;
        picture.height = frame.height;
        // Packed RGB with stride width * 3 and no padding, matching the indexing in
        // DecodedRgbPicture::at.
        picture.rgb.assign(size_t(frame.width) * size_t(frame.height) * 3, 0);
        uint8_t* target[1] = {picture.rgb.data()};
        int targetStride[1] = {frame.width * 3};
        sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, target, targetStride);
        return true;
    });
    return picture;
}

DecodedPicture decodeLastPicture(const std::string& path) {
    DecodedPicture picture;
    decode(path, AVMEDIA_TYPE_VIDEO, [&](const AVFrame& frame, AVRational) {
        picture.width = frame.width;
        picture.height = frame.height;
        // Cleared for each frame, so only the last frame's rows remain.
        picture.luma.clear();
        for (int y = 0; y < frame.height; ++y)
            picture.luma.insert(picture.luma.end(), frame.data[0] + y * frame.linesize[0],
                                frame.data[0] + y * frame.linesize[0] + frame.width);
        return true;
    });
    return picture;
}

std::vector<DecodedPicture> decodePictures(const std::string& path) {
    std::vector<DecodedPicture> pictures;
    // Appends one picture per frame in the order the decoder puts them out.
    decode(path, AVMEDIA_TYPE_VIDEO, [&](const AVFrame& frame, AVRational) {
        DecodedPicture& picture = pictures.emplace_back();
        picture.width = frame.width;
        picture.height = frame.height;
        for (int y = 0; y < frame.height; ++y)
            picture.luma.insert(picture.luma.end(), frame.data[0] + y * frame.linesize[0],
                                frame.data[0] + y * frame.linesize[0] + frame.width);
        return true;
    });
    return pictures;
}

std::vector<float> decodeAudio(const std::string& path) {
    std::vector<float> samples;
    decode(path, AVMEDIA_TYPE_AUDIO, [&](const AVFrame& frame, AVRational timeBase) {
        // Only planar float is accepted; data[0] is then the first channel's plane, so other
        // channels are never read.
        if (frame.format != AV_SAMPLE_FMT_FLTP) throw std::runtime_error("unexpected sample format");
        const float* first = reinterpret_cast<const float*>(frame.data[0]);
        // Samples before time zero (the encoder's priming) are not presented.
        int64_t hidden = 0;
        if (frame.pts != AV_NOPTS_VALUE && frame.pts < 0)
            hidden = std::min<int64_t>(frame.nb_samples, av_rescale_q(-frame.pts, timeBase, {1, frame.sample_rate}));
        samples.insert(samples.end(), first + hidden, first + frame.nb_samples);
        return true;
    });
    return samples;
}

}  // namespace quill::test
