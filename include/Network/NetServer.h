// The server side of the game transport, as the rest of the server sees it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Vantor3D
{

class CNetServer
{
public:
	virtual ~CNetServer() = default;

	// Opens the UDP host on the port; false (after logging why) when it cannot.
	virtual bool Initialise(uint16_t port, const char* bindAddress, bool useNetworkThread) = 0;
	// Services the transport and delivers its events on the calling thread.
	virtual void Update() = 0;
	virtual size_t GetConnectedPeerCount() const = 0;
};

} // namespace Vantor3D
