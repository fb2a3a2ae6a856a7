// vrttlsd: the TLS tunnel service.
#include "Shell/EngineStart.h"
#include "Shell/TlsService.h"
#include "Utils/Netfilter.h"

int main(int argc, char **argv)
{
    vrttlsd::EngineStart engine;
    vrttlsd::ServiceOptions options;
    // The lambda calls netfilter::dumpRules only when it is itself called, not while the options
    // are filled in.
    options.dumpRules = [] { return netfilter::dumpRules(); };
    return vrttlsd::runTlsService(argc, argv, engine, options);
}
