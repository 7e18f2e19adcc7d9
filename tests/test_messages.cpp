/*
 * Exercises window messaging from the byte layout of a frame up to traffic between forked
 * processes and hand-written peers. A window is reached by its numeric handle, so tests hand
 * handles over through a promise, a pipe or a message's lParam. Handlers run only while the owner
 * thread is inside processMessages(), run() or a send of its own, which is why a test that waits
 * for traffic keeps pumping its window. The fixture points ZEM_RUNTIME_DIR at a new directory for
 * each of its tests, and forked children inherit that setting. Results written by another thread
 * are read after join().
 */
#include <gtest/gtest.h>

#include "platform/base/Text.h"
#include "platform/messages/Window.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <numeric>
#include <poll.h>
#include <pwd.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace zem::messages;
using zem::cutChars;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Nothing that must happen may take longer than this; reaching it is a failure, not a timing.
constexpr auto kBound = 10s;

std::string repeat(std::string_view s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

// 26 characters in 40 bytes, since 14 of them take two bytes in UTF-8. A limit counted in bytes
// therefore gives a different cut from one counted in characters. The closing space keeps the
// words apart when the text is repeated.
const std::string kPolish = "Zażółć gęślą jaźń ŻÓŁW ĄĘ ";

// No text and an empty text are different messages: nullopt means that no atom is sent, while ""
// sends an empty one. The default is no text.
Message msg(uint32_t number, int64_t wParam = 0, int64_t lParam = 0,
            std::optional<std::string> text = std::nullopt) {
    return {number, wParam, lParam, std::move(text)};
}

// Serves the window until done() holds; false when it did not within the bound.
bool pumpUntil(Window &w, const std::function<bool()> &done) {
    // done() is checked before the first round, so a condition that already holds handles no
    // messages. The result of processMessages() is dropped, so a quit request taken here does not
    // end the loop. A condition that another thread changes must be atomic, as done() runs in the
    // pumping thread.
    auto end = Clock::now() + kBound;
    while (!done()) {
        if (Clock::now() > end)
            return false;
        w.processMessages(20ms);
    }
    return true;
}

// Stops the test program when a call that must return does not: the stuck thread could not be
// joined otherwise.
class Watchdog {
public:
    Watchdog()
        : thread_([this] {
              std::unique_lock lock(mutex_);
              // The predicate covers both a spurious wake-up and a destructor that ran before this
              // thread began to wait: done_ is already true then and the wait ends at once. Only a
              // full 10 s without it reaches abort().
              if (!cv_.wait_for(lock, kBound, [this] { return done_; })) {
                  std::fprintf(stderr, "a call that must return is still waiting\n");
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            // The flag is set under the mutex, so the change cannot fall between the waiting
            // thread's check of done_ and its going to sleep, where the notification would be
            // lost.
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    // Must stay the last member. Members are built in order of declaration, and the thread uses
    // the mutex, the condition variable and the flag as soon as it starts.
    std::thread thread_;
};

// A forked peer process. The body's result is its exit code; it leaves with _exit, so that it
// removes nothing of the parent's windows.
class Child {
public:
    // The body runs in the child on a copy of the parent's memory, so what it changes there never
    // reaches the parent. It can report only through the pipe and its exit code. A failed
    // expectation inside the body would not count in the parent either, which is why bodies return
    // a number for each failed step.
    explicit Child(const std::function<int(int toParent)> &body) {
        int p[2];
        if (::pipe(p) != 0)
            throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(p[0]);
            int code = 99;
            try {
                code = body(p[1]);
            } catch (...) {
                // An exception must not leave this block: it would unwind into the child's copy of
                // the test and run destructors and further tests there. 98 marks this case, so
                // bodies keep to other codes.
                code = 98;
            }
            ::_exit(code);
        }
        ::close(p[1]);
        fromChild_ = p[0];
    }
    ~Child() {
        // A child that exitCode() has already collected is left alone, because its process number
        // may belong to another process by now. One still running is killed and then waited for,
        // so that no zombie remains.
        if (!reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(fromChild_);
    }

    static void tell(int toParent, uint32_t handle) {
        [[maybe_unused]] auto n = ::write(toParent, &handle, sizeof handle);
    }
    // Waits up to 10000 ms for the four raw bytes that tell() writes. If the child ends without
    // writing, the read meets the end of the pipe and returns 0 bytes, which gives nullopt
    // straight away; this works because the parent closed its own copy of the write end.
    std::optional<uint32_t> handle() {
        pollfd p{fromChild_, POLLIN, 0};
        uint32_t h = 0;
        if (::poll(&p, 1, static_cast<int>(kBound / 1ms)) != 1 ||
            ::read(fromChild_, &h, sizeof h) != sizeof h)
            return std::nullopt;
        return h;
    }
    // The exit code, or -1 when the child did not end within the bound; serves the window
    // meanwhile, when given.
    int exitCode(Window *serving = nullptr) {
        // To be called once: after the child has been collected, a second call would find nothing
        // to wait for, run to the bound and return -1.
        auto end = Clock::now() + kBound;
        for (;;) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                // A child killed by a signal gives 200 plus the signal number, for example 209 for
                // SIGKILL, so it cannot be taken for one of the small codes that bodies return.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
            }
            if (Clock::now() > end)
                return -1;
            if (serving)
                serving->processMessages(20ms);
            else
                std::this_thread::sleep_for(10ms);
        }
    }

private:
    pid_t pid_ = -1;
    int fromChild_ = -1;
    bool reaped_ = false;
};

// A connection made by hand, for peers that do not keep to the protocol.
int rawConnect(const fs::path &socketPath) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copies at most the size of sun_path and always terminates it, so a path too long for a
    // socket address is cut and the connect fails or meets another name.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One send() for the whole text; a short count is reported as failure, not continued. MSG_NOSIGNAL
// turns a connection closed by the other end into false, where SIGPIPE would otherwise end the
// test program.
bool writeAll(int fd, const std::string &bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
}

// Whether the other end closed fd (within the bound), skipping whatever it sent first.
bool closedByPeer(int fd) {
    timeval tv{static_cast<time_t>(kBound / 1s), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[256];
    for (;;) {
        // The timeout applies to each recv() separately. Running into it gives an error other than
        // ECONNRESET and so false. A reset counts as closed because a peer that closes with bytes
        // still unread causes a reset instead of an ordinary end of stream.
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n == 0)
            return true;
        if (n < 0)
            return errno == ECONNRESET;
    }
}

class Messages : public ::testing::Test {
protected:
    void SetUp() override {
        const char *base = std::getenv("ZEM_TEST_TMP");
        fs::path root = base && *base ? fs::path(base) : fs::temp_directory_path();
        // mkdtemp() replaces the six X characters in this string itself and creates the directory
        // with mode 0700, which is the mode that runtimeDirectory() accepts. The assertion is
        // fatal, so the test body does not run without a directory.
        std::string name = (root / "zem-msg.XXXXXX").string();
        ASSERT_NE(::mkdtemp(name.data()), nullptr);
        dir_ = name;
        ::setenv("ZEM_RUNTIME_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("ZEM_RUNTIME_DIR");
        // The overload with an error code does not throw, so a failed removal does not fail the
        // test.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    fs::path dir_;
};

// ---------------------------------------------------------------------------------------------
// Frames

TEST(Frame, RoundTripsEveryKindAndWaitsForItsLastByte) {
    struct Case {
        const char *name;
        Frame frame;
    } cases[] = {
        {"send with Polish text", {FrameKind::Send, 1, msg(1025, 1, 17, kPolish), 0}},
        {"post without text", {FrameKind::Post, 2, msg(1127, 502), 0}},
        {"post with empty text", {FrameKind::Post, 3, msg(1034, 0, 0, ""), 0}},
        {"extreme numbers",
         {FrameKind::Send, UINT32_MAX, msg(UINT32_MAX, INT64_MIN, INT64_MAX), 0}},
        {"longest text", {FrameKind::Send, 4, msg(1130, 0, 255, repeat("😀", 255)), 0}},
        {"reply", {FrameKind::Reply, 5, {}, -1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = encodeFrame(c.frame);
        // A second copy of the frame follows the first, as it would in a stream. The parser must
        // stop at the end of the first and report only its length in size.
        ParseResult r = parseFrame(bytes + encodeFrame(c.frame));
        ASSERT_EQ(r.status, ParseStatus::Complete) << r.error;
        EXPECT_EQ(r.size, bytes.size());
        EXPECT_EQ(r.frame, c.frame);
        // Each shorter prefix, the empty one included, must ask for more bytes. Treating any of
        // them as invalid would drop a connection whose frame arrives in pieces.
        for (size_t n = 0; n < bytes.size(); ++n)
            ASSERT_EQ(parseFrame(bytes.substr(0, n)).status, ParseStatus::Incomplete) << n;
    }
}

TEST(Frame, LayoutIsLittleEndianAndFixed) {
    // The lengths 12 and 29 are given because the literals contain zero bytes, at which a plain
    // conversion would stop. The body is 4 bytes of id, 4 of number, 8 each for wParam and lParam,
    // 1 of flags, 2 of text length and then the text: 27 + 2 = 29 = 0x1D. The text length counts
    // bytes, so "ą" gives 2.
    std::string expected = std::string("ZEMW\x01\x02\x00\x00\x1D\x00\x00\x00", 12) +
                           std::string("\x04\x03\x02\x01"
                                       "\x01\x04\x00\x00"
                                       "\x02\x00\x00\x00\x00\x00\x00\x00"
                                       "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"
                                       "\x01\x02\x00"
                                       "\xC4\x85",
                                       29);
    EXPECT_EQ(encodeFrame({FrameKind::Post, 0x01020304, msg(0x0401, 2, -1, "ą"), 0}), expected);
    // A reply carries only the id and the 8-byte result, 12 bytes in all; 6666 is 0x1A0A, hence 0A
    // 1A.
    EXPECT_EQ(encodeFrame({FrameKind::Reply, 7, {}, 6666}),
              std::string("ZEMW\x01\x03\x00\x00\x0C\x00\x00\x00"
                          "\x07\x00\x00\x00\x0A\x1A\x00\x00\x00\x00\x00\x00",
                          24));
}

TEST(Frame, RefusesMalformedInput) {
    const std::string good = encodeFrame({FrameKind::Send, 1, msg(1034, 0, 3, "abc"), 0});
    // Changes one byte of a valid frame, so each case breaks a single rule. With no bytes given it
    // starts from the good Send frame, whose body is 27 + 3 = 30 bytes.
    auto patched = [&](size_t pos, char value, std::string bytes = {}) {
        if (bytes.empty())
            bytes = good;
        bytes[pos] = value;
        return bytes;
    };
    std::string hugeHeader = good.substr(0, kFrameHeaderSize);
    hugeHeader[10] = 0x10; // a body of 1 MiB
    // Byte 8 is the lowest byte of the body length. 10 is less than the 27 that the fixed fields
    // need, and 13 is one more than the 12 of a reply.
    std::string shortBody = patched(8, 10);
    std::string longReply = patched(8, 13, encodeFrame({FrameKind::Reply, 1, {}, 0}));
    // The flags follow 4 + 4 + 8 + 8 = 24 bytes of the body, and the text length follows the one
    // flag byte.
    const size_t flags = kFrameHeaderSize + 24, textLength = kFrameHeaderSize + 25;

    struct Case {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"text protocol", "GET / HTTP/1.1\r\n"},
        {"first byte alone", "X"},
        {"version 2", patched(4, 2)},
        {"unknown kind", patched(5, 9)},
        {"reserved bits", patched(6, 1)},
        {"oversized, header alone", hugeHeader},
        {"body shorter than its fields", shortBody},
        {"reply of the wrong size", longReply.substr(0, kFrameHeaderSize)},
        {"text length disagrees", patched(textLength, 4)},
        {"text without its flag", patched(flags, 0)},
        {"unknown flag", patched(flags, 3)},
        {"256 characters", encodeFrame({FrameKind::Post, 1, msg(1034, 0, 0, repeat("x", 256)), 0})},
        {"256 Polish characters",
         encodeFrame({FrameKind::Post, 1, msg(1034, 0, 0, repeat("ż", 256)), 0})},
    };
    // The oversized frame and the wrong reply are given as headers alone, and "X" as one byte.
    // They must be refused at once: answering Incomplete would make a window wait for, or collect,
    // a body it will never accept. The two 256-character cases show that encodeFrame() does not
    // cut texts and that the parser counts characters, as 255 emoji in 1020 bytes are accepted
    // above.
    for (const auto &c : cases) {
        ParseResult r = parseFrame(c.bytes);
        EXPECT_EQ(r.status, ParseStatus::Invalid) << c.name;
        EXPECT_FALSE(r.error.empty()) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// The runtime directory

TEST_F(Messages, RuntimeDirectoryMustBePrivateToThisUser) {
    passwd *nobody = ::getpwnam("nobody");
    struct Case {
        const char *name;
        std::function<void(const fs::path &)> make;
        bool accepted;
        bool needsRoot = false;
    } cases[] = {
        {"missing", [](const fs::path &) {}, true},
        {"private", [](const fs::path &p) { ::mkdir(p.c_str(), 0700); }, true},
        {"open to others",
         [](const fs::path &p) {
             ::mkdir(p.c_str(), 0700);
             ::chmod(p.c_str(), 0755);
         },
         false},
        {"open to the group",
         [](const fs::path &p) {
             ::mkdir(p.c_str(), 0700);
             ::chmod(p.c_str(), 0750);
         },
         false},
        {"owned by another user",
         [&](const fs::path &p) {
             ::mkdir(p.c_str(), 0700);
             ASSERT_EQ(::chown(p.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
         },
         false, true},
        {"link to a private directory",
         [](const fs::path &p) {
             // The target would pass every check by itself, so a refusal can only come from the
             // link.
             fs::path real = p.string() + "-real";
             ::mkdir(real.c_str(), 0700);
             fs::create_directory_symlink(real, p);
         },
         false},
        {"a file", [](const fs::path &p) { std::ofstream(p) << "x"; }, false},
    };
    int i = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Giving the directory to another user needs root, and the case needs the account to
        // exist. Otherwise it is passed over and the remaining cases still run.
        if (c.needsRoot && (::geteuid() != 0 || !nobody))
            continue;
        fs::path p = dir_ / ("run" + std::to_string(i++));
        c.make(p);
        ::setenv("ZEM_RUNTIME_DIR", p.c_str(), 1);
        if (c.accepted) {
            EXPECT_EQ(runtimeDirectory(), p);
            // For the first case this also shows that runtimeDirectory() creates what is not
            // there, with access for the owner only.
            EXPECT_EQ(fs::status(p).permissions(), fs::perms::owner_all);
            auto w = Window::create();
            EXPECT_TRUE(fs::exists(p / windowSocketPath(w->handle()).filename()));
        } else {
            // Each entry point checks the directory for itself, so none of them may work in a
            // directory that the others refuse.
            EXPECT_THROW(runtimeDirectory(), WindowError);
            EXPECT_THROW(Window::create(), zem::Error);
            EXPECT_THROW(findWindow("x"), WindowError);
        }
    }
}

TEST_F(Messages, RuntimeDirectoryComesFromTheEnvironment) {
    const char *xdg = std::getenv("XDG_RUNTIME_DIR");
    // The value is copied because the pointer from getenv() may no longer be valid once setenv()
    // changes the variable. It is put back at the end, as the environment is shared by all tests
    // of the program.
    std::optional<std::string> savedXdg = xdg ? std::optional<std::string>(xdg) : std::nullopt;
    fs::path xdgDir = dir_ / "xdg";
    ::mkdir(xdgDir.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", xdgDir.c_str(), 1);

    EXPECT_EQ(runtimeDirectory(), dir_);
    ::unsetenv("ZEM_RUNTIME_DIR");
    // ZEM_RUNTIME_DIR is used exactly as given, while under XDG_RUNTIME_DIR a subdirectory is
    // added. It lies inside dir_, so TearDown removes it too.
    EXPECT_EQ(runtimeDirectory(), xdgDir / "zemoptima");

    if (savedXdg)
        ::setenv("XDG_RUNTIME_DIR", savedXdg->c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}

// ---------------------------------------------------------------------------------------------
// One process

TEST_F(Messages, SendsAndPostsReachTheHandlerInTheOwnerThread) {
    auto w = Window::create();
    std::vector<uint32_t> seen;
    std::set<std::thread::id> threads;
    // The answer is twice wParam: 21 gives 42 and 4 gives 8, which shows that each sender gets the
    // result of its own message. The handler runs in the pumping thread, so seen needs no lock.
    w->setHandler([&](const Message &m) -> int64_t {
        seen.push_back(m.number);
        threads.insert(std::this_thread::get_id());
        if (m.number == 0x0666)
            throw std::runtime_error("handler failed");
        return m.wParam * 2;
    });
    std::vector<SendResult> results;
    bool posted = false;
    // The sender only needs the handle, copied as h. It waits in each send until this thread
    // pumps, so pumping must come before join() or neither thread would go on.
    std::thread sender([&, h = w->handle()] {
        results.push_back(sendMessage(h, msg(0x0402, 21)));
        posted = postMessage(h, msg(1127, 502));
        results.push_back(sendMessage(h, msg(0x0666, 1)));
        results.push_back(sendMessage(h, msg(0x0404, 4), 5s));
    });
    EXPECT_TRUE(pumpUntil(*w, [&] { return seen.size() == 4; }));
    sender.join();

    EXPECT_EQ(seen, (std::vector<uint32_t>{0x0402, 1127, 0x0666, 0x0404}));
    EXPECT_EQ(threads, std::set{std::this_thread::get_id()});
    EXPECT_TRUE(posted);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].status, SendStatus::Delivered);
    EXPECT_EQ(results[0].result, 42);
    // A failing handler answers 0 and the window goes on.
    EXPECT_EQ(results[1].status, SendStatus::Delivered);
    EXPECT_EQ(results[1].result, 0);
    EXPECT_EQ(results[2].result, 8);
}

TEST_F(Messages, TasksAndQuitComeFromOtherThreads) {
    auto w = Window::create();
    std::vector<int> order;
    std::set<std::thread::id> threads;
    std::thread other([&] {
        for (int i = 0; i < 100; ++i)
            w->postTask([&, i] {
                order.push_back(i);
                threads.insert(std::this_thread::get_id());
            });
        // Called after the 100 tasks, it must not overtake them: the test expects all of them to
        // have run when run() returns. It may also come before run() has started and must still
        // end it.
        w->quit();
        // Only the owner thread may serve a window; here the call comes from another one.
        EXPECT_THROW(w->processMessages(0ms), WindowError);
    });
    {
        Watchdog watchdog;
        w->run();
    }
    other.join();

    std::vector<int> expected(100);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(order, expected);
    EXPECT_EQ(threads, std::set{std::this_thread::get_id()});
    // quit() is taken once.
    EXPECT_TRUE(w->processMessages(0ms));
    w->quit();
    EXPECT_FALSE(w->processMessages(0ms));
}

TEST_F(Messages, SendToTheSendersOwnWindowDoesNotDeadlock) {
    auto w = Window::create();
    std::vector<uint32_t> seen;
    // Message 1 sends message 2 to the same window before it answers, so two sends are nested in
    // one thread. With wParam 4 the inner one returns 40 and the outer one 41. If a send only
    // blocked, nobody would be left to handle it.
    w->setHandler([&](const Message &m) -> int64_t {
        seen.push_back(m.number);
        if (m.number == 1)
            return sendMessage(w->handle(), msg(2, m.wParam)).result + 1;
        return m.wParam * 10;
    });
    Watchdog watchdog;
    // Outside the loop, and from a handler that the send itself brought in.
    SendResult r = sendMessage(w->handle(), msg(1, 4));
    EXPECT_EQ(r.status, SendStatus::Delivered);
    EXPECT_EQ(r.result, 41);
    // A post made before a send is handled before it.
    EXPECT_TRUE(postMessage(w->handle(), msg(3)));
    EXPECT_EQ(sendMessage(w->handle(), msg(2, 1)).result, 10);
    // From a task inside the running loop.
    SendResult fromTask;
    // Here the send is made while run() is already serving, so the window must be able to handle
    // messages from within its own loop: 7 gives 70.
    w->postTask([&] {
        fromTask = sendMessage(w->handle(), msg(2, 7));
        w->quit();
    });
    w->run();
    EXPECT_EQ(fromTask.result, 70);
    EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2, 3, 2, 2}));
}

// The controller sends the start request and, while it waits, the worker reports back to the
// controller's window with a send and a post.
TEST_F(Messages, AWindowServesWhileItsThreadWaitsForASend) {
    auto worker = Window::create();
    SendResult reportResult;
    worker->setHandler([&](const Message &m) -> int64_t {
        if (m.number != 0x0403)
            return 0;
        auto controller = static_cast<uint32_t>(m.lParam);
        // The controller's thread is blocked in its own send at this point. This send can return
        // only if that waiting send also serves the controller's window; otherwise each thread
        // would wait for the other.
        reportResult = sendMessage(controller, msg(1130, 0, 6, "Błąd 1"));
        postMessage(controller, msg(1127, 0));
        return -1;
    });
    std::atomic<bool> done = false;
    SendResult startResult;
    std::vector<std::string> seenBeforeReturn, seen;
    std::thread controllerThread([&, workerHandle = worker->handle()] {
        // Created inside the thread because a window is served by the thread that made it.
        auto controller = Window::create();
        controller->setHandler([&](const Message &m) -> int64_t {
            seen.push_back(std::to_string(m.number) + ":" + m.text.value_or(""));
            return 6666;
        });
        startResult = sendMessage(workerHandle, msg(0x0403, 510, controller->handle()));
        // A copy taken the moment the send returns, so that what arrived during the wait can be
        // told from what the pumping below brings in.
        seenBeforeReturn = seen;
        pumpUntil(*controller, [&] { return seen.size() == 2; });
        done = true;
    });
    // The worker keeps serving until the controller has both reports. The flag is atomic because
    // this thread reads it while the other sets it.
    EXPECT_TRUE(pumpUntil(*worker, [&] { return done.load(); }));
    controllerThread.join();

    EXPECT_EQ(startResult.status, SendStatus::Delivered);
    EXPECT_EQ(startResult.result, -1);
    EXPECT_EQ(reportResult.result, 6666);
    // The post may or may not have come before the answer; the send surely has.
    ASSERT_FALSE(seenBeforeReturn.empty());
    EXPECT_EQ(seenBeforeReturn[0], "1130:Błąd 1");
    EXPECT_EQ(seen, (std::vector<std::string>{"1130:Błąd 1", "1127:"}));
}

TEST_F(Messages, EachSendersSendsAndPostsArriveInOrder) {
    constexpr int kEach = 1000;
    auto w = Window::create();
    std::vector<std::vector<int64_t>> bySender(2);
    std::vector<SendResult> failures;
    w->setHandler([&](const Message &m) -> int64_t {
        // The message number serves as the sender's id and wParam as its running count. at()
        // throws for an id other than 0 and 1.
        bySender.at(m.number).push_back(m.wParam);
        return m.wParam;
    });
    auto sender = [&, h = w->handle()](uint32_t id) {
        // Of 1000 messages 334 are sends and 666 are posts: two posts follow each send until the
        // last one. A send waits for its answer, so a post made before it but handled after it
        // would break the rising count.
        for (int i = 0; i < kEach; ++i) {
            // Sends and posts mixed unevenly, so that a post overtaking a send would show.
            if (i % 3 == 0) {
                if (!sendMessage(h, msg(id, i)).delivered())
                    ADD_FAILURE() << "send " << i;
            } else if (!postMessage(h, msg(id, i))) {
                ADD_FAILURE() << "post " << i;
            }
        }
    };
    std::thread a(sender, 0), b(sender, 1);
    EXPECT_TRUE(pumpUntil(
        *w, [&] { return bySender[0].size() + bySender[1].size() == 2 * size_t{kEach}; }));
    a.join();
    b.join();

    // Only the order within one sender is checked; how the two mix is left open.
    std::vector<int64_t> expected(kEach);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(bySender[0], expected);
    EXPECT_EQ(bySender[1], expected);
}

TEST_F(Messages, AtomTextsAreCutTo255CharactersBySenders) {
    const std::string ascii255 = repeat("a", 255), emoji255 = repeat("😀", 255);
    const std::string polish = repeat(kPolish, 12); // 312 characters, many of two bytes
    struct Case {
        const char *name;
        std::optional<std::string> sent, received;
    } cases[] = {
        {"no atom", std::nullopt, std::nullopt},
        {"empty", "", ""},
        {"255 characters", ascii255, ascii255},
        {"300 characters", repeat("a", 300), ascii255},
        {"Polish text", polish, cutChars(polish, 255)},
        {"255 four-byte characters", emoji255, emoji255},
    };
    // Makes sure that the Polish case really tests a cut: 312 characters become 255, nine full
    // repeats and 21 characters of the tenth.
    ASSERT_EQ(zem::lengthChars(*cases[4].received), 255u);

    auto w = Window::create();
    std::vector<std::optional<std::string>> texts;
    w->setHandler([&](const Message &m) -> int64_t {
        texts.push_back(m.text);
        return 0;
    });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        texts.clear();
        // The window belongs to this thread, so the send handles its message before it returns.
        // The post stays queued until the pumping below, which makes texts[0] the send's and
        // texts[1] the post's.
        EXPECT_TRUE(sendMessage(w->handle(), msg(1034, 0, 0, c.sent)).delivered());
        EXPECT_TRUE(postMessage(w->handle(), msg(1035, 0, 0, c.sent)));
        ASSERT_TRUE(pumpUntil(*w, [&] { return texts.size() == 2; }));
        EXPECT_EQ(texts[0], c.received);
        EXPECT_EQ(texts[1], c.received);
    }
}

// ---------------------------------------------------------------------------------------------
// Finding windows

TEST_F(Messages, FindsALiveWindowByItsExactCaption) {
    const std::string caption = "/usr/bin/zemoptima#7";
    auto w = Window::create(caption);
    EXPECT_EQ(findWindow(caption), w->handle());
    // One caption is longer and one shorter than the real one by a single character, so neither a
    // prefix match nor its reverse would pass.
    EXPECT_EQ(findWindow("/usr/bin/zemoptima#71"), std::nullopt);
    EXPECT_EQ(findWindow("/usr/bin/zemoptima#"), std::nullopt);

    // The worker sets its caption after the window exists.
    auto late = Window::create();
    EXPECT_EQ(findWindow("/opt/zemoptima#8"), std::nullopt);
    late->setCaption("/opt/zemoptima#8");
    EXPECT_EQ(late->caption(), "/opt/zemoptima#8");
    EXPECT_EQ(findWindow("/opt/zemoptima#8"), late->handle());
    // A new caption replaces the old one, so the old one must stop leading to the window.
    late->setCaption("/opt/zemoptima#9");
    EXPECT_EQ(findWindow("/opt/zemoptima#8"), std::nullopt);
    EXPECT_EQ(findWindow("/opt/zemoptima#9"), late->handle());

    w.reset();
    late.reset();
    EXPECT_EQ(findWindow(caption), std::nullopt);
    EXPECT_TRUE(fs::is_empty(dir_)) << "a closed window leaves nothing behind";
}

TEST_F(Messages, StaleAndForgedCaptionEntriesAreIgnored) {
    const std::string caption = "/usr/bin/zemoptima#7";
    std::optional<uint32_t> dead;
    {
        Child child([&](int toParent) {
            // release() gives up ownership, so the destructor that would remove the window's files
            // never runs. The files then stay as after a crash.
            Child::tell(toParent, Window::create(caption).release()->handle());
            return 0; // dies without closing its window
        });
        dead = child.handle();
        ASSERT_TRUE(dead);
        ASSERT_EQ(child.exitCode(), 0);
    }
    // The entry must still be there, or the next check would pass simply because nothing was left
    // to find.
    ASSERT_TRUE(fs::exists(dir_ / captionEntryName(caption, *dead)));
    EXPECT_EQ(findWindow(caption), std::nullopt);
    EXPECT_FALSE(isWindow(*dead));

    // An entry under this caption's name that holds another caption, as two captions with the
    // same hash would.
    auto other = Window::create("/usr/bin/other#1");
    // An entry holds the handle, a line break and the caption. This one leads to a live window, so
    // only comparing the caption inside can reject it.
    std::ofstream(dir_ / captionEntryName(caption, other->handle()))
        << other->handle() << "\n/usr/bin/other#1";
    EXPECT_EQ(findWindow(caption), std::nullopt);

    // The right window must be found although entries that do not count share the same caption's
    // name.
    auto live = Window::create(caption);
    EXPECT_EQ(findWindow(caption), live->handle());
}

// ---------------------------------------------------------------------------------------------
// Windows that are gone

TEST_F(Messages, SendsToAWindowThatIsGoneFailPromptly) {
    Watchdog watchdog;
    // Never was.
    EXPECT_EQ(sendMessage(12345, msg(1)).status, SendStatus::NoWindow);
    EXPECT_FALSE(postMessage(12345, msg(1)));
    EXPECT_FALSE(isWindow(12345));

    // Its process died and left the socket file.
    {
        Child child([](int toParent) {
            Child::tell(toParent, Window::create().release()->handle());
            return 0;
        });
        auto h = child.handle();
        ASSERT_TRUE(h);
        ASSERT_EQ(child.exitCode(), 0);
        EXPECT_TRUE(fs::exists(windowSocketPath(*h)));
        EXPECT_EQ(sendMessage(*h, msg(1)).status, SendStatus::NoWindow);
    }

    // Its process dies while the send waits for the answer.
    {
        Child child([](int toParent) {
            auto w = Window::create();
            // The child ends inside the handler, after the message has arrived and before an
            // answer exists. The sender must see the connection end and report WindowGone, not
            // NoWindow, since the message may have been handled. The 1 returned after run() would
            // show that the loop ended in some other way.
            w->setHandler([](const Message &) -> int64_t { ::_exit(0); });
            Child::tell(toParent, w->handle());
            w->run();
            return 1;
        });
        auto h = child.handle();
        ASSERT_TRUE(h);
        EXPECT_EQ(sendMessage(*h, msg(1)).status, SendStatus::WindowGone);
        EXPECT_EQ(child.exitCode(), 0);
    }

    // Closed in this process after a send that kept its connection open.
    std::promise<uint32_t> handle;
    std::atomic<bool> close = false;
    std::thread owner([&] {
        auto w = Window::create();
        handle.set_value(w->handle());
        pumpUntil(*w, [&] { return close.load(); });
    });
    auto h = handle.get_future().get();
    // This send succeeds first, so that this process holds a connection to the window. After the
    // window closes, that old connection must not be mistaken for a living one, and the next send
    // reports NoWindow.
    EXPECT_TRUE(sendMessage(h, msg(1)).delivered());
    close = true;
    owner.join();
    EXPECT_EQ(sendMessage(h, msg(2)).status, SendStatus::NoWindow);
    EXPECT_FALSE(postMessage(h, msg(3)));
}

TEST_F(Messages, ASendThatTimedOutDoesNotTakeTheNextOnesReply) {
    std::promise<uint32_t> handle;
    std::promise<void> release, firstAnswered;
    std::vector<uint32_t> seen;
    std::thread owner([&] {
        auto w = Window::create();
        w->setHandler([&](const Message &m) -> int64_t {
            seen.push_back(m.number);
            // A task runs in a later round of the loop, after this answer has been written.
            if (m.number == 1)
                w->postTask([&] { firstAnswered.set_value(); });
            if (m.number == 2)
                w->quit();
            // The answer names its message, 101 for the first and 102 for the second, so a
            // mixed-up reply is visible in the result.
            return 100 + m.number;
        });
        handle.set_value(w->handle());
        // The window exists but is not served, so the first send can be delivered and yet run out
        // of its 200 ms. Its message stays in the queue and is handled once the loop starts.
        release.get_future().wait(); // the loop is not running yet
        Watchdog watchdog;
        w->run();
    });
    auto h = handle.get_future().get();
    EXPECT_EQ(sendMessage(h, msg(1), 200ms).status, SendStatus::TimedOut);
    release.set_value();
    // The late answer to the first send now waits unread ahead of the answer to the second.
    ASSERT_EQ(firstAnswered.get_future().wait_for(kBound), std::future_status::ready);
    // The reply 101 is read first on this connection. The sender has to match replies to requests
    // by id and pass over it to reach 102.
    SendResult r = sendMessage(h, msg(2), kBound);
    owner.join();

    EXPECT_EQ(r.status, SendStatus::Delivered);
    EXPECT_EQ(r.result, 102);
    EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2})) << "the late message is still handled";
}

// ---------------------------------------------------------------------------------------------
// Across processes

TEST_F(Messages, AControllerInAnotherProcessDrivesTheWorker) {
    const std::string caption = "/usr/bin/zemoptima#7";
    const std::string configuration = repeat(kPolish, 12);
    auto worker = Window::create(caption);
    std::vector<uint32_t> numbers;
    std::vector<int64_t> order;
    std::optional<std::string> received;
    worker->setHandler([&](const Message &m) -> int64_t {
        numbers.push_back(m.number);
        if (m.number == 2000)
            order.push_back(m.wParam);
        if (m.number == 0x0401) {
            received = m.text;
            return 6666;
        }
        if (m.number == 0x0403) {
            auto controller = static_cast<uint32_t>(m.lParam);
            // The controller's handler answers 1. Anything else makes this handler return -2,
            // which the controller then reports as exit code 5.
            if (sendMessage(controller, msg(1130, 0, 6, "Błąd 1")).result != 1)
                return -2;
            postMessage(controller, msg(1127, 0));
            return -1;
        }
        return m.wParam + 1;
    });

    // Each step has its own code from 2 to 7, so the exit code tells where the controller stopped.
    Child controller([&](int) {
        std::optional<uint32_t> h;
        for (auto end = Clock::now() + kBound; !h && Clock::now() < end;)
            h = findWindow(caption);
        if (!h)
            return 2;
        auto own = Window::create();
        std::vector<std::string> reports;
        own->setHandler([&](const Message &m) -> int64_t {
            reports.push_back(std::to_string(m.number) + ":" + m.text.value_or(""));
            return 1;
        });
        for (int i = 0; i < 300; ++i) {
            // 43 of the 300 are sends, whose result must be i + 1 from the worker's last return;
            // the others are posts. The worker must see both kinds in the order they were made.
            bool ok = i % 7 == 0 ? sendMessage(*h, msg(2000, i)).result == i + 1
                                 : postMessage(*h, msg(2000, i));
            if (!ok)
                return 3;
        }
        if (sendMessage(*h, msg(0x0401, 1, 0, configuration)).result != 6666)
            return 4;
        if (sendMessage(*h, msg(0x0403, 510, own->handle())).result != -1)
            return 5;
        if (reports.empty() || reports[0] != "1130:Błąd 1")
            return 6;
        // The post may arrive after the start request has been answered, so it is pumped for,
        // while the report sent during the wait must already be there.
        if (!pumpUntil(*own, [&] { return reports.size() == 2; }) || reports[1] != "1127:")
            return 7;
        return 0;
    });
    // The worker's window lives in this thread, so it has to be served while waiting for the
    // child; otherwise the controller's first send would never be answered. When the child ends
    // with 0, everything it sent has been handled.
    EXPECT_EQ(controller.exitCode(worker.get()), 0);

    std::vector<uint32_t> expected(300, 2000);
    expected.push_back(0x0401);
    expected.push_back(0x0403);
    EXPECT_EQ(numbers, expected);
    std::vector<int64_t> expectedOrder(300);
    std::iota(expectedOrder.begin(), expectedOrder.end(), 0);
    EXPECT_EQ(order, expectedOrder);
    EXPECT_EQ(received, cutChars(configuration, 255));
}

// ---------------------------------------------------------------------------------------------
// Hostile peers

TEST_F(Messages, ABadFrameClosesOnlyItsConnection) {
    // The header alone, with the third byte of the length raised, announces more than 1 MiB. No
    // body follows, so the window must judge by the header.
    std::string hugeHeader = encodeFrame({FrameKind::Post, 1, msg(1), 0}).substr(0, 12);
    hugeHeader[10] = 0x10;
    struct Case {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"garbage", "GET / HTTP/1.1\r\n\r\n"},
        {"oversized", hugeHeader},
        {"text over the atom limit",
         encodeFrame({FrameKind::Send, 2, msg(1034, 0, 0, repeat("ą", 256)), 0})},
        {"a reply", encodeFrame({FrameKind::Reply, 2, {}, 0})},
    };
    auto w = Window::create();
    std::vector<uint32_t> seen;
    w->setHandler([&](const Message &m) -> int64_t {
        seen.push_back(m.number);
        return 5;
    });
    uint64_t dropped = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        seen.clear();
        int fd = rawConnect(windowSocketPath(w->handle()));
        ASSERT_GE(fd, 0);
        std::string goodPost = encodeFrame({FrameKind::Post, 1, msg(1), 0});
        std::string lostPost = encodeFrame({FrameKind::Post, 3, msg(99), 0});
        // Everything goes out in one write. The post before the bad bytes must still be handled,
        // and message 99 after them must not, because there is no reliable frame boundary left
        // once a frame is bad.
        ASSERT_TRUE(writeAll(fd, goodPost + c.bytes + lostPost));
        // The counter runs on across the cases, as they share one window, so each case expects
        // exactly one more than before.
        EXPECT_TRUE(pumpUntil(*w, [&] { return w->droppedConnections() == dropped + 1; }));
        ++dropped;
        EXPECT_TRUE(closedByPeer(fd));
        ::close(fd);
        // Other senders are still served.
        EXPECT_EQ(sendMessage(w->handle(), msg(2)).result, 5);
        EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2}));
    }
}

TEST_F(Messages, APeerOfAnotherUserIsNotServed) {
    passwd *nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody)
        GTEST_SKIP() << "needs root and the user nobody";
    auto w = Window::create();
    int handled = 0;
    w->setHandler([&](const Message &) -> int64_t { return ++handled; });
    fs::path socketPath = windowSocketPath(w->handle());
    // Opened by hand so that the other user reaches the socket at all.
    ::chmod(dir_.c_str(), 0711);
    ::chmod(socketPath.c_str(), 0777);

    Child intruder([&](int) {
        // The group is changed first: after setuid() the process would no longer have the right to
        // change it.
        if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
            return 2;
        try {
            // The library refuses in the sender's process, because the directory belongs to
            // someone else. The connection made by hand below goes round that check, so the window
            // itself has to refuse the peer.
            sendMessage(w->handle(), msg(1));
            return 3; // the directory of another user must be refused
        } catch (const WindowError &) {
        }
        int fd = rawConnect(socketPath);
        if (fd < 0)
            return 4;
        writeAll(fd, encodeFrame({FrameKind::Post, 1, msg(0x0406), 0}) +
                         encodeFrame({FrameKind::Send, 2, msg(0x0404), 0}));
        return closedByPeer(fd) ? 0 : 5;
    });
    // refusedPeers() rises only while the window is served, so the pumping has to come before the
    // child's exit code is asked for.
    EXPECT_TRUE(pumpUntil(*w, [&] { return w->refusedPeers() == 1; }));
    EXPECT_EQ(intruder.exitCode(w.get()), 0);
    ::chmod(dir_.c_str(), 0700);

    EXPECT_EQ(handled, 0);
    // The directory had to be back at 0700 for this send, because a directory open to others is
    // refused. The result 1 is the handler's first count, so neither of the intruder's frames was
    // handled.
    EXPECT_EQ(sendMessage(w->handle(), msg(1)).result, 1) << "this user is still served";
}

} // namespace
