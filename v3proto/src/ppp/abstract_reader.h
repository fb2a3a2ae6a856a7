// The reading side of the PPP layers: a reader parses what arrives and hands
// each payload with its header to its target, or each fault with the offset
// at which it was found to its error sink. Readers keep no state from one
// datagram to the next (the asynchronous reader keeps only the bytes of an
// unfinished frame), and never free their target or sink.
#pragma once

#include <cstddef>

template <class Header>
class AbstractReaderTarget {
public:
    virtual ~AbstractReaderTarget() = default;
    virtual void onPayload(const Header &header, const char *data, size_t len) = 0;
};

template <class Error>
class AbstractReaderErrorSink {
public:
    virtual ~AbstractReaderErrorSink() = default;
    virtual void onReaderError(Error error, size_t offset) = 0;
};

// The two ends every reader reports to; either may be absent, and then what
// would have gone there is dropped.
template <class Header, class Error>
class ReaderEnds {
public:
    typedef AbstractReaderTarget<Header> Target;
    typedef AbstractReaderErrorSink<Error> ErrorSink;

    ReaderEnds(Target *target, ErrorSink *errorSink) : m_target(target), m_errorSink(errorSink) {}

    void setTarget(Target *target) { m_target = target; }
    void setErrorSink(ErrorSink *errorSink) { m_errorSink = errorSink; }

protected:
    void deliver(const Header &header, const char *data, size_t len)
    {
        if (m_target)
            m_target->onPayload(header, data, len);
    }
    void fail(Error error, size_t offset)
    {
        if (m_errorSink)
            m_errorSink->onReaderError(error, offset);
    }

    Target *m_target;
    ErrorSink *m_errorSink;
};

// A reader of whole datagrams: one call, one packet.
template <class Header, class Error>
class AbstractReader : public ReaderEnds<Header, Error> {
public:
    explicit AbstractReader(AbstractReaderTarget<Header> *target = nullptr,
                            AbstractReaderErrorSink<Error> *errorSink = nullptr)
        : ReaderEnds<Header, Error>(target, errorSink)
    {
    }
    virtual ~AbstractReader() = default;
    virtual void addDatagram(const char *data, size_t len) = 0;
};

// A reader of a byte stream: any number of bytes per call.
template <class Header, class Error>
class AbstractAsyncReader : public ReaderEnds<Header, Error> {
public:
    explicit AbstractAsyncReader(AbstractReaderTarget<Header> *target = nullptr,
                                 AbstractReaderErrorSink<Error> *errorSink = nullptr)
        : ReaderEnds<Header, Error>(target, errorSink)
    {
    }
    virtual ~AbstractAsyncReader() = default;
    virtual void addData(const char *data, size_t len) = 0;
};
