// GOST R 34.11-94 and GOST R 34.11-2012 hash contexts. Compiled into a
// library through its own source file, after its binding header (see
// README.md).
#include <hlcrypt/hlc_instance.h>

#include <cstring>

namespace GOSTLAYER_NS {
Hash_Context::~Hash_Context() = default;
} // namespace GOSTLAYER_NS

namespace GOSTLAYER_IMPL_NS {

GostHashContext::GostHashContext(GOSTLAYER_NS::StandartSbox sbox)
{
    GOSTLAYER_CHECK(sbox >= 0 && sbox <= 2);
    std::memset(m_result, 0, sizeof m_result);
    GOSTLAYER_CHECK(hlcGostHash94Init(&m_ctx, sbox_id(sbox), nullptr) == HLC_STATUS_OK);
    m_valid = true;
}

GostHashContext::~GostHashContext() { hlc_memreset_s(&m_ctx, sizeof m_ctx); }

bool GostHashContext::hash(const void *data, size_t len)
{
    return hlcGostHash94Update(&m_ctx, data, len) == HLC_STATUS_OK;
}

const uint8_t *GostHashContext::result()
{
    std::memset(m_result, 0, sizeof m_result);
    hlcGostHash94Finalize(&m_ctx, m_result);
    return m_result;
}

GostHash2012::GostHash2012(bool bits512)
{
    std::memset(m_result, 0, sizeof m_result);
    GOSTLAYER_CHECK(hlcGostHash2012Init(&m_ctx, bits512 ? HLC_HASH2012_512 : HLC_HASH2012_256) == HLC_STATUS_OK);
    m_valid = true;
}

GostHash2012::~GostHash2012() { hlc_memreset_s(&m_ctx, sizeof m_ctx); }

bool GostHash2012::hash(const void *data, size_t len)
{
    return hlcGostHash2012Update(&m_ctx, data, len) == HLC_STATUS_OK;
}

const uint8_t *GostHash2012::result()
{
    std::memset(m_result, 0, sizeof m_result);
    hlcGostHash2012Finalize(&m_ctx, m_result);
    return m_result;
}

} // namespace GOSTLAYER_IMPL_NS

namespace GOSTLAYER_NS {

boost::shared_ptr<Hash_Context> create_hash_context(StandartSbox sbox)
{
    boost::shared_ptr<GOSTLAYER_IMPL_NS::GostHashContext> h(new GOSTLAYER_IMPL_NS::GostHashContext(sbox));
    return h->valid() ? h : boost::shared_ptr<Hash_Context>();
}

boost::shared_ptr<Hash_Context> create_hash_12_context(unsigned long bits)
{
    return boost::shared_ptr<Hash_Context>(new GOSTLAYER_IMPL_NS::GostHash2012(bits == 512));
}

} // namespace GOSTLAYER_NS
