#pragma once

#include "platform/base/Error.h"
#include "platform/messages/Frame.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zem::messages {

// Windows and global atoms of the original platform, rebuilt on Unix-domain sockets. A window
// is a listening socket in a directory private to the user; its handle names the socket file,
// and a caption entry beside it lets other processes find the window by caption.
//
// Threads: a window belongs to the thread that creates it. Only that thread runs its loop
// (run, processMessages) and calls its handler, one message at a time. Any thread may send
// and post, and call quit and postTask. While a thread that owns windows waits in a send, its
// windows go on serving (sends, posts and tasks alike), so a send to the sender's own window,
// or to a window whose handler sends back, does not deadlock; a handler may therefore be
// entered again from inside a send. Destroy a window in its thread too, or once that thread
// no longer runs its loop. A forked child neither serves nor removes the windows it inherits.

class WindowError : public zem::Error {
public:
    explicit WindowError(const std::string &message);
};

// The handler's result is what the sender's send returns; for a post it is dropped.
using Handler = std::function<int64_t(const Message &)>;

class Window {
public:
    // A fresh window with a handle that no other live window in the runtime directory has.
    static std::unique_ptr<Window> create(std::string caption = {});
    ~Window();
    Window(const Window &) = delete;
    Window &operator=(const Window &) = delete;

    uint32_t handle() const;
    // Replaces the caption entry; an empty caption leaves the window without one.
    void setCaption(std::string caption);
    std::string caption() const;
    // Owner thread only. An exception from the handler becomes the result 0 and a line on
    // stderr, as the original application reported handler exceptions and went on.
    void setHandler(Handler handler);

    // Serves the windows and tasks of the owner thread until quit() is called.
    void run();
    // Waits at most timeout for anything to arrive, handles what is ready, and returns false
    // once quit() has been called (which it then forgets, as GetMessage forgets WM_QUIT).
    // Tasks posted before quit() have run by then.
    bool processMessages(std::chrono::milliseconds timeout);
    void quit();
    // Runs task in the owner thread from its loop, in the order posted. An exception from a
    // task is reported on stderr.
    void postTask(std::function<void()> task);

    // Connections closed for a malformed or oversized frame, or for not reading their replies.
    uint64_t droppedConnections() const;
    // Connections refused because the peer runs as another user (root is accepted).
    uint64_t refusedPeers() const;

    struct Impl;

private:
    explicit Window(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

enum class SendStatus {
    Delivered,  // the handler ran; result holds its result
    NoWindow,   // no window with that handle (never was, or closed before the send)
    WindowGone, // the window went away before it answered
    TimedOut,   // no answer within the timeout; the message may still be handled later
};

struct SendResult {
    SendStatus status = SendStatus::NoWindow;
    int64_t result = 0;

    bool delivered() const { return status == SendStatus::Delivered; }
};

// Delivers message and waits for the handler's result. A text longer than kMaxAtomChars is
// cut to that. Messages from one thread to one window are handled in the order that thread
// sent or posted them. The untimed form waits as long as the window lives.
SendResult sendMessage(uint32_t handle, const Message &message);
SendResult sendMessage(uint32_t handle, const Message &message, std::chrono::milliseconds timeout);

// Queues message for the window without waiting for it to be handled. When the window is slow
// and its queue is full, waits at most roomTimeout for room. False when the window does not
// exist, went away, or had no room.
inline constexpr std::chrono::milliseconds kDefaultPostRoomTimeout{5000};
bool postMessage(uint32_t handle, const Message &message,
                 std::chrono::milliseconds roomTimeout = kDefaultPostRoomTimeout);

// The handle of a live window whose caption is exactly caption.
std::optional<uint32_t> findWindow(const std::string &caption);
bool isWindow(uint32_t handle);
// Removes what a window that died without closing left in the runtime directory: its socket and
// caption entries, by its handle or by its caption. A window that still answers is left alone.
void removeDeadWindow(uint32_t handle);
void removeDeadWindows(const std::string &caption);

// The runtime directory: $ZEM_RUNTIME_DIR, else $XDG_RUNTIME_DIR/zemoptima, else
// /tmp/zemoptima-<uid>. Created with mode 0700 when missing; throws WindowError when it is not
// a directory of this user closed to everyone else, since whoever can write there could
// impersonate our windows.
std::filesystem::path runtimeDirectory();
// Names inside it, for diagnostics and tests.
std::filesystem::path windowSocketPath(uint32_t handle);
std::string captionEntryName(std::string_view caption, uint32_t handle);

} // namespace zem::messages
