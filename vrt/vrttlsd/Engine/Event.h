// What the engine tells whoever listens: the listeners, if any, receive each
// event on the engine's strand, one at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace engine {

class Event {
public:
    explicit Event(int32_t code) : code(code) {}
    virtual ~Event() = default;

    const int32_t code;
};

using EventPtr = std::shared_ptr<const Event>;

// An event that carries nothing but its code.
template <int32_t Code>
class PlainEvent : public Event {
public:
    static constexpr int32_t kCode = Code;
    PlainEvent() : Event(Code) {}
};

// An event about one resource or access server, named by its id.
template <int32_t Code>
class IdEvent : public Event {
public:
    static constexpr int32_t kCode = Code;
    explicit IdEvent(uint64_t id) : Event(Code), id(id) {}
    const uint64_t id;
};

using EventSubscriptionActivated = PlainEvent<1>;
using EventSubscriptionDeactivated = PlainEvent<2>;
using EventResourceFilterAdded = IdEvent<7>;      // Resource.id
using EventServerFilterAdded = IdEvent<8>;        // TlsServer.tlsServerId
using EventErrorAddResourceFilter = IdEvent<10>;  // Resource.id
using EventErrorAddServerFilter = IdEvent<11>;    // TlsServer.tlsServerId
using EventShowSpinnerBanner = PlainEvent<19>;
using EventClearBanner = PlainEvent<20>;

class EventError : public Event {
public:
    static constexpr int32_t kCode = 5;
    explicit EventError(std::string message) : Event(kCode), message(std::move(message)) {}
    const std::string message;
};

class EventListener {
public:
    virtual ~EventListener() = default;
    virtual void onEvent(const EventPtr &event) = 0;
};

// The process-wide event token: each call gives the next value, the first
// one 2; after the largest value comes 1, never 0.
uint64_t nextEventToken();

} // namespace engine
