/*
 * Captures a camera through PipeWire and hands NV12 pictures and errors to callbacks on a serial
 * queue. `open` builds the camera, and `connect` starts a thread loop, syncs the registry to find
 * the device's node and makes a listened stream. `startRunning` connects the stream with four
 * format offers and waits for streaming; `stopRunning` disconnects and drains the queue. The
 * PipeWire callbacks run on the loop thread and share the camera's fields under the loop lock.
 * Queued work reaches the callbacks through a shared Delivery whose `delivering` flag and
 * `pending` count outlive the camera.
 */
#include "pipewire/PipeWireCamera.h"

#include <cstring>
#include <string>
#include <vector>

#include <spa/debug/types.h>
#include <spa/param/video/type-info.h>
#include <spa/utils/result.h>

#include "base/HelperError.h"
#include "base/HostClock.h"
#include "base/Log.h"
#include "platform/SerialQueue.h"

namespace quill {
namespace {

using namespace pwcapture;

// A local daemon answers within milliseconds; these only bound a hung one.
constexpr double kConnectTimeout = 2.0;
// Linking, negotiating and the camera's own start-up.
constexpr double kStartTimeout = 5.0;
// Below this rate the preferred size is not worth having: a camera that gives
// its preferred size only slowly (raw YUY2 over USB 2) is asked for MJPEG.
constexpr int kMinPreferredFrameRate = 15;
// Buffers between the camera and us: enough that a camera never waits for a
// buffer while this process is briefly busy.
constexpr int kBuffers = 8;

// Pairs a PipeWire raw format with the layout the converter takes; the alpha formats map to their
// x variants, so the alpha byte is treated as padding.
struct RawFormat {
    spa_video_format spa;
    CameraPixelFormat pixels;
};

// Cheapest conversion first: the first one the camera offers is taken.
constexpr RawFormat kRawFormats[] = {
    {SPA_VIDEO_FORMAT_NV12, CameraPixelFormat::nv12}, {SPA_VIDEO_FORMAT_YUY2, CameraPixelFormat::yuy2},
    {SPA_VIDEO_FORMAT_UYVY, CameraPixelFormat::uyvy}, {SPA_VIDEO_FORMAT_I420, CameraPixelFormat::i420},
    {SPA_VIDEO_FORMAT_YV12, CameraPixelFormat::yv12}, {SPA_VIDEO_FORMAT_NV21, CameraPixelFormat::nv21},
    {SPA_VIDEO_FORMAT_BGRx, CameraPixelFormat::bgrx}, {SPA_VIDEO_FORMAT_BGRA, CameraPixelFormat::bgrx},
    {SPA_VIDEO_FORMAT_RGBx, CameraPixelFormat::rgbx}, {SPA_VIDEO_FORMAT_RGBA, CameraPixelFormat::rgbx},
    {SPA_VIDEO_FORMAT_xRGB, CameraPixelFormat::xrgb}, {SPA_VIDEO_FORMAT_ARGB, CameraPixelFormat::xrgb},
    {SPA_VIDEO_FORMAT_xBGR, CameraPixelFormat::xbgr}, {SPA_VIDEO_FORMAT_ABGR, CameraPixelFormat::xbgr},
    {SPA_VIDEO_FORMAT_RGB, CameraPixelFormat::rgb},   {SPA_VIDEO_FORMAT_BGR, CameraPixelFormat::bgr},
};

// This is a linear search of kRawFormats. A format missing from the table gives nothing, and
// onParamChanged then leaves the format unset.
std::optional<CameraPixelFormat> pixelFormat(uint32_t spa) {
    for (const auto& format : kRawFormats)
        if (uint32_t(format.spa) == spa) return format.pixels;
    return std::nullopt;
}

// One EnumFormat: raw (any of kRawFormats) or MJPEG; the preferred size
// either fixed or as the default of any size; the frame rate at least
// `minRate`.
const spa_pod* enumFormat(spa_pod_builder& b, bool mjpeg, bool fixedSize, int width, int height, int minRate) {
    spa_pod_frame object, choice;
    spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_prop(&b, SPA_FORMAT_mediaType, 0);
    spa_pod_builder_id(&b, SPA_MEDIA_TYPE_video);
    spa_pod_builder_prop(&b, SPA_FORMAT_mediaSubtype, 0);
    // MJPEG carries no pixel-format property, so only raw offers get the format choice below.
    spa_pod_builder_id(&b, mjpeg ? SPA_MEDIA_SUBTYPE_mjpg : SPA_MEDIA_SUBTYPE_raw);
    if (!mjpeg) {
        spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_format, 0);
        spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Enum, 0);
        // An Enum choice puts its default before the alternatives, which is why the first entry
        // appears twice.
        spa_pod_builder_id(&b, kRawFormats[0].spa);  // the default
        for (const auto& format : kRawFormats) spa_pod_builder_id(&b, format.spa);
        spa_pod_builder_pop(&b, &choice);
    }
    spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_size, 0);
    if (fixedSize) {
        spa_pod_builder_rectangle(&b, uint32_t(width), uint32_t(height));
    } else {
        // A Range choice is written as default, minimum, maximum: the preferred size, anything
        // down to 2x2, and anything up to 8192x8192.
        spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Range, 0);
        spa_pod_builder_rectangle(&b, uint32_t(width), uint32_t(height));
        spa_pod_builder_rectangle(&b, 2, 2);
        spa_pod_builder_rectangle(&b, 8192, 8192);
        spa_pod_builder_pop(&b, &choice);
    }
    spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_framerate, 0);
    spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Range, 0);
    // The rate range is default 30, minimum minRate and maximum 1000 frames a second; with minRate
    // 0 any rate is accepted.
    spa_pod_builder_fraction(&b, 30, 1);
    spa_pod_builder_fraction(&b, uint32_t(minRate), 1);
    spa_pod_builder_fraction(&b, 1000, 1);
    spa_pod_builder_pop(&b, &choice);
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));
}

// Enough mappable buffers, each with a header (for the time stamp).
std::vector<const spa_pod*> bufferParams(spa_pod_builder& b) {
    std::vector<const spa_pod*> params;
    spa_pod_frame object, choice;
    spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers);
    spa_pod_builder_prop(&b, SPA_PARAM_BUFFERS_buffers, 0);
    // The buffer count range is default kBuffers (8), minimum 2 and maximum 16.
    spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Range, 0);
    spa_pod_builder_int(&b, kBuffers);
    spa_pod_builder_int(&b, 2);
    spa_pod_builder_int(&b, kBuffers * 2);
    spa_pod_builder_pop(&b, &choice);
    spa_pod_builder_prop(&b, SPA_PARAM_BUFFERS_dataType, 0);
    spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Flags, 0);
    // Both plain memory and memfd buffers are allowed; PW_STREAM_FLAG_MAP_BUFFERS maps the fd
    // ones, so `data` points at the pixels either way.
    spa_pod_builder_int(&b, (1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd));
    spa_pod_builder_pop(&b, &choice);
    params.push_back(static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object)));

    spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta);
    spa_pod_builder_prop(&b, SPA_PARAM_META_type, 0);
    spa_pod_builder_id(&b, SPA_META_Header);
    spa_pod_builder_prop(&b, SPA_PARAM_META_size, 0);
    // A header meta is requested so onProcess can read each buffer's pts and corrupted flag.
    spa_pod_builder_int(&b, int32_t(sizeof(spa_meta_header)));
    params.push_back(static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object)));
    return params;
}

const char* formatName(uint32_t spa) {
    // This name is used for the log line only.
    const char* name = spa_debug_type_find_short_name(spa_type_video_format, spa);
    return name ? name : "unknown";
}

}  // namespace

std::unique_ptr<PipeWireCamera> PipeWireCamera::open(const CaptureDevice& device, const CaptureRequest& request,
                                                     SerialQueue& queue, CaptureCallbacks callbacks,
                                                     PictureDecoderMaker mjpeg) {
    // Running connect after construction means a failure throws before the caller gets the camera,
    // and the unique_ptr then destroys the partly built camera through the destructor.
    std::unique_ptr<PipeWireCamera> camera(
        new PipeWireCamera(device, request, queue, std::move(callbacks), std::move(mjpeg)));
    camera->connect();
    return camera;
}

PipeWireCamera::PipeWireCamera(const CaptureDevice& device, const CaptureRequest& request, SerialQueue& queue,
                               CaptureCallbacks callbacks, PictureDecoderMaker mjpeg)
    : device_(device),
      request_(request),
      queue_(queue),
      delivery_(std::make_shared<Delivery>()),
      makeMjpeg_(std::move(mjpeg)) {
    // The callbacks live in the shared Delivery, so queued work can still check them after the
    // camera is gone.
    delivery_->callbacks = std::move(callbacks);
}

PipeWireCamera::~PipeWireCamera() {
    // stopRunning runs first so no delivery reaches the callbacks; the loop thread is stopped only
    // after that.
    stopRunning();
    if (loop_) pw_thread_loop_stop(loop_.get());
    // The loop thread is gone: tear down without its lock, listeners first.
    streamHook_.remove();
    stream_.reset();
    connection_.reset();
    loop_.reset();
}

template <typename Done>
bool PipeWireCamera::waitFor(Done done, double seconds) {
    timespec deadline{};
    // The deadline is absolute, so repeated wake-ups do not stretch the total wait. This must run
    // with the loop lock held, because the timed wait releases the lock while the callbacks
    // signal.
    pw_thread_loop_get_time(loop_.get(), &deadline, int64_t(seconds * 1e9));
    // A nonzero return, a timeout or any other failure, ends the wait. The final done() still
    // counts a condition met right at the deadline.
    while (!done())
        if (pw_thread_loop_timed_wait_full(loop_.get(), &deadline) != 0) break;
    return done();
}

void PipeWireCamera::connect() {
    ensurePipeWire();
    // loop_ is set before anything else can throw, so the destructor's checks clean up whatever
    // was made.
    loop_.reset(pw_thread_loop_new("quill.pipewire", nullptr));
    if (!loop_) throw PlatformError("cannot make a PipeWire thread loop");
    connection_.emplace(pw_thread_loop_get_loop(loop_.get()));
    if (pw_thread_loop_start(loop_.get()) < 0) throw PlatformError("cannot start the PipeWire thread");

    // The lock is held from here on, so no callback runs before pendingSeq_ and the listeners are
    // in place; otherwise onCoreDone could miss the sync reply.
    ThreadLoopLock lock(loop_.get());
    // The tables are static because PipeWire keeps pointers to them for as long as the listeners
    // stay registered.
    static const pw_core_events coreEvents = [] {
        pw_core_events e{};
        e.version = PW_VERSION_CORE_EVENTS;
        e.done = onCoreDone;
        e.error = onCoreError;
        return e;
    }();
    static const pw_registry_events registryEvents = [] {
        pw_registry_events e{};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        e.global = onGlobal;
        e.global_remove = onGlobalRemove;
        return e;
    }();
    // pendingSeq_ is the sequence of the sync. When onCoreDone sees it, every existing global has
    // already passed through onGlobal, so nodeId_ is final.
    pendingSeq_ = connection_->connect(coreEvents, registryEvents, this);
    // A timeout and a core error both end in the same "did not answer" error.
    if (!waitFor([&] { return registrySynced_ || coreFailed_; }, kConnectTimeout) || coreFailed_)
        throw PlatformError("PipeWire did not answer");
    // No node carried the device's unique ID as its name together with the camera media class.
    if (!nodeId_) throw PlatformError("camera \"" + device_.localizedName + "\" is not available");

    PropertiesPtr props(pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                          PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_TARGET_OBJECT,
                                          device_.uniqueID.c_str(), nullptr));
    // pw_stream_new takes the properties over, also when it fails.
    stream_.reset(pw_stream_new(connection_->core(), "quill camera", props.release()));
    if (!stream_) throw PlatformError("cannot make a PipeWire stream");
    static const pw_stream_events streamEvents = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = onStateChanged;
        e.param_changed = onParamChanged;
        e.process = onProcess;
        return e;
    }();
    pw_stream_add_listener(stream_.get(), &streamHook_.hook, &streamEvents, this);
}

void PipeWireCamera::startRunning() {
    ThreadLoopLock lock(loop_.get());
    // A second start while connected returns at once.
    if (connected_) return;
    // These are reset for each run, so a new run can report its own first error and its first
    // frame is not compared with the last run's pts.
    errorReported_ = false;
    lastPts_.reset();
    delivery_->delivering = true;

    uint8_t storage[4096];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    const int w = request_.preferredWidth, h = request_.preferredHeight;
    // The offers go in order of preference: raw at the preferred size and at least 15 fps, MJPEG
    // the same, then raw and MJPEG at any size and rate. For example, a camera giving the
    // preferred size as raw YUY2 only at 5 fps fails the first offer and matches the MJPEG one.
    const spa_pod* params[] = {
        enumFormat(b, false, true, w, h, kMinPreferredFrameRate),
        enumFormat(b, true, true, w, h, kMinPreferredFrameRate),
        enumFormat(b, false, false, w, h, 0),
        enumFormat(b, true, false, w, h, 0),
    };
    auto flags = pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS);
    // PW_ID_ANY leaves the target to the stream's PW_KEY_TARGET_OBJECT property.
    int result = pw_stream_connect(stream_.get(), PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 4);
    if (result < 0) {
        reportError("cannot connect to camera \"" + device_.localizedName + "\": " + spa_strerror(result));
        return;
    }
    connected_ = true;
    // The wait's result is ignored, and a timeout is not an error here.
    waitFor([&] { return state_ == PW_STREAM_STATE_STREAMING || state_ == PW_STREAM_STATE_ERROR; }, kStartTimeout);
    // An error was reported by the state callback; a camera that is still
    // starting keeps going and becomes running when it streams.
}

void PipeWireCamera::stopRunning() {
    // The flag is cleared before taking the lock, so queued deliveries skip their callbacks even
    // while the disconnect is under way.
    delivery_->delivering = false;
    if (loop_) {
        ThreadLoopLock lock(loop_.get());
        // stream_ can be null when connect threw before making it.
        if (connected_ && stream_) pw_stream_disconnect(stream_.get());
        connected_ = false;
        running_ = false;
    }
    // Deliveries queued before this point run (and see the flag) before we return.
    queue_.drain();
}

void PipeWireCamera::reportError(const std::string& description) {
    // Only the first error of each run reaches the host; startRunning clears the flag.
    if (errorReported_) return;
    errorReported_ = true;
    // The posted work holds the Delivery and a copy of the text, and it checks `delivering` on the
    // queue, after any stop.
    queue_.async([delivery = delivery_, description] {
        if (delivery->delivering && delivery->callbacks.runtimeError) delivery->callbacks.runtimeError(description);
    });
}

std::shared_ptr<NV12Image> PipeWireCamera::picture(spa_buffer& buffer) {
    // A buffer without mapped data or chunk information gives no picture, and onProcess drops that
    // frame.
    if (buffer.n_datas < 1 || !buffer.datas[0].data || !buffer.datas[0].chunk) return nullptr;
    auto block = [](const spa_data& data) {
        // The offset and size are clamped to maxsize. With maxsize 100 and offset 120 the result
        // is offset 100 and size 0; a chunk size of 0 means the rest of the block.
        uint32_t offset = data.chunk->offset < data.maxsize ? data.chunk->offset : data.maxsize;
        size_t size = data.chunk->size ? data.chunk->size : data.maxsize - offset;
        if (size > data.maxsize - offset) size = data.maxsize - offset;
        return PixelPlane{static_cast<const uint8_t*>(data.data) + offset, data.chunk->stride, size};
    };
    PixelPlane first = block(buffer.datas[0]);
    // MJPEG sends its first block whole to the decoder, whose output is the picture itself;
    // without a decoder there is no picture.
    if (format_.mjpeg) return mjpeg_ ? mjpeg_->decode(first.data, first.size) : nullptr;

    std::vector<PixelPlane> planes;
    int count = planeCount(format_.pixels);
    // A multi-plane format whose planes sit in separate data blocks takes each block as a plane.
    // Otherwise the planes are cut out of the one block using the negotiated size and stride.
    if (count > 1 && buffer.n_datas >= uint32_t(count)) {
        for (int i = 0; i < count; ++i) {
            const spa_data& data = buffer.datas[i];
            if (!data.data || !data.chunk) return nullptr;
            planes.push_back(block(data));
        }
    } else {
        planes = planesInBlock(format_.pixels, format_.width, format_.height, first.data, first.size, first.stride);
    }
    return convertToNV12(format_.pixels, format_.width, format_.height, planes);
}

void PipeWireCamera::onCoreDone(void* self, uint32_t id, int seq) {
    auto& camera = *static_cast<PipeWireCamera*>(self);
    // Only the reply to this camera's own sync marks the registry as synced.
    if (id == PW_ID_CORE && seq == camera.pendingSeq_) {
        camera.registrySynced_ = true;
        pw_thread_loop_signal(camera.loop_.get(), false);
    }
}

void PipeWireCamera::onCoreError(void* self, uint32_t id, int, int res, const char* message) {
    auto& camera = *static_cast<PipeWireCamera*>(self);
    // Errors about objects other than the core are ignored.
    if (id != PW_ID_CORE) return;
    camera.coreFailed_ = true;
    camera.running_ = false;
    // While connecting, the error reaches connect through coreFailed_ and its wait, so it is
    // reported to the host only once the camera is connected.
    if (camera.connected_)
        camera.reportError("lost the connection to PipeWire: " + std::string(message ? message : spa_strerror(res)));
    pw_thread_loop_signal(camera.loop_.get(), false);
}

void PipeWireCamera::onGlobal(void* self, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props) {
    auto& camera = *static_cast<PipeWireCamera*>(self);
    if (!props || std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0) return;
    const char* name = spa_dict_lookup(props, PW_KEY_NODE_NAME);
    const char* mediaClass = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
    // If several nodes match, the last one announced wins.
    if (name && mediaClass && camera.device_.uniqueID == name && std::strcmp(mediaClass, kCameraMediaClass) == 0)
        camera.nodeId_ = id;
}

void PipeWireCamera::onGlobalRemove(void* self, uint32_t id) {
    auto& camera = *static_cast<PipeWireCamera*>(self);
    if (!camera.nodeId_ || *camera.nodeId_ != id) return;
    camera.nodeId_.reset();
    // A removal while not connected only forgets the node.
    if (!camera.connected_) return;
    camera.running_ = false;
    camera.reportError("camera \"" + camera.device_.localizedName + "\" was disconnected");
}

void PipeWireCamera::onStateChanged(void* self, pw_stream_state, pw_stream_state state, const char* error) {
    auto& camera = *static_cast<PipeWireCamera*>(self);
    // The state is stored for startRunning's wait, and each change wakes that wait.
    camera.state_ = state;
    if (state == PW_STREAM_STATE_STREAMING) camera.running_ = true;
    if (state == PW_STREAM_STATE_ERROR) {
        camera.running_ = false;
        camera.reportError("camera \"" + camera.device_.localizedName +
                           "\" failed: " + std::string(error ? error : "stream error"));
    }
    pw_thread_loop_signal(camera.loop_.get(), false);
}

void PipeWireCamera::onParamChanged(void* self, uint32_t id, const spa_pod* param) {
    auto& camera = *static_cast<PipeWireCamera*>(self);
    if (id != SPA_PARAM_Format) return;
    // format_ is reset first, so a cleared or unusable format leaves nothing from the previous
    // one.
    camera.format_ = Format{};
    if (!param) return;
    uint32_t mediaType = 0, mediaSubtype = 0;
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video) return;

    Format format;
    std::string name;
    if (mediaSubtype == SPA_MEDIA_SUBTYPE_raw) {
        spa_video_info_raw raw{};
        if (spa_format_video_raw_parse(param, &raw) < 0) return;
        auto pixels = pixelFormat(raw.format);
        if (!pixels) return;
        format = Format{false, *pixels, int(raw.size.width), int(raw.size.height)};
        name = formatName(raw.format);
    } else if (mediaSubtype == SPA_MEDIA_SUBTYPE_mjpg) {
        spa_video_info_mjpg mjpg{};
        if (spa_format_video_mjpg_parse(param, &mjpg) < 0) return;
        // The decoder is made once, on the first MJPEG format. If making it throws, the error is
        // reported and format_ stays unset.
        if (!camera.mjpeg_) {
            try {
                camera.mjpeg_ = camera.makeMjpeg_();
            } catch (const std::exception& e) {
                camera.reportError(e.what());
                return;
            }
        }
        // The pixel field is a placeholder for MJPEG, since picture hands MJPEG buffers to the
        // decoder and never reads it.
        format = Format{true, CameraPixelFormat::nv12, int(mjpg.size.width), int(mjpg.size.height)};
        name = "MJPG";
    } else {
        return;
    }
    camera.format_ = format;
    capLog("camera: stream format " + name + " " + std::to_string(format.width) + "x" + std::to_string(format.height));

    uint8_t storage[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    // Buffer parameters are sent only after a format this camera can use.
    auto params = bufferParams(b);
    pw_stream_update_params(camera.stream_.get(), params.data(), uint32_t(params.size()));
}

void PipeWireCamera::onProcess(void* self) {
    auto& camera = *static_cast<PipeWireCamera*>(self);
    pw_stream* stream = camera.stream_.get();
    pw_buffer* buffer = pw_stream_dequeue_buffer(stream);
    if (!buffer) return;
    // Only the newest picture matters; older ones waiting here are late.
    while (pw_buffer* newer = pw_stream_dequeue_buffer(stream)) {
        pw_stream_queue_buffer(stream, buffer);
        buffer = newer;
    }
    double now = hostNow();
    auto& delivery = *camera.delivery_;
    // When kMaxPendingFrames deliveries are already queued, this picture is skipped and its buffer
    // simply returned.
    bool late = delivery.pending.load() >= kMaxPendingFrames;
    if (delivery.delivering && !late) {
        auto* header = static_cast<spa_meta_header*>(
            spa_buffer_find_meta_data(buffer->buffer, SPA_META_Header, sizeof(spa_meta_header)));
        bool corrupted = header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED);
        // The header pts is in nanoseconds, so 1500000000 gives 1.5; a missing or zero pts falls
        // back to the host time taken above.
        double pts = header && header->pts > 0 ? double(header->pts) / 1e9 : now;
        // A picture that is not newer than the last one handed over (a
        // repeated buffer) would give the file a frame time twice.
        bool repeated = camera.lastPts_ && pts <= *camera.lastPts_;
        auto image = corrupted || repeated ? nullptr : camera.picture(*buffer->buffer);
        if (image) {
            camera.lastPts_ = pts;
            VideoFrame frame;
            frame.pts = pts;
            frame.image = std::move(image);
            // The count is raised before posting, and the posted work lowers it even when delivery
            // has stopped, so the count never stays high.
            ++delivery.pending;
            camera.queue_.async([delivery = camera.delivery_, frame = std::move(frame)] {
                --delivery->pending;
                if (delivery->delivering && delivery->callbacks.video) delivery->callbacks.video(frame);
            });
        }
    }
    // The buffer always goes back to the stream, whether or not it was delivered.
    pw_stream_queue_buffer(stream, buffer);
}

}  // namespace quill
