// Looks a host name up without holding up the caller: the system resolver can take
// seconds when name servers do not answer, and the main loop must not wait for it.
#pragma once

#include <memory>
#include <string>

namespace Vantor3D
{

class CHostResolver
{
public:
	enum eState
	{
		RESOLVER_IDLE,
		RESOLVER_PENDING,
		RESOLVER_DONE,
		RESOLVER_FAILED,
	};

	CHostResolver() = default;
	// A lookup still running is abandoned; it ends on its own.
	~CHostResolver() = default;
	CHostResolver(const CHostResolver&) = delete;
	CHostResolver& operator=(const CHostResolver&) = delete;

	// Starts looking `host` up (a numeric address is taken as it is), abandoning any
	// earlier lookup. False when no lookup could be started.
	bool Start(const std::string& host);
	void Abandon() { m_pLookup.reset(); }
	// The state of the current lookup; when done, `address` receives the numeric address
	// (an IPv4 address when the host has one).
	eState Poll(std::string& address);

private:
	struct tLookup;
	std::shared_ptr<tLookup> m_pLookup;
};

} // namespace Vantor3D
