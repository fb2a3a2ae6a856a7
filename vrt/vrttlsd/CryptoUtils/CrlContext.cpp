#include "CryptoUtils/CrlContext.h"

#include "CryptoUtils/Certificate.h"
#include "CryptoUtils/FileBytes.h"
#include "Utils/Log.h"

#include "crypto/crl.h"

#include <exception>
#include <stdexcept>
#include <vector>

namespace {

std::chrono::system_clock::time_point fromEpochSeconds(int64_t seconds)
{
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

} // namespace

CrlContext::CrlContext(const std::string &path)
{
    std::vector<char> bytes;
    switch (crypto_utils::readFileBytes(path, bytes)) {
    case crypto_utils::FileBytesResult::CannotOpen:
        throw std::runtime_error("Cannot open file \"" + path + "\" with CRL for reading");
    case crypto_utils::FileBytesResult::CannotRead:
        throw std::runtime_error("Cannot read CRL from file \"" + path + "\"");
    case crypto_utils::FileBytesResult::Ok:
        break;
    }
    _crl = std::make_shared<crypto::crl>(bytes.data(), bytes.size());
    if (!_crl->isValid())
        throw std::runtime_error("Cannot read CRL from file \"" + path + "\"");
}

std::string CrlContext::getIssuerName() const
{
    crypto::Description issuer;
    if (!_crl->getIssuer(issuer))
        return {};
    return issuer.commonName;
}

bool CrlContext::isRevoked(const crypto_utils::Certificate &certificate) const
{
    const std::vector<char> &der = certificate.getDer();
    return !_crl->check(der.data(), der.size());
}

bool CrlContext::isNeedUpdate(std::chrono::system_clock::time_point now) const
{
    try {
        return now >= fromEpochSeconds(_crl->getNextUpdate());
    } catch (const std::exception &e) {
        VRTTLS_LOG(warning, "Cannot get CRL next update time: %s") % e.what();
        return false;
    }
}

bool CrlContext::isNotStarted(std::chrono::system_clock::time_point now) const
{
    try {
        return now < fromEpochSeconds(_crl->getThisUpdate());
    } catch (const std::exception &e) {
        VRTTLS_LOG(warning, "Cannot get CRL last update time: %s") % e.what();
        return false;
    }
}
