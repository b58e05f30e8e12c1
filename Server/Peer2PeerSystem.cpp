/*
 * Turns a client's request to hand over an element it created into a server element. The create
 * body is copied with its name emptied, read into a new vehicle or ped, and registered with the
 * requesting client as its syncer. An answer echoes the client's local reference and token and
 * carries the new id, or INVALID_NETWORK_ID when the request is refused.
 */
#include "Peer2PeerSystem.h"

#include <array>
#include <cmath>
#include <string>

#include "ServerManager.h"
#include "ServerSettings.h"
#include "Elements/ServerEntity.h"
#include "Engine/VantorContext.h"
#include "Multiplayer/NetMachine.h"
#include "Network/Packet.h"
#include "Network/PacketReader.h"
#include "Network/Protocol.h"

using namespace Vantor3D;

Strong<CUnlimitedStream> CopyCreateBodyWithoutName(CPacketReader& reader)
{
	uint8_t head[12];
	std::string name;
	// The 12 head bytes are copied as they are; only the name text that follows is replaced by an
	// empty string.
	reader.ReadBytes(head, sizeof(head));
	reader.ReadText(name);
	if (!reader.Ok())
		return Strong<CUnlimitedStream>();
	Strong<CUnlimitedStream> pBody = Strong<CUnlimitedStream>::Adopt(new CUnlimitedStream());
	CBinaryWriter writer(pBody);
	writer.Write(head, sizeof(head));
	writer.WriteString("", 0);
	Stream* pStream = reader.GetStream();
	std::array<uint8_t, 512> chunk;
	// Copies everything after the name in 512-byte chunks until Read returns 0.
	for (size_t uRead = pStream->Read(chunk.data(), chunk.size()); uRead > 0; uRead = pStream->Read(chunk.data(), chunk.size()))
		writer.Write(chunk.data(), uRead);
	// Rewound so that ReadCreatePacket reads the copy from its start.
	pBody->Rewind();
	return pBody;
}

bool CPeer2PeerSystem::ProcessPacket(CNetMachine* pSender, uint32_t id, Stream* pStream)
{
	// Both ids count as handled even when syncing local entities is off or there is no sender; the
	// request is then dropped.
	if (id != PACKET_LOCAL_VEHICLE && id != PACKET_LOCAL_PED)
		return false;
	if (m_Settings.m_bSyncLocalEntities && pSender)
		CreateLocalEntity(pSender, id == PACKET_LOCAL_VEHICLE ? ELEMENT_VEHICLE : ELEMENT_PED, pStream);
	return true;
}

namespace
{

void SendAnswer(CNetMachine* pSender, int32_t type, int32_t localReference, const uint8_t (&token)[8], int32_t id)
{
	Packet answer(PACKET_LOCAL_ENTITY_ANSWER);
	CBinaryWriter writer(&answer);
	writer.WriteInt32(type);
	writer.WriteInt32(localReference);
	writer.Write(token, sizeof(token));
	writer.WriteInt32(id);
	pSender->SendPacket(&answer, PACKETPRIORITY_LOW, PACKETFLAGS_RELIABLE, 0);
}

} // namespace

// Unlike a failed read elsewhere, a body that does not read whole is refused: nothing
// half-read is registered for other clients to stream in.
void CPeer2PeerSystem::CreateLocalEntity(CNetMachine* pSender, int32_t type, Stream* pStream)
{
	CPacketReader reader(pStream);
	int32_t iLocalReference = -1;
	uint8_t token[8] = {};
	reader.Read(iLocalReference);
	// The answer echoes this token, so without a whole token nothing can be answered and the
	// request is only logged.
	if (!reader.ReadBytes(token, sizeof(token)))
	{
		Context::LogWarn("Ignored a cut-short local element request from client %d", pSender->m_iIndex);
		return;
	}
	Strong<CUnlimitedStream> pBody = CopyCreateBodyWithoutName(reader);
	Strong<CNetObject> pElement = Strong<CNetObject>::Adopt(m_pManager->Create(type));
	auto* pEntity = dynamic_cast<CServerEntity*>(pElement.GetPointer());
	// When the element is not a server entity it is dropped without an answer, and the Strong
	// reference releases it.
	if (!pEntity)
		return;
	// The element belongs to no resource.
	pElement->SetResource(nullptr);
	if (pBody.IsNull() || !pElement->ReadCreatePacket(pBody) || !pElement->ReadSyncPacket(pBody))
	{
		Context::LogWarn("Refused a malformed local element request from client %d", pSender->m_iIndex);
		SendAnswer(pSender, type, iLocalReference, token, INVALID_NETWORK_ID);
		return;
	}
	// The body's syncer is the client's guess; the requester syncs it, from no one else.
	pElement->SetSyncer(nullptr, false);
	pEntity->SetLocalReference(iLocalReference);
	pElement->SetFlag(NETOBJECTFLAG_ALWAYSEXISTFORSYNCER, true);
	pElement->SetFlag(NETOBJECTFLAG_TRANSIENT, true);

	// Only vehicles undergo the proximity check, and it runs before the element is registered.
	if (type == ELEMENT_VEHICLE && m_Settings.m_bLocalVehicleProximityCheck && IsNearAnotherEntity(pElement))
	{
		SendAnswer(pSender, type, iLocalReference, token, INVALID_NETWORK_ID);
		return;
	}
	// When registration fails, no answer is sent.
	if (!m_pManager->RegisterNetObject(pElement))
		return;
	// The client gets the id first, and only then is the element marked as created for it and
	// synced by it.
	SendAnswer(pSender, type, iLocalReference, token, pElement->GetId());
	pElement->SetCreatedFor(pSender, true);
	pElement->SetSyncer(pSender, false);
}

bool CPeer2PeerSystem::IsNearAnotherEntity(CNetObject* pVehicle) const
{
	CVector3D position;
	if (!pVehicle->GetPosition(position))
		return false;
	for (size_t slot = 0; slot < m_pManager->GetObjectSlotEnd(); ++slot)
	{
		CNetObject* pOther = m_pManager->GetObjectAt(slot);
		CVector3D other;
		if (!pOther || !pOther->IsType(ELEMENT_ENTITY) || !pOther->GetPosition(other))
			continue;
		const float dx = other.x - position.x, dy = other.y - position.y, dz = other.z - position.z;
		// Straight-line distance in 3D: an entity at dx 6, dy 8, dz 0 is exactly 10 away, which is
		// not under PROXIMITY_DISTANCE, so it does not block.
		if (std::sqrt(dx * dx + dy * dy + dz * dz) < PROXIMITY_DISTANCE)
			return true;
	}
	return false;
}
