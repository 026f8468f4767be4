#pragma once
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include <spa/param/video/format-utils.h>

#include "platform/CaptureDevices.h"
#include "platform/PictureDecoder.h"
#include "video/CameraFrameConverter.h"
#include "pipewire/PipeWireConnection.h"

namespace quill {

class SerialQueue;

// A camera: a PipeWire stream linked to one Video/Source node. It asks for
// the preferred size first and takes any raw format or MJPEG; every picture
// is turned into NV12 and handed to the serial queue given at opening, at
// most kMaxPendingFrames at a time (newer pictures are dropped while the
// queue is behind). Times come from the buffers' header time stamps
// (CLOCK_MONOTONIC nanoseconds), else the host clock at arrival. The
// connection has its own thread loop, named "quill.pipewire".
class PipeWireCamera : public CaptureSession {
public:
    // Connects and finds the node; throws PlatformError when PipeWire cannot
    // be reached or the node is not there. `mjpeg` makes the decoder when
    // the camera sends Motion JPEG.
    static std::unique_ptr<PipeWireCamera> open(const CaptureDevice& device, const CaptureRequest& request,
                                                SerialQueue& queue, CaptureCallbacks callbacks,
                                                PictureDecoderMaker mjpeg);
    ~PipeWireCamera() override;

    void startRunning() override;
    bool isRunning() override { return running_.load(); }
    void stopRunning() override;
    // Frame times are host times already.
    std::optional<double> toHostTime(double) override { return std::nullopt; }

    // Two frames in flight keep the recorder busy without letting it fall
    // behind the camera; anything more is a late frame.
    static constexpr int kMaxPendingFrames = 2;

private:
    // What the queued deliveries share with the session; they may outlive it.
    struct Delivery {
        std::atomic<bool> delivering{false};
        std::atomic<int> pending{0};
        CaptureCallbacks callbacks;
    };
    // The negotiated format.
    struct Format {
        bool mjpeg = false;
        CameraPixelFormat pixels = CameraPixelFormat::nv12;
        int width = 0;
        int height = 0;
    };

    PipeWireCamera(const CaptureDevice& device, const CaptureRequest& request, SerialQueue& queue,
                   CaptureCallbacks callbacks, PictureDecoderMaker mjpeg);
    void connect();
    template <typename Done>
    bool waitFor(Done done, double seconds);
    void reportError(const std::string& description);
    std::shared_ptr<NV12Image> picture(spa_buffer& buffer);

    static void onCoreDone(void* self, uint32_t id, int seq);
    static void onCoreError(void* self, uint32_t id, int seq, int res, const char* message);
    static void onGlobal(void* self, uint32_t id, uint32_t permissions, const char* type, uint32_t version,
                         const spa_dict* props);
    static void onGlobalRemove(void* self, uint32_t id);
    static void onStateChanged(void* self, pw_stream_state old, pw_stream_state state, const char* error);
    static void onParamChanged(void* self, uint32_t id, const spa_pod* param);
    static void onProcess(void* self);

    CaptureDevice device_;
    CaptureRequest request_;
    SerialQueue& queue_;
    std::shared_ptr<Delivery> delivery_;
    std::atomic<bool> running_{false};

    // Everything below is used on the "quill.pipewire" thread or under its lock.
    pwcapture::ThreadLoopPtr loop_;
    std::optional<pwcapture::PipeWireConnection> connection_;
    pwcapture::StreamPtr stream_;
    pwcapture::ListenerHook streamHook_;
    int pendingSeq_ = 0;
    bool registrySynced_ = false;
    bool coreFailed_ = false;
    std::optional<uint32_t> nodeId_;
    bool connected_ = false;
    bool errorReported_ = false;
    pw_stream_state state_ = PW_STREAM_STATE_UNCONNECTED;
    Format format_;
    PictureDecoderMaker makeMjpeg_;
    std::unique_ptr<PictureDecoder> mjpeg_;
    std::optional<double> lastPts_;
};

}  // namespace quill
