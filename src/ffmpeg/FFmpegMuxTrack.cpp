/*
 * Holds each stream's encoded packets until the newest is holdTicks past the oldest. Then it sets
 * durations, rescales to the stream's time base and writes them interleaved. finish drops packets
 * at or after an end time and times the last one.
 */
#include "ffmpeg/FFmpegMuxTrack.h"

#include <algorithm>

#include "base/HelperError.h"

namespace quill {

FFmpegMuxTrack::FFmpegMuxTrack(AVFormatContext* format, AVStream* stream, AVRational timeBase, int64_t holdTicks,
                               bool timedByNext)
    : format_(format), stream_(stream), timeBase_(timeBase), holdTicks_(holdTicks), timedByNext_(timedByNext) {}

void FFmpegMuxTrack::push(PacketPtr packet) {
    held_.push_back(std::move(packet));
    // At least two packets are kept so a timed-by-next packet can take the next pts as its
    // duration. With holdTicks 3000, pts 0 and 3000 write the first packet with duration 3000.
    while (held_.size() >= 2 && held_.back()->pts - held_.front()->pts >= holdTicks_) {
        PacketPtr first = std::move(held_.front());
        held_.pop_front();
        if (timedByNext_) first->duration = held_.front()->pts - first->pts;
        write(std::move(first));
    }
}

void FFmpegMuxTrack::finish(std::optional<int64_t> endTicks, int64_t lastTicks) {
    if (endTicks)
        while (!held_.empty() && held_.back()->pts >= *endTicks) held_.pop_back();
    while (!held_.empty()) {
        PacketPtr first = std::move(held_.front());
        held_.pop_front();
        if (!held_.empty()) {
            if (timedByNext_) first->duration = held_.front()->pts - first->pts;
        } else if (endTicks) {
            // Without timedByNext the encoder's duration is only shortened, never lengthened, to
            // end at endTicks.
            first->duration = timedByNext_ ? *endTicks - first->pts : std::min(first->duration, *endTicks - first->pts);
        } else if (timedByNext_) {
            first->duration = lastTicks;
        }
        write(std::move(first));
    }
}

void FFmpegMuxTrack::write(PacketPtr packet) {
    packet->stream_index = stream_->index;
    av_packet_rescale_ts(packet.get(), timeBase_, stream_->time_base);
    int result = av_interleaved_write_frame(format_, packet.get());
    if (result < 0) throw PlatformError(avErrorText(result));
}

}  // namespace quill
