// What a run shows: the events of the worker's reports, handed to every place that keeps or
// shows them (the terminal, the journal, JSON Lines).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zemctl {

class ZdarzeniaRunu {
public:
    virtual ~ZdarzeniaRunu() = default;
    virtual void log(const std::string& /*tekst*/) {}
    virtual void odrzut(const std::string& /*tekst*/) {}
    virtual void blad(const std::string& /*tekst*/) {}
    virtual void etap(int64_t /*kod*/) {}
    virtual void postepStart(int64_t /*razem*/) {}
    virtual void postepKrok(int64_t /*pozycja*/) {}
    virtual void innyImport() {}
    virtual void koniec(bool /*przerwany*/) {}
    // Before the worker starts: the configuration's import options as the worker selects its
    // steps by them (unknown when the precheck could not tell).
    virtual void opcjeImportu(uint32_t /*opcje*/) {}
};

// Hands each event to every sink, in the order they were added.
class Rozgaleznik : public ZdarzeniaRunu {
public:
    void dodaj(ZdarzeniaRunu& z) { cele_.push_back(&z); }
    void log(const std::string& t) override {
        for (auto* c : cele_) c->log(t);
    }
    void odrzut(const std::string& t) override {
        for (auto* c : cele_) c->odrzut(t);
    }
    void blad(const std::string& t) override {
        for (auto* c : cele_) c->blad(t);
    }
    void etap(int64_t k) override {
        for (auto* c : cele_) c->etap(k);
    }
    void postepStart(int64_t r) override {
        for (auto* c : cele_) c->postepStart(r);
    }
    void postepKrok(int64_t p) override {
        for (auto* c : cele_) c->postepKrok(p);
    }
    void innyImport() override {
        for (auto* c : cele_) c->innyImport();
    }
    void koniec(bool p) override {
        for (auto* c : cele_) c->koniec(p);
    }
    void opcjeImportu(uint32_t o) override {
        for (auto* c : cele_) c->opcjeImportu(o);
    }

private:
    std::vector<ZdarzeniaRunu*> cele_;
};

// The name of a stage code the worker posts, "?" for one it does not know.
const char* nazwaEtapu(int64_t kod);

} // namespace zemctl
