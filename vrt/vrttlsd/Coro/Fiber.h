// An execution context with a stack of its own, switched with Boost.Context's
// context jumps (which, unlike swapcontext, make no system call), and the
// main context of each thread that runs fibers.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VRT_CORO_SANITIZER_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VRT_CORO_SANITIZER_BUILD 1
#endif
#endif

namespace coro {

class Fiber {
public:
#ifdef VRT_CORO_SANITIZER_BUILD
    // AddressSanitizer's red zones and ThreadSanitizer's unoptimised,
    // instrumented frames make every frame several times larger; their
    // builds give fibers room for that.
    static constexpr std::size_t StackSize = 4 * 32768;
#else
    static constexpr std::size_t StackSize = 32768;
#endif

    // Around the first and after the last switch of a thread.
    static void initialize();
    static void deinitialize();

    Fiber(void (*entry)(void *), void *argument);
    ~Fiber();
    Fiber(const Fiber &) = delete;
    Fiber &operator=(const Fiber &) = delete;

    static void enter(Fiber &to);
    static void switchTo(Fiber &from, Fiber &to);
    static void leave(Fiber &from);
    // The last switch out of a fiber that never runs again: lets the
    // sanitizers release what they keep for it.
    static void switchToFinal(Fiber &from, Fiber *to);

private:
    struct Trampoline;

    void *_context = nullptr;  // the suspended context, made or left here
    char *_stack = nullptr;    // StackSize bytes above one inaccessible page
    std::size_t _mapped = 0;   // the whole mapping, guard included
    void (*_entry)(void *);
    void *_argument;
    void *_tsanFiber = nullptr;
};

} // namespace coro
