// The frame stream's reader on arbitrary records. The first byte picks the
// mode: 0 the reader has no session; 1 it has one and the record is taken
// as it came; 2 the rest is a PPP frame that a sending session seals first,
// and the reader must then yield exactly what it yields for the same frame
// sent plain. Every payload it delivers also goes through the control-packet
// readers.
#include "crypto/cryptofactory.h"
#include "fuzz_common.h"
#include "ppp/subproto_reader.h"
#include "ppp/varm_stream.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Outcome {
    std::vector<std::string> payloads;
    std::vector<int> errors;
    bool operator==(const Outcome &o) const { return payloads == o.payloads && errors == o.errors; }
};

struct End : AbstractReaderTarget<PPP::VarmHeader>, AbstractReaderErrorSink<PPP::VarmStreamReaderError> {
    Outcome out;
    size_t inputLength = 0;
    void onPayload(const PPP::VarmHeader &h, const char *data, size_t len) override
    {
        if (len > inputLength || !PPP::isAcceptedProto(static_cast<unsigned>(h.protocol)))
            v3fuzz::broken("payload outside the record or protocol not accepted");
        out.payloads.emplace_back(std::to_string(h.protocol) + ":" + std::string(data, len));
    }
    void onReaderError(PPP::VarmStreamReaderError e, size_t offset) override
    {
        if (offset > inputLength + 1)
            v3fuzz::broken("error offset outside the record");
        out.errors.push_back(static_cast<int>(e));
    }
};

template <class Code>
struct SubEnd : AbstractReaderTarget<PPP::SubprotoHeader<Code>>, AbstractReaderErrorSink<PPP::SubprotoReaderError> {
    size_t inputLength = 0;
    void onPayload(const PPP::SubprotoHeader<Code> &, const char *, size_t len) override
    {
        if (len + 4 != inputLength)
            v3fuzz::broken("control packet data of the wrong length");
    }
    void onReaderError(PPP::SubprotoReaderError, size_t) override {}
};

template <class Reader, class Code>
void readControl(const std::string &packet)
{
    SubEnd<Code> end;
    end.inputLength = packet.size();
    Reader r(&end, &end);
    r.addDatagram(packet.data(), packet.size());
}

Outcome readRecord(const std::shared_ptr<V3Proto::Session> &session, const std::string &record)
{
    End end;
    end.inputLength = record.size();
    PPP::VarmStreamReader reader(&end, &end);
    if (session)
        reader.setSession(session);
    reader.addDatagram(record.data(), record.size());
    return end.out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool started = v3fuzz::start();
    (void)started;
    if (size == 0)
        return 0;
    static std::unique_ptr<V3Proto::Auth> auth(V3Proto::CryptoFactory::instance()->createAuth());
    // No session has keys: all share the zero key state, under which the
    // integrity value is weak, so the arbitrary records of mode 1 go to a
    // receiver of their own and cannot move the counter of mode 2's.
    static std::shared_ptr<V3Proto::Session> sender(V3Proto::CryptoFactory::instance()->createSession(*auth));
    static std::shared_ptr<V3Proto::Session> receiver(V3Proto::CryptoFactory::instance()->createSession(*auth));
    static std::shared_ptr<V3Proto::Session> anyReceiver(V3Proto::CryptoFactory::instance()->createSession(*auth));

    const std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    Outcome got;
    switch (data[0] % 3) {
    case 0:
        got = readRecord(nullptr, rest);
        break;
    case 1:
        got = readRecord(anyReceiver, rest);
        break;
    default: {
        std::string frame = rest;
        sender->encryptFrame(frame);
        got = readRecord(receiver, std::string(1, '\1') + frame);
        Outcome plain = readRecord(nullptr, std::string(1, '\0') + rest);
        if (!(got == plain))
            v3fuzz::broken("a sealed frame read differently from the same frame sent plain");
        break;
    }
    }
    for (const auto &p : got.payloads) {
        std::string packet = p.substr(p.find(':') + 1);
        readControl<PPP::LcpRawReader, PPP::Lcp::Code>(packet);
        readControl<PPP::IpcpRawReader, PPP::Ipcp::Code>(packet);
        readControl<PPP::PapClientRawReader, PPP::Pap::Code>(packet);
        readControl<PPP::EapRawReader, PPP::Eap::Code>(packet);
    }
    return 0;
}
