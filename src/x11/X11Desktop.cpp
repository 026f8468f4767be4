/*
 * Reads the X desktop over an XCB connection of its own: RandR monitors with their modes and
 * built-in panels, EWMH client windows with their properties and frames, and the windows of a
 * process. X11Desktop opens a Connection lazily and runs every query through withConnection under
 * its lock, and it drops the connection once the server breaks it, so the next query reconnects.
 * Connection sends each batch of requests before reading any reply, so a listing costs a few round
 * trips rather than one per window. Text becomes valid UTF-8, and coordinates are shifted so the
 * main monitor's top-left corner is the origin.
 */
#include "x11/X11Desktop.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <utility>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include "x11/X11TextProperty.h"

namespace quill {
namespace {

// Deleter for XCB replies, which callers must release with free.
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply>
using XcbReply = std::unique_ptr<Reply, FreeReply>;

struct Disconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using XcbConnection = std::unique_ptr<xcb_connection_t, Disconnect>;

// The reply to a request, or null when the request failed (the error is dropped).
template <typename Reply, typename Cookie>
XcbReply<Reply> take(Reply* (*read)(xcb_connection_t*, Cookie, xcb_generic_error_t**), xcb_connection_t* c,
                     Cookie cookie) {
    xcb_generic_error_t* error = nullptr;
    XcbReply<Reply> reply(read(c, cookie, &error));
    // The error is freed unread; freeing a null pointer does nothing, so success needs no check.
    std::free(error);
    return reply;
}

// Property lengths asked for, in 32-bit units.
constexpr uint32_t kTextLength = 2048;       // titles and class names up to 8 KiB
// Up to 65536 window ids per listing.
constexpr uint32_t kListLength = 1u << 16;   // window lists
// Up to 64 atoms of window type or state per window; longer lists are cut off.
constexpr uint32_t kAtomListLength = 64;     // window types and states
// How many ancestors are climbed from a client to its frame; window managers
// use one or two levels.
constexpr int kMaxFrameDepth = 8;

// Indices into kAtomNames and Connection::atoms. The order must match kAtomNames entry for entry,
// and atomCount sizes both arrays.
enum AtomIndex {
    netClientListStacking,
    netClientList,
    netWmPid,
    netWmName,
    utf8String,
    compoundText,
    netWmWindowType,
    netWmState,
    netWmStateSkipTaskbar,
    netWmWindowOpacity,
    gtkApplicationId,
    connectorType,
    panel,
    typeNormal,
    typeDialog,
    typeUtility,
    typeToolbar,
    typeMenu,
    typeDock,
    typeDesktop,
    typeSplash,
    typeNotification,
    typeDropdownMenu,
    typePopupMenu,
    typeTooltip,
    typeCombo,
    typeDnd,
    atomCount
};

constexpr std::array<const char*, atomCount> kAtomNames = {
    "_NET_CLIENT_LIST_STACKING",
    "_NET_CLIENT_LIST",
    "_NET_WM_PID",
    "_NET_WM_NAME",
    "UTF8_STRING",
    "COMPOUND_TEXT",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_STATE",
    "_NET_WM_STATE_SKIP_TASKBAR",
    "_NET_WM_WINDOW_OPACITY",
    "_GTK_APPLICATION_ID",
    "ConnectorType",
    "Panel",
    "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_WINDOW_TYPE_DIALOG",
    "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_WINDOW_TYPE_SPLASH",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU",
    "_NET_WM_WINDOW_TYPE_TOOLTIP",
    "_NET_WM_WINDOW_TYPE_COMBO",
    "_NET_WM_WINDOW_TYPE_DND",
};

// Known window-type atoms with their kind. Matching walks the client's own type list and takes the
// first atom found here, so a window typed DND then NORMAL is a popup. Five menu-like and
// transient types all fold into popup.
constexpr std::array<std::pair<AtomIndex, X11WindowKind>, 14> kWindowTypes = {{
    {typeNormal, X11WindowKind::normal},
    {typeDialog, X11WindowKind::dialog},
    {typeUtility, X11WindowKind::utility},
    {typeToolbar, X11WindowKind::toolbar},
    {typeMenu, X11WindowKind::menu},
    {typeDock, X11WindowKind::dock},
    {typeDesktop, X11WindowKind::desktop},
    {typeSplash, X11WindowKind::splash},
    {typeNotification, X11WindowKind::notification},
    {typeDropdownMenu, X11WindowKind::popup},
    {typePopupMenu, X11WindowKind::popup},
    {typeTooltip, X11WindowKind::popup},
    {typeCombo, X11WindowKind::popup},
    {typeDnd, X11WindowKind::popup},
}};

// Text as valid UTF-8: malformed sequences become U+FFFD, so that a window
// title can never spoil the JSON of a listing.
std::string validUtf8(std::string_view bytes) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        unsigned char lead = static_cast<unsigned char>(bytes[i]);
        // Sequence length from the lead byte: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3
        // and 11110xxx gives 4. A stray continuation byte, or a lead of 0xF8 and above, gives 0,
        // which is invalid.
        size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        // A sequence cut off by the end of the input is invalid too.
        bool valid = length != 0 && i + length <= bytes.size();
        uint32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        for (size_t k = 1; valid && k < length; ++k) {
            unsigned char next = static_cast<unsigned char>(bytes[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        static constexpr uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // smallest holds the least code point each length may encode, so overlong forms fail. For
        // example, C0 80 decodes to 0, which is below 0x80. Surrogates and values above U+10FFFF
        // fail as well.
        if (valid && (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) valid = false;
        if (valid) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            // Only one byte is skipped, so decoding resyncs at the next byte. C3 28 becomes U+FFFD
            // then '(', and C0 80 becomes two U+FFFD, one for each byte.
            out.append(replacement);
            i += 1;
        }
    }
    return out;
}

// ISO 8859-1 (the STRING type, and the initial state of COMPOUND_TEXT) to UTF-8.
std::string latin1ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        unsigned char byte = static_cast<unsigned char>(ch);
        if (byte < 0x80) {
            out.push_back(ch);
        } else {
            // Each Latin-1 byte is its own code point, so bytes from 0x80 up take two UTF-8 bytes:
            // 0xE9 becomes C3 A9.
            out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return out;
}

// A view into the reply's storage, valid only while the reply lives.
std::string_view propertyBytes(const xcb_get_property_reply_t& reply) {
    return {static_cast<const char*>(xcb_get_property_value(&reply)),
            static_cast<size_t>(xcb_get_property_value_length(&reply))};
}

std::optional<uint32_t> cardinalValue(const xcb_get_property_reply_t* reply) {
    // The first 32-bit item. It gives nothing for a missing reply, a property of another format or
    // an empty property.
    if (!reply || reply->format != 32 || reply->value_len < 1) return std::nullopt;
    return *static_cast<const uint32_t*>(xcb_get_property_value(reply));
}

std::vector<uint32_t> listValue(const xcb_get_property_reply_t* reply) {
    // Every 32-bit item in reply order; any other format gives an empty list.
    if (!reply || reply->format != 32) return {};
    auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply));
    return {values, values + reply->value_len};
}

}  // namespace


// An open connection with what was learnt when it was opened. Its methods
// run with the desktop's lock held.
struct X11Desktop::Connection {
    XcbConnection xcb;
    // Converts COMPOUND_TEXT titles; it opens an Xlib connection of its own
    // the first time one shows up.
    mutable X11TextProperty text;
    // The root of the screen chosen by the display string.
    xcb_window_t root = XCB_NONE;
    std::array<xcb_atom_t, atomCount> atoms{};
    // Whether the server speaks RandR 1.5 or later, which RRGetMonitors needs. Without it
    // monitors() gives nothing and describe() keeps the origin at (0,0).
    bool randr15 = false;

    static std::unique_ptr<Connection> open();

    xcb_connection_t* c() const { return xcb.get(); }
    xcb_atom_t atom(AtomIndex index) const { return atoms[index]; }

    bool canReadScreen() const;
    bool hasExtension(std::string_view name) const;
    std::optional<std::vector<X11Monitor>> monitors() const;
    // The clients named by a window list property of the root, as the list has them.
    std::optional<std::vector<xcb_window_t>> clientList(AtomIndex property) const;
    // Properties, map state and frame of each window; windows that are gone
    // are left out.
    std::vector<X11Client> describe(const std::vector<xcb_window_t>& windows) const;
    // Properties only (no frames), for judging applications.
    std::vector<X11Client> readProperties(const std::vector<xcb_window_t>& windows) const;

private:
    struct PropertyCookies {
        xcb_get_property_cookie_t pid, netName, name, type, state, opacity, wmClass, gtkApplicationId;
    };
    PropertyCookies requestProperties(xcb_window_t window) const;
    void collectProperties(const PropertyCookies& cookies, X11Client& client) const;
    std::optional<std::string> textValue(const xcb_get_property_reply_t* reply) const;
    Point mainOrigin(const xcb_randr_get_monitors_reply_t* reply) const;
};

// Connects to $DISPLAY and learns the root, the atoms and the RandR version. It returns null when
// connecting or setup fails; the local XcbConnection disconnects on each early return, and the
// connection is moved into the result only at the end.
std::unique_ptr<X11Desktop::Connection> X11Desktop::Connection::open() {
    int screenNumber = 0;
    XcbConnection xcb(xcb_connect(nullptr, &screenNumber));
    if (!xcb || xcb_connection_has_error(xcb.get())) return nullptr;
    xcb_connection_t* c = xcb.get();
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Steps to the screen the display string chose; a number past the last screen leaves rem at
    // zero, which fails.
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) return nullptr;

    auto connection = std::make_unique<Connection>();
    connection->root = screens.data->root;
    // Every atom request and the RandR version query go out before any reply is read, so setup
    // costs about one round trip.
    xcb_prefetch_extension_data(c, &xcb_randr_id);
    std::array<xcb_intern_atom_cookie_t, atomCount> cookies;
    for (size_t i = 0; i < atomCount; ++i)
        cookies[i] = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(kAtomNames[i])), kAtomNames[i]);
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    std::optional<xcb_randr_query_version_cookie_t> version;
    // The version is queried only when the extension is present; otherwise randr15 stays false.
    if (randr && randr->present) version = xcb_randr_query_version(c, 1, 6);
    for (size_t i = 0; i < atomCount; ++i) {
        auto reply = take(xcb_intern_atom_reply, c, cookies[i]);
        // An atom whose request failed stays XCB_NONE.
        connection->atoms[i] = reply ? reply->atom : XCB_NONE;
    }
    if (version) {
        auto reply = take(xcb_randr_query_version_reply, c, *version);
        connection->randr15 = reply && (reply->major_version > 1 || reply->minor_version >= 5);
    }
    // A connection that broke during setup is discarded rather than kept.
    if (xcb_connection_has_error(c)) return nullptr;
    connection->xcb = std::move(xcb);
    return connection;
}

bool X11Desktop::Connection::canReadScreen() const {
    // Reads one pixel of the root with all planes; a reply means reading the root's pixels
    // succeeded.
    auto cookie = xcb_get_image(c(), XCB_IMAGE_FORMAT_Z_PIXMAP, root, 0, 0, 1, 1, ~0u);
    return take(xcb_get_image_reply, c(), cookie) != nullptr;
}

bool X11Desktop::Connection::hasExtension(std::string_view name) const {
    // One round trip per name; a missing reply counts as absent.
    auto cookie = xcb_query_extension(c(), static_cast<uint16_t>(name.size()), name.data());
    auto reply = take(xcb_query_extension_reply, c(), cookie);
    return reply && reply->present;
}

std::optional<std::string> X11Desktop::Connection::textValue(const xcb_get_property_reply_t* reply) const {
    // Only 8-bit text counts; type NONE means the window has no such property.
    if (!reply || reply->format != 8 || reply->type == XCB_NONE) return std::nullopt;
    std::string_view bytes = propertyBytes(*reply);
    while (!bytes.empty() && bytes.back() == '\0') bytes.remove_suffix(1);
    // UTF8_STRING keeps its bytes except malformed ones. COMPOUND_TEXT that cannot be converted,
    // STRING and any other type are read as Latin-1.
    if (reply->type == atom(utf8String)) return validUtf8(bytes);
    if (reply->type == atom(compoundText)) {
        // Text outside Latin-1 as ISO 2022 escape sequences, as older toolkits write it.
        if (auto converted = text.toUtf8("COMPOUND_TEXT", bytes)) return validUtf8(*converted);
    }
    return latin1ToUtf8(bytes);
}

Point X11Desktop::Connection::mainOrigin(const xcb_randr_get_monitors_reply_t* reply) const {
    // The origin of global display space is the primary monitor's top-left corner, else the first
    // monitor's. It is (0,0) when there is no reply or no monitor.
    if (!reply) return {};
    std::optional<Point> first;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem; xcb_randr_monitor_info_next(&it)) {
        Point corner{static_cast<double>(it.data->x), static_cast<double>(it.data->y)};
        if (it.data->primary) return corner;
        if (!first) first = corner;
    }
    return first.value_or(Point{});
}

namespace {

// What monitors() carries from one round of requests to the next for one RandR monitor.
struct MonitorLookup {
    X11Monitor monitor;
    xcb_randr_output_t output = XCB_NONE;
    xcb_randr_get_output_info_cookie_t info{};
    xcb_randr_get_output_property_cookie_t connector{};
    std::optional<xcb_randr_get_crtc_info_cookie_t> crtc;
};

// Output names of built-in panels start with these prefixes; substr keeps shorter names from
// overrunning.
bool isPanelOutputName(std::string_view name) {
    for (std::string_view prefix : {"eDP", "LVDS", "DSI"})
        if (name.substr(0, prefix.size()) == prefix) return true;
    return false;
}

}  // namespace

std::optional<std::vector<X11Monitor>> X11Desktop::Connection::monitors() const {
    if (!randr15) return std::nullopt;
    // A get_active of 1 lists only active monitors. Both requests go out before either reply is
    // read.
    auto monitorsCookie = xcb_randr_get_monitors(c(), root, 1);
    auto resourcesCookie = xcb_randr_get_screen_resources_current(c(), root);
    auto monitorsReply = take(xcb_randr_get_monitors_reply, c(), monitorsCookie);
    auto resources = take(xcb_randr_get_screen_resources_current_reply, c(), resourcesCookie);
    if (!monitorsReply) return std::nullopt;
    // Output and CRTC queries are tied to the current configuration's timestamp, or to the current
    // time when the resources are missing.
    xcb_timestamp_t configTime = resources ? resources->config_timestamp : XCB_CURRENT_TIME;

    // Three rounds: the monitors, then their first outputs, then those outputs' CRTCs.
    std::vector<MonitorLookup> lookups;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(monitorsReply.get()); it.rem;
         xcb_randr_monitor_info_next(&it)) {
        xcb_randr_monitor_info_t* info = it.data;
        MonitorLookup lookup;
        lookup.monitor.bounds = {double(info->x), double(info->y), double(info->width), double(info->height)};
        lookup.monitor.primary = info->primary != 0;
        // Without a mode to go by, a monitor shows its pixels one to one.
        lookup.monitor.mode = {double(info->width), double(info->width)};
        // A monitor with outputs is identified by its first output; further outputs are ignored.
        if (xcb_randr_monitor_info_outputs_length(info) > 0) {
            lookup.output = xcb_randr_monitor_info_outputs(info)[0];
            lookup.monitor.id = lookup.output;
            lookup.info = xcb_randr_get_output_info(c(), lookup.output, configTime);
            lookup.connector =
                xcb_randr_get_output_property(c(), lookup.output, atom(connectorType), XCB_ATOM_ANY, 0, 1, 0, 0);
        } else {
            // A monitor without outputs uses its name atom as id and gets no further queries.
            lookup.monitor.id = info->name;
        }
        lookups.push_back(std::move(lookup));
    }
    for (MonitorLookup& lookup : lookups) {
        if (lookup.output == XCB_NONE) continue;
        auto info = take(xcb_randr_get_output_info_reply, c(), lookup.info);
        auto connector = take(xcb_randr_get_output_property_reply, c(), lookup.connector);
        // ConnectorType holds one atom, which memcpy reads without assuming alignment. The
        // XCB_NONE check keeps a Panel atom that failed to intern from matching a missing type.
        if (connector && connector->format == 32 && connector->num_items >= 1) {
            xcb_atom_t type;
            std::memcpy(&type, xcb_randr_get_output_property_data(connector.get()), sizeof type);
            if (type != XCB_NONE && type == atom(panel)) lookup.monitor.builtin = true;
        }
        if (!info) continue;
        std::string_view name(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                              static_cast<size_t>(xcb_randr_get_output_info_name_length(info.get())));
        if (isPanelOutputName(name)) lookup.monitor.builtin = true;
        // An output without a CRTC keeps the one-to-one mode.
        if (info->crtc != XCB_NONE) lookup.crtc = xcb_randr_get_crtc_info(c(), info->crtc, configTime);
    }
    for (MonitorLookup& lookup : lookups) {
        if (!lookup.crtc) continue;
        auto crtc = take(xcb_randr_get_crtc_info_reply, c(), *lookup.crtc);
        // A monitor keeps its default mode when there is no CRTC reply, no mode, zero width, or no
        // screen resources to find the mode in.
        if (!crtc || crtc->mode == XCB_NONE || crtc->width == 0 || !resources) continue;
        const xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_current_modes(resources.get());
        int modeCount = xcb_randr_get_screen_resources_current_modes_length(resources.get());
        for (int i = 0; i < modeCount; ++i) {
            if (modes[i].id != crtc->mode) continue;
            // Under a 90° or 270° rotation the mode's height lies along the screen's width. A
            // 3840×2160 mode scaled to 1920 wide gives {1920, 3840}, and a 1920×1080 mode turned a
            // quarter gives {1080, 1080}.
            bool quarterTurn = crtc->rotation & (XCB_RANDR_ROTATION_ROTATE_90 | XCB_RANDR_ROTATION_ROTATE_270);
            // The CRTC's width is what the mode covers on the screen after any
            // scaling transform; the mode's width is its pixels.
            lookup.monitor.mode = {double(crtc->width), double(quarterTurn ? modes[i].height : modes[i].width)};
            break;
        }
    }

    // Shifting every monitor by the main origin puts the primary at (0,0). With the primary at
    // (1920,0), a monitor at (0,0) ends at (-1920,0).
    Point origin = mainOrigin(monitorsReply.get());
    std::vector<X11Monitor> result;
    for (MonitorLookup& lookup : lookups) {
        lookup.monitor.bounds.x -= origin.x;
        lookup.monitor.bounds.y -= origin.y;
        result.push_back(lookup.monitor);
    }
    return result;
}

std::optional<std::vector<xcb_window_t>> X11Desktop::Connection::clientList(AtomIndex property) const {
    // Reads up to kListLength windows without deleting the property.
    auto cookie = xcb_get_property(c(), 0, root, atom(property), XCB_ATOM_WINDOW, 0, kListLength);
    auto reply = take(xcb_get_property_reply, c(), cookie);
    // A missing property (type NONE), or one of another type or format, gives nothing; an empty
    // list is still returned as a list.
    if (!reply || reply->type != XCB_ATOM_WINDOW || reply->format != 32) return std::nullopt;
    return listValue(reply.get());
}

X11Desktop::Connection::PropertyCookies X11Desktop::Connection::requestProperties(xcb_window_t window) const {
    // Asks for any type, so textValue can tell UTF8_STRING, COMPOUND_TEXT and STRING apart.
    auto ask = [&](xcb_atom_t property, uint32_t length) {
        return xcb_get_property(c(), 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, length);
    };
    // Eight requests go out without waiting; collectProperties reads each reply once.
    return {ask(atom(netWmPid), 1),
            ask(atom(netWmName), kTextLength),
            ask(XCB_ATOM_WM_NAME, kTextLength),
            ask(atom(netWmWindowType), kAtomListLength),
            ask(atom(netWmState), kAtomListLength),
            ask(atom(netWmWindowOpacity), 1),
            ask(XCB_ATOM_WM_CLASS, kTextLength),
            ask(atom(gtkApplicationId), kTextLength)};
}

void X11Desktop::Connection::collectProperties(const PropertyCookies& cookies, X11Client& client) const {
    auto get = [&](xcb_get_property_cookie_t cookie) { return take(xcb_get_property_reply, c(), cookie); };
    // A pid of 0, or one above INT32_MAX, is left absent.
    if (auto pid = cardinalValue(get(cookies.pid).get()); pid && *pid > 0 && *pid <= INT32_MAX)
        client.pid = static_cast<int32_t>(*pid);
    auto netName = textValue(get(cookies.netName).get());
    auto name = textValue(get(cookies.name).get());
    // An empty _NET_WM_NAME falls back to WM_NAME, which may itself be absent.
    client.title = netName && !netName->empty() ? netName : name;
    for (xcb_atom_t type : listValue(get(cookies.type).get())) {
        auto known = std::find_if(kWindowTypes.begin(), kWindowTypes.end(),
                                  [&](const auto& entry) { return atom(entry.first) == type; });
        if (known != kWindowTypes.end()) {
            client.kind = known->second;
            break;
        }
    }
    // skipTaskbar is set when the atom appears anywhere in the state list.
    for (xcb_atom_t state : listValue(get(cookies.state).get()))
        if (state == atom(netWmStateSkipTaskbar)) client.skipTaskbar = true;
    if (auto opacity = cardinalValue(get(cookies.opacity).get())) client.opacity = opacityFromProperty(*opacity);
    if (auto wmClass = get(cookies.wmClass); wmClass && wmClass->format == 8) {
        // WM_CLASS holds two NUL-terminated strings: instance, then class.
        std::string_view bytes = propertyBytes(*wmClass);
        // "xterm\0XTerm\0" gives instance xterm and class XTerm. A value with no NUL makes all of
        // it the instance and leaves the class absent. Both are read as Latin-1 whatever the
        // property type.
        size_t end = bytes.find('\0');
        client.classInstance = latin1ToUtf8(bytes.substr(0, end));
        if (end != std::string_view::npos) {
            std::string_view rest = bytes.substr(end + 1);
            client.className = latin1ToUtf8(rest.substr(0, rest.find('\0')));
        }
    }
    // An id that is present but empty stays present, and applicationOf skips it.
    client.gtkApplicationId = textValue(get(cookies.gtkApplicationId).get());
}

// Sends every request for every window first, then reads the replies in order. The result has one
// client per input window, in the same order; a window that is gone stays in with its property
// fields absent.
std::vector<X11Client> X11Desktop::Connection::readProperties(const std::vector<xcb_window_t>& windows) const {
    std::vector<PropertyCookies> cookies;
    cookies.reserve(windows.size());
    for (xcb_window_t window : windows) cookies.push_back(requestProperties(window));
    std::vector<X11Client> clients(windows.size());
    for (size_t i = 0; i < windows.size(); ++i) {
        clients[i].xid = windows[i];
        collectProperties(cookies[i], clients[i]);
    }
    return clients;
}

// A window is dropped when its own attributes, tree or geometry cannot be read, or an ancestor's
// tree or geometry cannot; the rest keep the input order. A window still below its frame after
// kMaxFrameDepth levels stays in without a frame.
std::vector<X11Client> X11Desktop::Connection::describe(const std::vector<xcb_window_t>& windows) const {
    struct Lookup {
        X11Client client;
        bool alive = true;
        PropertyCookies properties;
        xcb_get_window_attributes_cookie_t attributes;
        xcb_query_tree_cookie_t tree;
        xcb_get_geometry_cookie_t geometry;
        xcb_window_t top = XCB_NONE;  // the top-level ancestor once found
    };
    // First round: everything about the windows themselves, and the monitors
    // for the origin of global display space.
    std::optional<xcb_randr_get_monitors_cookie_t> monitorsCookie;
    // Requested with the window batch, so the origin costs no extra round trip.
    if (randr15) monitorsCookie = xcb_randr_get_monitors(c(), root, 1);
    std::vector<Lookup> lookups(windows.size());
    for (size_t i = 0; i < windows.size(); ++i) {
        Lookup& lookup = lookups[i];
        lookup.client.xid = windows[i];
        lookup.properties = requestProperties(windows[i]);
        lookup.attributes = xcb_get_window_attributes(c(), windows[i]);
        lookup.tree = xcb_query_tree(c(), windows[i]);
        lookup.geometry = xcb_get_geometry(c(), windows[i]);
    }
    Point origin;
    if (monitorsCookie) origin = mainOrigin(take(xcb_randr_get_monitors_reply, c(), *monitorsCookie).get());

    // Window positions are the outer corner of the border. Geometry (100, 50, 800×600) with border
    // 1 and origin (0,0) gives the frame {100, 50, 802, 602}.
    auto frameOf = [&](const xcb_get_geometry_reply_t& geometry) {
        // The outer edge of the border, in root coordinates shifted to the main display.
        double border = geometry.border_width;
        return Rect{geometry.x - origin.x, geometry.y - origin.y, geometry.width + 2 * border,
                    geometry.height + 2 * border};
    };
    // Windows whose ancestors are still being climbed: (lookup, ancestor) with
    // the ancestor's tree and geometry requested.
    std::vector<size_t> climbing;
    for (size_t i = 0; i < lookups.size(); ++i) {
        Lookup& lookup = lookups[i];
        collectProperties(lookup.properties, lookup.client);
        auto attributes = take(xcb_get_window_attributes_reply, c(), lookup.attributes);
        auto tree = take(xcb_query_tree_reply, c(), lookup.tree);
        auto geometry = take(xcb_get_geometry_reply, c(), lookup.geometry);
        // Any of the three replies missing means the window is gone.
        if (!attributes || !tree || !geometry) {
            lookup.alive = false;
            continue;
        }
        // Viewable means the window is mapped and every ancestor is mapped too.
        lookup.client.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        lookup.client.overrideRedirect = attributes->override_redirect != 0;
        // A child of the root is its own frame. A reparented client climbs to the ancestor whose
        // parent is the root, whose geometry is then in root coordinates.
        if (tree->parent == root || tree->parent == XCB_NONE) {
            lookup.client.frame = frameOf(*geometry);
        } else {
            lookup.top = tree->parent;
            climbing.push_back(i);
        }
    }
    // Further rounds: one level up per round for every window at once.
    for (int depth = 0; depth < kMaxFrameDepth && !climbing.empty(); ++depth) {
        // Each climbing window's ancestor gets its tree and geometry requested before any reply is
        // read, so one level costs one round trip for all windows.
        std::vector<std::pair<xcb_query_tree_cookie_t, xcb_get_geometry_cookie_t>> cookies;
        for (size_t i : climbing)
            cookies.emplace_back(xcb_query_tree(c(), lookups[i].top), xcb_get_geometry(c(), lookups[i].top));
        std::vector<size_t> next;
        for (size_t k = 0; k < climbing.size(); ++k) {
            Lookup& lookup = lookups[climbing[k]];
            auto tree = take(xcb_query_tree_reply, c(), cookies[k].first);
            auto geometry = take(xcb_get_geometry_reply, c(), cookies[k].second);
            // Losing an ancestor drops the client as gone.
            if (!tree || !geometry) {
                lookup.alive = false;
            } else if (tree->parent == root || tree->parent == XCB_NONE) {
                lookup.client.frame = frameOf(*geometry);
            } else {
                lookup.top = tree->parent;
                next.push_back(climbing[k]);
            }
        }
        climbing = std::move(next);
    }

    std::vector<X11Client> clients;
    clients.reserve(lookups.size());
    for (Lookup& lookup : lookups)
        if (lookup.alive) clients.push_back(std::move(lookup.client));
    return clients;
}

X11Desktop::X11Desktop() = default;
X11Desktop::~X11Desktop() = default;

// Runs a query with the lock held, so queries never overlap, and opens the connection first when
// needed. A failed open, or a connection that errored during the query, returns a
// default-constructed result (false or nothing) and discards what the query produced.
template <typename Query>
auto X11Desktop::withConnection(Query query) -> decltype(query(std::declval<Connection&>())) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!connection_) connection_ = Connection::open();
    if (!connection_) return {};
    auto result = query(*connection_);
    if (xcb_connection_has_error(connection_->c())) {
        connection_.reset();  // the server went away; the next query connects again
        return {};
    }
    return result;
}

// Used for messages only, since xcb_connect reads $DISPLAY itself. It is empty when $DISPLAY is
// unset.
std::string X11Desktop::displayName() {
    const char* name = std::getenv("DISPLAY");
    return name ? name : "";
}

// True only when a connection is open or can be opened and survives the call.
bool X11Desktop::reachable() {
    return withConnection([](Connection&) { return true; });
}

bool X11Desktop::canReadScreen() {
    return withConnection([](Connection& connection) { return connection.canReadScreen(); });
}

// Two round trips; false when either extension is missing or the server cannot be reached.
bool X11Desktop::hasCompositeAndRender() {
    return withConnection(
        [](Connection& connection) { return connection.hasExtension("Composite") && connection.hasExtension("RENDER"); });
}

std::optional<std::vector<X11Monitor>> X11Desktop::monitors() {
    return withConnection([](Connection& connection) { return connection.monitors(); });
}

std::optional<std::vector<X11Client>> X11Desktop::clients() {
    return withConnection([](Connection& connection) -> std::optional<std::vector<X11Client>> {
        // _NET_CLIENT_LIST_STACKING runs bottom to top; without it, the
        // mapping order of _NET_CLIENT_LIST, newest first, is the best guess.
        auto list = connection.clientList(netClientListStacking);
        if (!list) list = connection.clientList(netClientList);
        if (!list) return std::nullopt;
        std::vector<xcb_window_t> frontToBack(list->rbegin(), list->rend());
        return connection.describe(frontToBack);
    });
}

std::optional<X11Client> X11Desktop::window(uint32_t xid) {
    // XCB_NONE names no window.
    if (xid == XCB_NONE) return std::nullopt;
    return withConnection([xid](Connection& connection) -> std::optional<X11Client> {
        // A window that is gone, or whose ancestor is gone, gives nothing.
        auto described = connection.describe({xid});
        if (described.empty()) return std::nullopt;
        return std::move(described.front());
    });
}

bool X11Desktop::processExists(int32_t pid) {
    if (pid <= 0) return false;
    std::error_code error;
    // A pid exists when /proc has an entry for it. The error_code overload does not throw, and an
    // error reads as absent.
    return std::filesystem::exists("/proc/" + std::to_string(pid), error);
}

// Gives nothing for a process that does not exist or when the server is unreachable. A reachable
// server without a client list yields no clients, so the process comes out prohibited without an
// identifier.
std::optional<RunningApplication> X11Desktop::application(int32_t pid) {
    if (!processExists(pid)) return std::nullopt;
    return withConnection([pid](Connection& connection) -> std::optional<RunningApplication> {
        // Uses _NET_CLIENT_LIST and properties alone, since frames and stacking play no part in
        // judging an application.
        auto list = connection.clientList(netClientList);
        std::vector<X11Client> clients = list ? connection.readProperties(*list) : std::vector<X11Client>{};
        return applicationOf(pid, clients);
    });
}

}  // namespace quill
