// Packets from clients as the game server sees them, and the game packets of peds and
// vehicles: moments that the position sync cannot carry (a death, a shot, a seat).
//
// A game packet names a ped first. Its body is read whole; then the sender must be the
// ped's syncer, a vehicle named second must exist and a seat must be at most 20. What
// passes is relayed field for field to every other client, with the ped events around
// the relay. Anything else ends the handling silently: a client that loses the syncer
// role may still send a few packets about the ped in flight.
#include "TorvaneServer.h"

#include <array>
#include <string>
#include <vector>

#include "Peer2PeerSystem.h"
#include "TorvaneServerManager.h"
#include "Elements/ServerVehicle.h"
#include "Engine/VantorArguments.h"
#include "Engine/VantorStream.h"
#include "Multiplayer/NetMachine.h"
#include "Network/Packet.h"
#include "Network/PacketReader.h"
#include "Network/Protocol.h"

using namespace Vantor3D;

namespace
{

// Seat packets run from 121 to 125; the vehicle is the second field.
constexpr uint32_t PACKET_VEHICLE_SEAT_FIRST = PACKET_VEHICLE_SEAT_121;

constexpr uint8_t MAX_SEAT = 20;

// Field kinds, in wire order: 'p' the ped's id, 'd' another element's id, 'b' u8,
// 'i' i32, 'u' u32, 'f' f32, 'v' three f32, 's' varint length and text.
struct tGamePacketLayout
{
	uint32_t m_uId;
	const char* m_szFields;
};

constexpr tGamePacketLayout GAME_PACKETS[] = {
	{PACKET_PED_DEATH, "pd"},
	{PACKET_PED_SHOOT, "pbv"},
	{PACKET_PED_THROW_GRENADE, "pv"},
	{PACKET_PED_112, "p"},
	{PACKET_PED_114, "p"},
	{PACKET_PED_117, "p"},
	{PACKET_PED_VALUE, "pi"},
	{PACKET_VEHICLE_SEAT_121, "pdbuu"},
	{PACKET_VEHICLE_SEAT_122, "pdbuu"},
	{PACKET_VEHICLE_SEAT_123, "pdbuu"},
	{PACKET_VEHICLE_SEAT_124, "pdbuu"},
	{PACKET_VEHICLE_TAKE_SEAT, "pdb"},
	{PACKET_PED_HIT, "pvvvifi"},
	{PACKET_PED_TEXT, "psiii"},
};

const char* FindLayout(uint32_t id)
{
	for (const tGamePacketLayout& layout : GAME_PACKETS)
	{
		if (layout.m_uId == id)
			return layout.m_szFields;
	}
	return nullptr;
}

struct tField
{
	char m_cKind = 0;
	int32_t m_iValue = 0;
	float m_fValue = 0.0f;
	CVector3D m_vecValue;
	std::string m_Text;
};

void ReadField(CPacketReader& reader, tField& field)
{
	switch (field.m_cKind)
	{
	case 'b':
	{
		uint8_t ucValue = 0;
		reader.Read(ucValue);
		field.m_iValue = ucValue;
		break;
	}
	case 'f':
		reader.Read(field.m_fValue);
		break;
	case 'v':
		reader.Read(field.m_vecValue.x).Read(field.m_vecValue.y).Read(field.m_vecValue.z);
		break;
	case 's':
		reader.ReadText(field.m_Text);
		break;
	default:
		// Ids and 32-bit integers, signed or not: the bits are relayed as they came.
		reader.Read(field.m_iValue);
		break;
	}
}

void WriteField(CBinaryWriter& writer, const tField& field)
{
	switch (field.m_cKind)
	{
	case 'b':
		writer.WriteUInt8(static_cast<uint8_t>(field.m_iValue));
		break;
	case 'f':
		writer.WriteSingle(field.m_fValue);
		break;
	case 'v':
		writer.WriteSingle(field.m_vecValue.x);
		writer.WriteSingle(field.m_vecValue.y);
		writer.WriteSingle(field.m_vecValue.z);
		break;
	case 's':
		writer.WriteString(field.m_Text.data(), field.m_Text.size());
		break;
	default:
		writer.WriteInt32(field.m_iValue);
		break;
	}
}

// The body of one game packet, read whole before anything is checked.
class CGamePacket
{
public:
	CGamePacket(CServerManager* pManager, CNetMachine* pSender, uint32_t id)
		: m_pManager(pManager), m_pSender(pSender), m_uId(id)
	{
	}

	bool Read(const char* layout, Stream* pStream)
	{
		CPacketReader reader(pStream);
		for (const char* pKind = layout; *pKind && reader.Ok(); ++pKind)
		{
			tField field;
			field.m_cKind = *pKind;
			ReadField(reader, field);
			m_Fields.push_back(std::move(field));
		}
		return reader.Ok();
	}

	// The sender syncs the ped; a vehicle named second exists and the seat is at most 20.
	bool IsEntitled()
	{
		m_pPed = m_pManager->FromId(m_Fields[0].m_iValue);
		if (!m_pPed || !m_pSender || m_pPed->GetSyncer() != m_pSender)
			return false;
		if (m_uId < PACKET_VEHICLE_SEAT_FIRST || m_uId > PACKET_VEHICLE_TAKE_SEAT)
			return true;
		m_pVehicle = m_pManager->FromId(m_Fields[1].m_iValue);
		return m_pVehicle && m_Fields[2].m_iValue <= MAX_SEAT;
	}

	void Relay()
	{
		if (m_uId == PACKET_PED_DEATH && !m_pManager->FromId(m_Fields[1].m_iValue))
			m_Fields[1].m_iValue = INVALID_NETWORK_ID;
		Packet packet(m_uId);
		CBinaryWriter writer(&packet);
		for (const tField& field : m_Fields)
			WriteField(writer, field);
		m_pManager->SendPacketExcluding(&packet, m_pSender);
	}

	// Every field after the ped's id as an event argument: vectors, numbers, the flag
	// of a shot as a boolean, an element id as that element or null.
	bool TriggerEvent(ePedEvent event)
	{
		CArguments arguments(m_Fields.size());
		arguments.AddObject(m_pPed);
		for (size_t i = 1; i < m_Fields.size(); ++i)
		{
			const tField& field = m_Fields[i];
			switch (field.m_cKind)
			{
			case 'b':
				arguments.AddBoolean(field.m_iValue != 0);
				break;
			case 'd':
				if (CNetObject* pElement = m_pManager->FromId(field.m_iValue))
					arguments.AddObject(pElement);
				else
					arguments.AddNull();
				break;
			case 'f':
				arguments.AddNumber(field.m_fValue);
				break;
			case 'v':
				arguments.AddVector3D(field.m_vecValue);
				break;
			default:
				arguments.AddNumber(field.m_iValue);
				break;
			}
		}
		bool bPrevented = false;
		m_pManager->TriggerPedEvent(event, arguments, &bPrevented);
		return bPrevented;
	}

	// Seat changes hand a vehicle to its driver's client; only vehicles have drivers.
	void ApplySeatRules()
	{
		auto* pVehicle = m_pVehicle->IsType(ELEMENT_VEHICLE) ? dynamic_cast<CServerVehicle*>(m_pVehicle.GetPointer()) : nullptr;
		if (!pVehicle)
			return;
		uint8_t ucSeat = static_cast<uint8_t>(m_Fields[2].m_iValue);
		if (m_uId == PACKET_VEHICLE_SEAT_121 || m_uId == PACKET_VEHICLE_SEAT_122)
			pVehicle->HandOverToDriver(m_pSender, ucSeat);
		else if (m_uId == PACKET_VEHICLE_TAKE_SEAT)
			pVehicle->TakeOverAsDriver(m_pSender, ucSeat);
	}

	void Process()
	{
		switch (m_uId)
		{
		case PACKET_PED_SHOOT:
			if (!TriggerEvent(PEDEVENT_SHOOT))
				Relay();
			break;
		case PACKET_PED_THROW_GRENADE:
			if (!TriggerEvent(PEDEVENT_THROW_GRENADE))
				Relay();
			break;
		case PACKET_PED_DEATH:
			Relay();
			TriggerEvent(PEDEVENT_DEATH);
			break;
		case PACKET_PED_HIT:
			Relay();
			TriggerEvent(PEDEVENT_HIT);
			break;
		default:
			Relay();
			if (m_pVehicle)
				ApplySeatRules();
			break;
		}
	}

private:
	CServerManager* m_pManager;
	CNetMachine* m_pSender;
	uint32_t m_uId;
	std::vector<tField> m_Fields;
	// Held: event handlers may destroy them.
	Strong<CNetObject> m_pPed;
	Strong<CNetObject> m_pVehicle;
};

// The vehicle is built for the sender, which syncs it, but not registered: it has no id,
// the answer carries -1 and the vehicle is released when this returns.
void CreateClientVehicle(CServerManager* pManager, CNetMachine* pSender, Stream* pStream)
{
	CPacketReader reader(pStream);
	uint64_t uToken = 0;
	reader.Read(uToken);
	Strong<CUnlimitedStream> pBody = CopyCreateBodyWithoutName(reader);
	if (pBody.IsNull())
		return;
	Strong<CNetObject> pVehicle = Strong<CNetObject>::Adopt(pManager->Create(ELEMENT_VEHICLE));
	if (pVehicle.IsNull())
		return;
	pVehicle->SetResource(nullptr);
	if (!pVehicle->ReadCreatePacket(pBody))
		return;
	pVehicle->SetCreatedFor(pSender, true);
	pVehicle->SetSyncer(pSender, true);

	Packet answer(PACKET_CLIENT_VEHICLE_ANSWER);
	CBinaryWriter writer(&answer);
	writer.Write(&uToken, sizeof(uToken));
	writer.WriteInt32(pVehicle->GetId());
	pSender->SendPacket(&answer, PACKETPRIORITY_LOW, PACKETFLAGS_RELIABLE, 0);
}

} // namespace

void CTorvaneServer::RegisterGamePackets()
{
	m_Packets.Set<&CTorvaneServer::HandleMapNameRequest>(PACKET_REQUEST_MAP_NAME, this);
	for (const tGamePacketLayout& layout : GAME_PACKETS)
		m_Packets.Set<&CTorvaneServer::HandleGamePacket>(layout.m_uId, this);
	m_Packets.Set<&CTorvaneServer::HandleGamePacket>(PACKET_CLIENT_VEHICLE, this);
	m_Packets.Set<&CTorvaneServer::HandleLocalEntity>(PACKET_LOCAL_VEHICLE, this);
	m_Packets.Set<&CTorvaneServer::HandleLocalEntity>(PACKET_LOCAL_PED, this);
}

void CTorvaneServer::HandleLocalEntity(const tIncomingPacket& packet)
{
	if (m_pPeer2Peer)
		m_pPeer2Peer->ProcessPacket(packet.m_pMachine, packet.m_uId, packet.m_pStream);
}

void CTorvaneServer::HandleMapNameRequest(const tIncomingPacket& packet)
{
	SendMapName(packet.m_pMachine);
}

void CTorvaneServer::HandleGamePacket(const tIncomingPacket& packet)
{
	if (m_pElementManager)
		ProcessGamePacket(m_pElementManager, packet.m_pMachine, packet.m_uId, packet.m_pStream);
}

bool CTorvaneServer::ProcessGamePacket(CServerManager* pManager, CNetMachine* pMachine, uint32_t id, Stream* pStream)
{
	if (id == PACKET_CLIENT_VEHICLE)
	{
		CreateClientVehicle(pManager, pMachine, pStream);
		return true;
	}
	const char* pLayout = FindLayout(id);
	if (!pLayout)
		return false;
	CGamePacket packet(pManager, pMachine, id);
	if (packet.Read(pLayout, pStream) && packet.IsEntitled())
		packet.Process();
	return true;
}
