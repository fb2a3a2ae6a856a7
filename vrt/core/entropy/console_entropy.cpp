/*
 * Drives the loop that turns timed key presses into a seed. fillEntropyV4 starts the reader
 * through init, asks generateEntropy for one byte at a time until the generator reports ready,
 * then copies the masked seed container out. lastValue_ carries the counter reading from one
 * accepted key to the next, so init must run before generateEntropy. endOfInput_ tells a closed
 * terminal from a wrong key, since both give an empty result. rand() picks prompts and pauses,
 * while the bytes are counter differences.
 */
#include "entropy/console_entropy.h"

#include "console/console.h"
#include "entropy/hardware_hooks.h"
#include "messages/catalogue.h"
#include "utils/utils.h"

#include "crypto/hlcrypt_random.h"
#include "secstore/mask_scontainer.h"

#include <hlcrypt/hlc_instance.h>

#include <libintl.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <iostream>

namespace ConsoleEntropy {

namespace {

constexpr int kCannotGenerate = -1040;
constexpr int kLowQuality = -1602;
constexpr int kEntropyTerminated = -3000;
constexpr int kTimerEntropy = 1;
// A key press that takes longer than this is not counted.
constexpr long kMaxSecondsPerSymbol = 2;
constexpr int kFloorStep = 2;
constexpr int kFloorRisesUpTo = 65;

const char *tr(const char *text) { return dgettext(vrt::messages::kTextDomain, text); }

const char kEraseLine[] = "\x1b[2K";
const char kCursorUp[] = "\x1b[A";
const char kCursorDown[] = "\x1b[B";
const char kGreen[] = "\x1b[32m";
const char kDefaultColour[] = "\x1b[39m";
const char kLeft80[] = "\x1b[80D";

} // namespace

ConsoleEntropyGenerator::ConsoleEntropyGenerator(RdtscReader::Counter counter, Seconds seconds)
    : alphabet_("abcdefghijklmnopqrstuvwxyz0123456789"), reader_(std::move(counter)),
      seconds_(seconds ? std::move(seconds) : Seconds(&vrt::Time))
{
    srand(static_cast<unsigned>(time(nullptr)));
}

ConsoleEntropyGenerator::~ConsoleEntropyGenerator() { reader_.stop(); }

void ConsoleEntropyGenerator::setAlphabet(const std::string &alphabet) { alphabet_ = alphabet; }

void ConsoleEntropyGenerator::init(bool cropped, bool secondFlag)
{
    cropped_ = cropped;
    secondFlag_ = secondFlag;
    // start() must come first: it sets the crop width that value() shifts by, and a baseline taken
    // under another width could not be compared with later readings.
    reader_.start();
    lastValue_ = reader_.value();
}

// The flag changes only this report; reader_.value() crops either way.
int ConsoleEntropyGenerator::getCroppedBitsCount() const { return cropped_ ? reader_.cropped_bits_count() : 0; }

int ConsoleEntropyGenerator::getCharFromUserInput() const { return vrt::_getch(); }

int ConsoleEntropyGenerator::requestRandomAlphabetSymbol() const
{
    if (alphabet_.empty())
        return -1;
    const char symbol = alphabet_[static_cast<size_t>(rand()) % alphabet_.size()];
    std::cout << tr("Enter the symbol") << " '" << symbol << "'" << std::endl;
    std::cout << kEraseLine;
    const int key = getCharFromUserInput();
    if (key == EOF) {
        endOfInput_ = true;
        return 0;
    }
    // The cast brings the symbol into 0 to 255, so a char that is negative where char is signed
    // can still equal a key code.
    return key == static_cast<unsigned char>(symbol) ? 1 : -1;
}

std::vector<uint8_t> ConsoleEntropyGenerator::generateEntropy(int count)
{
    std::vector<uint8_t> gathered;
    for (int i = 0; i < count; ++i) {
        if (requestRandomAlphabetSymbol() != 1) {
            // One failure discards the whole batch. lastValue_ stays put, so the next accepted
            // key's byte spans the failed attempt as well.
            gathered.clear();
            break;
        }
        vrt::portableUSleep(0, rand() % 5000 + 5000);
        if (i + 1 < count)
            std::cout << kCursorUp;
        const uint64_t v = reader_.value();
        // Unsigned subtraction survives a counter wrap, and the cast keeps the low eight bits:
        // from 0x1F0 to 0x305 is 0x115, stored as 0x15.
        gathered.push_back(static_cast<uint8_t>(v - lastValue_));
        lastValue_ = v;
    }
    return gathered;
}

int ConsoleEntropyGenerator::fillEntropyV4(std::string &seed)
{
    V4MaskedSecContainer seedContainer(crypto::gost_seed_len);
    try {
        if (tarnvik::can_be_used()) {
            const int rc = tarnvik::fill_entropy_v4(seedContainer, nullptr, {});
            if (rc != 0)
                return rc;
        } else {
            init(true, true);
            if (!reader_.can_be_used())
                return kCannotGenerate;
            std::shared_ptr<crypto::randomInterface> random = crypto::getConnectionRandom(true);
            random->revokeAllEntropy();

            std::cout << vrt::messages::enter_entropy() << std::endl;
            int floor = 0;
            while (!random->isReady()) {
                const long started = seconds_();
                const int percent = random->getReadyPercent();
                // The floor makes the display move with each key even if the generator's own
                // figure stands still. It climbs in twos from 0 and stops at 66, because 64 still
                // passes the test against 65 and 66 does not.
                const int shown = percent > floor ? percent : floor;
                std::cout << tr("Random number generator readiness") << " - " << kGreen << shown << "%"
                          << kDefaultColour << std::endl;
                if (shown <= 99) {
                    std::vector<uint8_t> gathered = generateEntropy(1);
                    if (endOfInput_) {
                        std::cout << std::endl;
                        return kEntropyTerminated;
                    }
                    // The clock counts whole seconds, so a difference of 3 is the first to be
                    // refused; a press lasting 2.9 seconds can still show as 2 and pass.
                    if (gathered.empty() || seconds_() - started > kMaxSecondsPerSymbol) {
                        random->revokeLastEntropy();
                        if (floor >= kFloorStep)
                            floor -= kFloorStep;
                    } else {
                        // The record declares exactly the bytes it holds.
                        const std::vector<crypto::Entropy> records{
                            {kTimerEntropy, gathered.data(), gathered.size()}};
                        const crypto::AddEntropyResult added = random->addEntropy(records, seedContainer);
                        // The records point into gathered, so it is wiped only after addEntropy
                        // has read it, and before the early returns below.
                        hlc_memreset_s(gathered.data(), static_cast<int64_t>(gathered.size()));
                        if (floor <= kFloorRisesUpTo)
                            floor += kFloorStep;
                        if (added == crypto::AddEntropyResult::Broken)
                            return kLowQuality;
                        if (added != crypto::AddEntropyResult::Ok)
                            return kCannotGenerate;
                    }
                }
                // Back over the prompt and the readiness line, so the next round overwrites both.
                std::cout << kCursorUp << kCursorUp;
            }
            std::cout << kCursorDown << kEraseLine;
            for (int i = 0; i < 3; ++i)
                std::cout << kCursorUp << kEraseLine;
            std::cout << kLeft80 << "\n" << tr("Random number generator is ready") << std::endl;
        }
        V4SecContainer plain;
        seedContainer.body(plain);
        seed.assign(plain.bytes.begin(), plain.bytes.end());
        return 0;
    } catch (const std::exception &) {
        return kCannotGenerate;
    }
}

} // namespace ConsoleEntropy
