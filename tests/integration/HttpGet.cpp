/*
 * Speaks just enough HTTP/1.1 over a loopback TCP socket for the tests. HttpGet builds a GET
 * request with Connection: close and hands it to HttpExchange, which connects, sends the request
 * with one send call and then reads. Reading stops at the end of the headers in header-only mode,
 * once the announced Content-Length has arrived, when the peer closes, or when the single deadline
 * set at the start runs out. ContentLength scans the header block for that length, both while
 * reading and when the body is trimmed afterwards.
 */
#include "HttpGet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace QuorrelTest
{

namespace
{

class CSocket
{
public:
	CSocket() : m_iFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
	~CSocket()
	{
		if (m_iFd >= 0)
			close(m_iFd);
	}
	CSocket(const CSocket&) = delete;
	CSocket& operator=(const CSocket&) = delete;
	int Get() const { return m_iFd; }

private:
	int m_iFd;
};

int MillisecondsLeft(std::chrono::steady_clock::time_point deadline)
{
	auto left = std::chrono::duration_cast<Milliseconds>(deadline - std::chrono::steady_clock::now());
	// A passed deadline gives 0, so poll returns at once rather than getting a negative timeout,
	// which poll takes as waiting forever.
	return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The Content-Length announced in `headers`, or -1 when there is none.
long ContentLength(const std::string& headers)
{
	size_t uStart = 0;
	while (uStart < headers.size())
	{
		size_t uEnd = headers.find("\r\n", uStart);
		if (uEnd == std::string::npos)
			uEnd = headers.size();
		std::string line = headers.substr(uStart, uEnd - uStart);
		static const char NAME[] = "content-length:";
		// The name is matched case-insensitively and needs at least one character after the colon;
		// strtol skips leading spaces, so "Content-Length: 42" gives 42.
		if (line.size() > sizeof(NAME) - 1 && strncasecmp(line.c_str(), NAME, sizeof(NAME) - 1) == 0)
			return strtol(line.c_str() + sizeof(NAME) - 1, nullptr, 10);
		uStart = uEnd + 2;
	}
	return -1;
}

} // namespace

bool HttpGet(uint16_t port, const std::string& path, tHttpResponse& response, Milliseconds timeout)
{
	return HttpExchange(
		port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", response, timeout);
}

bool HttpExchange(uint16_t port, const std::string& request, tHttpResponse& response, Milliseconds timeout, bool headersOnly)
{
	auto deadline = std::chrono::steady_clock::now() + timeout;
	CSocket connection;
	if (connection.Get() < 0)
		return false;
	sockaddr_in address = {};
	address.sin_family = AF_INET;
	address.sin_port = htons(port);
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (connect(connection.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
		return false;

	if (send(connection.Get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
		return false;

	std::string answer;
	char buffer[4096];
	for (;;)
	{
		size_t uHeaderEnd = answer.find("\r\n\r\n");
		if (uHeaderEnd != std::string::npos && headersOnly)
			break;
		if (uHeaderEnd != std::string::npos)
		{
			long lLength = ContentLength(answer.substr(0, uHeaderEnd + 2));
			// Example: with the blank line starting at index 100 and Content-Length 11, the loop
			// stops once answer holds 115 bytes (100 + 4 + 11).
			if (lLength >= 0 && answer.size() >= uHeaderEnd + 4 + static_cast<size_t>(lLength))
				break;
		}
		pollfd fd = {connection.Get(), POLLIN, 0};
		int iReady = poll(&fd, 1, MillisecondsLeft(deadline));
		// A signal interrupting poll retries with the time left; a timeout (0) or any other error
		// fails the exchange.
		if (iReady < 0 && errno == EINTR)
			continue;
		if (iReady <= 0)
			return false;
		ssize_t iRead = recv(connection.Get(), buffer, sizeof(buffer), 0);
		if (iRead < 0 && errno == EINTR)
			continue;
		if (iRead <= 0)
			break;
		answer.append(buffer, static_cast<size_t>(iRead));
	}

	size_t uHeaderEnd = answer.find("\r\n\r\n");
	if (answer.compare(0, 5, "HTTP/") != 0 || uHeaderEnd == std::string::npos)
		return false;
	size_t uSpace = answer.find(' ');
	response.m_iStatus = uSpace < uHeaderEnd ? atoi(answer.c_str() + uSpace + 1) : 0;
	response.m_Headers = answer.substr(0, uHeaderEnd + 2);
	response.m_Body = answer.substr(uHeaderEnd + 4);
	long lLength = ContentLength(response.m_Headers);
	// Bytes beyond the announced length are dropped; with no Content-Length the body is everything
	// read up to the close.
	if (lLength >= 0 && response.m_Body.size() > static_cast<size_t>(lLength))
		response.m_Body.resize(static_cast<size_t>(lLength));
	return true;
}

} // namespace QuorrelTest
