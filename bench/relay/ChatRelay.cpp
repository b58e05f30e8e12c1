// The baseline of the chat load scenario: the least a server must do to pass chat
// around. One ENet host with the range coder, as the game server has; every packet
// that arrives goes, unchanged, to every connected peer. No parsing, no state.
//
//   chat_relay <bind address> <port> [others]
//
// With "others", a packet goes to every connected peer except its sender, as a game
// server relays sync records.
// Prints "ready" once listening. Ends when its standard input closes (the driver
// went away) or after ten minutes, whichever comes first.
#include <enet/enet.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{

constexpr size_t MAX_PEERS = 128;
constexpr size_t CHANNELS = 255;
constexpr auto MAX_LIFETIME = std::chrono::minutes(10);

bool InputClosed()
{
	pollfd input = {STDIN_FILENO, POLLIN, 0};
	if (poll(&input, 1, 0) <= 0)
		return false;
	char buffer[256];
	return read(STDIN_FILENO, buffer, sizeof(buffer)) <= 0;
}

} // namespace

int main(int argc, char** argv)
{
	const bool bOthers = argc == 4 && std::string(argv[3]) == "others";
	if ((argc != 3 && !bOthers) || enet_initialize() != 0)
	{
		fprintf(stderr, "usage: chat_relay <bind address> <port> [others]\n");
		return 2;
	}
	ENetAddress address{};
	if (enet_address_set_host_ip(&address, argv[1]) != 0)
		return 2;
	address.port = static_cast<enet_uint16>(atoi(argv[2]));
	ENetHost* pHost = enet_host_create(&address, MAX_PEERS, CHANNELS, 0, 0);
	if (!pHost || enet_host_compress_with_range_coder(pHost) != 0)
	{
		fprintf(stderr, "chat_relay: cannot listen on %s:%s\n", argv[1], argv[2]);
		return 1;
	}
	printf("ready\n");
	fflush(stdout);

	const auto end = std::chrono::steady_clock::now() + MAX_LIFETIME;
	auto nextInputCheck = std::chrono::steady_clock::now();
	for (;;)
	{
		const auto now = std::chrono::steady_clock::now();
		if (now >= end)
			break;
		if (now >= nextInputCheck)
		{
			if (InputClosed())
				break;
			nextInputCheck = now + std::chrono::milliseconds(100);
		}
		ENetEvent event;
		// Sleeps in the socket until traffic comes, so an idle relay costs nothing.
		int iResult = enet_host_service(pHost, &event, 100);
		while (iResult > 0)
		{
			if (event.type == ENET_EVENT_TYPE_RECEIVE)
			{
				ENetPacket* pCopy = enet_packet_create(event.packet->data, event.packet->dataLength, event.packet->flags & ENET_PACKET_FLAG_RELIABLE);
				if (bOthers)
				{
					for (ENetPeer* pPeer = pHost->peers; pPeer < pHost->peers + pHost->peerCount; ++pPeer)
					{
						if (pPeer != event.peer && pPeer->state == ENET_PEER_STATE_CONNECTED)
							enet_peer_send(pPeer, event.channelID, pCopy);
					}
					if (pCopy->referenceCount == 0)
						enet_packet_destroy(pCopy);
				}
				else
					enet_host_broadcast(pHost, event.channelID, pCopy);
				enet_packet_destroy(event.packet);
			}
			iResult = enet_host_check_events(pHost, &event);
		}
	}
	enet_host_destroy(pHost);
	enet_deinitialize();
	return 0;
}
