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

#include "TorvaneServerManager.h"
#include "Elements/PackedBlock.h"
#include "Elements/ServerVehicle.h"
#include "Engine/VantorArguments.h"
#include "Engine/VantorStream.h"
#include "Multiplayer/NetMachine.h"
#include "Network/Packet.h"

using namespace Vantor3D;

namespace
{

enum eGamePacket : uint32_t
{
	PACKET_PED_DEATH = 109,
	PACKET_PED_SHOOT = 110,
	PACKET_PED_THROW_GRENADE = 111,
	PACKET_VEHICLE_SEAT_FIRST = 121,
	PACKET_VEHICLE_SEAT_121 = 121,
	PACKET_VEHICLE_SEAT_122 = 122,
	PACKET_VEHICLE_TAKE_SEAT = 125,
	PACKET_PED_HIT = 126,
	PACKET_CLIENT_VEHICLE = 128,
	PACKET_CLIENT_VEHICLE_ANSWER = 143,
};

constexpr uint8_t MAX_SEAT = 20;

// Field kinds, in wire order: 'p' the ped's id, 'd' another element's id, 'b' u8,
// 'i' i32, 'u' u32, 'f' f32, 'v' three f32, 's' varint length and text.
struct tGamePacketLayout
{
	uint32_t m_uId;
	const char* m_szFields;
};

constexpr tGamePacketLayout GAME_PACKETS[] = {
	{109, "pd"},
	{110, "pbv"},
	{111, "pv"},
	{112, "p"},
	{114, "p"},
	{117, "p"},
	{118, "pi"},
	{121, "pdbuu"},
	{122, "pdbuu"},
	{123, "pdbuu"},
	{124, "pdbuu"},
	{125, "pdb"},
	{126, "pvvvifi"},
	{127, "psiii"},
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

template<class T>
bool ReadValue(Stream* pStream, T& out)
{
	return ReadExactly(pStream, &out, sizeof(out));
}

// A varint length no larger than what the packet still holds, then the bytes.
bool ReadText(Stream* pStream, std::string& out)
{
	int iLength = 0;
	if (!CBinaryReader(pStream).Read7BitEncodedInt(&iLength) || iLength < 0)
		return false;
	int64_t iPosition = pStream->Tell();
	uint64_t uLength = pStream->GetLength();
	if (iPosition < 0 || static_cast<uint64_t>(iPosition) + static_cast<uint64_t>(iLength) > uLength)
		return false;
	out.resize(static_cast<size_t>(iLength));
	return iLength == 0 || ReadExactly(pStream, out.data(), out.size());
}

bool ReadField(Stream* pStream, tField& field)
{
	switch (field.m_cKind)
	{
	case 'b':
	{
		uint8_t ucValue = 0;
		if (!ReadValue(pStream, ucValue))
			return false;
		field.m_iValue = ucValue;
		return true;
	}
	case 'f':
		return ReadValue(pStream, field.m_fValue);
	case 'v':
	{
		float xyz[3];
		if (!ReadValue(pStream, xyz))
			return false;
		field.m_vecValue = CVector3D(xyz[0], xyz[1], xyz[2]);
		return true;
	}
	case 's':
		return ReadText(pStream, field.m_Text);
	default:
		// Ids and 32-bit integers, signed or not: the bits are relayed as they came.
		return ReadValue(pStream, field.m_iValue);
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
		for (const char* pKind = layout; *pKind; ++pKind)
		{
			tField field;
			field.m_cKind = *pKind;
			if (!ReadField(pStream, field))
				return false;
			m_Fields.push_back(std::move(field));
		}
		return true;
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

// The rest of a create body, with the name left out: the vehicle is never registered,
// and taking the name would take it from the registered element that holds it.
Strong<CUnlimitedStream> CreateBodyWithoutName(Stream* pStream)
{
	uint8_t head[12];
	std::string name;
	if (!ReadExactly(pStream, head, sizeof(head)) || !ReadText(pStream, name))
		return Strong<CUnlimitedStream>();
	Strong<CUnlimitedStream> pBody = Strong<CUnlimitedStream>::Adopt(new CUnlimitedStream());
	CBinaryWriter writer(pBody);
	writer.Write(head, sizeof(head));
	writer.WriteString("", 0);
	std::array<uint8_t, 512> chunk;
	for (size_t uRead = pStream->Read(chunk.data(), chunk.size()); uRead > 0; uRead = pStream->Read(chunk.data(), chunk.size()))
		writer.Write(chunk.data(), uRead);
	pBody->Rewind();
	return pBody;
}

// The vehicle is built for the sender, which syncs it, but not registered: it has no id,
// the answer carries -1 and the vehicle is released when this returns.
void CreateClientVehicle(CServerManager* pManager, CNetMachine* pSender, Stream* pStream)
{
	uint64_t uToken = 0;
	if (!ReadValue(pStream, uToken))
		return;
	Strong<CUnlimitedStream> pBody = CreateBodyWithoutName(pStream);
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

void CTorvaneServer::ProcessPacket(NetPeer peer, uint32_t id, Stream* pStream)
{
	Strong<Stream> pHold = pStream;
	CNetMachine* pMachine = GetMachines().GetMachineFromPeer(peer);
	if ((id == 1) == (pMachine != nullptr))
		return;
	if (id == 2)
		SendMapName(pMachine);
	else if (m_pElementManager)
		ProcessGamePacket(m_pElementManager, pMachine, id, pStream);
	CBaseServer::ProcessPacket(peer, id, pStream);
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
