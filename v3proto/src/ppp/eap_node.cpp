/*
 * Runs the client's half of the EAP authentication. Reader callbacks turn the server's packets
 * into automaton events, and the process methods, run as the automaton's actions, unpack the
 * stored message, feed the authentication object and send a reply. Replies pass through the packet
 * stream and the frame stream and come back to the node as finished frames for the observer. These
 * steps share the last received identifier, the stored message and the failure flag. Call init
 * before the first packet; after a failure no further event is accepted, so a new attempt needs a
 * new node.
 */
#include "ppp/eap_node.h"

#include "log_impl.h"
#include "ppp/varm_stream.h"
#include "v3_assert.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// The server's error texts in its own code page (Windows-1251) and the error
// each one stands for, tried in this order.
struct ServerErrorRow {
    const char *text;
    EapNodeObserver::Error error;
};

// The order of the rows matters because a text cut short matches the first row that begins with
// it. The first two rows share their opening words, so a text that ends after those words gives
// ErrorAccessDeniedByTime, not ErrorUserBlocked.
const ServerErrorRow serverErrorRows[] = {
    // "вход пользователя в неразрешенное время"
    {"\xE2\xF5\xEE\xE4 \xEF\xEE\xEB\xFC\xE7\xEE\xE2\xE0\xF2\xE5\xEB\xFF \xE2 \xED\xE5\xF0\xE0\xE7\xF0\xE5\xF8\xE5\xED"
     "\xED\xEE\xE5 \xE2\xF0\xE5\xEC\xFF",
     EapNodeObserver::ErrorAccessDeniedByTime},
    // "вход пользователя заблокирован"
    {"\xE2\xF5\xEE\xE4 \xEF\xEE\xEB\xFC\xE7\xEE\xE2\xE0\xF2\xE5\xEB\xFF \xE7\xE0\xE1\xEB\xEE\xEA\xE8\xF0\xEE\xE2\xE0\xED",
     EapNodeObserver::ErrorUserBlocked},
    // "Некорректный сертификат сервера"
    {"\xCD\xE5\xEA\xEE\xF0\xF0\xE5\xEA\xF2\xED\xFB\xE9 \xF1\xE5\xF0\xF2\xE8\xF4\xE8\xEA\xE0\xF2 \xF1\xE5\xF0\xE2\xE5\xF0\xE0",
     EapNodeObserver::ErrorInvalidServerCert},
    // "неизвестный клиент"
    {"\xED\xE5\xE8\xE7\xE2\xE5\xF1\xF2\xED\xFB\xE9 \xEA\xEB\xE8\xE5\xED\xF2", EapNodeObserver::ErrorUnknownClient},
    // "Сервер доступа заблокирован"
    {"\xD1\xE5\xF0\xE2\xE5\xF0 \xE4\xEE\xF1\xF2\xF3\xEF\xE0 \xE7\xE0\xE1\xEB\xEE\xEA\xE8\xF0\xEE\xE2\xE0\xED",
     EapNodeObserver::ErrorServerBlocked},
    // "многократный вход пользователя запрещен"
    {"\xEC\xED\xEE\xE3\xEE\xEA\xF0\xE0\xF2\xED\xFB\xE9 \xE2\xF5\xEE\xE4 \xEF\xEE\xEB\xFC\xE7\xEE\xE2\xE0\xF2\xE5\xEB\xFF "
     "\xE7\xE0\xEF\xF0\xE5\xF9\xE5\xED",
     EapNodeObserver::ErrorMultipleConnections},
    // "Превышено максимальное количество соединений"
    {"\xCF\xF0\xE5\xE2\xFB\xF8\xE5\xED\xEE \xEC\xE0\xEA\xF1\xE8\xEC\xE0\xEB\xFC\xED\xEE\xE5 \xEA\xEE\xEB\xE8\xF7\xE5\xF1"
     "\xF2\xE2\xEE \xF1\xEE\xE5\xE4\xE8\xED\xE5\xED\xE8\xE9",
     EapNodeObserver::ErrorTooManyConnections},
    // "Клиент не может подключаться по TCP"
    {"\xCA\xEB\xE8\xE5\xED\xF2 \xED\xE5 \xEC\xEE\xE6\xE5\xF2 \xEF\xEE\xE4\xEA\xEB\xFE\xF7\xE0\xF2\xFC\xF1\xFF \xEF\xEE TCP",
     EapNodeObserver::ErrorTcpNotAllowed},
    // "Не найден корневой сертификат"
    {"\xCD\xE5 \xED\xE0\xE9\xE4\xE5\xED \xEA\xEE\xF0\xED\xE5\xE2\xEE\xE9 \xF1\xE5\xF0\xF2\xE8\xF4\xE8\xEA\xE0\xF2",
     EapNodeObserver::ErrorRootCertNotFound},
    // "Время действия сертификата истекло, либо еще не наступило"
    {"\xC2\xF0\xE5\xEC\xFF \xE4\xE5\xE9\xF1\xF2\xE2\xE8\xFF \xF1\xE5\xF0\xF2\xE8\xF4\xE8\xEA\xE0\xF2\xE0 \xE8\xF1\xF2\xE5"
     "\xEA\xEB\xEE, \xEB\xE8\xE1\xEE \xE5\xF9\xE5 \xED\xE5 \xED\xE0\xF1\xF2\xF3\xEF\xE8\xEB\xEE",
     EapNodeObserver::ErrorClientCertExpired},
    // "Сертификат отозван"
    {"\xD1\xE5\xF0\xF2\xE8\xF4\xE8\xEA\xE0\xF2 \xEE\xF2\xEE\xE7\xE2\xE0\xED", EapNodeObserver::ErrorClientCertRevoked},
};

std::string toString(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }

} // namespace

// Builds the sending chain from its end: the packet stream writes into the frame stream, which
// writes into this node's operator<<. The frame stream must exist first because the packet stream
// takes a raw pointer to it.
EapNode::EapNode(EapNodeObserver *observer, bool async, V3Proto::ClientId clientId,
                 V3Proto::ICredProvider &credentials, const std::string &userCertificate,
                 const std::string &caCertificates, const std::string &crls, V3Proto::ProtoVersion version,
                 bool ignoreRequirement)
    : m_observer(observer), m_clientId(std::move(clientId)), m_version(version),
      m_ignoreRequirement(ignoreRequirement), m_credentials(credentials), m_userCertificate(userCertificate),
      m_caCertificates(caCertificates), m_crls(crls)
{
    V3_ASSERT_MSG(!async, "EAP over async PPP is not implemented");
    m_frameStream.reset(new PPP::VarmStream(PPP::ProtoEap, 65535, this, nullptr));
    m_packetStream.reset(new EAP::ClientStream(m_frameStream.get(), this));
    m_auth.reset(V3Proto::CryptoFactory::instance()->createAuth());
    V3_ASSERT_MSG(m_auth != nullptr, "no authentication object");
}

// Defined here because the header only declares VarmStream, and unique_ptr needs the complete type
// to delete it.
EapNode::~EapNode() = default;

// The three certificate strings are held by reference and read only in this call.
int EapNode::init()
{
    Log::inf("EapNode::init");
    return m_auth->init(m_clientId, m_credentials, m_userCertificate, m_caCertificates, m_crls, m_version);
}

// Only sets a flag. processAuth2 reads it once the question about the server's certificate is
// answered; a call after that point does not stop the exchange.
void EapNode::setDead()
{
    std::lock_guard<std::mutex> g(m_deadMutex);
    m_dead = true;
}

// ---- received packets ----

bool EapNode::checkId(int id)
{
    // Identifiers must rise: after 7, another 7 or a late 5 is dropped and 8 is taken. This keeps
    // a repeated packet from running an action twice.
    if (id <= m_lastReceivedId) {
        Log::err("lastReceivedID = %d, id = %d, ignore!", m_lastReceivedId, id);
        return false;
    }
    m_lastReceivedId = id;
    return true;
}

void EapNode::post(EAP::Event e)
{
    // A reported failure ends the exchange for good: the PPP node is taking
    // the link down, and nothing the server sends may revive it.
    if (m_failed) {
        Log::err("EAP: event %d after the authentication failed, ignored", static_cast<int>(e));
        return;
    }
    m_fsm.handleEvent(e);
}

void EapNode::onBeginAuth(int id)
{
    Log::inf("EapNode::onBeginAuth (%d)", id);
    if (m_failed) {
        Log::err("EAP: identity request after the authentication failed, ignored (%d)", id);
        return;
    }
    // Set without checkId, so an identity request may restart the numbering: after 9, a request
    // with 1 is taken and the next packet needs at least 2.
    m_lastReceivedId = id;
    post(EAP::BeginAuth);
}

void EapNode::onProcessMessageReceive(int id)
{
    if (checkId(id))
        post(EAP::FragmentReceived);
}

// Records the identifier but posts no event: replies go out in a single packet, so no further
// fragment is waiting for this acknowledgement.
void EapNode::onProcessFrameAck(int id) { checkId(id); }

void EapNode::onMessageReceived(int id, const EAP::MessageBuffer &message)
{
    if (!checkId(id))
        return;
    // Copied because the actions take no arguments and the reader empties its buffer when this
    // call returns. The identifier check comes first so that a repeated packet cannot replace the
    // stored message.
    m_received = message;
    post(EAP::MessageReceived);
}

void EapNode::onFinishAuth(int id, bool success)
{
    Log::inf("EapNode::onFinishAuth (%d)", id);
    if (checkId(id))
        post(success ? EAP::AuthSuccess : EAP::AuthFailure);
}

// Ignored without recording the identifier, so a proper packet with the same identifier is still
// accepted.
void EapNode::onBadSize(int) {}

void EapNode::onHeaderError(HeaderError) {}

void EapNode::onMessageTooLong(int id)
{
    if (!checkId(id) || m_failed)
        return;
    Log::err("EAP: error message unpack");
    fail(EapNodeObserver::ErrorInternal);
}

void EapNode::operator<<(const std::string &frame) { m_observer->onEapPacketReady(frame); }

void EapNode::onError(AbstractFilter::Error) {}

// ---- sending ----

void EapNode::fail(EapNodeObserver::Error error)
{
    // Set before the observer is told, so that events arriving during its callback are already
    // refused. Nothing clears it again.
    m_failed = true;
    m_observer->onAuthFailed(error);
}

void EapNode::send(PPP::Eap::Code code, const std::string &payload)
{
    // The stream takes the header from this member, so it must be set before the payload is
    // written. The identifier repeats the request's, which is how EAP pairs a response with its
    // request.
    m_packetStream->m_header = PPP::SubprotoHeader<PPP::Eap::Code>{code, static_cast<uint8_t>(m_lastReceivedId)};
    *m_packetStream << payload;
}

// Packs once and uses the same bytes for the hash and for sending, so the two cannot differ. The
// hash covers the four length bytes too, but not the EAP header or the flags byte. Only the last
// message, the client's validation value, is sent unhashed.
void EapNode::sendMessage(const EAP::Message &message, bool hashed)
{
    EAP::MessageBuffer packed;
    EAP::pack(message, packed);
    if (hashed)
        m_auth->calcHash(reinterpret_cast<const char *>(packed.data()), packed.size());
    m_packetStream->writeMessageBuffer(static_cast<uint8_t>(m_lastReceivedId), packed);
}

// Reports the failure itself, so a caller only has to return when this gives false.
bool EapNode::unpackReceived(EAP::Message *out)
{
    if (EAP::unpack(m_received, *out))
        return true;
    Log::err("EAP: error message unpack");
    fail(EapNodeObserver::ErrorInternal);
    return false;
}

// ---- the automaton's actions ----

void EapNode::processResponseIdentity()
{
    Log::inf("EAP: writeResponseIdentity (%d)", m_lastReceivedId);
    // The payload is the type byte alone; no identity text follows it.
    send(PPP::Eap::Response, std::string(1, static_cast<char>(EAP::TypeIdentity)));
}

void EapNode::processResponseAuth()
{
    Log::inf("EAP: processResponseAuth (%d)", m_lastReceivedId);
    // A method type with no flags byte is a bare acknowledgement carrying no message data. The
    // reader recognises the same one-byte form when the server sends it.
    send(PPP::Eap::Response, std::string(1, static_cast<char>(EAP::TypeMethod)));
}

void EapNode::processAuth1()
{
    Log::inf("EAP: processAuth1 (%d)", m_lastReceivedId);
    EAP::Message in;
    if (!unpackReceived(&in))
        return;
    // The received message must be hashed before sendMessage hashes the reply, so that the hash
    // takes messages in the order they travel. The whole packed message goes in, length bytes
    // included.
    m_auth->calcHash(reinterpret_cast<const char *>(m_received.data()), m_received.size());
    // A server error ends the step with no reply. Other record types in this message are not
    // examined.
    for (const EAP::Record &r : in.records) {
        if (r.type == EAP::Record::ServerError) {
            handleServerError(r);
            return;
        }
    }
    std::string random, version;
    if (!m_auth->generateClientRandom(random)) {
        Log::err("EAP: AUTH2 error - generate client random");
        fail(EapNodeObserver::ErrorInternal);
        return;
    }
    if (!m_auth->getClientVersion(version)) {
        Log::err("EAP: AUTH2 error - get client version");
        fail(EapNodeObserver::ErrorInternal);
        return;
    }
    EAP::Message out;
    const std::string opaque(32, '\0');
    out.add(EAP::Record::OpaqueBlock, opaque.data(), opaque.size());
    out.add(EAP::Record::ClientRandom, random.data(), random.size());
    out.add(EAP::Record::ClientVersion, version.data(), version.size());
    sendMessage(out, true);
}

void EapNode::processAuth2()
{
    Log::inf("EAP: processAuth2 (%d)", m_lastReceivedId);
    EAP::Message in;
    if (!unpackReceived(&in))
        return;
    m_auth->calcHash(reinterpret_cast<const char *>(m_received.data()), m_received.size());
    // These point into in.records, so in must stay alive and unchanged while they are used. If a
    // type occurs twice the last one counts, and an error record anywhere in the message overrides
    // the rest.
    const EAP::Record *opaque = nullptr, *random = nullptr, *chain = nullptr;
    for (const EAP::Record &r : in.records) {
        switch (r.type) {
        case EAP::Record::OpaqueBlock:
            opaque = &r;
            break;
        case EAP::Record::ServerRandom:
            random = &r;
            break;
        case EAP::Record::ServerCertChain:
            chain = &r;
            break;
        case EAP::Record::ServerError:
            handleServerError(r);
            return;
        default:
            break;
        }
    }
    if (!opaque || opaque->data.empty() || !random || random->data.empty() || !chain || chain->data.empty()) {
        Log::err("EAP: AUTH2 error - server didn't send all required parameters");
        fail(EapNodeObserver::ErrorInternal);
        return;
    }
    if (!m_auth->setServerRandom(toString(random->data))) {
        Log::err("EAP: AUTH2 error - set server random");
        fail(EapNodeObserver::ErrorInternal);
        return;
    }
    const std::string chainBytes = toString(chain->data);
    if (!m_auth->setServerCertChain(chainBytes)) {
        Log::err("EAP: AUTH2 error - set server certchain");
        fail(EapNodeObserver::ErrorInternal);
        return;
    }
    // A failed check does not end the exchange here. The result goes to acceptServerCertificate
    // together with the split chain, and that answer decides.
    const bool verified = m_auth->verifyServerCertChain();
    if (!verified)
        Log::err("EAP: verify cert error");

    std::string root, rootDigest;
    std::vector<std::string> others;
    {
        std::unique_ptr<V3Proto::Utils> utils(V3Proto::CryptoFactory::instance()->createUtils());
        utils->splitServerChain(chainBytes.data(), chainBytes.size(), root, rootDigest, others);
    }
    if (!m_credentials.acceptServerCertificate(root, rootDigest, others, verified)) {
        Log::err("EAP: user deny server cert");
        fail(EapNodeObserver::ErrorServerCertRefused);
        return;
    }
    Log::inf("EAP: user accept server cert");
    // Read only after the answer, because setDead may run on another thread while the user is
    // deciding. The flag is copied so that the lock is released before fail calls the observer; a
    // callback that reached setDead would otherwise lock the same mutex twice.
    bool dead;
    {
        std::lock_guard<std::mutex> g(m_deadMutex);
        dead = m_dead;
    }
    if (dead) {
        Log::err("EAP: toggle to dead state by timer");
        fail(EapNodeObserver::ErrorAccessDeniedByTime);
        return;
    }
    // The key exchange starts only after the certificate is accepted and the link is known not to
    // be closing, so a refusal sends the server nothing.
    std::string dhKey, dhSignature, certificate;
    if (!m_auth->createDH(dhKey, dhSignature)) {
        Log::err("EAP: AUTH2 error - create DH");
        fail(EapNodeObserver::ErrorInternal);
        return;
    }
    if (!m_auth->getClientCert(certificate)) {
        Log::err("EAP: get client cert error");
        fail(EapNodeObserver::ErrorInternal);
        return;
    }
    EAP::Message out;
    out.add(EAP::Record::ClientDhKey, dhKey.data(), dhKey.size());
    out.add(EAP::Record::ClientDhSignature, dhSignature.data(), dhSignature.size());
    out.add(EAP::Record::ClientCert, certificate.data(), certificate.size());
    sendMessage(out, true);
}

void EapNode::processAuth3()
{
    Log::inf("EAP: processAuth3 (%d)", m_lastReceivedId);
    EAP::Message in;
    if (!unpackReceived(&in))
        return;
    const EAP::Record *serverValue = nullptr, *transitKey = nullptr, *commonKey = nullptr,
                      *filterNets = nullptr, *protectedNets = nullptr;
    // These defaults stand when the server leaves the records out: filter mode 0 and no facility
    // required.
    int filterMode = 0, facility = 0, level = 0;
    for (const EAP::Record &r : in.records) {
        switch (r.type) {
        case EAP::Record::ServerValidationValue:
            Log::inf("EAP: received ServerValidationValue");
            serverValue = &r;
            break;
        case EAP::Record::TransitKey:
            Log::inf("EAP: received TransitKey");
            transitKey = &r;
            break;
        case EAP::Record::CommonKey:
            Log::inf("EAP: received CommonKey");
            commonKey = &r;
            break;
        case EAP::Record::FilterMode:
            Log::inf("EAP: received FilterMode");
            // The byte is read as signed, so 0xFF becomes -1 and ends in the unsupported branch
            // below. An empty record leaves 0.
            if (!r.data.empty())
                filterMode = static_cast<int8_t>(r.data[0]);
            break;
        case EAP::Record::FilterNetworks:
            Log::inf("EAP: received FilterNetworks");
            filterNets = &r;
            break;
        case EAP::Record::ProtectedNetworks:
            Log::inf("EAP: received ProtectedNetworks");
            protectedNets = &r;
            break;
        case EAP::Record::RequiredSoftAndHard:
            if (r.data.size() >= 2) {
                facility = static_cast<int8_t>(r.data[0]);
                level = static_cast<int8_t>(r.data[1]);
                Log::inf("EAP: received RequiredSoftAndHard, size of data is %d, first and second bytes are %d %d",
                         static_cast<int>(r.data.size()), facility, level);
            } else {
                Log::inf("EAP: received RequiredSoftAndHard, size of data is %d", static_cast<int>(r.data.size()));
            }
            break;
        case EAP::Record::ServerError:
            handleServerError(r);
            return;
        default:
            Log::inf("EAP:unknown auth3 record type: %d", static_cast<int>(r.type));
            break;
        }
    }
    // Only these three records are mandatory, and an empty one counts as missing. The network
    // lists, the filter mode and the facility are optional.
    if (!serverValue || serverValue->data.empty() || !transitKey || transitKey->data.empty() || !commonKey ||
        commonKey->data.empty()) {
        Log::err("EAP: AUTH3 error - server did not send all parameters");
        fail(EapNodeObserver::ErrorInternal);
        return;
    }
    // Called while the hash covers AUTH1, AUTH2 and the two replies, but not yet AUTH3. Nothing
    // from this message is stored in the node until this check has passed.
    if (!m_auth->checkValidationValue(toString(commonKey->data), toString(transitKey->data),
                                      toString(serverValue->data))) {
        Log::err("EAP: AUTH3 error - validation value incorrect");
        fail(EapNodeObserver::ErrorValidationValue);
        return;
    }
    // AUTH3 enters the hash between the check of the server's value and the making of the
    // client's. Moving this line would change the hash state that one of the two calls sees.
    m_auth->calcHash(reinterpret_cast<const char *>(m_received.data()), m_received.size());
    std::string clientValue;
    if (!m_auth->createValidationValue(clientValue)) {
        Log::err("EAP: AUTH3 error - could not create validation value");
        fail(EapNodeObserver::ErrorInternal);
        return;
    }

    if (facility > 0 && !m_ignoreRequirement) {
        // onNotify leaves m_failed clear, so level 1 informs the observer and the exchange goes
        // on.
        if (level == 1)
            m_observer->onNotify(EapNodeObserver::ErrorTrustedBootIgnorable);
        else if (level == 2)
            fail(EapNodeObserver::ErrorTrustedBootRequired);
    } else {
        Log::err("EAP: AUTH3 info - ignore requirenment for trusted computing facility with id %d", facility);
    }

    switch (filterMode) {
    case 0:
        Log::inf("EAP: FilterMode = %d (forbid unprotected networks)", filterMode);
        m_filterMode = 0;
        break;
    case 1:
        Log::inf("EAP: FilterMode = %d (permit unprotected networks)", filterMode);
        m_filterMode = 1;
        break;
    case 2:
        Log::inf("EAP: FilterMode = %d (user mode)", filterMode);
        m_filterMode = 2;
        break;
    // An unsupported value, such as 7, leaves m_filterMode as it was, which is 0 on a fresh node,
    // and does not fail the exchange.
    default:
        Log::err("EAP: FilterMode = %d (unsupported value)", filterMode);
        break;
    }

    // A list that cannot be decoded is not an error for the exchange: the member keeps its earlier
    // content and the reply is still sent.
    if (protectedNets)
        decodeNetworks(protectedNets->data, &m_protectedNetworks);
    if (filterNets)
        decodeNetworks(filterNets->data, &m_filterNetworks);

    EAP::Message out;
    out.add(EAP::Record::ClientValidationValue, clientValue.data(), clientValue.size());
    sendMessage(out, false);
}

void EapNode::processAuthSuccess()
{
    Log::inf("EAP: processAuthSuccess (%d)", m_lastReceivedId);
    send(PPP::Eap::Success, std::string());
    // Built from the authentication object once the exchange is complete, and shared with the
    // observer. The Success reply has already gone out, so a session that fails to start is
    // reported only locally.
    std::shared_ptr<V3Proto::Session> session(V3Proto::CryptoFactory::instance()->createSession(*m_auth));
    if (session && session->init()) {
        Log::inf("EAP: session init successfully");
        m_observer->onAuthSuccess(session);
    } else {
        Log::err("EAP: init session error");
        fail(EapNodeObserver::ErrorInternal);
    }
}

void EapNode::processAuthFailure()
{
    Log::inf("EAP: processAuthFailure (%d)", m_lastReceivedId);
    fail(EapNodeObserver::ErrorUnknown);
}

void EapNode::processTimeOut()
{
    Log::inf("EAP: processTimeOut (%d)", m_lastReceivedId);
    fail(EapNodeObserver::ErrorTimeOut);
}

// Although the automaton goes back to Initial, the exchange does not reopen: fail sets m_failed,
// and both onBeginAuth and post then refuse what follows.
void EapNode::processIllegalEvent()
{
    Log::err("EAP: illegal event in state %d (%d)", static_cast<int>(m_fsm.state()), m_lastReceivedId);
    fail(EapNodeObserver::ErrorInternal);
}

// ---- helpers ----

EapNodeObserver::Error EapNode::serverErrorValue(const std::vector<uint8_t> &text)
{
    for (const ServerErrorRow &row : serverErrorRows) {
        // The row's text with its terminating zero byte: a record with or
        // without the zero, or cut short, matches.
        const size_t n = std::min(text.size(), std::strlen(row.text) + 1);
        if (n == 0 || std::memcmp(text.data(), row.text, n) == 0)
            return row.error;
    }
    return EapNodeObserver::ErrorUnknown;
}

void EapNode::handleServerError(const EAP::Record &record)
{
    // The authentication object sees the record before the observer hears of the failure, since
    // the observer may react by closing the link.
    m_auth->handleServerError(record);
    fail(serverErrorValue(record.data));
}

void EapNode::decodeNetworks(const std::vector<uint8_t> &sealed, std::vector<V3Proto::Route> *out)
{
    if (sealed.empty())
        return;
    std::vector<char> plain(sealed.begin(), sealed.end());
    // Decoding works in place on the copy, leaving the record untouched. The size must be a whole
    // number of entries, so that the loop never reads past the end.
    if (!m_auth->decodeECB(plain.data(), plain.size()) || plain.empty() || plain.size() % 8 != 0)
        return;
    // Cleared only after the checks, so a new list replaces the old one whole and a bad one
    // changes nothing.
    out->clear();
    const unsigned char *p = reinterpret_cast<const unsigned char *>(plain.data());
    for (size_t i = 0; i < plain.size(); i += 8, p += 8) {
        char address[16];
        std::snprintf(address, sizeof address, "%u.%u.%u.%u", p[0], p[1], p[2], p[3]);
        const uint32_t mask = uint32_t(p[4]) << 24 | uint32_t(p[5]) << 16 | uint32_t(p[6]) << 8 | p[7];
        V3Proto::Route route;
        route.address = address;
        route.prefix = __builtin_popcount(mask);
        Log::inf("EapNode::decodeNetworks: net = %s, prefix = %d", route.address.c_str(), route.prefix);
        out->push_back(std::move(route));
    }
}
