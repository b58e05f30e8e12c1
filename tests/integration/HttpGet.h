// A bare HTTP/1.1 GET over a TCP socket, so that the tests need no HTTP library.
#pragma once

#include <cstdint>
#include <string>

#include "ServerProcess.h"

namespace QuorrelTest
{

struct tHttpResponse
{
	int m_iStatus = 0;
	std::string m_Headers;
	std::string m_Body;
};

// Sends "GET path" to 127.0.0.1:port and reads the answer until the server closes
// the connection or the announced Content-Length has arrived. False on a
// connection failure, a timeout or an answer that is not HTTP.
bool HttpGet(uint16_t port, const std::string& path, tHttpResponse& response, Milliseconds timeout = WAIT_TIMEOUT);
// Sends `request` as it is; with `headersOnly` the answer ends at its blank line (for an
// upgrade, whose connection stays open).
bool HttpExchange(uint16_t port, const std::string& request, tHttpResponse& response, Milliseconds timeout = WAIT_TIMEOUT,
	bool headersOnly = false);

} // namespace QuorrelTest
