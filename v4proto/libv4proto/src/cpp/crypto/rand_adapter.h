// The OpenSSL random bridge: every random byte OpenSSL needs in the process
// is drawn from the GOST random source, never from OpenSSL's own generator.
// Two signals tell the rest of the product when the source fails and when
// its seed was renewed (the new seed must be stored for the next start).
#pragma once

#include "crypto/hlcrypt_random.h"
#include "secstore/mask_scontainer.h"
#include "v4proto_export.h"
#include "v4proto_types.h"

#include <boost/signals2/signal.hpp>

#include <functional>
#include <memory>

class V4PROTO_API RANDAdapter {
public:
    // The one adapter of the process. The first call installs the bridge as
    // OpenSSL's random method; it stays installed until the process ends.
    static std::shared_ptr<RANDAdapter> getInstance();

    // The source the bridge draws from: the connection random source from
    // library load on. It is read from OpenSSL's threads with std::atomic_load;
    // replace it with std::atomic_store.
    static std::shared_ptr<crypto::randomInterface> hl_random;

    // The returned connection lets a subscriber leave without touching the
    // other subscribers.
    boost::signals2::connection subscribeOnRandomFail(std::function<void(v4proto::Errors)> slot);
    boost::signals2::connection subscribeOnRandomSeedUpdate(std::function<void(std::shared_ptr<V4SecContainer>)> slot);
    // Call every slot, in connection order, on the calling thread.
    void notifyRandomFail(v4proto::Errors error);
    void notifyRandomSeedUpdate(const std::shared_ptr<V4SecContainer> &seed);
    // Disconnects every slot of both signals, whoever connected it.
    void unsubscribeAll();

    // While one lives on a thread, the bytes OpenSSL draws on that thread
    // are the GOST source's output mixed (XOR) with the kernel's randomness
    // (getrandom). Keys a service makes and keeps for itself or for an
    // account must not be a function of the seed one user supplied; the
    // GOST source still runs as always (readiness, renewal, the new seed
    // signalled). Scopes nest.
    class V4PROTO_API SystemEntropyScope {
    public:
        SystemEntropyScope();
        ~SystemEntropyScope();
        SystemEntropyScope(const SystemEntropyScope &) = delete;
        SystemEntropyScope &operator=(const SystemEntropyScope &) = delete;
    };

    ~RANDAdapter();
    RANDAdapter(const RANDAdapter &) = delete;
    RANDAdapter &operator=(const RANDAdapter &) = delete;

private:
    RANDAdapter();

    boost::signals2::signal<void(v4proto::Errors)> randomFail;
    boost::signals2::signal<void(std::shared_ptr<V4SecContainer>)> seedUpdate;
};
