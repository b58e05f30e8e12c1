/*
 * Implements the shared entity behaviour: motion and model accessors over m_Motion and m_szModel,
 * and the create and sync bodies that subclasses extend. Reading is split into two steps. A read
 * step fills locals, and an apply step copies them into the entity. So ReadCreatePacket and
 * ReadSyncPacket change nothing unless the base body and every entity field arrived. Subclasses
 * reuse ReadEntityCreateBody, ApplyEntityCreateBody and ReadMotion to keep that order while adding
 * their own tails.
 */
#include "Elements/ServerEntity.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "ServerManager.h"
#include "Elements/PackedBlock.h"
#include "Engine/VantorStream.h"
#include "Network/PacketReader.h"
#include "Utils/VectorTools.h"

using namespace Vantor3D;

CServerEntity::CServerEntity(CServerManager* pManager)
	: CNetObject(pManager)
	, m_pServerManager(pManager)
{
	SetType(ELEMENT_ENTITY);
	SetFlag(NETOBJECTFLAG_DISTANCESTREAMING, true);
	// Without a manager the stream distances are not set here.
	if (pManager)
	{
		SetStreamInDistance(pManager->GetStreamInDistance());
		SetStreamOutDistance(pManager->GetStreamOutDistance());
	}
}

// ---- State

void CServerEntity::SetHeading(float heading)
{
	m_Motion.m_vecRotation = VectorTools::DirectionFromHeading(heading);
}

float CServerEntity::GetHeading()
{
	return VectorTools::HeadingFromDirection(m_Motion.m_vecRotation);
}

void CServerEntity::SetVelocity(const CVector3D& velocity)
{
	m_Motion.m_vecVelocity = velocity;
}

void CServerEntity::GetVelocity(CVector3D& out)
{
	out = m_Motion.m_vecVelocity;
}

void CServerEntity::SetRotationVelocity(const CVector3D& velocity)
{
	m_Motion.m_vecRotationVelocity = velocity;
}

void CServerEntity::GetRotationVelocity(CVector3D& out)
{
	out = m_Motion.m_vecRotationVelocity;
}

void CServerEntity::SetModel(const char* model)
{
	StoreModel(model, model ? strlen(model) : 0);
}

void CServerEntity::StoreModel(const char* model, size_t length)
{
	// Clamps to 63 so the terminator always fits: a 100-character name copies 63 bytes and puts
	// the terminator at index 63, and a length of 0 stores an empty string.
	length = std::min(length, MODEL_SIZE - 1);
	if (length)
		memcpy(m_szModel, model, length);
	m_szModel[length] = '\0';
}

bool CServerEntity::SendToClientsWithElement(Packet& packet)
{
	return GetManager() && GetManager()->SendObjectRelatedPacket(&packet, this);
}

void CServerEntity::SetPosition(const CVector3D& position)
{
	m_Motion.m_vecPosition = position;
}

bool CServerEntity::GetPosition(CVector3D& out)
{
	out = m_Motion.m_vecPosition;
	return true;
}

void CServerEntity::SetRotation(const CVector3D& rotation)
{
	m_Motion.m_vecRotation = rotation;
}

bool CServerEntity::GetRotation(CVector3D& out)
{
	out = m_Motion.m_vecRotation;
	return true;
}

// ---- Bodies

bool CServerEntity::ReadMotion(Stream* pStream, tEntityMotion& out)
{
	return CPacketReader(pStream).Read(out).Ok();
}

bool CServerEntity::WriteMotion(Stream* pStream) const
{
	// Writes the struct's 48 bytes as they lie in memory, in the field order of tEntityMotion; a
	// short write fails the body.
	return pStream->Write(&m_Motion, sizeof(m_Motion)) == sizeof(m_Motion);
}

bool CServerEntity::ReadEntityCreateBody(Stream* pStream, tCreateBody& out)
{
	std::string model;
	if (!CPacketReader(pStream).ReadText(model).Ok())
		return false;
	// Truncated already while reading, so ApplyEntityCreateBody stores the same 63 characters that
	// SetModel would.
	out.m_Model.assign(model.data(), std::min(model.size(), MODEL_SIZE - 1));
	return ReadMotion(pStream, out.m_Motion);
}

void CServerEntity::ApplyEntityCreateBody(const tCreateBody& body)
{
	StoreModel(body.m_Model.data(), body.m_Model.size());
	m_Motion = body.m_Motion;
}

bool CServerEntity::WriteEntityCreateBody(Stream* pStream)
{
	return CBinaryWriter(pStream).WriteString(m_szModel) && WriteMotion(pStream);
}

bool CServerEntity::ReadCreatePacket(Stream* pStream)
{
	tCreateBody body;
	// The base body is read before the entity's fields; if either fails, the model and motion stay
	// as they were.
	if (!CNetObject::ReadCreatePacket(pStream) || !ReadEntityCreateBody(pStream, body))
		return false;
	ApplyEntityCreateBody(body);
	return true;
}

bool CServerEntity::WriteCreatePacket(Stream* pStream)
{
	return CNetObject::WriteCreatePacket(pStream) && WriteEntityCreateBody(pStream);
}

bool CServerEntity::ReadSyncPacket(Stream* pStream)
{
	tEntityMotion motion;
	if (!CNetObject::ReadSyncPacket(pStream) || !ReadMotion(pStream, motion))
		return false;
	// Applied only after the base body and the whole motion block arrived.
	m_Motion = motion;
	return true;
}

bool CServerEntity::WriteSyncPacket(Stream* pStream)
{
	return CNetObject::WriteSyncPacket(pStream) && WriteMotion(pStream);
}

// Entities without seats ignore occupant changes; CServerVehicle overrides this with its table.
void CServerEntity::SetOccupant(int8_t, CServerHuman*)
{
}
