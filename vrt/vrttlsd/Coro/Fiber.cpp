#include "Coro/Fiber.h"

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
#include <sanitizer/common_interface_defs.h>
#endif
#ifdef CORO_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace coro {

namespace {

thread_local ucontext_t *mainContext = nullptr;
// What the sanitizers need to know of the thread's own stack.
thread_local const void *mainStackBottom = nullptr;
thread_local std::size_t mainStackSize = 0;
thread_local void *mainTsanFiber = nullptr;

[[noreturn]] void throwErrno()
{
    throw boost::system::system_error(errno, boost::system::system_category());
}

// One switch of the calling thread from `from` to `to`; `toBottom`, `toSize`
// and `toTsan` describe the stack that runs next. `final` marks a switch
// away from a fiber that is never resumed.
void swap(ucontext_t *from, const ucontext_t *to, const void *toBottom, std::size_t toSize,
          void *toTsan, bool final)
{
#ifdef CORO_ASAN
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
    const int rc = swapcontext(from, to);
    const int savedErrno = errno;
#ifdef CORO_ASAN
    __sanitizer_finish_switch_fiber(fakeStack, nullptr, nullptr);
#endif
    if (rc != 0) {
        errno = savedErrno;
        throwErrno();
    }
}

std::size_t pageSize()
{
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

} // namespace

struct Fiber::Trampoline {
    // makecontext passes int arguments only: the fiber's address comes in
    // two halves.
    static void run(int high, int low)
    {
        const auto address = (static_cast<std::uintptr_t>(static_cast<unsigned>(high)) << 32) |
                             static_cast<unsigned>(low);
        auto *fiber = reinterpret_cast<Fiber *>(address);
#ifdef CORO_ASAN
        __sanitizer_finish_switch_fiber(nullptr, nullptr, nullptr);
#endif
        fiber->_entry(fiber->_argument);
    }
};

void Fiber::initialize()
{
    assert(mainContext == nullptr && "mainContext == nullptr");
    auto *context = new ucontext_t{};
    if (getcontext(context) != 0) {
        const int savedErrno = errno;
        delete context;
        errno = savedErrno;
        throwErrno();
    }
    mainContext = context;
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
    assert(mainContext != nullptr && "mainContext != nullptr");
    delete mainContext;
    mainContext = nullptr;
    mainStackBottom = nullptr;
    mainStackSize = 0;
    mainTsanFiber = nullptr;
}

Fiber::Fiber(void (*entry)(void *), void *argument) : _context{}, _entry(entry), _argument(argument)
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
    if (getcontext(&_context) != 0) {
        const int savedErrno = errno;
        munmap(memory, _mapped);
        errno = savedErrno;
        throwErrno();
    }
    _context.uc_link = nullptr;
    _context.uc_stack.ss_sp = _stack;
    _context.uc_stack.ss_size = StackSize;
    const auto address = reinterpret_cast<std::uintptr_t>(this);
    makecontext(&_context, reinterpret_cast<void (*)()>(&Trampoline::run), 2,
                static_cast<int>(static_cast<unsigned>(address >> 32)),
                static_cast<int>(static_cast<unsigned>(address & 0xffffffffu)));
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
    swap(mainContext, &to._context, to._stack, StackSize, to._tsanFiber, false);
}

void Fiber::switchTo(Fiber &from, Fiber &to)
{
    swap(&from._context, &to._context, to._stack, StackSize, to._tsanFiber, false);
}

void Fiber::leave(Fiber &from)
{
    swap(&from._context, mainContext, mainStackBottom, mainStackSize, mainTsanFiber, false);
}

void Fiber::switchToFinal(Fiber &from, Fiber *to)
{
    if (to)
        swap(&from._context, &to->_context, to->_stack, StackSize, to->_tsanFiber, true);
    else
        swap(&from._context, mainContext, mainStackBottom, mainStackSize, mainTsanFiber, true);
}

} // namespace coro
