#pragma once
#include <memory>
#include <thread>

#include "platform/ScreenStream.h"
#include "platform/StreamOutputs.h"
#include "base/InFlightLimit.h"
#include "wayland/CastMailbox.h"
#include "wayland/PipeWireCast.h"

namespace quill {

class ScreenCastGrant;
class SystemAudioSource;

// A screen stream from the screen-cast portal: PipeWireCast converts the
// compositor's frames, and a thread of its own ("quill.cast.pace") hands the
// newest one to the screen output's queue at most once per frame interval,
// stamped on the host clock when it goes out, as the X11 stream does. The
// compositor sends frames only when the output changes, so a still output
// delivers nothing and the writer holds the last picture. A cast that fails
// or ends reports streamDidStop. System audio comes from the system audio
// source (null: none), which must outlive the stream.
class PortalStream final : public ScreenStream {
public:
    // `cast`, when given, is the grant's cast opened already (a window's,
    // whose size its first picture told); it is retargeted to the video.
    PortalStream(std::unique_ptr<ScreenCastGrant> grant, std::unique_ptr<PipeWireCast> cast, CastTarget target,
                 StreamConfiguration configuration, StreamOutput& output, SystemAudioSource* systemAudio);
    ~PortalStream() override;

    void addStreamOutput(StreamOutputType type, SerialQueue& queue) override;
    void startCapture() override;
    void stopCapture() override;
    void catchUpSound(double hostTime, double seconds) override { outputs_.catchUpSystemAudio(hostTime, seconds); }

private:
    void pace();
    void deliverVideo(std::shared_ptr<const NV12Image> image);

    std::unique_ptr<ScreenCastGrant> grant_;
    const CastTarget target_;
    const StreamConfiguration configuration_;
    StreamOutput& output_;
    SystemAudioSource* systemAudio_;
    StreamOutputs outputs_;
    InFlightLimit videoInFlight_;

    enum class State { idle, running, stopped };
    State state_ = State::idle;  // changed by the caller's thread only
    std::unique_ptr<PipeWireCast> cast_;  // closed before the grant
    std::thread pacer_;
    uint64_t delivered_ = 0;  // frames handed to the screen queue; the pacer's until it has ended
};

}  // namespace quill
