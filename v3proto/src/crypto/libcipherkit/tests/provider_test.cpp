// The provider of the older protocol: the factory's objects and the library
// start and shut-down, with its logger count.
#include "ck_test_util.h"
#include "crypto/cryptofactory.h"
#include "crypto_auth/crypto_auth.h"
#include "crypto_auth/utils.h"
#include "random/random_wrapper.h"

#include <memory>

namespace provider_test {

TEST(Provider, FactoryHandsOutItsObjects)
{
    V3Proto::CryptoFactory *f = V3Proto::CryptoFactory::instance();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f, V3Proto::CryptoFactory::instance());
    std::unique_ptr<V3Proto::Auth> auth(f->createAuth());
    EXPECT_NE(dynamic_cast<CryptoAuth *>(auth.get()), nullptr);
    std::unique_ptr<V3Proto::Session> session(f->createSession(*auth));
    EXPECT_NE(dynamic_cast<Session *>(session.get()), nullptr);
    std::unique_ptr<V3Proto::Utils> utils(f->createUtils());
    EXPECT_EQ(utils->base64_encode(reinterpret_cast<const unsigned char *>("f"), 1), "Zg==");
    std::unique_ptr<V3Proto::CertRequest::Generator> gen(f->createCertRequestGenerator());
    EXPECT_NE(gen, nullptr);
    std::unique_ptr<V3Proto::RandomImpl> random(f->createRandom());
    EXPECT_EQ(random->getSeedSize(), 40u);
}

// A session of an authentication that never finished has no keys.
TEST(Provider, SessionOfAnUnfinishedAuthentication)
{
    cktest::LogCapture capture;
    std::unique_ptr<V3Proto::Auth> auth(V3Proto::CryptoFactory::instance()->createAuth());
    std::unique_ptr<V3Proto::Session> session(V3Proto::CryptoFactory::instance()->createSession(*auth));
    EXPECT_FALSE(session->init());
    std::string frame = "0123456789abcdef0123";
    EXPECT_FALSE(session->decryptFrame(frame));
    EXPECT_TRUE(frame.empty());
    std::string empty;
    EXPECT_FALSE(session->decryptFrame(empty));
}

// initialize and deinitialize run in a child: they start and stop libhlcrypt
// and the shared logger of the whole process.
TEST(ProviderDeathTest, InitializeCountsItsUsers)
{
    EXPECT_EXIT(
        {
            detachLog(); // the test program's own attachment
            bool ok = Log::m_instance == nullptr && Log::m_count == 0;
            ok = ok && V3Proto::System::initialize() && V3Proto::System::initialize();
            ok = ok && Log::m_count == 2 && Log::m_instance != nullptr;
            ok = ok && std::string(Log::m_instance->m_path) == "/tmp/libcipherkit.txt";
            V3Proto::System::deinitialize();
            ok = ok && Log::m_count == 1 && Log::m_instance != nullptr;
            V3Proto::System::deinitialize();
            ok = ok && Log::m_count == 0 && Log::m_instance == nullptr;
            // Without a logger the count still goes down and nothing is freed.
            V3Proto::System::deinitialize();
            ok = ok && Log::m_count == -1 && Log::m_instance == nullptr;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace provider_test
