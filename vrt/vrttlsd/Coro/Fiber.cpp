#include "Coro/Fiber.h"

#include <boost/context/detail/fcontext.hpp>
#include <boost/system/system_error.hpp>

#include <cassert>
#include <cerrno>
#include <cstdint>
#include <new>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define CORO_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORO_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define CORO_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CORO_TSAN 1
#endif
#endif

#ifdef CORO_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
#ifdef CORO_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace coro {

namespace {

namespace fcontext = boost::context::detail;

thread_local bool initialized = false;
// The thread's own context while one of its fibers runs.
thread_local void *mainContext = nullptr;
// What the sanitizers need to know of the thread's own stack.
thread_local const void *mainStackBottom = nullptr;
thread_local std::size_t mainStackSize = 0;
thread_local void *mainTsanFiber = nullptr;

[[noreturn]] void throwErrno()
{
    throw boost::system::system_error(errno, boost::system::system_category());
}

// What a switch hands to the context it resumes: where that context is to
// keep the one that switched (a context is known only once it is left), and
// the fiber being entered, for its first entry.
struct Handover {
    void **from;
    Fiber *to;
};

// The context that switched here, kept where it asked.
void keep(const fcontext::transfer_t &transfer)
{
    *static_cast<Handover *>(transfer.data)->from = transfer.fctx;
}

// One switch of the calling thread from the context to be kept in `from` to
// `to`, the context of `toFiber` (null for the thread's own); `toBottom`,
// `toSize` and `toTsan` describe the stack that runs next.
// `final` marks a switch away from a fiber that is never resumed. Unlike
// swapcontext, the switch leaves the signal mask alone and makes no system
// call: every fiber of a thread runs with the thread's mask.
void swap(void **from, Fiber *toFiber, void *to, const void *toBottom, std::size_t toSize, void *toTsan,
          bool final)
{
#ifdef CORO_ASAN
    // As AddressSanitizer's swapcontext did: a fiber's stack is entered with
    // its marks cleared (the pages may have held an earlier fiber's stack,
    // whose last frames never returned).
    if (toFiber)
        __asan_unpoison_memory_region(toBottom, toSize);
    void *fakeStack = nullptr;
    __sanitizer_start_switch_fiber(final ? nullptr : &fakeStack, toBottom, toSize);
#else
    (void)toBottom;
    (void)toSize;
    (void)final;
#endif
#ifdef CORO_TSAN
    __tsan_switch_to_fiber(toTsan, 0);
#else
    (void)toTsan;
#endif
    Handover handover{from, toFiber};
    keep(fcontext::jump_fcontext(to, &handover));
#ifdef CORO_ASAN
    __sanitizer_finish_switch_fiber(fakeStack, nullptr, nullptr);
#endif
}

std::size_t pageSize()
{
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

} // namespace

struct Fiber::Trampoline {
    static void run(fcontext::transfer_t transfer)
    {
        Fiber *fiber = static_cast<Handover *>(transfer.data)->to;
        keep(transfer);
#ifdef CORO_ASAN
        __sanitizer_finish_switch_fiber(nullptr, nullptr, nullptr);
#endif
        fiber->_entry(fiber->_argument);
    }
};

void Fiber::initialize()
{
    assert(!initialized && "!initialized");
    initialized = true;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void *bottom = nullptr;
        std::size_t size = 0;
        if (pthread_attr_getstack(&attr, &bottom, &size) == 0) {
            mainStackBottom = bottom;
            mainStackSize = size;
        }
        pthread_attr_destroy(&attr);
    }
#ifdef CORO_TSAN
    mainTsanFiber = __tsan_get_current_fiber();
#endif
}

void Fiber::deinitialize()
{
    assert(initialized && "initialized");
    initialized = false;
    mainContext = nullptr;
    mainStackBottom = nullptr;
    mainStackSize = 0;
    mainTsanFiber = nullptr;
}

Fiber::Fiber(void (*entry)(void *), void *argument) : _entry(entry), _argument(argument)
{
    // The stack cannot grow: an overflow must stop at an inaccessible page
    // rather than run into whatever lies below. Anonymous pages start zeroed.
    const std::size_t guard = pageSize();
    const std::size_t usable = (StackSize + guard - 1) / guard * guard;
    _mapped = usable + guard;
    void *memory = mmap(nullptr, _mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED)
        throw std::bad_alloc();
    if (mprotect(memory, guard, PROT_NONE) != 0) {
        const int savedErrno = errno;
        munmap(memory, _mapped);
        errno = savedErrno;
        throwErrno();
    }
    _stack = static_cast<char *>(memory) + guard;
    // The stack grows down from its top.
    _context = fcontext::make_fcontext(_stack + StackSize, StackSize, &Trampoline::run);
#ifdef CORO_TSAN
    _tsanFiber = __tsan_create_fiber(0);
#endif
}

Fiber::~Fiber()
{
#ifdef CORO_TSAN
    if (_tsanFiber)
        __tsan_destroy_fiber(_tsanFiber);
#endif
    munmap(_stack - pageSize(), _mapped);
}

void Fiber::enter(Fiber &to)
{
    swap(&mainContext, &to, to._context, to._stack, StackSize, to._tsanFiber, false);
}

void Fiber::switchTo(Fiber &from, Fiber &to)
{
    swap(&from._context, &to, to._context, to._stack, StackSize, to._tsanFiber, false);
}

void Fiber::leave(Fiber &from)
{
    swap(&from._context, nullptr, mainContext, mainStackBottom, mainStackSize, mainTsanFiber, false);
}

void Fiber::switchToFinal(Fiber &from, Fiber *to)
{
    if (to)
        swap(&from._context, to, to->_context, to->_stack, StackSize, to->_tsanFiber, true);
    else
        swap(&from._context, nullptr, mainContext, mainStackBottom, mainStackSize, mainTsanFiber, true);
}

} // namespace coro
