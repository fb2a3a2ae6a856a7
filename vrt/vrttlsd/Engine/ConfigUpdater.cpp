#include "Engine/ConfigUpdater.h"

#include "CryptoUtils/Certificate.h"
#include "CryptoUtils/CertificateStorage.h"
#include "Engine/Constants.h"
#include "HttpClient/HttpClient.h"
#include "Utils/Exceptions.h"
#include "Utils/Log.h"
#include "settings/user_settings.h"

#include <boost/format.hpp>
#include <nlohmann/json.hpp>

#include <exception>

namespace {

using namespace engine::constants;

void eraseAll(std::string &text, const std::string &what)
{
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at))
        text.erase(at, what.size());
}

std::string upperHex(const std::string &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0f];
    }
    return hex;
}

} // namespace

std::string ConfigUpdater::checkUrl(const std::string &host)
{
    return kHttpScheme + host + kNoVerifySuffix + kResourcesPath;
}

std::string ConfigUpdater::proxiesUrl(const std::string &host)
{
    return kHttpScheme + host + kProxiesPath;
}

std::string ConfigUpdater::tunnelsUrl(const std::string &host)
{
    return kHttpScheme + host + kTunnelsPath;
}

std::string ConfigUpdater::constructStringToPass(const UpdateUserInfo &updateInfo)
{
    VRTTLS_LOG(debug, "");
    const CertificateStorage::StorageHandle storage = CertificateStorage::open("My");
    crypto_utils::Certificate certificate;
    if (!CertificateStorage::findCertificate(storage, certificate, updateInfo.updateCertName, "", true))
        throw utils::LogException<std::runtime_error>(
            __FILE__, __func__, __LINE__,
            (boost::format("Certificate %s not found") % updateInfo.updateCertName).str());
    return checkBody(certificate.getPem(), updateInfo.hashConfig);
}

std::string ConfigUpdater::checkBody(const std::string &pem, const std::string &hash)
{
    try {
        std::string cert = pem;
        eraseAll(cert, "-----BEGIN CERTIFICATE-----");
        eraseAll(cert, "-----END CERTIFICATE-----");
        nlohmann::ordered_json body;
        body["cert"] = cert;
        body["hash"] = upperHex(hash);
        return body.dump();
    } catch (const std::exception &e) {
        throw utils::LogException<std::runtime_error>(
            __FILE__, "constructStringToPass", __LINE__,
            (boost::format("Failed to serialize json to string: %s") % e.what()).str());
    }
}

engine::UpdateStatus ConfigUpdater::checkForUpdate(http::HttpClient &client, const std::string &host,
                                                   const std::string &body)
{
    client.addHeader(kCheckUpdateHeader, kUpdateHeaderValue);
    return processAnswerFromServer(client.post(checkUrl(host), body));
}

engine::UpdateStatus ConfigUpdater::processAnswerFromServer(const http::Message &answer)
{
    const unsigned code = static_cast<unsigned>(answer.statusCode);
    const std::string message = answer.statusText.toString();
    VRTTLS_LOG(info, "Status code: %u, status message: \"%s\"") % code % message;
    switch (code) {
    case 200:
        return engine::kNewUpdateAvailable;
    case 304:
        return engine::kNotModified;
    case 400:
        throw utils::LogException<std::runtime_error>(__FILE__, __func__, __LINE__,
                                                      "Server returned status code 400. Error in request");
    case 500:
        throw utils::LogException<std::runtime_error>(__FILE__, __func__, __LINE__,
                                                      "Server returned status code 500. This is TLS-Server error");
    default:
        throw utils::LogException<std::runtime_error>(
            __FILE__, __func__, __LINE__,
            (boost::format("Server returned status code: %u, status message: \"%s\"") % code % message).str());
    }
}
