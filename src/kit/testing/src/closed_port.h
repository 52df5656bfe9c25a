// A loopback port where connections are refused, for tests of what a client does then.
#pragma once

#include <cstdint>

namespace tessary_testing {

// A port of 127.0.0.1 that nothing listens on. This process keeps it bound (without listening)
// until it ends, so that no test running beside it can take the port in the meantime; a
// connection to it is refused at once.
std::uint16_t closed_port();

}  // namespace tessary_testing
