/*
 * Builds the raw bytes of one ENet connect command, with the protocol header and the connect
 * command packed back to back without padding, so they can be sent as a client's first datagram
 * without an ENet host. Multi-byte fields are put in network byte order, except connectID, which
 * is copied as given.
 */
#include "ForgedConnect.h"

#include <arpa/inet.h>
#include <enet/enet.h>

std::vector<uint8_t> ForgedConnect(uint32_t connectId)
{
	struct __attribute__((packed))
	{
		ENetProtocolHeader m_Header;
		ENetProtocolConnect m_Connect;
	} datagram{};
	// The maximum peer id marks a sender that has no peer slot yet, and the sent-time flag tells
	// the receiver that the sentTime field in this packed header is present.
	datagram.m_Header.peerID =
		htons(static_cast<uint16_t>(static_cast<int>(ENET_PROTOCOL_MAXIMUM_PEER_ID) | ENET_PROTOCOL_HEADER_FLAG_SENT_TIME));
	datagram.m_Header.sentTime = htons(1);
	ENetProtocolConnect& connect = datagram.m_Connect;
	// The acknowledge flag asks the receiver to acknowledge this command, as a real connect does.
	connect.header.command =
		static_cast<uint8_t>(static_cast<int>(ENET_PROTOCOL_COMMAND_CONNECT) | ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE);
	connect.header.channelID = 0xFF;
	connect.header.reliableSequenceNumber = htons(1);
	connect.incomingSessionID = 0xFF;
	connect.outgoingSessionID = 0xFF;
	connect.mtu = htonl(1392);
	connect.windowSize = htonl(ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE);
	connect.channelCount = htonl(2);
	connect.packetThrottleInterval = htonl(ENET_PEER_PACKET_THROTTLE_INTERVAL);
	connect.packetThrottleAcceleration = htonl(ENET_PEER_PACKET_THROTTLE_ACCELERATION);
	connect.packetThrottleDeceleration = htonl(ENET_PEER_PACKET_THROTTLE_DECELERATION);
	connect.connectID = connectId;
	const uint8_t* pBytes = reinterpret_cast<const uint8_t*>(&datagram);
	return std::vector<uint8_t>(pBytes, pBytes + sizeof(datagram));
}
