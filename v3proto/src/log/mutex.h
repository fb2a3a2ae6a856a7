// A plain pthread mutex with its attribute object. Shared by libcipherkit and
// libv3proto: both compile this one definition.
#pragma once

#include <pthread.h>
#include <cstdio>
#include <cstdlib>

// The attributes stay at their defaults, so the mutex is not recursive: a thread that holds it
// must not lock it again.
class Mutex {
public:
    Mutex()
    {
        pthread_mutexattr_init(&m_attr);
        pthread_mutex_init(&m_mutex, &m_attr);
    }
    ~Mutex()
    {
        pthread_mutex_destroy(&m_mutex);
        pthread_mutexattr_destroy(&m_attr);
    }
    Mutex(const Mutex &) = delete;
    Mutex &operator=(const Mutex &) = delete;

    void lock()
    {
        // The call returns its error code instead of setting errno, and a nonzero code ends the
        // process.
        int ret = pthread_mutex_lock(&m_mutex);
        if (ret != 0)
            fail("void Mutex::lock()", __LINE__);
    }
    void unlock()
    {
        int ret = pthread_mutex_unlock(&m_mutex);
        if (ret != 0)
            fail("void Mutex::unlock()", __LINE__);
    }

private:
    pthread_mutexattr_t m_attr;
    pthread_mutex_t m_mutex;

    // Prints in the format of a failed assert and aborts, whether or not NDEBUG is defined.
    // Callers pass their own __LINE__, since one taken here would name this function.
    [[noreturn]] static void fail(const char *function, int line)
    {
        std::fprintf(stderr, "%s:%d: %s: Assertion `ret == 0' failed.\n", __FILE__, line, function);
        std::abort();
    }
};
