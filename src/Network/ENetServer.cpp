#include "Network/ENetServer.h"

#include <enet/enet.h>

#include <mutex>

#include "Engine/VantorContext.h"

namespace Vantor3D
{

namespace
{

std::once_flag g_ENetInitialised;
bool g_bENetReady = false;

bool InitialiseENet()
{
	std::call_once(g_ENetInitialised, [] {
		g_bENetReady = enet_initialize() == 0;
		if (g_bENetReady)
			atexit(enet_deinitialize);
	});
	return g_bENetReady;
}

} // namespace

CENetServer::CENetServer() = default;

CENetServer::~CENetServer()
{
	if (m_pHost)
		enet_host_destroy(m_pHost);
}

bool CENetServer::Initialise(uint16_t port, const char* bindAddress, bool useNetworkThread)
{
	if (m_pHost || !InitialiseENet())
		return false;
	ENetAddress address;
	address.host = ENET_HOST_ANY;
	address.port = port;
	if (bindAddress && *bindAddress && enet_address_set_host_ip(&address, bindAddress) != 0)
	{
		Context::LogError("The bind address %s is not an IPv4 address", bindAddress);
		return false;
	}
	m_pHost = enet_host_create(&address, MAX_PEERS, CHANNELS, 0, 0);
	if (!m_pHost)
		return false;
	enet_host_compress_with_range_coder(m_pHost);
	m_bUseNetworkThread = useNetworkThread;
	return true;
}

void CENetServer::Update()
{
	if (!m_pHost)
		return;
	ENetEvent event;
	while (enet_host_service(m_pHost, &event, 0) > 0)
	{
		switch (event.type)
		{
		case ENET_EVENT_TYPE_CONNECT:
			++m_uConnectedPeers;
			break;
		case ENET_EVENT_TYPE_DISCONNECT:
			if (m_uConnectedPeers)
				--m_uConnectedPeers;
			break;
		case ENET_EVENT_TYPE_RECEIVE:
			enet_packet_destroy(event.packet);
			break;
		default:
			break;
		}
	}
}

} // namespace Vantor3D
