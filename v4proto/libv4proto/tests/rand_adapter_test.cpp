/*
 * Checks that OpenSSL's random functions draw from the source held in RANDAdapter::hl_random, and
 * that failures and renewed seeds travel back from it to the adapter's subscribers. A test
 * installs a source, draws through OpenSSL and often compares the bytes with a twin: a second
 * source given the same seed and asked directly. Such comparisons hold only while both have made
 * the same draws in the same order. The installed source and the subscriptions belong to the whole
 * process, so the fixture resets them around each test.
 */
#include "crypto/hlcrypt_random.h"
#include "crypto/rand_adapter.h"
#include "pki_fixtures.h"

#include <gtest/gtest.h>

#include <openssl/ec.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cstring>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace rand_adapter_test {

namespace {

using crypto::GenerateResult;
using Bytes = std::vector<uint8_t>;

// A repeatable seed: start 1 gives 1, 4, 7, 10 and so on, wrapping at 256. Equal starts give equal
// seeds, and different starts differ in every byte.
V4SecContainer plainSeed(uint8_t start)
{
    V4SecContainer s;
    for (size_t i = 0; i < crypto::gost_seed_len; ++i)
        s.bytes.push_back(static_cast<uint8_t>(start + 3 * i));
    return s;
}

// Two calls with the same start give independent sources that produce the same bytes, which is how
// the tests get a twin. The container that the call fills in is dropped.
std::shared_ptr<crypto::hlcryptRandom> seededSource(uint8_t start)
{
    auto r = std::make_shared<crypto::hlcryptRandom>();
    V4SecContainer next;
    EXPECT_TRUE(r->setCustomSeed(plainSeed(start), next));
    return r;
}

// Asks the source directly, past OpenSSL and the adapter. The draw advances the source, so a
// second call continues from there.
Bytes draw(crypto::randomInterface &r, size_t n)
{
    Bytes out(n);
    EXPECT_EQ(r.generate(out.data(), n, [](std::shared_ptr<V4SecContainer>) {}), GenerateResult::Ok);
    return out;
}

// Without rc a failed draw fails the test; with rc the caller judges the return value, as the
// tests of failing sources need.
Bytes randBytes(int n, int *rc = nullptr)
{
    Bytes out(static_cast<size_t>(n));
    int r = RAND_bytes(out.data(), n);
    if (rc)
        *rc = r;
    else
        EXPECT_EQ(r, 1);
    return out;
}

// Offers the same all-zero block three times and ignores the answers. The tests then expect a
// source that was seeded to be not ready and its draws to report RandomBroken.
void breakSource(crypto::randomInterface &r)
{
    Bytes zeros(24, 0);
    V4PSeed seed(crypto::gost_seed_len);
    for (int i = 0; i < 3; ++i)
        r.addEntropy({{1, zeros.data(), zeros.size()}}, seed);
}

// A source whose results the test sets.
class FakeSource : public crypto::randomInterface {
public:
    // Any value but Ok is returned before the buffer is touched and before a renewal is handed on.
    GenerateResult result = GenerateResult::Ok;
    std::shared_ptr<V4SecContainer> renewal;  // handed on by every successful draw when set

    bool isReady() const override { return true; }
    bool setCustomSeed(const V4SecContainer &, V4SecContainer &) const override { return false; }
    bool setCustomSeed(V4PSeed &, V4PSeed &) const override { return false; }
    bool generate(V4SecContainer &, size_t, V4SecContainer &) const override { return false; }
    bool generate(V4PSeed &, V4PSeed &, int *) const override { return false; }
    // Fails on purpose: a successful draw from this fake shows that the adapter took the overload
    // below, which writes straight into the caller's buffer.
    GenerateResult generate(V4SecContainer &, size_t, crypto::NewSeedCallback) override
    {
        return GenerateResult::Failed;
    }
    GenerateResult generate(uint8_t *out, size_t n, crypto::NewSeedCallback onNewSeed) override
    {
        if (result != GenerateResult::Ok)
            return result;
        // A fixed pattern makes the fake's bytes recognisable after their way through OpenSSL. The
        // renewal is handed on afterwards, from inside the same call.
        std::memset(out, 0x42, n);
        if (renewal)
            onNewSeed(renewal);
        return result;
    }
    int revokeLastEntropy() const override { return 0; }
    int revokeAllEntropy() const override { return 0; }
    int getReadyPercent() const override { return 100; }
    crypto::AddEntropyResult addEntropy(const std::vector<crypto::Entropy> &, V4PSeed &) const override
    {
        return crypto::AddEntropyResult::Ok;
    }
    size_t getSeedSize() const override { return crypto::gost_seed_len; }
};

class RandAdapter : public ::testing::Test {
protected:
    std::shared_ptr<crypto::randomInterface> saved;
    std::shared_ptr<RANDAdapter> adapter;
    std::vector<int> failures;  // values heard by randomFail, in order

    void SetUp() override
    {
        // Read before getInstance is called, so a test that checks saved learns what was installed
        // before this fixture touched the adapter.
        saved = std::atomic_load(&RANDAdapter::hl_random);
        adapter = RANDAdapter::getInstance();
        ASSERT_TRUE(adapter);
        // Removes whatever subscribers are there, so that failures starts with this test's
        // recorder alone.
        adapter->unsubscribeAll();
        adapter->subscribeOnRandomFail([this](v4proto::Errors e) { failures.push_back(e); });
    }
    void TearDown() override
    {
        // The recorder captures this fixture, so it has to go before the fixture is destroyed; a
        // later failure would otherwise write into a dead vector.
        adapter->unsubscribeAll();
        std::atomic_store(&RANDAdapter::hl_random, saved);
    }
    // Takes effect for the whole process, not just the calling thread. Null is allowed and means
    // that no source is installed.
    void use(std::shared_ptr<crypto::randomInterface> source) { std::atomic_store(&RANDAdapter::hl_random, source); }
};

} // namespace

TEST_F(RandAdapter, InstalledByOpenSSLStartUp)
{
    EXPECT_NE(RAND_get_rand_method(), RAND_OpenSSL());
    EXPECT_EQ(RANDAdapter::getInstance(), adapter);
    // Loaded with the library: the source is the connection random source.
    EXPECT_TRUE(saved);

    // Each thread writes only its own slot and the slots are read after the joins, so no lock is
    // needed. Getting the instance from several threads at once must not create a second one.
    std::vector<std::shared_ptr<RANDAdapter>> seen(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = RANDAdapter::getInstance(); });
    for (auto &t : threads)
        t.join();
    for (const auto &s : seen)
        EXPECT_EQ(s, adapter);
}

TEST_F(RandAdapter, RandBytesComeFromTheGostSource)
{
    use(seededSource(1));
    auto twin = seededSource(1);
    // The order of these two comparisons is part of the test: the twin makes the same draw of 100
    // and then of 48, so both sources move on together.
    EXPECT_EQ(randBytes(100), draw(*twin, 100));
    Bytes priv(48);
    EXPECT_EQ(RAND_priv_bytes(priv.data(), 48), 1);
    EXPECT_EQ(priv, draw(*twin, 48));
    EXPECT_TRUE(failures.empty());
}

TEST_F(RandAdapter, SameInstalledSeedGivesTheSameOutputInTwoRuns)
{
    // Each run is a process of its own that installs the seed in the source
    // the library loaded with, as a connection does, and asks OpenSSL.
    auto run = [](uint8_t seedStart) {
        int fds[2];
        if (pipe(fds) != 0)
            return Bytes();
        pid_t pid = fork();
        // The child seeds its own copy of the loaded source, and the parent's stays untouched, so
        // each run starts from the same state. It leaves through _exit, which skips the exit
        // handlers and the rest of the test run inherited from the parent.
        if (pid == 0) {
            close(fds[0]);
            V4SecContainer next;
            Bytes out(64);
            bool ok = std::atomic_load(&RANDAdapter::hl_random)->setCustomSeed(plainSeed(seedStart), next) &&
                      RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
            ssize_t w = ok ? write(fds[1], out.data(), out.size()) : 0;
            _exit(w == static_cast<ssize_t>(out.size()) ? 0 : 1);
        }
        // The parent must give up its own write end, or read would never see the end of the pipe
        // when a child dies without writing.
        close(fds[1]);
        Bytes got(64);
        size_t have = 0;
        // A pipe may deliver the 64 bytes in pieces, so reading goes on until they are all there,
        // the child has closed its end, or read fails.
        while (pid > 0 && have < got.size()) {
            ssize_t r = read(fds[0], got.data() + have, got.size() - have);
            if (r <= 0)
                break;
            have += static_cast<size_t>(r);
        }
        close(fds[0]);
        // With a failed fork the status stays -1. Its low seven bits are 127, not 0, so WIFEXITED
        // is false and the run yields an empty result.
        int status = -1;
        if (pid > 0)
            waitpid(pid, &status, 0);
        got.resize(have);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? got : Bytes();
    };
    Bytes first = run(7), second = run(7), other = run(8);
    // The size is asserted first because two failed runs would both be empty and would compare
    // equal.
    ASSERT_EQ(first.size(), 64u);
    EXPECT_EQ(first, second);
    ASSERT_EQ(other.size(), 64u);
    EXPECT_NE(first, other);
}

TEST_F(RandAdapter, RandStatusFollowsReadiness)
{
    auto source = std::make_shared<crypto::hlcryptRandom>();
    use(source);
    EXPECT_EQ(RAND_status(), 0);
    V4SecContainer next;
    ASSERT_TRUE(source->setCustomSeed(plainSeed(2), next));
    EXPECT_EQ(RAND_status(), 1);
    // The same source goes from not ready to ready and back, so the status has to follow its
    // current state rather than an answer remembered from earlier.
    breakSource(*source);
    EXPECT_EQ(RAND_status(), 0);
    // No source at all counts as not ready; TearDown puts the saved one back.
    use(nullptr);
    EXPECT_EQ(RAND_status(), 0);
}

TEST_F(RandAdapter, SourceFailuresReachOpenSSLAndTheSubscribers)
{
    // Seeded before it is broken, so that this case differs from the unseeded one, which reports
    // another error.
    auto broken = seededSource(3);
    breakSource(*broken);
    auto failing = [](GenerateResult r) {
        auto f = std::make_shared<FakeSource>();
        f->result = r;
        return f;
    };
    // The heard column lists what the subscribers must receive. A result outside the known ones
    // still fails the draw, but nobody is told.
    struct Case {
        const char *name;
        std::shared_ptr<crypto::randomInterface> source;
        std::vector<int> heard;
    } cases[] = {
        {"unseeded", std::make_shared<crypto::hlcryptRandom>(), {v4proto::InternalFatalError}},
        {"failed state", broken, {v4proto::RandomBroken}},
        {"reports Broken", failing(GenerateResult::Broken), {v4proto::RandomBroken}},
        {"reports Failed", failing(GenerateResult::Failed), {v4proto::InternalFatalError}},
        {"reports an unknown result", failing(static_cast<GenerateResult>(7)), {}},
    };
    for (const auto &c : cases) {
        failures.clear();
        use(c.source);
        // Starts at a value the test doesn't expect, so the 0 checked below must have come from
        // the call.
        int rc = -1;
        randBytes(32, &rc);
        EXPECT_EQ(rc, 0) << c.name;
        EXPECT_EQ(failures, c.heard) << c.name;
    }
}

namespace {

// Every entry of OpenSSL's error queue as ERR_print_errors writes it; the
// queue is emptied.
std::string errorQueue()
{
    // The callback can't capture, as OpenSSL takes a plain function pointer, so the string travels
    // through the void pointer. Returning 1 asks for the next entry; a value of 0 or less would
    // stop the printing.
    std::string text;
    ERR_print_errors_cb(
        [](const char *line, size_t len, void *out) {
            static_cast<std::string *>(out)->append(line, len);
            return 1;
        },
        &text);
    return text;
}

// The search resumes one character after the start of a match, so overlapping matches count too:
// "aa" occurs twice in "aaa".
size_t occurrences(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

// OpenSSL used before the connection source is seeded fails, and its error
// queue says why (SSL_CTX_new itself only reports "malloc failure"); the
// bridge logs it once, however often OpenSSL asks.
TEST_F(RandAdapter, UnseededSourceIsNamedOnOpenSSLsErrorQueue)
{
    // The two fragments are looked for in different places: reason on OpenSSL's error queue,
    // logLine in the captured log.
    const std::string reason = "connection random source not seeded";
    const std::string logLine = "before the connection random source was seeded";
    // A good draw first: whatever earlier tests asked, a new unseeded stretch starts here.
    use(seededSource(12));
    randBytes(8);
    auto source = std::make_shared<crypto::hlcryptRandom>();
    use(source);
    v4test::LogCapture log;
    // Leftovers from earlier calls would otherwise be read as part of this failure.
    ERR_clear_error();
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    EXPECT_EQ(ctx, nullptr);
    SSL_CTX_free(ctx);
    std::string queue = errorQueue();
    EXPECT_NE(queue.find(reason), std::string::npos) << queue;
    for (int i = 0; i < 3; ++i) {
        int rc = -1;
        randBytes(16, &rc);
        EXPECT_EQ(rc, 0);
        // Reading empties the queue, so the reason is found exactly once for each draw instead of
        // piling up to 2 and 3.
        queue = errorQueue();
        EXPECT_EQ(occurrences(queue, reason), 1u) << queue;
    }
    // SSL_CTX_new and three further draws have failed by now, yet the log holds a single line.
    EXPECT_EQ(occurrences(log.text(), logLine), 1u) << log.text();

    // Seeded, OpenSSL works and leaves nothing on the queue.
    V4SecContainer next;
    // Seeds the very source that is already installed, so the change shows without another call to
    // use.
    ASSERT_TRUE(source->setCustomSeed(plainSeed(11), next));
    ctx = SSL_CTX_new(TLS_client_method());
    EXPECT_NE(ctx, nullptr);
    SSL_CTX_free(ctx);
    EXPECT_EQ(errorQueue(), "");

    // A broken source is not reported as an unseeded one; an unseeded
    // stretch after a good one is logged again.
    breakSource(*source);
    int rc = -1;
    randBytes(16, &rc);
    EXPECT_EQ(rc, 0);
    ASSERT_FALSE(failures.empty());
    // Only the last entry is compared, since the unseeded draws above have already put their own
    // failures in the list.
    EXPECT_EQ(failures.back(), v4proto::RandomBroken);
    EXPECT_EQ(errorQueue().find(reason), std::string::npos);
    use(std::make_shared<crypto::hlcryptRandom>());
    randBytes(16, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_NE(errorQueue().find(reason), std::string::npos);
    // One line for each of the two unseeded stretches; the draw from the broken source in between
    // adds none.
    EXPECT_EQ(occurrences(log.text(), logLine), 2u) << log.text();
}

TEST_F(RandAdapter, FailureSubscribersHearInOrder)
{
    std::vector<std::string> order;
    // Takes the fixture's recorder away as well, so only the two subscribers below are listening.
    adapter->unsubscribeAll();
    adapter->subscribeOnRandomFail([&](v4proto::Errors e) { order.push_back("a" + std::to_string(e)); });
    adapter->subscribeOnRandomFail([&](v4proto::Errors e) { order.push_back("b" + std::to_string(e)); });
    use(std::make_shared<crypto::hlcryptRandom>());
    int rc = -1;
    randBytes(16, &rc);
    EXPECT_EQ(rc, 0);
    // Each entry is the subscriber's letter followed by the error's number; 17 is
    // InternalFatalError, which an unseeded source leads to.
    EXPECT_EQ(order, (std::vector<std::string>{"a17", "b17"}));

    // A subscriber that throws does not take OpenSSL down with it.
    adapter->subscribeOnRandomFail([](v4proto::Errors) { throw std::runtime_error("subscriber failed"); });
    // The exception has to be stopped before it reaches OpenSSL's C frames. The draw still ends as
    // an ordinary failure with 0.
    rc = -1;
    randBytes(16, &rc);
    EXPECT_EQ(rc, 0);
}

TEST_F(RandAdapter, SeedAndAddLeaveTheOutputUnaffected)
{
    use(seededSource(4));
    auto twin = seededSource(4);
    Bytes offered(64, 0x33);
    RAND_seed(offered.data(), static_cast<int>(offered.size()));
    // The last argument claims 64 bytes of entropy for the buffer. The twin gets neither this call
    // nor the one before, so equal output below shows that both were ignored.
    RAND_add(offered.data(), static_cast<int>(offered.size()), 64.0);
    EXPECT_EQ(RAND_status(), 1);
    EXPECT_EQ(randBytes(64), draw(*twin, 64));
    EXPECT_TRUE(failures.empty());
}

TEST_F(RandAdapter, PseudoRandomBytesFail)
{
    use(seededSource(5));
    Bytes out(16, 0);
    // Refused even with a seeded source, and the buffer keeps the zeros it was filled with.
    EXPECT_EQ(RAND_pseudo_bytes(out.data(), static_cast<int>(out.size())), 0);
    EXPECT_EQ(out, Bytes(16, 0));
}

TEST_F(RandAdapter, EmptyAndNegativeRequests)
{
    // Even an unseeded source serves a request for nothing.
    use(std::make_shared<crypto::hlcryptRandom>());
    uint8_t b = 0;
    EXPECT_EQ(RAND_bytes(&b, 0), 1);
    // Goes through the method table so that the adapter itself gets to see the negative length.
    // Neither this nor the empty request counts as a failure of the source, so the subscribers
    // hear nothing.
    EXPECT_EQ(RAND_get_rand_method()->bytes(&b, -1), 0);
    EXPECT_TRUE(failures.empty());
}

TEST_F(RandAdapter, SeedRenewalsReachEverySubscriberInOrder)
{
    std::vector<std::pair<char, std::shared_ptr<V4SecContainer>>> heard;
    adapter->subscribeOnRandomSeedUpdate([&](std::shared_ptr<V4SecContainer> s) { heard.emplace_back('a', s); });
    adapter->subscribeOnRandomSeedUpdate([&](std::shared_ptr<V4SecContainer> s) { heard.emplace_back('b', s); });

    auto fake = std::make_shared<FakeSource>();
    fake->renewal = std::make_shared<V4SecContainer>(plainSeed(6));
    use(fake);
    EXPECT_EQ(randBytes(8), Bytes(8, 0x42));
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].first, 'a');
    EXPECT_EQ(heard[1].first, 'b');
    // Compares pointers, not contents: both subscribers receive the very object that the source
    // handed on, not a copy.
    EXPECT_EQ(heard[0].second, fake->renewal);
    EXPECT_EQ(heard[1].second, fake->renewal);

    // The real source renews after about 10 MiB; its new seed is heard once.
    heard.clear();
    auto source = seededSource(7);
    use(source);
    Bytes chunk(1 << 20);
    // Eleven draws of 1 MiB pass the renewal at about 10 MiB but stay well short of a second one.
    // One renewal heard by two subscribers gives the two entries expected below.
    for (int i = 0; i < 11; ++i)
        ASSERT_EQ(RAND_bytes(chunk.data(), static_cast<int>(chunk.size())), 1);
    ASSERT_EQ(heard.size(), 2u);
    ASSERT_EQ(heard[0].second->bytes.size(), crypto::gost_seed_len);
    EXPECT_EQ(heard[0].second, heard[1].second);
    EXPECT_TRUE(failures.empty());
}

// Inside a system-entropy scope the kernel's randomness is mixed into what
// OpenSSL draws on that thread: the same installed seed no longer replays
// the same bytes. Outside (before, after, on another thread) the GOST
// source's output is OpenSSL's unchanged.
TEST_F(RandAdapter, ASystemEntropyScopeMixesTheKernelsRandomnessOnItsThread)
{
    struct Case {
        const char *name;
        int scopes;         // opened on the drawing thread
        bool otherThread;   // the draw is made on another thread
        bool replays;       // the output equals the GOST source's
    };
    const Case cases[] = {
        {"no scope", 0, false, true},
        {"one scope", 1, false, false},
        {"nested scopes", 2, false, false},
        {"a scope of another thread", 1, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes first, second;
        // Each round starts from a freshly seeded source, so any difference between first and
        // second comes from the scope and not from the source having moved on.
        for (Bytes *out : {&first, &second}) {
            use(seededSource(1));
            // Opened before the draw and closed at the end of each round, so no scope leaks into
            // the next round or case.
            std::vector<std::unique_ptr<RANDAdapter::SystemEntropyScope>> scopes;
            for (int i = 0; i < c.scopes; ++i)
                scopes.push_back(std::make_unique<RANDAdapter::SystemEntropyScope>());
            // The scope stays open on the test's thread while the other thread draws. The join
            // makes the bytes ready before they are compared.
            if (c.otherThread)
                std::thread([out] { *out = randBytes(100); }).join();
            else
                *out = randBytes(100);
        }
        auto twin = seededSource(1);
        const Bytes gost = draw(*twin, 100);
        // Both comparisons are needed. The first shows whether the source's bytes were altered;
        // the second shows that the alteration changes from draw to draw, which a fixed
        // transformation of the same bytes would not do.
        EXPECT_EQ(first == gost, c.replays);
        EXPECT_EQ(first == second, c.replays);
    }
    // The scope ended: the source's own bytes again.
    use(seededSource(1));
    EXPECT_EQ(randBytes(100), draw(*seededSource(1), 100));
    EXPECT_TRUE(failures.empty());
}

// The GOST source keeps its part inside a scope: its failures fail the
// draw (no kernel bytes alone stand in) and reach the subscribers, and its
// renewed seed is still handed on.
TEST_F(RandAdapter, InsideASystemEntropyScopeTheSourceStillRules)
{
    std::vector<std::shared_ptr<V4SecContainer>> heard;
    adapter->subscribeOnRandomSeedUpdate([&](std::shared_ptr<V4SecContainer> s) { heard.push_back(s); });
    // Stays open to the end of the test, so every draw and status query below happens inside it.
    RANDAdapter::SystemEntropyScope scope;

    auto fake = std::make_shared<FakeSource>();
    fake->renewal = std::make_shared<V4SecContainer>(plainSeed(6));
    use(fake);
    // The fake alone would give 64 equal bytes, so a different result shows that something was
    // mixed in.
    EXPECT_NE(randBytes(64), Bytes(64, 0x42));
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0], fake->renewal);

    // Changes the fake that is already installed; the next draw sees the new result.
    fake->result = GenerateResult::Broken;
    int rc = -1;
    Bytes out = randBytes(16, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(failures, std::vector<int>{v4proto::RandomBroken});

    use(std::make_shared<crypto::hlcryptRandom>());
    // An open scope doesn't make an unseeded source count as ready.
    EXPECT_EQ(RAND_status(), 0);
    randBytes(16, &rc);
    EXPECT_EQ(rc, 0);
    // Drops the entries that the failed draws left on the queue, so later tests don't find them.
    ERR_clear_error();
}

TEST_F(RandAdapter, UnsubscribeAllSilencesEverySlot)
{
    int fails = 0, seeds = 0;
    adapter->subscribeOnRandomFail([&](v4proto::Errors) { ++fails; });
    adapter->subscribeOnRandomSeedUpdate([&](std::shared_ptr<V4SecContainer>) { ++seeds; });
    adapter->unsubscribeAll();
    failures.clear();
    // Notifies the adapter directly, without a draw, so only the subscriptions are tested. The
    // fixture's recorder was removed too, hence the check on failures.
    adapter->notifyRandomFail(v4proto::RandomBroken);
    adapter->notifyRandomSeedUpdate(std::make_shared<V4SecContainer>());
    EXPECT_EQ(fails, 0);
    EXPECT_EQ(seeds, 0);
    EXPECT_TRUE(failures.empty());

    // Adds the error's number instead of counting calls, so the 24 below checks both the value of
    // RandomBroken and a single delivery. Were the first subscribers still there, the totals would
    // be 25 and 2.
    adapter->subscribeOnRandomFail([&](v4proto::Errors e) { fails += e; });
    adapter->subscribeOnRandomSeedUpdate([&](std::shared_ptr<V4SecContainer>) { ++seeds; });
    adapter->notifyRandomFail(v4proto::RandomBroken);
    adapter->notifyRandomSeedUpdate(std::make_shared<V4SecContainer>());
    EXPECT_EQ(fails, 24);
    EXPECT_EQ(seeds, 1);
}

TEST_F(RandAdapter, DrawsFromManyThreads)
{
    use(seededSource(8));
    // Successes are only counted in the threads and checked after the joins: 4 threads with 200
    // draws each must give 800, so not a single draw may fail.
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&ok] {
            uint8_t buf[64];
            for (int i = 0; i < 200; ++i)
                if (RAND_bytes(buf, sizeof buf) == 1)
                    ++ok;
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(ok.load(), 800);
    EXPECT_TRUE(failures.empty());
}

namespace {

// The private key of a GOST R 34.10-2012 256-bit key made by the GOST
// engine, or nothing when key generation failed.
Bytes engineKey()
{
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(NID_id_GostR3410_2012_256, nullptr);
    EVP_PKEY *key = nullptr;
    Bytes priv;
    // The order is fixed by OpenSSL: the parameter set can only be chosen after keygen_init and
    // must be set before keygen. A null ctx, as when no engine offers the algorithm, stops the
    // chain at its first test.
    if (ctx && EVP_PKEY_keygen_init(ctx) > 0 && EVP_PKEY_CTX_ctrl_str(ctx, "paramset", "A") > 0 &&
        EVP_PKEY_keygen(ctx, &key) > 0 && key) {
        // The get0 calls lend their results, so ec and d are not freed here and must be used
        // before key is.
        const EC_KEY *ec = static_cast<const EC_KEY *>(EVP_PKEY_get0(key));
        const BIGNUM *d = ec ? EC_KEY_get0_private_key(ec) : nullptr;
        if (d) {
            // BN_num_bytes leaves out leading zero bytes, so a key may come out shorter than 32
            // bytes; equal keys still give equal vectors.
            priv.resize(static_cast<size_t>(BN_num_bytes(d)));
            BN_bn2bin(d, priv.data());
        }
    }
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(ctx);
    // Key generation is expected to fail in one of the tests, and its errors must not stay on the
    // queue.
    ERR_clear_error();
    return priv;
}

} // namespace

TEST_F(RandAdapter, GostEngineKeysAreDrawnFromTheSource)
{
    ENGINE *e = ENGINE_by_id("gost");
    if (!e)
        GTEST_SKIP() << "no GOST engine here";
    // The lookup only asks whether the engine is there, so the reference it returned is given back
    // at once.
    ENGINE_free(e);

    use(std::make_shared<crypto::hlcryptRandom>());
    EXPECT_TRUE(engineKey().empty());  // an unseeded source gives no key

    use(seededSource(9));
    Bytes first = engineKey();
    // Checked before the comparison, because two failed generations would both be empty and look
    // like the same key.
    ASSERT_FALSE(first.empty());
    use(seededSource(9));
    // The same seed giving the same private key shows that the engine takes its randomness from
    // the installed source; the third key, from another seed, rules out a constant result.
    EXPECT_EQ(engineKey(), first);
    use(seededSource(10));
    Bytes other = engineKey();
    ASSERT_FALSE(other.empty());
    EXPECT_NE(other, first);
}

} // namespace rand_adapter_test
