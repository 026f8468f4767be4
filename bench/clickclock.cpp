// Flashes the whole screen white and plays a click into the sink "testsink"
// and into "micfeed" (which the test microphone "testmic" hears) at one
// moment, and times where the click really is on the audio graph's own clock:
// PipeWire capture streams on the sink's monitor and on the microphone stamp
// the click's first loud sample with pw_stream_get_time_n (cycle time minus
// the path's delay, plus its place in the buffer). The playback streams'
// own estimate is printed as a cross-check. One JSON line on standard output:
//   {"flash": T, "sink": T, "mic": T, "sinkPlayed": T, "micPlayed": T, "quantum": N}
// (host seconds, CLOCK_MONOTONIC; quantum: frames per graph cycle at the click).
//   clickclock [--delay SECONDS] [--latency FRAMES]
// --latency: the buffer size its streams ask of the graph (node.latency), so
// that joining the graph changes the graph's buffer size mid-recording.
#include <X11/Xlib.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <time.h>

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kClickFrames = kRate / 50;  // 20 ms
constexpr float kLoud = 0.3f;

double hostNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

std::atomic<bool> armed{false};
std::atomic<double> armedAt{0};

struct Stream {
    pw_stream* stream = nullptr;
    spa_hook listener{};
    bool playback = false;
    // playback: frames of the click still to play; capture: the click's time once heard
    int clickLeft = kClickFrames;
    std::atomic<double> when{0};
    std::atomic<int> quantum{0};
};

double delaySeconds(const pw_time& t) {
    if (t.rate.denom == 0) return 0;
    return double(t.delay) * t.rate.num / t.rate.denom;
}

void onProcess(void* data) {
    auto& s = *static_cast<Stream*>(data);
    pw_buffer* b = pw_stream_dequeue_buffer(s.stream);
    if (!b) return;
    spa_data& d = b->buffer->datas[0];
    pw_time t{};
    pw_stream_get_time_n(s.stream, &t, sizeof t);
    double cycle = double(t.now) * 1e-9;
    auto* samples = static_cast<float*>(d.data);
    if (s.playback) {
        uint32_t frames = d.maxsize / (sizeof(float) * kChannels);
        if (b->requested && b->requested < frames) frames = uint32_t(b->requested);
        std::memset(samples, 0, size_t(frames) * kChannels * sizeof(float));
        if (armed && s.clickLeft > 0) {
            if (s.clickLeft == kClickFrames) s.when = cycle + delaySeconds(t);
            uint32_t n = std::min<uint32_t>(frames, uint32_t(s.clickLeft));
            for (uint32_t i = 0; i < n; ++i) {
                int k = kClickFrames - s.clickLeft + int(i);
                float v = (k % 24 < 12) ? 0.8f : -0.8f;
                samples[i * kChannels] = samples[i * kChannels + 1] = v;
            }
            s.clickLeft -= int(n);
        }
        d.chunk->offset = 0;
        d.chunk->stride = sizeof(float) * kChannels;
        d.chunk->size = frames * sizeof(float) * kChannels;
    } else if (armed && s.when == 0 && samples) {
        uint32_t frames = d.chunk->size / (sizeof(float) * kChannels);
        const float* first = samples + d.chunk->offset / sizeof(float);
        for (uint32_t i = 0; i < frames; ++i) {
            if (std::fabs(first[i * kChannels]) > kLoud) {
                s.quantum = int(frames);
                s.when = cycle - delaySeconds(t) + double(i) / kRate;
                break;
            }
        }
    }
    pw_stream_queue_buffer(s.stream, b);
}

const pw_stream_events kEvents = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.process = onProcess;
    return e;
}();

int latencyFrames = 0;  // 0: no wish

void connect(pw_thread_loop* loop, Stream& s, const char* name, const char* target, bool playback, bool monitor) {
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY,
                                             playback ? "Playback" : "Capture", PW_KEY_MEDIA_ROLE, "Music",
                                             PW_KEY_TARGET_OBJECT, target, nullptr);
    if (latencyFrames > 0) pw_properties_setf(props, PW_KEY_NODE_LATENCY, "%d/%d", latencyFrames, kRate);
    if (monitor) pw_properties_set(props, PW_KEY_STREAM_CAPTURE_SINK, "true");
    s.playback = playback;
    s.stream = pw_stream_new_simple(pw_thread_loop_get_loop(loop), name, props, &kEvents, &s);
    uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = kRate;
    info.channels = kChannels;
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    pw_stream_connect(s.stream, playback ? PW_DIRECTION_OUTPUT : PW_DIRECTION_INPUT, PW_ID_ANY,
                      pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                      PW_STREAM_FLAG_RT_PROCESS),
                      params, 1);
}

}  // namespace

int main(int argc, char** argv) {
    double delay = 1.5;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--delay") == 0) delay = std::atof(argv[i + 1]);
        if (std::strcmp(argv[i], "--latency") == 0) latencyFrames = std::atoi(argv[i + 1]);
    }

    Display* display = XOpenDisplay(nullptr);
    if (!display) return std::fprintf(stderr, "clickclock: no display\n"), 1;
    int screen = DefaultScreen(display);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = BlackPixel(display, screen);
    Window w = XCreateWindow(display, RootWindow(display, screen), 0, 0, DisplayWidth(display, screen),
                             DisplayHeight(display, screen), 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(display, w);
    XSync(display, False);

    pw_init(&argc, &argv);
    pw_thread_loop* loop = pw_thread_loop_new("clickclock", nullptr);
    Stream playSink, playMic, hearSink, hearMic;
    pw_thread_loop_lock(loop);
    connect(loop, hearSink, "clickclock-sink-monitor", "testsink", false, true);
    connect(loop, hearMic, "clickclock-mic", "testmic", false, false);
    connect(loop, playSink, "clickclock-sink", "testsink", true, false);
    connect(loop, playMic, "clickclock-micfeed", "micfeed", true, false);
    pw_thread_loop_start(loop);
    pw_thread_loop_unlock(loop);

    std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    XSetWindowBackground(display, w, WhitePixel(display, screen));
    XClearWindow(display, w);
    XSync(display, False);
    double flash = hostNow();
    armedAt = flash;
    armed = true;
    double giveUp = hostNow() + 3;
    while ((hearSink.when == 0 || hearMic.when == 0) && hostNow() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    std::printf("{\"flash\": %.6f, \"sink\": %.6f, \"mic\": %.6f, \"sinkPlayed\": %.6f, \"micPlayed\": %.6f, "
                "\"quantum\": %d}\n",
                flash, hearSink.when.load(), hearMic.when.load(), playSink.when.load(), playMic.when.load(),
                hearSink.quantum.load());
    std::fflush(stdout);
    pw_thread_loop_lock(loop);
    for (Stream* s : {&playSink, &playMic, &hearSink, &hearMic}) pw_stream_destroy(s->stream);
    pw_thread_loop_unlock(loop);
    pw_thread_loop_stop(loop);
    pw_thread_loop_destroy(loop);
    pw_deinit();
    XCloseDisplay(display);
    return hearSink.when == 0 || hearMic.when == 0 ? 1 : 0;
}
