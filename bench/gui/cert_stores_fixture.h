// Root's certificate stores as the certificate benchmarks fill them: a root
// and an intermediate CA, 100 user certificates under the intermediate and
// the CRLs, written once per run. Every benchmark of the program that reads
// the stores fills them first, so that what it measures does not depend on
// which benchmark ran before it.
#pragma once

// False when the GOST fixtures cannot be made or the stores not written.
bool certificateStoresReady();
