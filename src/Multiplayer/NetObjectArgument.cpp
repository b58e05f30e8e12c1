/*
 * Wraps a net object as an argument whose wire form is only the object's i32 id. Writing uses the
 * live object's id while the object is still held, and otherwise the id kept from construction or
 * the last read. Reading stores the id and looks the object up through the manager given at
 * construction, or else through the resolving manager.
 */
#include "Multiplayer/NetObjectArgument.h"

#include "Multiplayer/NetObject.h"
#include "Multiplayer/NetObjectMgr.h"
#include "../Engine/StreamBounds.h"

namespace Vantor3D
{

CArgumentNetObject::CArgumentNetObject(CNetObjectMgr* pManager, CNetObject* pObject)
	: CArgumentObject(ARGUMENT_NETOBJECT, pObject)
	, m_pManager(pManager)
	, m_iId(pObject ? pObject->GetId() : INVALID_NETWORK_ID)
{
	SetResolvingManager(pManager);
}

CNetObject* CArgumentNetObject::GetNetObject() const
{
	return static_cast<CNetObject*>(m_pObject.GetPointer());
}

int32_t CArgumentNetObject::GetId() const
{
	CNetObject* pObject = GetNetObject();
	return pObject ? pObject->GetId() : m_iId;
}

bool CArgumentNetObject::Read(Stream* pStream)
{
	int32_t iId = INVALID_NETWORK_ID;
	if (!ReadExact(pStream, &iId, sizeof(iId)))
		return false;
	m_iId = iId;
	CNetObjectMgr* pManager = m_pManager ? m_pManager : GetResolvingManager();
	// An id that resolves to no object leaves the object null but keeps the id, and the read still
	// succeeds.
	m_pObject = pManager ? pManager->FromId(iId) : nullptr;
	return true;
}

bool CArgumentNetObject::GetSize(size_t& out) const
{
	out = sizeof(int32_t);
	return true;
}

bool CArgumentNetObject::Write(Stream* pStream) const
{
	int32_t iId = GetId();
	return pStream->Write(&iId, sizeof(iId)) == sizeof(iId);
}

CArgument* CArgumentNetObject::Clone() const
{
	CArgumentNetObject* pClone = new CArgumentNetObject(m_pManager, GetNetObject());
	pClone->m_iId = m_iId;
	pClone->SetResolvingManager(GetResolvingManager());
	return pClone;
}

} // namespace Vantor3D
