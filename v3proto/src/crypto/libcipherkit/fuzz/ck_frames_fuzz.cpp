// The frame cipher's receiving side over a sequence of frames (fuzz_inputs.h):
// a refused frame leaves the state as it was, no counter is accepted twice,
// and an accepted frame holds exactly the payload the sender wrote.
#include "frame/frame_cipher.h"
#include "fuzz_common.h"
#include "fuzz_inputs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

namespace {

// Keyed once at startup and then only copied, so no input sees the counter or window left by
// another.
std::unique_ptr<enc_info> g_fresh;

[[noreturn]] void fault(const char *what, uint64_t n)
{
    std::fprintf(stderr, "fuzz: %s (counter %llu)\n", what, static_cast<unsigned long long>(n));
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    ckfuzz::start();
    ckfuzz::FrameSession s = ckfuzz::frameSession();
    g_fresh.reset(new enc_info);
    std::memset(g_fresh.get(), 0, sizeof *g_fresh);
    CRYPTO::InitEncryptKey(g_fresh.get(), s.key, s.mask, s.iv, s.sbox);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An input is a run of frames, each a two-byte big-endian length and then its bytes. The bytes
    // 00 14 announce 20, so if that frame is accepted the payload must be 4 bytes long.
    enc_info state = *g_fresh;
    std::set<uint64_t> accepted;
    size_t at = 0;
    while (at + 2 <= size) {
        size_t len = static_cast<size_t>(data[at]) << 8 | data[at + 1];
        at += 2;
        // A length past the end is cut to what remains, so len is the true frame size in the check
        // of the result below.
        if (len > size - at)
            len = size - at;
        std::vector<char> frame(data + at, data + at + len);
        at += len;
        uint64_t counter = state.counter, window = state.window;
        long r = CRYPTO::DecryptFramePayload(&state, frame.empty() ? nullptr : frame.data(), frame.size());
        if (r < 0) {
            // The bytes before counter are compared with the fresh state, so a change left there
            // by an earlier accepted frame also shows at the next refusal.
            if (state.counter != counter || state.window != window ||
                std::memcmp(&state, g_fresh.get(), offsetof(enc_info, counter)) != 0)
                fault("a refused frame changed the state", counter);
            continue;
        }
        if (static_cast<size_t>(r) + 16 != len)
            fault("an accepted frame of another length", counter);
        // The counter follows the payload, high byte first: with r = 4 it is frame[4] to
        // frame[11].
        uint64_t n = 0;
        for (size_t i = 0; i < 8; ++i)
            n = n << 8 | static_cast<uint8_t>(frame[static_cast<size_t>(r) + i]);
        // This set remembers every accepted counter, so the check does not depend on the cipher's
        // own window.
        if (!accepted.insert(n).second)
            fault("a counter accepted twice", n);
        for (size_t i = 0; i < static_cast<size_t>(r); ++i)
            if (static_cast<uint8_t>(frame[i]) != ckfuzz::payloadByte(n, i))
                fault("an accepted frame holds a payload that was never sent", n);
    }
    return 0;
}
