/*
 * Adapts the chain record made by verification::buildChain to an interface of shared pointers and
 * OpenSSL stacks. The constructor does the whole issuer lookup once and the other methods read
 * that record, so a later change in the storages does not show in an existing object. Stacks and
 * loaders are built anew on each call.
 */
#include "CryptoUtils/CertificateChain.h"

#include "CryptoUtils/CertificateLoader.h"
#include "Utils/Exceptions.h"

namespace crypto_utils {

namespace {

std::shared_ptr<Certificate> shared(const Certificate &certificate)
{
    // Turns an empty certificate into a null pointer, which is how callers learn that there is no
    // root.
    return certificate.hasCertificate() ? std::make_shared<Certificate>(certificate) : nullptr;
}

verification::X509Handle handleOf(const Certificate &certificate)
{
    return verification::makeX509Handle(certificate.getX509());
}

} // namespace

CertificateChain::CertificateChain(const Certificate &certificate, int stores)
{
    if (!certificate.hasCertificate())
        throw utils::LogException<std::logic_error>(__FILE_NAME__, "getChain", __LINE__, "Certificate is empty");
    // Any value but kTrustedRootsAndLocalCa falls back to the narrower choice: 1 admits the local
    // CA, 0 or 7 does not.
    _chain = verification::buildChain(certificate, stores == verification::kTrustedRootsAndLocalCa
                                                       ? verification::kTrustedRootsAndLocalCa
                                                       : verification::kTrustedRoots);
}

std::shared_ptr<Certificate> CertificateChain::root()
{
    return shared(_chain->root());
}

std::shared_ptr<Certificate> CertificateChain::end()
{
    return shared(_chain->end());
}

size_t CertificateChain::size()
{
    return _chain->size();
}

std::shared_ptr<Certificate> CertificateChain::intermediate(size_t index)
{
    // An index of size() or more makes the record's vector::at throw std::out_of_range.
    return shared(_chain->intermediate(index));
}

verification::X509Stack CertificateChain::trustedStack()
{
    verification::X509Stack stack;
    stack.add(handleOf(_chain->root()));
    return stack;
}

verification::X509Stack CertificateChain::untrustedStack()
{
    verification::X509Stack stack;
    for (size_t i = 0; i < _chain->size(); ++i)
        stack.add(handleOf(_chain->intermediate(i)));
    return stack;
}

std::shared_ptr<verification::ICertificateLoader> CertificateChain::endCertificateLoader()
{
    return verification::makeAsn1Loader(_chain->end().getDer());
}

} // namespace crypto_utils
