// The ENet transport: one host listening on the game port.
#pragma once

#include "Network/NetServer.h"

struct _ENetHost;

namespace Vantor3D
{

class CENetServer : public CNetServer
{
public:
	// The most peers one host admits; the handshake limits players further.
	static constexpr size_t MAX_PEERS = 256;
	static constexpr size_t CHANNELS = 2;

	CENetServer();
	~CENetServer() override;
	CENetServer(const CENetServer&) = delete;
	CENetServer& operator=(const CENetServer&) = delete;

	bool Initialise(uint16_t port, const char* bindAddress, bool useNetworkThread) override;
	void Update() override;
	size_t GetConnectedPeerCount() const override { return m_uConnectedPeers; }

private:
	_ENetHost* m_pHost = nullptr;
	size_t m_uConnectedPeers = 0;
	bool m_bUseNetworkThread = false;
};

} // namespace Vantor3D
