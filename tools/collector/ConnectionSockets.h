#pragma once

#include <string>

namespace ombrex::collector {

// One end of a TCP connection: an address text (as inet_ntop writes it) and a port.
struct Endpoint {
    std::string address;
    int port = 0;
};

// cpp-httplib gives a handler no way to drop its connection and lets idle keep-alive
// connections linger after stop(); these find this process's own sockets by their addresses
// and shut them down, which ends the server's work on them at once.

// Shuts down the connected socket whose local and peer ends are the ones given. True when one
// was found.
bool shutdownConnection(const Endpoint& local, const Endpoint& peer);

// Shuts down every connected socket of this process whose local end is `local`: the server
// side of each connection accepted on that address and port.
void shutdownConnectionsTo(const Endpoint& local);

}  // namespace ombrex::collector
