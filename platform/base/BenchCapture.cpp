#include "platform/base/BenchCapture.h"

#include "platform/base/ClientObserver.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <stdexcept>

namespace zem::bench {

class Capture {
public:
    explicit Capture(const char* path) : f_(std::fopen(path, "wb")) {
        if (f_) std::setvbuf(f_, nullptr, _IOFBF, 1 << 20);
    }
    ~Capture() {
        if (f_) std::fclose(f_);
    }
    bool ok() const { return f_ != nullptr; }

    std::mutex lock;
    void byte(uint8_t b) { std::fputc(b, f_); }
    void u32(uint32_t v) { std::fwrite(&v, sizeof v, 1, f_); }
    void u64(uint64_t v) { std::fwrite(&v, sizeof v, 1, f_); }
    void f64(double v) { std::fwrite(&v, sizeof v, 1, f_); }
    void str(std::string_view s) {
        u32(static_cast<uint32_t>(s.size()));
        std::fwrite(s.data(), 1, s.size(), f_);
    }
    void value(const Value& v) {
        auto k = v.kind();
        byte(static_cast<uint8_t>(k));
        switch (k) {
        case Value::Kind::Null:
            break;
        case Value::Kind::Int:
            u64(static_cast<uint64_t>(v.asInt64()));
            break;
        case Value::Kind::Float:
            f64(v.asFloat());
            break;
        case Value::Kind::Stamp:
            f64(v.asDateTime());
            break;
        case Value::Kind::Text:
        case Value::Kind::Bytes:
            str(v.asBytes());
            break;
        }
    }
    void params(const std::vector<std::pair<std::string, Value>>& p) {
        u32(static_cast<uint32_t>(p.size()));
        for (const auto& [name, v] : p) {
            str(name);
            value(v);
        }
    }
    // Flushed at every stage, so that a run that ends by exit() leaves a whole file behind.
    void flush() { std::fflush(f_); }

private:
    std::FILE* f_;
};

namespace {

struct Switches {
    Capture* capture = nullptr;
    std::FILE* stages = nullptr;
    Switches() {
        if (const char* p = std::getenv("ZEM_BENCH_CAPTURE"); p && *p) {
            static Capture c(p);
            if (c.ok()) capture = &c;
        }
        if (const char* p = std::getenv("ZEM_BENCH_STAGES"); p && *p) stages = std::fopen(p, "w");
        if (const char* p = std::getenv("ZEM_BENCH_ROUND_TRIPS"); p && *p)
            roundTrips = ::open(p, O_RDONLY | O_CLOEXEC);
    }
    int roundTrips = -1;
};

// The latency proxy's count of round trips so far, -1 when there is none.
long long roundTripsSoFar(int fd) {
    uint64_t n = 0;
    if (fd < 0 || ::pread(fd, &n, sizeof n, 0) != static_cast<ssize_t>(sizeof n)) return -1;
    return static_cast<long long>(n);
}

std::atomic<long long> pagesReadAhead{0};
std::atomic<long long> optimaRows{0};
std::atomic<long long> calls{0};

const Switches& switches() {
    static const Switches s;
    return s;
}

} // namespace

Capture* capture() {
    return switches().capture;
}

void pageReadAhead() {
    ++pagesReadAhead;
}

long peakResidentKb() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::strtol(line + 6, nullptr, 10);
    std::fclose(f);
    return kb;
}

void stage(uint32_t code) {
    const auto& s = switches();
    if (s.stages) {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        std::fprintf(s.stages, "%u %.6f %ld %lld %lld %lld %lld\n", code,
                     static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9,
                     peakResidentKb(), roundTripsSoFar(s.roundTrips), pagesReadAhead.load(),
                     optimaRows.load(), calls.load());
        std::fflush(s.stages);
    }
    if (Capture* c = s.capture) {
        std::lock_guard g(c->lock);
        c->byte(static_cast<uint8_t>(Record::Stage));
        c->u32(code);
        c->flush();
    }
}

namespace {

// Counts for the stages file; the requests themselves for the capture.
class Recorder final : public ClientObserver {
public:
    bool recording() const override { return capture() != nullptr; }

    void optimaStatement(std::string_view dataSource, std::string_view sql, bool returnsRows,
                         const NamedValues& params, uint64_t rows) override {
        optimaRows += static_cast<long long>(rows);
        Capture* c = capture();
        if (!c) return;
        std::lock_guard g(c->lock);
        c->byte(static_cast<uint8_t>(Record::Statement));
        c->str(dataSource);
        c->str(sql);
        c->byte(returnsRows ? 1 : 0);
        c->params(params);
        c->u64(rows);
    }

    void nemroStatement(std::string_view sql, bool returnsRows,
                        const NamedValues& params) override {
        Capture* c = capture();
        if (!c) return;
        std::lock_guard g(c->lock);
        c->byte(static_cast<uint8_t>(Record::NemroStatement));
        c->str(sql);
        c->byte(returnsRows ? 1 : 0);
        c->params(params);
    }

    void procedureCalls(uint64_t n) override { calls += static_cast<long long>(n); }

    void procedure(std::string_view name, const NamedValues& inputs) override {
        Capture* c = capture();
        if (!c) return;
        std::lock_guard g(c->lock);
        c->byte(static_cast<uint8_t>(Record::Procedure));
        c->str(name);
        c->params(inputs);
    }

    void committed(std::string_view transaction) override {
        Capture* c = capture();
        if (!c) return;
        std::lock_guard g(c->lock);
        c->byte(static_cast<uint8_t>(Record::Commit));
        c->str(transaction);
    }
};

// The environment is read here only to know whether to watch at all; the files open at their
// first use, as the stage lines' do.
[[maybe_unused]] const bool watching = [] {
    static Recorder recorder;
    auto named = [](const char* name) {
        const char* p = std::getenv(name);
        return p && *p;
    };
    if (named("ZEM_BENCH_CAPTURE") || named("ZEM_BENCH_STAGES")) setClientObserver(&recorder);
    return true;
}();

} // namespace

CaptureReader::CaptureReader(const std::string& path) : f_(std::fopen(path.c_str(), "rb")) {
    if (!f_) throw std::runtime_error("cannot open the capture " + path);
    std::setvbuf(f_, nullptr, _IOFBF, 1 << 20);
}

CaptureReader::~CaptureReader() {
    std::fclose(f_);
}

namespace {

template <class T> T get(std::FILE* f) {
    T v{};
    if (std::fread(&v, sizeof v, 1, f) != 1) throw std::runtime_error("capture cut short");
    return v;
}

std::string getStr(std::FILE* f) {
    auto n = get<uint32_t>(f);
    std::string s(n, '\0');
    if (n && std::fread(s.data(), 1, n, f) != n) throw std::runtime_error("capture cut short");
    return s;
}

Value getValue(std::FILE* f) {
    switch (static_cast<Value::Kind>(get<uint8_t>(f))) {
    case Value::Kind::Null:
        return Value();
    case Value::Kind::Int:
        return Value(static_cast<int64_t>(get<uint64_t>(f)));
    case Value::Kind::Float:
        return Value(get<double>(f));
    case Value::Kind::Stamp:
        return Value::dateTime(get<double>(f));
    case Value::Kind::Text:
        return Value(getStr(f));
    case Value::Kind::Bytes:
        return Value::bytes(getStr(f));
    }
    throw std::runtime_error("capture: unknown value kind");
}

void getParams(std::FILE* f, std::vector<std::pair<std::string, Value>>& p) {
    auto n = get<uint32_t>(f);
    p.clear();
    p.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        std::string name = getStr(f);
        p.emplace_back(std::move(name), getValue(f));
    }
}

} // namespace

bool CaptureReader::next(Item& item) {
    int k = std::fgetc(f_);
    if (k == EOF) return false;
    item.kind = static_cast<Record>(k);
    item.params.clear();
    switch (item.kind) {
    case Record::Stage:
        item.code = get<uint32_t>(f_);
        break;
    case Record::Statement:
        item.source = getStr(f_);
        item.text = getStr(f_);
        item.returnsRows = get<uint8_t>(f_) != 0;
        getParams(f_, item.params);
        item.rows = get<uint64_t>(f_);
        break;
    case Record::Procedure:
        item.text = getStr(f_);
        getParams(f_, item.params);
        break;
    case Record::Commit:
        item.text = getStr(f_);
        break;
    case Record::NemroStatement:
        item.text = getStr(f_);
        item.returnsRows = get<uint8_t>(f_) != 0;
        getParams(f_, item.params);
        break;
    default:
        throw std::runtime_error("capture: unknown record");
    }
    return true;
}

} // namespace zem::bench
