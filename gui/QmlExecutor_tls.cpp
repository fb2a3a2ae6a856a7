// The window's side of the TLS service's questions and requests: relays to
// the engine's TLS channel, and the system's password policy.
#include "QmlExecutor.h"

#include "Executor.h"
#include "Validators.h"
#include "hui/hui.h"
#include "models/ModelCommand.h"
#include "vrtcore_settings.h"

void QmlExecutor::tlsUserCertInfoReady(int index)
{
    if (engine)
        engine->setTlsUserCert(index);
}

void QmlExecutor::setProxyCredentialsData(QString domain, QString login, QString password, bool cache)
{
    if (engine)
        engine->setProxyCredentialsData(domain, login, password, cache);
}

void QmlExecutor::replyOnAskUserToAcceptConfigUpdate(QString reply)
{
    if (engine)
        engine->replyOnAskUserToAcceptConfigUpdate(reply);
}

void QmlExecutor::checkUpdateOnTlsServer(bool withShift)
{
    if (engine)
        engine->checkUpdateOnTlsServer(withShift);
}

void QmlExecutor::resetConnections()
{
    if (engine)
        engine->resetConnections();
}

int QmlExecutor::getActiveTlsSessionCnt()
{
    return engine ? engine->getActiveTlsSessionCnt() : -1;
}

QList<int> QmlExecutor::dsk_password_policy()
{
    if (!engine)
        return policy;
    if (!policyQuery)
        policyQuery = new ModelCommand(this);
    // Only the built-in query is ever sent; the service runs it from its
    // allow-list and answers with the policy as one number. A query still
    // in flight answers this call too.
    UserInterface::HUI::ParameterBag bag;
    bag.strings.emplace_back(UserInterface::PT_POLICY_COMMAND, vrt::settings::kPasswordPolicyQuery);
    policyQuery->start(engine, 38, std::move(bag), [this](int answer) {
        policy = vrt::gui::passwordPolicyFromAnswer(answer);
        emit passwordPolicyChanged();
    });
    return policy;
}
