#pragma once
// Live view of one camera: an RTSP pipeline that shows the stream in a GdkPaintable and can record
// it to Matroska on the same connection.
//
//   rtspsrc → tee → queue → decodebin → videoconvert → gtk4paintablesink
//                 ↘ (while recording) queue → depayloader → parser → matroskamux → filesink
//
// Main thread only: create, every method, destruction. Events come back through the bus watch on
// the main context of the thread that created the Player, never from a streaming thread, and never
// after the Player is gone.

#include "base/ref.h"

#include <gdk/gdk.h>
#include <gst/gst.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace ostrivo {

struct PlayerEvent {
    // The source is buffering; percent is 0..99.
    struct Buffering {
        std::int32_t percent = 0;
    };
    // Pre-roll finished (async-done) or buffering reached 100 %.
    struct Playing {};
    struct EndOfStream {};
    // A bus error; the error's message without GStreamer's debug text.
    struct Error {
        std::string message;
    };
    // A recording branch was finished and removed; the file is complete.
    struct RecordingSaved {
        std::filesystem::path path;
    };

    std::variant<Buffering, Playing, EndOfStream, Error, RecordingSaved> value;

    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(value);
    }
    template <typename T>
    const T* get_if() const {
        return std::get_if<T>(&value);
    }
};

// A short form for logs and test output: "Buffering 50", "Error: <message>", ...
std::string describe(const PlayerEvent& event);

// What the bus watch makes of one message: an event for on_event, the end of a recording (finished
// by the watch itself, which then reports RecordingSaved), or nothing.
struct RecordingEndMessage {};
using BusOutcome = std::variant<std::monostate, PlayerEvent, RecordingEndMessage>;
BusOutcome classify_bus_message(GstMessage* message);

struct CapsCell;
struct RecordingCell;

class Player {
public:
    using EventHandler = std::function<void(const PlayerEvent&)>;

    // Builds the pipeline for `uri` (credentials already embedded by the caller), attaches the bus
    // watch and asks for PLAYING. `udp` chooses "udp+tcp" transport, otherwise "tcp" only. Runtime
    // failures (unreachable camera, refused login) arrive later as Error events.
    static std::expected<std::unique_ptr<Player>, std::string> create(const std::string& uri, bool udp,
                                                                      EventHandler on_event);

    // Stops the pipeline (see stop()) and releases it. No event reaches on_event afterwards.
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Borrowed; valid for the life of the Player. Show it in a GtkPicture.
    GdkPaintable* paintable() const { return paintable_.get(); }

    // Sets the pipeline to NULL. A recording still attached is finished first, waiting at most
    // kRecordingFinishBound for the muxer's closing data, so the file stays seekable; no
    // RecordingSaved is sent for it. Callers drop the Player right after.
    void stop();

    // True from a successful start_recording until RecordingSaved (or stop / destruction).
    bool is_recording() const;

    // Attaches a recording branch writing `path` (replaced if it exists). Succeeds without change
    // while a recording is attached or finishing.
    std::expected<void, std::string> start_recording(const std::filesystem::path& path);

    // Starts the end of the attached recording and returns at once; RecordingSaved follows on the
    // main loop. Does nothing without a recording, or when the end has already started.
    void stop_recording();

    // How long stop() and destruction wait for an attached recording to be finished.
    static constexpr auto kRecordingFinishBound = std::chrono::milliseconds(2000);

private:
    class BusWatch {
    public:
        BusWatch() = default;
        explicit BusWatch(Ref<GstBus> bus) : bus_(std::move(bus)) {}
        BusWatch(BusWatch&&) = default;
        BusWatch& operator=(BusWatch&& o) noexcept {
            if (this != &o) {
                remove();
                bus_ = std::move(o.bus_);
            }
            return *this;
        }
        ~BusWatch() { remove(); }
        void remove() {
            if (bus_) gst_bus_remove_watch(bus_.get());
            bus_.reset();
        }

    private:
        Ref<GstBus> bus_;
    };

    Player() = default;
    void finish_attached_recording();

    Ref<GstPipeline> pipeline_;
    Ref<GstElement> tee_;
    std::shared_ptr<CapsCell> video_caps_;
    std::shared_ptr<RecordingCell> recording_;
    BusWatch bus_watch_;
    Ref<GdkPaintable> paintable_;
    // Kept so the sink is always finalized on this thread, even when a GStreamer worker drops the
    // pipeline's last reference (see the destructor).
    Ref<GstElement> sink_;
    GThread* owner_thread_ = nullptr;
    bool stopped_ = false;
};

} // namespace ostrivo
