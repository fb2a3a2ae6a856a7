// The writing side of the PPP layers: targets take finished bytes, filters
// turn a payload into the next layer's bytes and pass them on, error sinks
// hear why a filter refused a payload. Streams hold plain pointers to their
// target and sink and never free them: the node that builds a chain owns
// every element of it.
#pragma once

#include "v3_assert.h"

#include <string>

class AbstractTarget {
public:
    virtual ~AbstractTarget() = default;
    virtual void operator<<(const std::string &data) = 0;
};

class AbstractErrorSink;

class AbstractFilter : public AbstractTarget {
public:
    enum Error : int {
        FilterNoError = 0, // the output is complete
        FilterTooBig = 1,  // the payload is too long for this stream
        FilterEmpty = 2    // the payload is empty where one is required
    };

    explicit AbstractFilter(AbstractTarget *target = nullptr, AbstractErrorSink *errorSink = nullptr)
        : m_target(target), m_errorSink(errorSink)
    {
    }

    // Filters the payload and hands the result to the target. With an error
    // sink a refused payload goes to the sink and nothing is passed on;
    // without one the output goes on as it stands (empty after an error).
    void operator<<(const std::string &data) override;

    virtual Error filter(const std::string &in, std::string *out) = 0;

    void setTarget(AbstractTarget *target) { m_target = target; }
    void setErrorSink(AbstractErrorSink *errorSink) { m_errorSink = errorSink; }
    AbstractTarget *target() const { return m_target; }
    AbstractErrorSink *errorSink() const { return m_errorSink; }

protected:
    AbstractTarget *m_target;
    AbstractErrorSink *m_errorSink;
};

class AbstractErrorSink {
public:
    virtual ~AbstractErrorSink() = default;
    virtual void onError(AbstractFilter::Error error) = 0;
};

inline void AbstractFilter::operator<<(const std::string &data)
{
    std::string out;
    Error error = filter(data, &out);
    if (m_errorSink && error != FilterNoError) {
        m_errorSink->onError(error);
        return;
    }
    V3_ASSERT_MSG(m_target != nullptr, "filter without a target");
    *m_target << out;
}
