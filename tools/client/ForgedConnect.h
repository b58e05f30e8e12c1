// An ENet connect command as a client's first datagram carries it, for tests and
// benchmarks that play a forged source: nobody will acknowledge the server's answer.
#pragma once

#include <cstdint>
#include <vector>

std::vector<uint8_t> ForgedConnect(uint32_t connectId);
