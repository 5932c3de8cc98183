#pragma once

// Start and stop of the network utility library. Each NET_UTILS_Init takes one user of
// libcurl's global initialisation and each NET_UTILS_Fini drops one that an earlier
// NET_UTILS_Init took; a Fini with none left does nothing, so any number of calls in any order
// is harmless. NET_UTILS_Init also sets the HTTP transport up, which keeps libcurl initialised
// on its own account from then on: reports and the HTTP client (HttpClient.h) work before, between
// and after these calls. Both thread-safe. Return 1 on success, 0 otherwise (Init: libcurl failed
// to initialise; Fini: there was nothing to drop).
int NET_UTILS_Init();
int NET_UTILS_Fini();
