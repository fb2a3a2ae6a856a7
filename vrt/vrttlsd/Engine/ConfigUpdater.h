// The configuration check of one access server: the request the updater
// sends to the engine's local HTTP port (routed by its marker header and its
// host, the server's host with "-noverify"), its JSON body, and how the
// server's answer is read. Kept apart from engine::ConfigUpdater, which is
// the update scheduler's view of a whole update.
#pragma once

#include "Engine/UpdateScheduler.h"
#include "HttpClient/Message.h"

#include <string>

namespace http {
class HttpClient;
}
struct UpdateUserInfo;

class ConfigUpdater {
public:
    // The URLs for an access server of host H: the check goes to H with
    // "-noverify" appended, the downloads to H itself.
    static std::string checkUrl(const std::string &host);
    static std::string proxiesUrl(const std::string &host);
    static std::string tunnelsUrl(const std::string &host);

    // {"cert","hash"} for the server: the PEM text of the stored
    // certificate named by `updateCertName` (store "My"), without its armour
    // lines, and the stored configuration hash. Throws when the certificate
    // is not stored.
    static std::string constructStringToPass(const UpdateUserInfo &updateInfo);
    // The same from the PEM text and the raw hash bytes.
    static std::string checkBody(const std::string &pem, const std::string &hash);

    // Sends the check over `client`, connected to the engine's local port,
    // and reads the server's verdict.
    static engine::UpdateStatus checkForUpdate(http::HttpClient &client, const std::string &host,
                                               const std::string &body);

    // 200: a newer configuration, 304: none; every other answer throws,
    // its status code and text in the message.
    static engine::UpdateStatus processAnswerFromServer(const http::Message &answer);
};
