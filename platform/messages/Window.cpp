#include "platform/messages/Window.h"

#include "platform/base/Text.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <random>
#include <set>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zem::messages {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

WindowError::WindowError(const std::string &message) : Error(message, 0, "EWindowError") {}

namespace {

constexpr const char *kSocketPrefix = "win-";
constexpr const char *kSocketSuffix = ".sock";
constexpr const char *kEntryPrefix = "cap-";
constexpr size_t kMaxEntryBytes = 1 << 16;
constexpr int kHandleAttempts = 100;

std::string errnoText(int err) {
    return std::strerror(err);
}

// Stable across processes and builds, unlike std::hash.
uint64_t fnv1a(std::string_view s) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

std::string entryPrefix(std::string_view caption) {
    return fmt::format("{}{:016x}-", kEntryPrefix, fnv1a(caption));
}

sockaddr_un socketAddress(const std::string &path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path)
        throw WindowError("window socket path too long: " + path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

enum class ConnectOutcome { Connected, Busy, Absent };

// A Unix socket connect does not block on a full backlog when non-blocking; it says EAGAIN.
ConnectOutcome connectTo(int fd, const std::string &path) {
    sockaddr_un addr = socketAddress(path);
    for (;;) {
        if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
            return ConnectOutcome::Connected;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN ? ConnectOutcome::Busy : ConnectOutcome::Absent;
    }
}

int newSocket() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw WindowError("cannot create a socket: " + errnoText(errno));
    return fd;
}

// Whether a window listens on path; a full backlog still means someone does.
bool answers(const std::string &path) {
    Fd fd(newSocket());
    return connectTo(fd.get(), path) != ConnectOutcome::Absent;
}

int remainingMs(const Deadline &deadline) {
    if (!deadline)
        return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

Deadline deadlineAfter(std::chrono::milliseconds timeout) {
    auto now = Clock::now();
    if (timeout >
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now))
        return std::nullopt;
    return now + timeout;
}

void removeEntriesOf(const fs::path &dir, uint32_t handle) {
    std::string suffix = "-" + std::to_string(handle);
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec)) {
        std::string name = e.path().filename().string();
        if (name.starts_with(kEntryPrefix) && name.ends_with(suffix))
            fs::remove(e.path(), ec);
    }
}

std::optional<std::string> readSmallFile(const fs::path &path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0)
        return std::nullopt;
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return out;
        out.append(buf, static_cast<size_t>(n));
        if (out.size() > kMaxEntryBytes)
            return std::nullopt;
    }
}

Message limitText(const Message &message) {
    Message m = message;
    if (m.text && lengthChars(*m.text) > kMaxAtomChars)
        m.text = cutChars(*m.text, kMaxAtomChars);
    return m;
}

struct Connection {
    int fd = -1;
    bool eof = false;
    std::string in;
};

} // namespace

struct Window::Impl {
    uint32_t handle = 0;
    fs::path dir;
    std::string socketPath;
    std::thread::id owner;
    // A forked child inherits the window's descriptors; it must neither serve nor remove them.
    pid_t pid = ::getpid();
    int listenFd = -1;
    int wakeFd = -1;
    std::atomic<bool> closed{false};
    Handler handler;
    std::vector<std::shared_ptr<Connection>> connections;

    mutable std::mutex captionMutex;
    std::string caption;
    fs::path entryPath;

    std::mutex taskMutex;
    std::deque<std::function<void()>> tasks;
    std::atomic<bool> quitRequested{false};

    std::atomic<uint64_t> dropped{0};
    std::atomic<uint64_t> refused{0};

    void wake() const {
        uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wakeFd, &one, sizeof one);
    }
    void note(const std::string &what) const {
        fmt::print(stderr, "zemoptima: window {}: {}\n", handle, what);
    }
    void closeConnection(Connection &c) {
        if (c.fd >= 0)
            ::close(c.fd);
        c.fd = -1;
    }
    void drop(Connection &c, const std::string &why) {
        ++dropped;
        note("closed a connection: " + why);
        closeConnection(c);
    }
    void acceptAll();
    void serve(const std::shared_ptr<Connection> &c);
    void dispatch(Connection &c, const Frame &frame);
    void runTasks();
    void close();
};

namespace {

std::mutex gRegistryMutex;
std::vector<std::weak_ptr<Window::Impl>> gWindows;

std::vector<std::shared_ptr<Window::Impl>> windowsOfThisThread() {
    std::vector<std::shared_ptr<Window::Impl>> out;
    std::lock_guard lock(gRegistryMutex);
    auto self = std::this_thread::get_id();
    pid_t pid = ::getpid();
    for (const auto &w : gWindows)
        if (auto p = w.lock(); p && p->owner == self && p->pid == pid && !p->closed)
            out.push_back(std::move(p));
    return out;
}

// One round of the owner thread's loop: waits at most timeoutMs (-1: no limit) for any of
// windows, and for extraFd when given, then handles what is ready. Returns extraFd's events.
// Everything is reached through snapshots and shared pointers because a handler may enter
// this again (a send from inside a handler) and may close connections on the way.
short pump(const std::vector<std::shared_ptr<Window::Impl>> &windows, int extraFd,
           short extraEvents, int timeoutMs) {
    struct Slot {
        Window::Impl *window;
        std::shared_ptr<Connection> connection;
        bool listener;
    };
    std::vector<pollfd> fds;
    std::vector<Slot> slots;
    for (const auto &w : windows) {
        if (w->closed)
            continue;
        fds.push_back({w->listenFd, POLLIN, 0});
        slots.push_back({w.get(), nullptr, true});
        fds.push_back({w->wakeFd, POLLIN, 0});
        slots.push_back({w.get(), nullptr, false});
        for (const auto &c : w->connections) {
            if (c->fd < 0 || c->eof)
                continue;
            fds.push_back({c->fd, POLLIN, 0});
            slots.push_back({w.get(), c, false});
        }
    }
    if (extraFd >= 0)
        fds.push_back({extraFd, extraEvents, 0});
    int n = ::poll(fds.data(), fds.size(), timeoutMs);
    if (n <= 0)
        return 0;
    for (size_t i = 0; i < slots.size(); ++i) {
        if (fds[i].revents == 0)
            continue;
        Window::Impl *w = slots[i].window;
        if (w->closed)
            continue;
        if (slots[i].connection) {
            if (slots[i].connection->fd == fds[i].fd)
                w->serve(slots[i].connection);
        } else if (slots[i].listener) {
            w->acceptAll();
        } else {
            uint64_t count;
            [[maybe_unused]] auto r = ::read(w->wakeFd, &count, sizeof count);
            w->runTasks();
        }
    }
    for (const auto &w : windows)
        std::erase_if(w->connections, [](const auto &c) { return c->fd < 0; });
    return extraFd >= 0 ? fds.back().revents : 0;
}

// Waits until fd shows events or the deadline passes, serving this thread's windows meanwhile.
bool waitFor(int fd, short events, const Deadline &deadline) {
    for (;;) {
        int timeout = remainingMs(deadline);
        auto windows = windowsOfThisThread();
        short revents;
        if (windows.empty()) {
            pollfd p{fd, events, 0};
            revents = ::poll(&p, 1, timeout) > 0 ? p.revents : 0;
        } else {
            revents = pump(windows, fd, events, timeout);
        }
        if (revents != 0)
            return true;
        if (deadline && Clock::now() >= *deadline)
            return false;
    }
}

} // namespace

void Window::Impl::acceptAll() {
    for (;;) {
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
            (cred.uid != ::geteuid() && cred.uid != 0)) {
            ++refused;
            note(fmt::format("refused a connection from user {}", cred.uid));
            ::close(fd);
            continue;
        }
        auto c = std::make_shared<Connection>();
        c->fd = fd;
        connections.push_back(std::move(c));
    }
}

void Window::Impl::serve(const std::shared_ptr<Connection> &c) {
    // Read what is there, within a bound so that one busy sender does not starve the others.
    char buf[16384];
    size_t total = 0;
    while (c->fd >= 0 && !c->eof && total < 4 * sizeof buf) {
        ssize_t n = ::recv(c->fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            c->in.append(buf, static_cast<size_t>(n));
            total += static_cast<size_t>(n);
        } else if (n == 0) {
            c->eof = true;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN) {
            break;
        } else {
            c->eof = true;
        }
        // Parse as the bytes come so that an oversized header is refused before its body.
        if (parseFrame(c->in).status == ParseStatus::Invalid)
            break;
    }
    // Frames are taken off the front before they are handled: a handler that sends pumps
    // again, and the next frame of this connection must then come after this one.
    while (c->fd >= 0) {
        ParseResult r = parseFrame(c->in);
        if (r.status == ParseStatus::Incomplete)
            break;
        if (r.status == ParseStatus::Invalid) {
            drop(*c, r.error);
            return;
        }
        c->in.erase(0, r.size);
        dispatch(*c, r.frame);
    }
    // Posts written just before the sender closed are still handled above.
    if (c->eof && c->fd >= 0)
        closeConnection(*c);
}

void Window::Impl::dispatch(Connection &c, const Frame &frame) {
    if (frame.kind == FrameKind::Reply) {
        drop(c, "a reply sent to a window");
        return;
    }
    int64_t result = 0;
    if (handler) {
        try {
            result = handler(frame.message);
        } catch (const std::exception &e) {
            note(fmt::format("message {} failed: {}", frame.message.number, e.what()));
        } catch (...) {
            note(fmt::format("message {} failed", frame.message.number));
        }
    }
    if (frame.kind != FrameKind::Send || c.fd < 0 || closed)
        return;
    std::string reply = encodeFrame({FrameKind::Reply, frame.seq, {}, result});
    ssize_t n = ::send(c.fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n == static_cast<ssize_t>(reply.size()))
        return;
    if (n < 0 && errno != EAGAIN)
        closeConnection(c); // the sender has gone
    else
        drop(c, "the sender does not read its replies");
}

void Window::Impl::runTasks() {
    // One at a time: a task that sends pumps again, and later tasks must wait for their turn.
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(taskMutex);
            if (tasks.empty() || closed)
                return;
            task = std::move(tasks.front());
            tasks.pop_front();
        }
        try {
            task();
        } catch (const std::exception &e) {
            note(fmt::format("task failed: {}", e.what()));
        } catch (...) {
            note("task failed");
        }
    }
}

void Window::Impl::close() {
    if (closed)
        return;
    {
        std::lock_guard lock(gRegistryMutex);
        std::erase_if(gWindows, [this](const auto &w) {
            auto p = w.lock();
            return !p || p.get() == this;
        });
    }
    if (pid == ::getpid()) {
        std::lock_guard lock(captionMutex);
        std::error_code ec;
        if (!entryPath.empty())
            fs::remove(entryPath, ec);
        ::unlink(socketPath.c_str());
    }
    ::close(listenFd);
    for (auto &c : connections)
        closeConnection(*c);
    {
        std::lock_guard lock(taskMutex);
        closed = true;
        tasks.clear();
    }
    ::close(wakeFd);
}

// ---------------------------------------------------------------------------------------------
// The runtime directory

fs::path runtimeDirectory() {
    fs::path dir;
    if (const char *z = std::getenv("ZEM_RUNTIME_DIR"); z && *z)
        dir = z;
    else if (const char *x = std::getenv("XDG_RUNTIME_DIR"); x && *x)
        dir = fs::path(x) / "zemoptima";
    else
        dir = fmt::format("/tmp/zemoptima-{}", ::geteuid());

    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        throw WindowError(fmt::format("cannot create the runtime directory {}: {}", dir.string(),
                                      errnoText(errno)));
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0)
        throw WindowError(fmt::format("runtime directory {}: {}", dir.string(), errnoText(errno)));
    if (!S_ISDIR(st.st_mode))
        throw WindowError(fmt::format("runtime directory {} is not a directory", dir.string()));
    if (st.st_uid != ::geteuid())
        throw WindowError(fmt::format("runtime directory {} belongs to user {}, not to user {}",
                                      dir.string(), st.st_uid, ::geteuid()));
    if ((st.st_mode & 077) != 0)
        throw WindowError(fmt::format("runtime directory {} is open to other users (mode {:04o})",
                                      dir.string(), st.st_mode & 07777));
    return dir;
}

fs::path windowSocketPath(uint32_t handle) {
    return runtimeDirectory() / fmt::format("{}{}{}", kSocketPrefix, handle, kSocketSuffix);
}

std::string captionEntryName(std::string_view caption, uint32_t handle) {
    return entryPrefix(caption) + std::to_string(handle);
}

// ---------------------------------------------------------------------------------------------
// Window

Window::Window(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<Window> Window::create(std::string caption) {
    auto w = std::make_shared<Impl>();
    w->dir = runtimeDirectory();
    w->owner = std::this_thread::get_id();
    Fd listener(newSocket());

    // Binding creates the socket file or fails when the name is taken, which makes the
    // random handle ours alone among the live windows.
    static std::mutex randomMutex;
    static std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<uint32_t> handles(1, INT32_MAX);
    for (int attempt = 0;; ++attempt) {
        if (attempt == kHandleAttempts)
            throw WindowError("no free window handle found");
        {
            std::lock_guard lock(randomMutex);
            w->handle = handles(random);
        }
        w->socketPath =
            (w->dir / fmt::format("{}{}{}", kSocketPrefix, w->handle, kSocketSuffix)).string();
        sockaddr_un addr = socketAddress(w->socketPath);
        if (::bind(listener.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
            break;
        if (errno != EADDRINUSE)
            throw WindowError(fmt::format("cannot create the window socket {}: {}", w->socketPath,
                                          errnoText(errno)));
        // Left behind by a process that died. Tidied, but not taken: another process may be
        // tidying it at the same moment and would remove our fresh socket.
        if (!answers(w->socketPath)) {
            ::unlink(w->socketPath.c_str());
            removeEntriesOf(w->dir, w->handle);
        }
    }
    if (::listen(listener.get(), SOMAXCONN) != 0) {
        ::unlink(w->socketPath.c_str());
        throw WindowError("cannot listen on " + w->socketPath + ": " + errnoText(errno));
    }
    // Entries naming this handle belong to a dead window; left there, findWindow would lead
    // their captions here.
    removeEntriesOf(w->dir, w->handle);
    w->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (w->wakeFd < 0) {
        ::unlink(w->socketPath.c_str());
        throw WindowError("cannot create an event descriptor: " + errnoText(errno));
    }
    w->listenFd = listener.release();
    {
        std::lock_guard lock(gRegistryMutex);
        gWindows.push_back(w);
    }
    std::unique_ptr<Window> window(new Window(w));
    if (!caption.empty())
        window->setCaption(std::move(caption));
    return window;
}

Window::~Window() {
    impl_->close();
}

uint32_t Window::handle() const {
    return impl_->handle;
}

void Window::setCaption(std::string caption) {
    Impl &w = *impl_;
    std::lock_guard lock(w.captionMutex);
    std::error_code ec;
    fs::path entry;
    if (!caption.empty()) {
        // Written aside and renamed into place, so that a reader sees a whole entry or none.
        entry = w.dir / captionEntryName(caption, w.handle);
        fs::path temp = w.dir / fmt::format("tmp-{}-{}", w.handle, fnv1a(caption));
        Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
        std::string content = fmt::format("{}\n{}", w.handle, caption);
        if (fd.get() < 0 ||
            ::write(fd.get(), content.data(), content.size()) !=
                static_cast<ssize_t>(content.size()) ||
            ::rename(temp.c_str(), entry.c_str()) != 0) {
            int err = errno;
            fs::remove(temp, ec);
            throw WindowError(fmt::format("cannot record the caption of window {}: {}", w.handle,
                                          errnoText(err)));
        }
    }
    if (!w.entryPath.empty() && w.entryPath != entry)
        fs::remove(w.entryPath, ec);
    w.entryPath = entry;
    w.caption = std::move(caption);
}

std::string Window::caption() const {
    std::lock_guard lock(impl_->captionMutex);
    return impl_->caption;
}

void Window::setHandler(Handler handler) {
    impl_->handler = std::move(handler);
}

void Window::run() {
    while (processMessages(std::chrono::milliseconds::max())) {
    }
}

bool Window::processMessages(std::chrono::milliseconds timeout) {
    if (std::this_thread::get_id() != impl_->owner || ::getpid() != impl_->pid)
        throw WindowError(fmt::format("window {} runs its messages in the thread that created it",
                                      impl_->handle));
    if (!impl_->quitRequested.exchange(false)) {
        pump(windowsOfThisThread(), -1, 0, remainingMs(deadlineAfter(timeout)));
        if (!impl_->quitRequested.exchange(false))
            return true;
    }
    // Tasks posted before quit() still run, as posted messages ahead of WM_QUIT did.
    impl_->runTasks();
    return false;
}

void Window::quit() {
    impl_->quitRequested = true;
    impl_->wake();
}

void Window::postTask(std::function<void()> task) {
    {
        std::lock_guard lock(impl_->taskMutex);
        if (impl_->closed)
            return;
        impl_->tasks.push_back(std::move(task));
    }
    impl_->wake();
}

uint64_t Window::droppedConnections() const {
    return impl_->dropped;
}
uint64_t Window::refusedPeers() const {
    return impl_->refused;
}

// ---------------------------------------------------------------------------------------------
// Senders

namespace {

// The connection of one thread to one window. Kept open so that what the thread sends and
// posts reaches the window in order; private to the thread, so no locks.
struct Link {
    int fd = -1;
    pid_t pid = ::getpid();
    uint32_t nextSeq = 1;
    std::string in;
    std::set<uint32_t> waiting;
    std::map<uint32_t, int64_t> replies;
    bool broken = false;

    ~Link() {
        // A forked child inherits the parent's links; the descriptor is its own copy.
        if (fd >= 0)
            ::close(fd);
    }
};

struct Links {
    std::unordered_map<std::string, std::shared_ptr<Link>> byPath;
};
thread_local Links tLinks;

void forget(const std::string &path, Link &link) {
    link.broken = true;
    auto it = tLinks.byPath.find(path);
    if (it != tLinks.byPath.end() && it->second.get() == &link)
        tLinks.byPath.erase(it);
}

struct Opened {
    std::shared_ptr<Link> link;
    SendStatus status = SendStatus::NoWindow;
    bool reused = false;
};

Opened openLink(const std::string &path, const Deadline &deadline) {
    auto it = tLinks.byPath.find(path);
    if (it != tLinks.byPath.end()) {
        if (it->second->pid == ::getpid() && !it->second->broken)
            return {it->second, SendStatus::Delivered, true};
        tLinks.byPath.erase(it);
    }
    auto link = std::make_shared<Link>();
    link->fd = newSocket();
    for (;;) {
        switch (connectTo(link->fd, path)) {
        case ConnectOutcome::Connected:
            tLinks.byPath[path] = link;
            return {link, SendStatus::Delivered, false};
        case ConnectOutcome::Absent:
            return {nullptr, SendStatus::NoWindow, false};
        case ConnectOutcome::Busy:
            if (deadline && Clock::now() >= *deadline)
                return {nullptr, SendStatus::TimedOut};
            // The backlog drains as the window accepts; that may be this very thread.
            auto soon = Clock::now() + std::chrono::milliseconds(10);
            auto windows = windowsOfThisThread();
            if (windows.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            else
                pump(windows, -1, 0, remainingMs(deadline ? std::min(*deadline, soon) : soon));
            break;
        }
    }
}

enum class WriteOutcome { Written, Untouched, Gone, TimedOut };

// A frame is written whole or the link is given up: half a frame would corrupt the stream.
WriteOutcome writeFrame(Link &link, const std::string &bytes, const Deadline &deadline) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n =
            ::send(link.fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            if (waitFor(link.fd, POLLOUT, deadline))
                continue;
            if (done == 0)
                return WriteOutcome::Untouched;
            link.broken = true;
            return WriteOutcome::TimedOut;
        }
        link.broken = true;
        return done == 0 ? WriteOutcome::Untouched : WriteOutcome::Gone;
    }
    return WriteOutcome::Written;
}

// Writes a frame to the window at path; a kept link whose window has meanwhile gone is
// replaced once by a fresh connection, which tells whether the window is still there.
struct Delivery {
    std::shared_ptr<Link> link;
    SendStatus status;
};

Delivery deliver(const std::string &path, FrameKind kind, const Message &message,
                 const Deadline &deadline, uint32_t &seq) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        Opened o = openLink(path, deadline);
        if (!o.link)
            return {nullptr, o.status};
        seq = o.link->nextSeq++;
        if (kind == FrameKind::Send)
            o.link->waiting.insert(seq);
        std::string bytes = encodeFrame({kind, seq, limitText(message), 0});
        switch (writeFrame(*o.link, bytes, deadline)) {
        case WriteOutcome::Written:
            return {o.link, SendStatus::Delivered};
        case WriteOutcome::TimedOut:
            forget(path, *o.link);
            return {nullptr, SendStatus::TimedOut};
        case WriteOutcome::Gone:
            forget(path, *o.link);
            return {nullptr, SendStatus::WindowGone};
        case WriteOutcome::Untouched:
            o.link->waiting.erase(seq);
            if (!o.link->broken)
                return {nullptr, SendStatus::TimedOut};
            forget(path, *o.link);
            if (!o.reused)
                return {nullptr, SendStatus::WindowGone};
            break;
        }
    }
    return {nullptr, SendStatus::NoWindow};
}

// Collects the replies that have come; a closed or garbled link is given up.
void readReplies(const std::string &path, Link &link) {
    char buf[4096];
    bool ended = false;
    while (!ended) {
        ssize_t n = ::recv(link.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            break;
        if (n <= 0)
            ended = true;
        else
            link.in.append(buf, static_cast<size_t>(n));
    }
    // A window that answered and then closed still answered.
    for (;;) {
        ParseResult r = parseFrame(link.in);
        if (r.status == ParseStatus::Incomplete)
            break;
        if (r.status == ParseStatus::Invalid || r.frame.kind != FrameKind::Reply) {
            ended = true;
            break;
        }
        link.in.erase(0, r.size);
        // Replies to sends that timed out are dropped here.
        if (link.waiting.erase(r.frame.seq))
            link.replies[r.frame.seq] = r.frame.result;
    }
    if (ended)
        forget(path, link);
}

SendResult send(uint32_t handle, const Message &message, const Deadline &deadline) {
    std::string path = windowSocketPath(handle).string();
    uint32_t seq = 0;
    Delivery d = deliver(path, FrameKind::Send, message, deadline, seq);
    if (!d.link)
        return {d.status, 0};
    Link &link = *d.link;
    // A send made from inside a handler may read this send's reply on this same link; the
    // reply then waits in link.replies.
    for (;;) {
        if (auto it = link.replies.find(seq); it != link.replies.end()) {
            SendResult r{SendStatus::Delivered, it->second};
            link.replies.erase(it);
            return r;
        }
        if (link.broken)
            return {SendStatus::WindowGone, 0};
        if (!waitFor(link.fd, POLLIN, deadline)) {
            link.waiting.erase(seq);
            return {SendStatus::TimedOut, 0};
        }
        readReplies(path, link);
    }
}

} // namespace

SendResult sendMessage(uint32_t handle, const Message &message) {
    return send(handle, message, std::nullopt);
}

SendResult sendMessage(uint32_t handle, const Message &message, std::chrono::milliseconds timeout) {
    return send(handle, message, deadlineAfter(timeout));
}

bool postMessage(uint32_t handle, const Message &message, std::chrono::milliseconds roomTimeout) {
    uint32_t seq = 0;
    return deliver(windowSocketPath(handle).string(), FrameKind::Post, message,
                   deadlineAfter(roomTimeout), seq)
               .status == SendStatus::Delivered;
}

namespace {

// The caption entries of a caption, with their handles. Two captions may share a hash, and a file
// may be left half-made by a crash: such entries are passed over.
std::vector<std::pair<uint32_t, fs::path>> captionEntries(const fs::path &dir,
                                                          const std::string &caption) {
    std::string prefix = entryPrefix(caption);
    std::vector<std::pair<uint32_t, fs::path>> entries;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec)) {
        std::string name = e.path().filename().string();
        if (!name.starts_with(prefix))
            continue;
        std::string digits = name.substr(prefix.size());
        if (digits.empty() || digits.size() > 10 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        uint64_t value = std::stoull(digits);
        if (value == 0 || value > INT32_MAX)
            continue;
        auto handle = static_cast<uint32_t>(value);
        auto content = readSmallFile(e.path());
        if (!content || *content != fmt::format("{}\n{}", handle, caption))
            continue;
        entries.emplace_back(handle, e.path());
    }
    return entries;
}

} // namespace

std::optional<uint32_t> findWindow(const std::string &caption) {
    fs::path dir = runtimeDirectory();
    std::error_code ec;
    for (const auto &[handle, entry] : captionEntries(dir, caption)) {
        if (answers((dir / fmt::format("{}{}{}", kSocketPrefix, handle, kSocketSuffix)).string()))
            return handle;
        // Its window died without tidying up.
        fs::remove(entry, ec);
    }
    return std::nullopt;
}

bool isWindow(uint32_t handle) {
    return answers(windowSocketPath(handle).string());
}

void removeDeadWindow(uint32_t handle) {
    fs::path dir = runtimeDirectory();
    std::string socket = windowSocketPath(handle).string();
    if (answers(socket))
        return;
    // Window::create never takes over a dead window's name, so nothing new can appear at this
    // path between the test and the removal.
    ::unlink(socket.c_str());
    removeEntriesOf(dir, handle);
}

void removeDeadWindows(const std::string &caption) {
    for (const auto &entry : captionEntries(runtimeDirectory(), caption))
        removeDeadWindow(entry.first);
}

} // namespace zem::messages
