#include "wayland/PipeWireCast.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <utility>

#include <spa/param/video/format-utils.h>
#include <spa/utils/result.h>

#include "base/HelperError.h"
#include "video/FramePool.h"
#include "pipewire/PipeWireCaptureHandles.h"
#include "wayland/CastCrop.h"
#include "wayland/CastFrameConverter.h"
#include "wayland/CursorMeta.h"
#include "wayland/StreamCursor.h"
#include "wayland/ScreenCastPortal.h"

namespace quill {
namespace {

using namespace pwcapture;

// How long connecting to the portal's PipeWire remote may take.
constexpr double kConnectTimeout = 2.0;
// A cast that pauses (its compositor or portal backend went away) and does
// not stream again within this time has ended. Resizing an output pauses the
// stream for a moment only.
constexpr uint64_t kPausedGraceNanoseconds = 2'000'000'000;
// Converted pictures kept for reuse: the recorder's queue depth (six), the
// one being converted, the one in the mailbox, the one the pacer holds, and
// the ones the encoder still reads. Fewer, and a busy encoder makes every
// frame allocate (and zero) a new picture.
constexpr size_t kPooledFrames = 12;
// The size a cast proposes while it has no video yet (any will do: the
// compositor offers the one it casts).
constexpr int kDefaultWidth = 1920, kDefaultHeight = 1080;
// Buffers asked of the compositor.
constexpr int kBuffers = 4;
// Room for cursor metadata with a sprite of up to this many pixels a side
// (compositors send the sprite with the position; only the position is read).
// Metadata is only added to the buffers when both ends agree on its size, and
// compositors offer one fixed size: mutter 43 that of a 384-pixel sprite,
// KWin 5.27 256.
constexpr int kCursorSpriteSide = 512;

constexpr int32_t cursorMetaSize(int side) {
    return int32_t(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + size_t(side) * size_t(side) * 4);
}

struct TimerRelease {
    pw_loop* loop = nullptr;
    void operator()(spa_source* timer) const { pw_loop_destroy_source(loop, timer); }
};
using TimerPtr = std::unique_ptr<spa_source, TimerRelease>;

const spa_pod* enumFormat(spa_pod_builder& b, int width, int height, int framesPerSecond) {
    spa_pod_frame object, choice;
    spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_prop(&b, SPA_FORMAT_mediaType, 0);
    spa_pod_builder_id(&b, SPA_MEDIA_TYPE_video);
    spa_pod_builder_prop(&b, SPA_FORMAT_mediaSubtype, 0);
    spa_pod_builder_id(&b, SPA_MEDIA_SUBTYPE_raw);
    spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_format, 0);
    spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Enum, 0);
    spa_pod_builder_id(&b, SPA_VIDEO_FORMAT_BGRx);
    for (auto format : {SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA})
        spa_pod_builder_id(&b, format);
    spa_pod_builder_pop(&b, &choice);
    spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_size, 0);
    spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Range, 0);
    spa_pod_builder_rectangle(&b, uint32_t(width), uint32_t(height));
    spa_pod_builder_rectangle(&b, 1, 1);
    spa_pod_builder_rectangle(&b, 16384, 16384);
    spa_pod_builder_pop(&b, &choice);
    // Any rate: the compositor sends a frame when the output changes.
    spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_framerate, 0);
    spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Range, 0);
    spa_pod_builder_fraction(&b, 0, 1);
    spa_pod_builder_fraction(&b, 0, 1);
    spa_pod_builder_fraction(&b, 360, 1);
    spa_pod_builder_pop(&b, &choice);
    // At most the recording's rate: mutter then sends no frame the recorder
    // would drop (it casts a window or monitor up to 60 times a second).
    if (framesPerSecond > 0) {
        spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_maxFramerate, 0);
        spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Range, 0);
        spa_pod_builder_fraction(&b, uint32_t(framesPerSecond), 1);
        spa_pod_builder_fraction(&b, 1, 1);
        spa_pod_builder_fraction(&b, uint32_t(framesPerSecond), 1);
        spa_pod_builder_pop(&b, &choice);
    }
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));
}

// Shared memory only: this recorder cannot import DMA-BUF yet, and a
// compositor that is offered only memory buffers sends those.
const spa_pod* buffersParam(spa_pod_builder& b) {
    spa_pod_frame object, choice;
    spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers);
    spa_pod_builder_prop(&b, SPA_PARAM_BUFFERS_buffers, 0);
    spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Range, 0);
    spa_pod_builder_int(&b, kBuffers);
    spa_pod_builder_int(&b, 2);
    spa_pod_builder_int(&b, 16);
    spa_pod_builder_pop(&b, &choice);
    spa_pod_builder_prop(&b, SPA_PARAM_BUFFERS_dataType, 0);
    spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Flags, 0);
    spa_pod_builder_int(&b, (1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd));
    spa_pod_builder_pop(&b, &choice);
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));
}

const spa_pod* headerMeta(spa_pod_builder& b) {
    spa_pod_frame object;
    spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta);
    spa_pod_builder_prop(&b, SPA_PARAM_META_type, 0);
    spa_pod_builder_id(&b, SPA_META_Header);
    spa_pod_builder_prop(&b, SPA_PARAM_META_size, 0);
    spa_pod_builder_int(&b, int32_t(sizeof(spa_meta_header)));
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));
}

// Where the picture lies on the frame: GNOME casts a window in a
// monitor-sized frame and says where the window is with this.
const spa_pod* videoCropMeta(spa_pod_builder& b) {
    spa_pod_frame object;
    spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta);
    spa_pod_builder_prop(&b, SPA_PARAM_META_type, 0);
    spa_pod_builder_id(&b, SPA_META_VideoCrop);
    spa_pod_builder_prop(&b, SPA_PARAM_META_size, 0);
    spa_pod_builder_int(&b, int32_t(sizeof(spa_meta_region)));
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));
}

const spa_pod* cursorMeta(spa_pod_builder& b) {
    spa_pod_frame object, choice;
    spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta);
    spa_pod_builder_prop(&b, SPA_PARAM_META_type, 0);
    spa_pod_builder_id(&b, SPA_META_Cursor);
    spa_pod_builder_prop(&b, SPA_PARAM_META_size, 0);
    spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Range, 0);
    spa_pod_builder_int(&b, cursorMetaSize(64));
    spa_pod_builder_int(&b, cursorMetaSize(1));
    spa_pod_builder_int(&b, cursorMetaSize(kCursorSpriteSide));
    spa_pod_builder_pop(&b, &choice);
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));
}

std::optional<PixelOrder> orderOf(uint32_t format) {
    switch (format) {
    case SPA_VIDEO_FORMAT_BGRx:
    case SPA_VIDEO_FORMAT_BGRA: return PixelOrder::bgrx;
    case SPA_VIDEO_FORMAT_RGBx:
    case SPA_VIDEO_FORMAT_RGBA: return PixelOrder::rgbx;
    default: return std::nullopt;
    }
}

}  // namespace

struct PipeWireCast::State {
    CastTarget target;
    CastMailbox mailbox;
    std::unique_ptr<FramePool> pool;
    CastFrameConverter converter;

    // Touched on the loop thread, or under the loop lock.
    int width = 0, height = 0;
    std::optional<PixelOrder> order;
    CastPicture picture;  // of the last frame that carried one
    bool pictured = false;  // a frame carried a picture
    // While no video is described, the newest buffer with a picture is kept
    // (the compositor may send no other until its content changes).
    pw_buffer* held = nullptr;
    bool everStreamed = false;
    bool sizeChecked = false;
    bool connected = false;
    bool failed = false;
    std::string failure;  // why, once failed
    pw_stream_state streamState = PW_STREAM_STATE_UNCONNECTED;
    std::string connectError;

    uint32_t nodeId = 0;  // the cast's source
    ThreadLoopPtr loop;
    ContextPtr context;
    CorePtr core;
    RegistryPtr registry;
    ListenerHook registryHook;
    StreamPtr stream;
    TimerPtr pauseTimer;
    ListenerHook coreHook;
    ListenerHook streamHook;

    explicit State(CastTarget t) : target(std::move(t)) { makePool(); }

    void makePool() {
        pool = target.videoWidth > 0 && target.videoHeight > 0
                   ? std::make_unique<FramePool>(target.videoWidth, target.videoHeight, kPooledFrames)
                   : nullptr;
    }

    void fail(const std::string& why) {
        if (failed) return;
        failed = true;
        failure = why;
        mailbox.fail(why);
        if (loop) pw_thread_loop_signal(loop.get(), false);
    }

    static void onCoreError(void* data, uint32_t id, int, int res, const char* message) {
        auto* self = static_cast<State*>(data);
        if (id != PW_ID_CORE) return;
        self->fail(std::string("the PipeWire connection failed (") + (message ? message : spa_strerror(res)) + ")");
    }

    static void onGlobalRemoved(void* data, uint32_t id) {
        auto* self = static_cast<State*>(data);
        if (id == self->nodeId) self->fail(self->target.sourceGoneReason);
    }

    static void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
        auto* self = static_cast<State*>(data);
        self->streamState = state;
        switch (state) {
        case PW_STREAM_STATE_STREAMING:
            self->everStreamed = true;
            self->armPauseTimer(false);
            break;
        case PW_STREAM_STATE_PAUSED:
            if (self->everStreamed) self->armPauseTimer(true);
            break;
        case PW_STREAM_STATE_ERROR:
            self->fail(std::string("the screen-cast stream failed (") + (error ? error : "no reason given") + ")");
            break;
        case PW_STREAM_STATE_UNCONNECTED:
            if (self->connected) self->fail("the screen-cast stream went away");
            break;
        default: break;
        }
        pw_thread_loop_signal(self->loop.get(), false);
    }

    void armPauseTimer(bool arm) {
        if (!pauseTimer) return;
        timespec value{}, interval{};
        if (arm) {
            value.tv_sec = time_t(kPausedGraceNanoseconds / 1'000'000'000);
            value.tv_nsec = long(kPausedGraceNanoseconds % 1'000'000'000);
        }
        pw_loop_update_timer(pw_thread_loop_get_loop(loop.get()), pauseTimer.get(), &value, &interval, false);
    }

    static void onPausedTooLong(void* data, uint64_t) {
        auto* self = static_cast<State*>(data);
        if (self->streamState == PW_STREAM_STATE_PAUSED)
            self->fail("the screen-cast stream paused and did not resume");
    }

    static void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
        auto* self = static_cast<State*>(data);
        if (id != SPA_PARAM_Format || !param) return;
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(param, &info) < 0) return;
        self->width = int(info.size.width);
        self->height = int(info.size.height);
        self->order = orderOf(info.format);
        if (!self->order) {
            self->fail("the screen-cast stream offers no usable pixel format");
            return;
        }
        self->checkSize();
        // Until a frame marks its picture, the whole frame is taken for it.
        self->picture = castPicture(self->width, self->height, std::nullopt, self->target.logicalWidth,
                                    self->target.logicalHeight, self->target.displayOrigin);
        uint8_t storage[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
        const spa_pod* params[] = {buffersParam(b), headerMeta(b), videoCropMeta(b), cursorMeta(b)};
        pw_stream_update_params(self->stream.get(), params, 4);
    }

    // The portal decides which output is cast; say so when it is not the
    // display the recording asked for (by its size: xdg-desktop-portal-wlr
    // 0.7 reports every output at 0,0).
    void checkSize() {
        if (sizeChecked) return;
        sizeChecked = true;
        if (target.expectedPixelWidth <= 0 || target.expectedPixelHeight <= 0) return;
        if (width == target.expectedPixelWidth && height == target.expectedPixelHeight) return;
        mailbox.warn("The desktop shares a screen of " + std::to_string(width) + "x" +
                                       std::to_string(height) + " pixels, not the display asked for (" +
                                       std::to_string(target.expectedPixelWidth) + "x" +
                                       std::to_string(target.expectedPixelHeight) +
                                       "); the shared screen is recorded.");
    }

    static void onProcess(void* data) {
        auto* self = static_cast<State*>(data);
        // Only the newest picture is worth converting; older ones, and
        // buffers without one, go back at once.
        pw_buffer* newest = nullptr;
        while (pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream.get())) {
            bool hasPicture = self->notePicture(*buffer->buffer);
            self->readCursor(*buffer->buffer);
            if (!hasPicture) {
                pw_stream_queue_buffer(self->stream.get(), buffer);
                continue;
            }
            if (newest) pw_stream_queue_buffer(self->stream.get(), newest);
            newest = buffer;
        }
        if (!newest) return;
        if (!self->pool) {  // no video yet: keep the picture for it
            if (self->held) pw_stream_queue_buffer(self->stream.get(), self->held);
            self->held = newest;
            return;
        }
        self->convert(*newest->buffer);
        pw_stream_queue_buffer(self->stream.get(), newest);
    }

    static void onRemoveBuffer(void* data, pw_buffer* buffer) {
        auto* self = static_cast<State*>(data);
        if (self->held == buffer) self->held = nullptr;
    }

    // Under the loop lock.
    void retarget(CastTarget newTarget) {
        target = std::move(newTarget);
        makePool();
        if (!held) return;
        pw_buffer* buffer = std::exchange(held, nullptr);
        if (notePicture(*buffer->buffer)) convert(*buffer->buffer);
        pw_stream_queue_buffer(stream.get(), buffer);
    }

    // Every buffer's cursor metadata, in the order they came: the last one
    // wins. A buffer without a picture (the pointer moved, nothing else)
    // still carries it; it is placed on the last picture.
    void readCursor(const spa_buffer& buffer) {
        if (!target.cursor || width <= 0 || height <= 0) return;
        auto* meta = static_cast<const spa_meta_cursor*>(
            spa_buffer_find_meta_data(&buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)));
        if (!meta) return;
        target.cursor->moved(cursorOnDisplay(*meta, picture));
    }

    // The buffer's pixels, when it carries a picture: neither empty (GNOME
    // sends a buffer without one when only the pointer moved) nor corrupt.
    const uint8_t* pictureOf(const spa_buffer& buffer, int& stride) const {
        if (failed || !order || width <= 0 || height <= 0 || buffer.n_datas < 1) return nullptr;
        const spa_data& plane = buffer.datas[0];
        if (!plane.data || !plane.chunk || plane.chunk->size == 0) return nullptr;
        if (plane.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) return nullptr;
        auto* header = static_cast<spa_meta_header*>(spa_buffer_find_meta_data(&buffer, SPA_META_Header, sizeof(spa_meta_header)));
        if (header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED)) return nullptr;
        stride = plane.chunk->stride != 0 ? plane.chunk->stride : width * 4;
        if (stride < width * 4) return nullptr;
        uint64_t needed = uint64_t(plane.chunk->offset) + uint64_t(stride) * uint64_t(height - 1) + uint64_t(width) * 4;
        if (needed > plane.maxsize) return nullptr;
        return static_cast<const uint8_t*>(plane.data) + plane.chunk->offset;
    }

    // Notes where the buffer's picture lies, when it carries one.
    bool notePicture(const spa_buffer& buffer) {
        int stride = 0;
        if (!pictureOf(buffer, stride)) return false;
        picture = castPicture(width, height, videoCropOf(buffer), target.logicalWidth, target.logicalHeight,
                              target.displayOrigin);
        if (!pictured) {
            pictured = true;
            pw_thread_loop_signal(loop.get(), false);
        }
        return true;
    }

    // Converts the picture of the buffer that notePicture saw last.
    void convert(const spa_buffer& buffer) {
        if (!pool) return;
        int stride = 0;
        const uint8_t* pixels = pictureOf(buffer, stride);
        if (!pixels) return;
        PixelRect crop = castCropRect(picture, target.sourceRect);
        if (crop.isEmpty()) return;
        auto image = pool->acquire();
        bool startSize = crop.width == target.startWidth && crop.height == target.startHeight;
        converter.convert(pixels, stride, *order, crop, startSize, *image);
        mailbox.post(std::move(image));
    }

    bool waitFor(const std::function<bool()>& done, double seconds) {
        timespec deadline{};
        pw_thread_loop_get_time(loop.get(), &deadline, int64_t(seconds * 1e9));
        while (!done())
            if (pw_thread_loop_timed_wait_full(loop.get(), &deadline) != 0) break;
        return done();
    }

    void teardown() {
        if (!loop) return;
        pw_thread_loop_stop(loop.get());
        streamHook.remove();
        registryHook.remove();
        coreHook.remove();
        stream.reset();
        registry.reset();
        pauseTimer.reset();
        core.reset();
        context.reset();
        loop.reset();
    }
};

PipeWireCast::PipeWireCast(const ScreenCastGrant& grant, CastTarget target)
    : state_(std::make_unique<State>(std::move(target))) {
    State& s = *state_;
    ensurePipeWire();
    s.loop.reset(pw_thread_loop_new("quill.cast", nullptr));
    if (!s.loop) throw PlatformError("cannot make a PipeWire loop");
    s.context.reset(pw_context_new(pw_thread_loop_get_loop(s.loop.get()), nullptr, 0));
    if (!s.context) throw PlatformError("cannot make a PipeWire context");
    if (pw_thread_loop_start(s.loop.get()) < 0) throw PlatformError("cannot start the PipeWire loop");

    try {
        ThreadLoopLock lock(s.loop.get());
        // The core takes the descriptor over; the grant keeps its own.
        int fd = fcntl(grant.pipewireFd(), F_DUPFD_CLOEXEC, 3);
        if (fd < 0) throw PlatformError(std::string("cannot use the PipeWire remote: ") + std::strerror(errno));
        s.core.reset(pw_context_connect_fd(s.context.get(), fd, nullptr, 0));
        if (!s.core) throw PlatformError(std::string("cannot connect to the screen cast: ") + std::strerror(errno));
        static const pw_core_events coreEvents = [] {
            pw_core_events e{};
            e.version = PW_VERSION_CORE_EVENTS;
            e.error = &State::onCoreError;
            return e;
        }();
        pw_core_add_listener(s.core.get(), &s.coreHook.hook, &coreEvents, &s);
        s.nodeId = grant.stream().nodeId;
        s.registry.reset(pw_core_get_registry(s.core.get(), PW_VERSION_REGISTRY, 0));
        if (!s.registry) throw PlatformError(std::string("cannot watch the screen cast: ") + std::strerror(errno));
        static const pw_registry_events registryEvents = [] {
            pw_registry_events e{};
            e.version = PW_VERSION_REGISTRY_EVENTS;
            e.global_remove = &State::onGlobalRemoved;
            return e;
        }();
        pw_registry_add_listener(s.registry.get(), &s.registryHook.hook, &registryEvents, &s);

        pw_loop* loop = pw_thread_loop_get_loop(s.loop.get());
        s.pauseTimer = TimerPtr(pw_loop_add_timer(loop, &State::onPausedTooLong, &s), TimerRelease{loop});

        PropertiesPtr props(pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                              PW_KEY_MEDIA_ROLE, "Screen", nullptr));
        s.stream.reset(pw_stream_new(s.core.get(), "quill screen", props.release()));
        if (!s.stream) throw PlatformError("cannot make a PipeWire stream for the screen cast");
        static const pw_stream_events streamEvents = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.state_changed = &State::onStateChanged;
            e.param_changed = &State::onParamChanged;
            e.process = &State::onProcess;
            e.remove_buffer = &State::onRemoveBuffer;
            return e;
        }();
        pw_stream_add_listener(s.stream.get(), &s.streamHook.hook, &streamEvents, &s);

        uint8_t storage[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
        int w = s.target.expectedPixelWidth > 0 ? s.target.expectedPixelWidth : s.target.videoWidth;
        int h = s.target.expectedPixelHeight > 0 ? s.target.expectedPixelHeight : s.target.videoHeight;
        if (w <= 0 || h <= 0) w = kDefaultWidth, h = kDefaultHeight;  // no video yet: any size will do
        const spa_pod* params[] = {enumFormat(b, w, h, s.target.framesPerSecond)};
        auto flags = pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS);
        int result = pw_stream_connect(s.stream.get(), PW_DIRECTION_INPUT, grant.stream().nodeId, flags, params, 1);
        if (result < 0) throw PlatformError(std::string("cannot connect to the screen cast: ") + spa_strerror(result));
        s.connected = true;
        bool up = s.waitFor([&] { return s.failed || s.streamState == PW_STREAM_STATE_PAUSED ||
                                         s.streamState == PW_STREAM_STATE_STREAMING; },
                            kConnectTimeout);
        if (s.failed) throw PlatformError("the screen cast did not start: " + s.failure);
        if (!up) throw PlatformError("the screen cast did not connect within 2s");
    } catch (...) {
        s.teardown();
        throw;
    }
}

PipeWireCast::~PipeWireCast() { stop(); }

CastMailbox& PipeWireCast::mailbox() { return state_->mailbox; }

void PipeWireCast::retarget(CastTarget target) {
    if (!state_->loop) return;
    ThreadLoopLock lock(state_->loop.get());
    state_->retarget(std::move(target));
}

std::optional<CastPicture> PipeWireCast::firstPicture(double seconds) {
    State& s = *state_;
    if (!s.loop) return std::nullopt;
    ThreadLoopLock lock(s.loop.get());
    if (!s.waitFor([&] { return s.failed || s.pictured; }, seconds) || s.failed) return std::nullopt;
    return s.picture;
}

void PipeWireCast::stop() {
    if (!state_->loop) return;
    {
        ThreadLoopLock lock(state_->loop.get());
        state_->connected = false;
        state_->failed = true;  // nothing more is posted
        if (state_->held) pw_stream_queue_buffer(state_->stream.get(), std::exchange(state_->held, nullptr));
        if (state_->stream) pw_stream_disconnect(state_->stream.get());
    }
    state_->teardown();
}

}  // namespace quill
